// A 1 GiB file sent between two endpoints on loopback, end to end (read and hash on the sender, QUIC, hash
// and write on the receiver, the move into the receive folder), received into a file system in memory beside
// the raw single-stream QUIC figure (with the receiver's writes there alone beside it), and onto the disk beside
// the disk's own write rate,
// and b3sum over the same file (on all processors, and on one against our one-thread hash), all in one run; once with the digest computed before the offer and once with
// the digest found from the hash done while the send was queued.

#include "vellumtide/runtime/heap.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/p2p_stream.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/core/transfer/sender.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace p2p = vellumtide::platform::p2p;
namespace runtime = vellumtide::platform::runtime;
namespace transfer = vellumtide::core::transfer;
using boost::asio::awaitable;
using vellumtide::protocol::DeviceId;

constexpr std::uint64_t file_bytes = 1ull << 30;
std::map<std::string, double> g_rates;  // bytes per second, by benchmark
std::map<std::string, double> g_core_seconds;  // processor seconds per GiB, by benchmark
std::map<std::string, double> g_offer_hash_ms;  // the sender's hash before the offer, per transfer, by benchmark
std::map<std::string, double> g_offer_hash_core_ms;  // what that hash cost all processors, per transfer

// The processor time of all of this process's threads: on a busy host the wall time of a transfer follows the
// load, what it costs the processors far less.
double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The page faults of all of this process's threads so far: each fresh page costs one, dear on a virtual machine.
double process_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

void set_core_seconds(benchmark::State& state, double seconds, double faults) {
    const double gib = static_cast<double>(state.iterations() * file_bytes) / static_cast<double>(1ull << 30);
    state.counters["core_s_per_gib"] = seconds / gib;
    state.counters["faults_per_gib"] = faults / gib;
}

// The kind of file system `path` lies on, for the labels.
std::string file_system_of(const fs::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return "unknown";
    switch (info.f_type) {
    case TMPFS_MAGIC: return "tmpfs";
    case EXT4_SUPER_MAGIC: return "ext4";  // ext2 and ext3 too
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case XFS_SUPER_MAGIC: return "xfs";
    default: return "other";
    }
}

class Fixture {
public:
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

    fs::path folder;         // in the temporary folder: the disk, as a received file's usual place
    fs::path memory_folder;  // on a file system in memory, or empty when there is none
    fs::path file;
    std::unique_ptr<runtime::Runtime> rt;
    std::optional<p2p::Endpoint> pc;
    std::optional<p2p::Endpoint> phone;
    p2p::Connection out;
    p2p::Connection in;

private:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "vellumtide-transfer-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        const char* memory = std::getenv("VELLUMTIDE_BENCH_TMPFS");
        std::string memory_pattern =
            (fs::path(memory != nullptr ? memory : "/dev/shm") / "vellumtide-transfer-bench-XXXXXX").string();
        if (::mkdtemp(memory_pattern.data()) != nullptr) {
            memory_folder = memory_pattern;
            if (file_system_of(memory_folder) != "tmpfs") {
                fs::remove(memory_folder);
                memory_folder.clear();
            }
        }
        file = folder / "one-gib.bin";
        std::vector<char> block(1 << 20);
        std::mt19937_64 random(42);
        for (auto& c : block) c = static_cast<char>(random());
        std::ofstream out_file(file, std::ios::binary);
        for (std::uint64_t i = 0; i < file_bytes / block.size(); ++i) {
            block[0] = static_cast<char>(i);
            out_file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out_file.close();
        // On the disk before any benchmark runs: otherwise its write-back competes with the first
        // benchmark that writes a received file, and that one alone pays for the set-up.
        if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
        rt = runtime::Runtime::start().value();
        pc.emplace(bind());
        phone.emplace(bind());
        auto accepting = boost::asio::co_spawn(rt->executor(), pc->accept(), boost::asio::use_future);
        out = rt->block_on(phone->connect(p2p::PeerAddress{pc->public_key(), pc->local_addresses()}, p2p::alpn_session,
                                          std::chrono::seconds(10)))
                  .value();
        in = accepting.get().value();
    }
    ~Fixture() {
        phone->close(0, "done");
        pc->close(0, "done");
        rt->stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!memory_folder.empty()) fs::remove_all(memory_folder, ignored);
    }

    p2p::Endpoint bind() {
        p2p::EndpointConfig config;
        std::mt19937_64 rng(std::random_device{}());
        for (auto& b : config.secret_key) b = static_cast<std::uint8_t>(rng());
        config.ipv4 = boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
        config.ipv6.reset();
        return p2p::Endpoint::bind(rt->executor(), std::move(config)).value();
    }
};

