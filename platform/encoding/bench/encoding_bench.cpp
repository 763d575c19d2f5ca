// Throughput of the two encodings on hot paths: z-base-32 (device ids in logs, the store and the
// desktop) and base64url (secrets and payloads), at id size and at 64 KiB.

#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/zbase32.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

namespace enc = vellumtide::platform::encoding;

// Fills the buffer from a xorshift generator with a fixed seed, so each run measures the same
// bytes. The seed must not be zero: the shifts and XORs would keep it zero and yield only zero
// bytes.
std::vector<std::uint8_t> input(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::uint32_t x = 2463534242U;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

void ZBase32Encode(benchmark::State& state) {
    const auto bytes = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc::zbase32::encode(bytes));
    }
    // Counts raw input bytes, not the characters produced.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void ZBase32Decode(benchmark::State& state) {
    // Text is built before the timed loop, and it must be valid: a decoder that met a fault would
    // return early and the rate would mean nothing.
    const auto text = enc::zbase32::encode(input(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc::zbase32::decode(text));
    }
    // Counts decoded bytes, which keeps the rate comparable with encoding: 32 bytes make 52
    // characters, yet 32 are counted.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Base64UrlEncode(benchmark::State& state) {
    const auto bytes = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc::base64url::encode(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Base64UrlDecode(benchmark::State& state) {
    // Encoding happens outside the timing; 32 bytes give 43 characters here.
    const auto text = enc::base64url::encode(input(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc::base64url::decode(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// Each argument is a raw byte count, also for the decoders.
BENCHMARK(ZBase32Encode)->Arg(32)->Arg(64 * 1024);
BENCHMARK(ZBase32Decode)->Arg(32)->Arg(64 * 1024);
BENCHMARK(Base64UrlEncode)->Arg(32)->Arg(64 * 1024);
BENCHMARK(Base64UrlDecode)->Arg(32)->Arg(64 * 1024);

BENCHMARK_MAIN();
