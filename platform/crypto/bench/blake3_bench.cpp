// BLAKE3 throughput on a small and a large input, on each backend this CPU runs; SHA-256 and SipHash for scale.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/crypto/siphash.hpp"

namespace crypto = vellumtide::platform::crypto;

namespace {

std::vector<std::uint8_t> input_of(std::size_t size) {
    std::vector<std::uint8_t> input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return input;
}

void blake3_hash(benchmark::State& state) {
    const auto backend = static_cast<crypto::Blake3Backend>(state.range(1));
    if (!crypto::blake3_use_backend(backend)) {
        state.SkipWithError("backend not supported by this CPU");
        return;
    }
    state.SetLabel(std::string(crypto::to_string(backend)));
    const auto input = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crypto::blake3(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    crypto::blake3_use_backend(crypto::blake3_best_backend());
}

void blake3_backends(benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : {16 * 1024, 16 * 1024 * 1024})
        for (const auto backend : {crypto::Blake3Backend::Portable, crypto::Blake3Backend::Sse41, crypto::Blake3Backend::Avx2,
                                   crypto::Blake3Backend::Avx512})
            b->Args({size, static_cast<std::int64_t>(backend)});
}

BENCHMARK(blake3_hash)->Apply(blake3_backends)->ArgNames({"bytes", "backend"});

void blake3_streaming_64k_pieces(benchmark::State& state) {
    const auto input = input_of(16 * 1024 * 1024);
    for (auto _ : state) {
        crypto::Blake3Hasher hasher;
        for (std::size_t at = 0; at < input.size(); at += 65536)
            hasher.update(crypto::ByteView(input).subspan(at, 65536));
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(blake3_streaming_64k_pieces);

// Reads and hashes the file named by VELLUMTIDE_BENCH_FILE in 1 MiB pieces, for a like-for-like comparison with
// `b3sum --no-mmap` on the same file.
void blake3_file(benchmark::State& state) {
    const char* path = std::getenv("VELLUMTIDE_BENCH_FILE");
    if (path == nullptr) {
        state.SkipWithError("set VELLUMTIDE_BENCH_FILE to a large file");
        return;
    }
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        crypto::Blake3Hasher hasher;
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                           static_cast<std::size_t>(in.gcount())));
            total += in.gcount();
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(blake3_file)->Unit(benchmark::kMillisecond);

void sha256_hash(benchmark::State& state) {
    const auto input = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crypto::sha256(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(sha256_hash)->Arg(16 * 1024)->Arg(16 * 1024 * 1024);

void siphash13_staging_name(benchmark::State& state) {
    const std::string path = "DCIM/Camera/IMG_20260101_120000.jpg";
    for (auto _ : state) {
        crypto::SipHasher13 hasher;
        hasher.update(crypto::bytes_of(path)).update_u8(0xFF).update_u64_le(123456789);
        benchmark::DoNotOptimize(hasher.finish());
    }
}
BENCHMARK(siphash13_staging_name);

}  // namespace

BENCHMARK_MAIN();