void BM_RawQuicOneStream(benchmark::State& state) {
    auto& f = Fixture::get();
    double cpu = 0;
    double faults = 0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const double faults_start = process_minor_faults();
        auto send_all = [](p2p::Connection& conn) -> awaitable<bool> {
            auto s = co_await conn.open_bi();
            if (!s) co_return false;
            const std::vector<std::uint8_t> block(1 << 20, 0x5a);
            for (std::uint64_t sent = 0; sent < file_bytes; sent += block.size()) {
                if (!co_await s->send.write(block)) co_return false;
            }
            co_return s->send.finish().has_value();
        };
        auto receive_all = [](p2p::Connection& conn) -> awaitable<std::uint64_t> {
            auto s = co_await conn.accept_bi();
            if (!s) co_return 0;
            std::vector<std::uint8_t> buffer(256 << 10);
            std::uint64_t got = 0;
            while (true) {
                auto n = co_await s->recv.read_some(buffer);
                if (!n || *n == 0) break;
                got += *n;
            }
            co_return got;
        };
        auto receiver = boost::asio::co_spawn(f.rt->executor(), receive_all(f.in), boost::asio::use_future);
        auto sender = boost::asio::co_spawn(f.rt->executor(), send_all(f.out), boost::asio::use_future);
        if (!sender.get() || receiver.get() != file_bytes) state.SkipWithError("raw stream failed");
        cpu += process_cpu_seconds() - cpu_start;
        faults += process_minor_faults() - faults_start;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    set_core_seconds(state, cpu, faults);
}

class BenchHost final : public transfer::ReceiveHost {
public:
    class Quiet final : public transfer::TransferEvents {
        void transfer_updated(const transfer::Transfer&) override {}
        void send_queue_changed() override {}
        void set_send_progress(std::string_view, std::uint64_t, std::uint32_t) override {}
    };
    bool has_capability(std::string_view) override { return true; }
    bool toggle_on(const DeviceId&, std::string_view) override { return true; }
    transfer::TransferControls register_transfer(const DeviceId&, std::string_view,
                                                 runtime::CancellationToken token) override {
        return transfer::TransferControls{token, m_pause.subscribe()};
    }
    bool park_paused_transfer(const DeviceId&, std::string_view, const transfer::Transfer&) override { return true; }
    void end_transfer(const DeviceId&, std::string_view) override {}
    void insert_timeline_entry(const transfer::ReceivedEntry&) override {}
    transfer::TransferEvents& events() override { return quiet; }
    Quiet quiet;

private:
    runtime::WatchSender<bool> m_pause{false};
};

