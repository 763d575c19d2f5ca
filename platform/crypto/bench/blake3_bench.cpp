// BLAKE3 throughput on a small and a large input, on each backend this CPU runs; SHA-256 and SipHash for scale;
// and a cached file hashed on one thread against the b3sum tool.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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

// Hashes the file at `path` the way b3sum --no-mmap reads it: plain reads into one buffer, each piece fed
// to the hasher. Returns the hex digest.
std::string hash_file(const char* path, std::vector<std::uint8_t>& buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    crypto::Blake3Hasher hasher;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        hasher.update(crypto::ByteView(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    std::string hex;
    for (const std::uint8_t byte : hasher.finalize()) {
        constexpr char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Runs `b3sum --num-threads 1 --no-mmap --no-names <path>` and returns what it prints, without the newline.
std::string run_b3sum(const char* path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {"b3sum", "--num-threads", "1", "--no-mmap", "--no-names", path, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "b3sum", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string printed;
    char chunk[256];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0) printed.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    return printed;
}

// A file of `size` bytes in the temporary folder, removed when the benchmark ends.
struct TempFile {
    std::filesystem::path path;

    explicit TempFile(std::size_t size) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellumtide-b3-bench-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        path = pattern;
        const auto piece = input_of(1 << 20);
        for (std::size_t written = 0; written < size; written += piece.size())
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        ::close(fd);
    }
    ~TempFile() {
        if (!path.empty()) std::filesystem::remove(path);
    }
};

// One thread hashing a cached file against `b3sum --num-threads 1 --no-mmap` on the same file, runs
// alternating: the file named by VELLUMTIDE_BENCH_FILE, or a 1 GiB file made for the run. The
// iteration time is ours; the counters carry both rates and their ratio (above 1: we are faster).
void blake3_file_vs_b3sum(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    std::optional<TempFile> made;
    std::string path;
    if (const char* given = std::getenv("VELLUMTIDE_BENCH_FILE")) {
        path = given;
    } else {
        made.emplace(std::size_t{1} << 30);
        path = made->path.string();
    }
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    std::vector<std::uint8_t> buffer(64 * 1024);
    // Brings the file into the page cache and checks that both sides agree.
    const std::string expected = run_b3sum(path.c_str());
    if (expected.empty()) {
        state.SkipWithError("b3sum failed or is not installed");
        return;
    }
    if (hash_file(path.c_str(), buffer) != expected) {
        state.SkipWithError("our digest differs from b3sum's");
        return;
    }
    std::chrono::duration<double> ours{};
    std::chrono::duration<double> theirs{};
    for (auto _ : state) {
        const auto start = clock::now();
        benchmark::DoNotOptimize(hash_file(path.c_str(), buffer));
        const auto middle = clock::now();
        benchmark::DoNotOptimize(run_b3sum(path.c_str()));
        const auto end = clock::now();
        ours += middle - start;
        theirs += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(runs * size));
    state.counters["b3sum_bytes_per_second"] = benchmark::Counter(runs * size / theirs.count(), {}, benchmark::Counter::kIs1024);
    state.counters["ours_bytes_per_second"] = benchmark::Counter(runs * size / ours.count(), {}, benchmark::Counter::kIs1024);
    state.counters["ratio"] = theirs.count() / ours.count();
}
BENCHMARK(blake3_file_vs_b3sum)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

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