// `prehashed`: the file was hashed while its send waited in the queue, as the node does once a row is written,
// so the delivery finds its digest; otherwise the delivery hashes it before the offer. `onto` holds the
// receiver's data and receive folders.
void transfer_end_to_end(benchmark::State& state, bool prehashed, const fs::path& onto) {
    auto& f = Fixture::get();
    if (onto.empty()) {
        state.SkipWithError("no file system in memory (set VELLUMTIDE_BENCH_TMPFS to a tmpfs folder)");
        return;
    }
    state.SetLabel(file_system_of(onto));
    BenchHost host;
    transfer::ReceiveSlots slots;
    int round = 0;
    double cpu = 0;
    double faults = 0;
    std::chrono::duration<double, std::milli> offer_hash{};
    double offer_hash_cpu = 0;
    for (auto _ : state) {
        const std::string id = "bench-transfer-" + std::to_string(round++) + "-xxxxxxxx";
        const fs::path receive = onto / "received";
        transfer::ReceiveContext context{host, slots, *f.rt, runtime::steady_clock(), onto / "data", receive};
        auto serve = [](p2p::Connection& conn, transfer::ReceiveContext ctx) -> awaitable<void> {
            auto bi = co_await conn.accept_bi();
            if (!bi) co_return;
            auto stream = transfer::p2p_stream(std::move(*bi));
            auto header = co_await transfer::read_frame(*stream);
            if (!header || !*header) co_return;
            auto receiving = transfer::receive_offer(ctx, DeviceId(DeviceId::Bytes{1}), std::move(stream));
            co_await std::move(receiving);
        };
        auto receiver = boost::asio::co_spawn(f.rt->executor(), serve(f.in, context), boost::asio::use_future);

        if (prehashed) {
            state.PauseTiming();
            transfer::prehash_file(f.file);
            state.ResumeTiming();
        }
        const double cpu_start = process_cpu_seconds();
        const double faults_start = process_minor_faults();
        // The sender's side as the delivery loop prepares it: open, hash (or find the digest), then the attempt.
        auto handle = transfer::FileHandle::open_read(f.file.string()).value();
        const auto hash_start = std::chrono::steady_clock::now();
        const double hash_cpu_start = process_cpu_seconds();
        auto digest =
            (prehashed ? transfer::hash_file_remembered(handle.get()) : transfer::hash_file(handle.get())).value();
        offer_hash += std::chrono::steady_clock::now() - hash_start;
        offer_hash_cpu += process_cpu_seconds() - hash_cpu_start;
        std::vector<transfer::SendFile> files{transfer::SendFile{
            "one-gib.bin", std::nullopt, digest.blake3, digest.size,
            std::make_shared<const transfer::FileHandle>(std::move(handle))}};
        transfer::Transfer record;
        record.id = id;
        record.bytes_total = digest.size;
        transfer::TransferJob job(host.quiet, runtime::steady_clock(), record);
        transfer::P2pStreamOpener opener(f.out);
        runtime::WatchSender<bool> pause{false};
        transfer::TransferControls controls{runtime::CancellationToken(), pause.subscribe()};
        auto outcome = f.rt->block_on(transfer::send_offer_and_data(
            transfer::SendContext{*f.rt, runtime::steady_clock(), host.quiet}, files, job, opener, controls));
        receiver.get();
        cpu += process_cpu_seconds() - cpu_start;
        faults += process_minor_faults() - faults_start;
        if (outcome.kind != transfer::SendOutcome::Kind::Done) {
            std::ostringstream text;
            text << "transfer failed: " << outcome;
            state.SkipWithError(text.str().c_str());
            break;
        }
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(receive, ignored);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    set_core_seconds(state, cpu, faults);
    // Nothing else runs meanwhile: the stream waits for the offer, which waits for the digest.
    state.counters["offer_hash_ms"] = offer_hash.count() / static_cast<double>(state.iterations());
    // Hardly moved by the load, unlike the wall time: with the processors the process may use, the least the
    // hash can take.
    state.counters["offer_hash_core_ms"] = 1000 * offer_hash_cpu / static_cast<double>(state.iterations());
}

void BM_TransferEndToEnd(benchmark::State& state) { transfer_end_to_end(state, false, Fixture::get().memory_folder); }
void BM_TransferEndToEndPrehashed(benchmark::State& state) {
    transfer_end_to_end(state, true, Fixture::get().memory_folder);
}
void BM_TransferToDisk(benchmark::State& state) { transfer_end_to_end(state, true, Fixture::get().folder); }

void BM_B3sum(benchmark::State& state) {
    auto& f = Fixture::get();
    const std::string command = "b3sum --no-names '" + f.file.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("b3sum failed or is missing (scripts/setup)");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

// The disk's own rate for a received file's bytes: written through the cache in the receiver's buffer size,
// then waited for until on the disk. A receive that keeps its file's cache bounded waits for the disk, so no
// transfer runs faster than this; beside it, how much of the gap to the raw stream is the disk's.
void BM_DiskWrite(benchmark::State& state) {
    auto& f = Fixture::get();
    const fs::path path = f.folder / "disk-write.bin";
    state.SetLabel(file_system_of(f.folder));
    std::vector<char> block(transfer::receive_buffer_bytes, 0x5a);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0;
        for (std::uint64_t done = 0; ok && done < file_bytes; done += block.size()) {
            ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        }
        ok = ok && ::fdatasync(fd) == 0;
        if (fd >= 0) ::close(fd);
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(path, ignored);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("can't write the file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

// The receiver's own part in memory: a fresh file in the file system in memory filled in the receiver's
// buffer size, by plain writes from one thread as the receiver writes, or (`mapped`) copied into a shared
// mapping of the file from three threads, each range first made present so that a full file system gives an
// error rather than a SIGBUS. The writes of several threads to one file take its inode's lock in turn; page
// faults take none, but each one costs more than the copy a write makes, so the mapping is kept here, measured,
// and not in the receiver.
void memory_write(benchmark::State& state, bool mapped) {
    auto& f = Fixture::get();
    if (f.memory_folder.empty()) {
        state.SkipWithError("no file system in memory (set VELLUMTIDE_BENCH_TMPFS to a tmpfs folder)");
        return;
    }
    const fs::path path = f.memory_folder / "memory-write.bin";
    state.SetLabel(file_system_of(f.memory_folder));
    const std::vector<std::uint8_t> block(transfer::receive_buffer_bytes, 0x5a);
    constexpr std::uint64_t blocks = file_bytes / transfer::receive_buffer_bytes;
    constexpr unsigned mapping_threads = 3;
    double cpu = 0;
    double faults = 0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const double faults_start = process_minor_faults();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::atomic<bool> ok = fd >= 0;
        if (!mapped) {
            for (std::uint64_t i = 0; ok && i < blocks; ++i) {
                ok = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(i * block.size())) ==
                     static_cast<ssize_t>(block.size());
            }
        } else if (ok && ::ftruncate(fd, static_cast<off_t>(file_bytes)) == 0) {
            void* view = ::mmap(nullptr, file_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ok = view != MAP_FAILED;
            std::atomic<std::uint64_t> next{0};
            auto copy = [&] {
                auto* bytes = static_cast<std::uint8_t*>(view);
                for (std::uint64_t i = next++; ok && i < blocks; i = next++) {
                    std::uint8_t* at = bytes + i * block.size();
                    if (::madvise(at, block.size(), MADV_POPULATE_WRITE) != 0) {
                        ok = false;
                        return;
                    }
                    std::memcpy(at, block.data(), block.size());
                }
            };
            if (ok) {
                std::vector<std::thread> helpers;
                for (unsigned i = 1; i < mapping_threads; ++i) helpers.emplace_back(copy);
                copy();
                for (std::thread& helper : helpers) helper.join();
                ::munmap(view, file_bytes);
            }
        } else {
            ok = false;
        }
        if (fd >= 0) ::close(fd);
        cpu += process_cpu_seconds() - cpu_start;
        faults += process_minor_faults() - faults_start;
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(path, ignored);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("can't write the file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    set_core_seconds(state, cpu, faults);
}

void BM_MemoryWrite(benchmark::State& state) { memory_write(state, false); }
void BM_MemoryWriteMapped(benchmark::State& state) { memory_write(state, true); }

// The file hashed on one thread as a send hashes it, against `b3sum --num-threads 1` (its own read path, a
// mapping) on the same cached file, the two alternating so that both see the same load.
double g_b3sum_file = 0;

void BM_HashFileOneThreadVsB3sum(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    auto& f = Fixture::get();
    const std::string command = "b3sum --num-threads 1 --no-names '" + f.file.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) {  // also brings the file into the cache
        state.SkipWithError("b3sum failed or is missing (scripts/setup)");
        return;
    }
    std::chrono::duration<double> ours{};
    std::chrono::duration<double> theirs{};
    for (auto _ : state) {
        const auto start = clock::now();
        auto handle = transfer::FileHandle::open_read(f.file.string()).value();
        benchmark::DoNotOptimize(transfer::hash_file_range(handle.get(), file_bytes, 1));
        const auto middle = clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("b3sum failed");
        const auto end = clock::now();
        ours += middle - start;
        theirs += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    state.counters["b3sum_ms"] = 1000 * theirs.count() / static_cast<double>(state.iterations());
    g_b3sum_file = theirs.count() / ours.count();
}

void BM_HashFile(benchmark::State& state) {
    auto& f = Fixture::get();
    for (auto _ : state) {
        auto handle = transfer::FileHandle::open_read(f.file.string()).value();
        benchmark::DoNotOptimize(transfer::hash_file(handle.get()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

BENCHMARK(BM_RawQuicOneStream)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferEndToEnd)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferEndToEndPrehashed)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferToDisk)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_B3sum)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryWriteMapped)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashFile)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashFileOneThreadVsB3sum)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// Keeps each benchmark's rate for the summary of shares after the table.
class ShareReporter final : public benchmark::ConsoleReporter {
public:
    ShareReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark; the other aggregates are spreads.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) g_rates[run.run_name.function_name] = rate->second.value;
            auto cores = run.counters.find("core_s_per_gib");
            if (cores != run.counters.end()) g_core_seconds[run.run_name.function_name] = cores->second.value;
            auto hash = run.counters.find("offer_hash_ms");
            if (hash != run.counters.end()) g_offer_hash_ms[run.run_name.function_name] = hash->second.value;
            auto hash_cores = run.counters.find("offer_hash_core_ms");
            if (hash_cores != run.counters.end()) {
                g_offer_hash_core_ms[run.run_name.function_name] = hash_cores->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The heap as the program sets it up.
    vellumtide::platform::runtime::keep_heap_warm();
    benchmark::Initialize(&argc, argv);
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto raw = g_rates.find("BM_RawQuicOneStream");
    for (const char* name : {"BM_TransferEndToEnd", "BM_TransferEndToEndPrehashed", "BM_TransferToDisk"}) {
        const auto rate = g_rates.find(name);
        if (raw == g_rates.end() || rate == g_rates.end() || raw->second <= 0) continue;
        std::printf("%s: %.0f %% of the raw stream\n", name, 100.0 * rate->second / raw->second);
    }
    if (const auto rate = g_rates.find("BM_TransferEndToEnd");
        raw != g_rates.end() && rate != g_rates.end() && raw->second > 0) {
        std::printf("ratio transfer_raw %.4g\n", rate->second / raw->second);
        // The gap, in two parts: the hash before the offer, which nothing overlaps, and the data after it
        // against the raw stream (the stream, the receiver's hash and its writes running side by side).
        if (const auto hash = g_offer_hash_ms.find("BM_TransferEndToEnd"); hash != g_offer_hash_ms.end()) {
            const double total_ms = 1000.0 * static_cast<double>(file_bytes) / rate->second;
            const double raw_ms = 1000.0 * static_cast<double>(file_bytes) / raw->second;
            std::printf("ms transfer_offer_hash %.4g\n", hash->second);
            if (const auto cores = g_offer_hash_core_ms.find("BM_TransferEndToEnd"); cores != g_offer_hash_core_ms.end()) {
                std::printf("BM_TransferEndToEnd: the hash before the offer cost %.4g core-ms\n", cores->second);
            }
            if (total_ms > hash->second) {
                std::printf("ratio transfer_raw_after_offer %.4g\n", raw_ms / (total_ms - hash->second));
            }
        }
    }
    // Against the disk's rate: what remains for the transfer's own costs to explain.
    if (const auto rate = g_rates.find("BM_TransferToDisk"), disk = g_rates.find("BM_DiskWrite");
        rate != g_rates.end() && disk != g_rates.end() && disk->second > 0) {
        std::printf("ratio transfer_disk %.4g\n", rate->second / disk->second);
    }
    // Where every processor is taken, each session gets its share of them and the rates follow what a GiB costs
    // the processors: this is the figure transfer_raw tends to on a busy host.
    if (const auto raw_cores = g_core_seconds.find("BM_RawQuicOneStream"),
        cores = g_core_seconds.find("BM_TransferEndToEnd");
        raw_cores != g_core_seconds.end() && cores != g_core_seconds.end() && cores->second > 0) {
        std::printf("ratio transfer_raw_cores %.4g\n", raw_cores->second / cores->second);
    }
    // What each GiB cost the processors, all threads of the process together (the kernel's write-back aside).
    for (const auto& [name, seconds] : g_core_seconds) std::printf("%s: %.2f core-s per GiB\n", name.c_str(), seconds);
    // The part after the offer alone, the one the raw stream is the measure of (a GiB per transfer).
    if (const auto cores = g_core_seconds.find("BM_TransferEndToEnd"),
        hash = g_offer_hash_core_ms.find("BM_TransferEndToEnd");
        cores != g_core_seconds.end() && hash != g_offer_hash_core_ms.end()) {
        const double after = cores->second - hash->second / 1000.0;
        std::printf("BM_TransferEndToEnd: %.2f core-s per GiB after the offer\n", after);
        if (const auto raw_cores = g_core_seconds.find("BM_RawQuicOneStream");
            raw_cores != g_core_seconds.end() && after > 0) {
            std::printf("ratio transfer_raw_cores_after_offer %.4g\n", raw_cores->second / after);
        }
    }
    // Above 1: one thread of ours hashes the cached file faster than b3sum's one.
    if (g_b3sum_file > 0) std::printf("ratio b3sum_file %.4g\n", g_b3sum_file);
    benchmark::Shutdown();
    return 0;
}
