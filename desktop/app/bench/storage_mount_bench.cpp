// The phone's storage through the mount, between two real nodes over loopback QUIC (a phone-role node serving
// a folder): a 50 MiB file read in order through the mounted folder against the same file read over the
// storage read stream on the same connection, in the same run, read in turns ("ratio storage_mount_stream X",
// the median of five pairs; goal >= 0.8), and a listing of a folder of 10,000 entries in the mount ("ms
// storage_list_10k X", goal under 1000). Runs in a mount namespace of its own, so no mount outlives it.

#include "mount_namespace.hpp"
#include "storage/phone_mount.hpp"

#include "vellumtide/bench/figures.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"
#include "vellumtide/core_bench/loopback_pair.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/storage/client.hpp"
#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/shared_folders.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace storage = vellumtide::core::storage;
namespace core_bench = vellumtide::core::bench;
using namespace std::chrono_literals;
using vellumtide::core::session::StorageError;

// The file is written with this size and the reads are checked against it, so one change here
// carries through to the MiB/s counters as well (52,428,800 bytes give 50 MiB).
constexpr std::size_t big_size = 50 * 1024 * 1024;
// The fill loop and the check in `time_big_folder` both use this count, but the benchmark and
// figure names spell out 10k and have to be changed by hand with it.
constexpr int listing_entries = 10'000;

// The phone's side of storage: one object behind two interfaces, so that `parts_of` can offer it
// as both opener and shared storage. Each call is passed on to the same `SharedFolders`, and its
// result or error goes back unchanged.
class FolderActions final : public vellumtide::core::storage::StorageOpener, public storage::SharedStorage {
public:
    // The roots are given by a callable that holds its own copy of the folder. It gives one root
    // named "Phone", so the path "Phone/big.bin" stands for big.bin inside `folder`.
    explicit FolderActions(fs::path folder)
        : m_shared([folder] { return std::optional(std::vector<storage::SharedRoot>{{"Phone", folder}}); }) {}
    std::expected<vellumtide::core::session::StorageFile, StorageError> open_storage_file(std::string_view path) override {
        return m_shared.open(path);
    }
    std::expected<std::vector<storage::StorageEntry>, StorageError> storage_list(std::string_view path) override {
        return m_shared.list(path);
    }
    std::expected<void, StorageError> storage_mkdir(std::string_view path) override { return m_shared.mkdir(path); }
    std::expected<void, StorageError> storage_rename(std::string_view from, std::string_view to) override {
        return m_shared.rename(from, to);
    }
    std::expected<void, StorageError> storage_delete(std::string_view path, bool confirmed) override {
        return m_shared.remove(path, confirmed);
    }
    std::expected<storage::StorageWriteDone, StorageError> storage_commit(std::string_view path, const fs::path& staged,
                                                                         std::optional<std::int64_t> modified) override {
        return m_shared.commit(path, staged, modified);
    }

private:
    storage::SharedFolders m_shared;
};

/// Two nodes, the phone's folder and the PC's mount of it, made once for every benchmark of the run.
struct World {
    // Parent of all that the run puts on disk: the phone's folder, the scratch and kept folders
    // and the mount point. The destructor can therefore clear up with one removal.
    fs::path base;
    // The declaration order matters: the nodes use the runtime, and the mount uses both. If the
    // constructor throws, the destructor's body does not run, and the members made so far are
    // destroyed in reverse, which is still mount, nodes, runtime.
    std::unique_ptr<vellumtide::platform::runtime::Runtime> runtime;
    std::unique_ptr<core_bench::LoopbackPair> nodes;
    std::unique_ptr<vellumtide::desktop::phone_storage::Mount> mount;

    World() {
        // Comes before the runtime is started: on Linux a new thread inherits the mount namespace
        // of the thread that creates it, so threads started later see the same mounts as this one.
        if (const auto why = vellumtide::desktop::test::enter_private_mount_namespace(); !why.empty())
            throw std::runtime_error("no mount namespace: " + why);
        // The process id keeps runs at the same time apart. Ids are reused, so whatever an earlier
        // run left under this name is removed first.
        base = fs::temp_directory_path() / ("vellumtide-storage-bench-" + std::to_string(::getpid()));
        fs::remove_all(base);
        const fs::path shared = base / "phone";
        fs::create_directories(shared / "many");
        {
            // The enclosing block closes the stream, so the file is completely written out before
            // a node serves it.
            std::ofstream out(shared / "big.bin", std::ios::binary);
            // The fixed seed gives the same bytes in each run, and random content leaves next to
            // nothing for compression to shrink.
            std::mt19937_64 random(5);
            std::vector<std::uint64_t> block(8192);
            // A block is 8192 words of 8 bytes, 65,536 bytes, so the 50 MiB take exactly 800
            // rounds. The `min` cuts the last block when the size is not a multiple of that.
            for (std::size_t left = big_size; left > 0;) {
                for (auto& word : block) word = random();
                const auto n = std::min(left, block.size() * sizeof(std::uint64_t));
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        // Each temporary stream closes at the end of its statement, so one file is open at a time.
        // The content is the number's own digits, one to four bytes.
        for (int i = 0; i < listing_entries; ++i) std::ofstream(shared / "many" / ("photo-" + std::to_string(i) + ".jpg")) << i;

        auto started = vellumtide::platform::runtime::Runtime::start();
        if (!started) throw std::runtime_error("runtime");
        runtime = std::move(*started);
        core_bench::SideOptions phone;
        phone.capabilities = {"storage.read", "storage.write"};
        // Both interfaces share one `FolderActions`, so reads and folder operations act on the
        // same root.
        phone.action_parts = vellumtide::core::session::parts_of<vellumtide::core::storage::StorageOpener, storage::SharedStorage>(
            std::make_shared<FolderActions>(shared));
        phone.toggles_on = {"storage", "remote_files"};
        auto paired = core_bench::LoopbackPair::start(*runtime, {}, std::move(phone));
        if (!paired) throw std::runtime_error(paired.error());
        nodes = std::move(*paired);
        // A started pair need not be connected yet. Polls every 20 ms, for up to 60 s, until the
        // PC has a session with the phone and has also learned that the phone declares
        // "storage.read".
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!session() || !declared()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the nodes did not connect");
            std::this_thread::sleep_for(20ms);
        }
        auto client = std::make_shared<const vellumtide::core::storage::Client>(
            nodes->pc_handle(), vellumtide::core::requests::FeatureRecords{});
        // The lambda holds a shared pointer to the client, which keeps the client alive for as
        // long as the file source may ask for it.
        auto files = vellumtide::desktop::phone_storage::node_phone_files(
            *runtime, [client] { return client; }, nodes->phone().own_id());
        // The scratch and kept folders lie beside the shared folder, not in it, so they don't show
        // up in the listings that are counted.
        auto tree = std::make_shared<vellumtide::desktop::phone_storage::PhoneTree>(std::move(files), base / "scratch",
                                                                                    base / "kept");
        auto mounted = vellumtide::desktop::phone_storage::Mount::start(std::move(tree), base / "mount");
        if (!mounted) throw std::runtime_error(mounted.error().message);
        mount = std::move(*mounted);
    }
    ~World() {
        // The mount goes first, as it reads through the nodes, and the nodes go before the runtime
        // they run on. The folder is removed only after that: with the mount still up,
        // `remove_all` would walk into it and its deletions would be sent to the phone's side.
        mount.reset();
        nodes.reset();
        runtime.reset();
        // Taking the error code keeps `remove_all` from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // Null while the two are not connected; the constructor's wait relies on that. `nodes` must be
    // set before the call.
    std::shared_ptr<vellumtide::core::session::Session> session() { return nodes->pc().session(nodes->phone().own_id()); }
    bool declared() {
        // A lookup that fails and one that answers false both count as not declared yet, so the
        // caller goes on waiting.
        auto d = vellumtide::core::node::peer_directory(nodes->pc())
                     .peer_declares_method(nodes->phone().own_id(), "storage.read");
        return d && *d;
    }
};

// Not an owner: `main` holds the World and sets this before the benchmarks run. `world()` does not
// check it, so it may be called only between that point and the reset at the end of `main`.
World* made = nullptr;
World& world() { return *made; }

// Shared by the mount and stream reads, so that buffer size is no difference between them. The
// file takes at least 400 reads of this size, more when a read comes back partly filled.
constexpr std::size_t read_buffer = 128 * 1024;

/// The file read in order through the mounted folder, as a program copying it does.
void BM_MountRead(benchmark::State& state) {
    auto& w = world();
    const fs::path file = w.mount->folder() / "Phone" / "big.bin";
    std::vector<char> buffer(read_buffer);
    for (auto _ : state) {
        // The clock covers opening and closing the file as well as reading it, so the cost of the
        // first request through the mount is counted.
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error(std::string("open: ") + std::strerror(errno));
        std::size_t total = 0;
        while (true) {
            const auto n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) throw std::runtime_error(std::string("read: ") + std::strerror(errno));
            if (n == 0) break;
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (total != big_size) throw std::runtime_error("short read through the mount");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The library multiplies this value by the iterations and divides by the manual time: three
    // reads of 0.25 s each give 150 MiB / 0.75 s = 200 MiB/s.
    state.counters["mib_per_s"] = benchmark::Counter(static_cast<double>(big_size) / (1024.0 * 1024.0),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MountRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/// The same file over the storage read stream of the same connection, with no file system between.
void BM_StreamRead(benchmark::State& state) {
    auto& w = world();
    std::vector<std::uint8_t> buffer(read_buffer);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The request itself is timed too, as the open is on the mount's side.
        auto started = w.runtime->block_on(storage::phone_read(w.nodes->pc_handle(), w.session(), "Phone/big.bin", 0, std::nullopt));
        if (!started) throw std::runtime_error(started.error().message());
        std::size_t total = 0;
        // The announced length ends the loop, not the end of the stream, so a read of zero bytes
        // before that point means the stream was cut off.
        while (total < started->meta.length) {
            auto got = w.runtime->block_on(started->stream.recv->read_some(buffer));
            if (!got || *got == 0) throw std::runtime_error("the stream broke");
            total += *got;
        }
        // Catches an announced length that differs from the file's real size, which the loop alone
        // would accept.
        if (total != big_size) throw std::runtime_error("short stream");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["mib_per_s"] = benchmark::Counter(static_cast<double>(big_size) / (1024.0 * 1024.0),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/// One read of the file through the mount, then one over the stream, five times over: the ratio of each pair's
/// speeds, so a change of the machine's load between the two does not weigh on one side only. The figure is
/// the median pair.
void BM_MountAgainstStream(benchmark::State& state) {
    auto& w = world();
    const fs::path file = w.mount->folder() / "Phone" / "big.bin";
    std::vector<char> buffer(read_buffer);
    std::vector<std::uint8_t> bytes(read_buffer);
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error(std::string("open: ") + std::strerror(errno));
        std::size_t total = 0;
        // Zero ends the loop at the end of the file. A negative result passes the condition and is
        // thrown on in the body, before it could be cast and added.
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) != 0;) {
            if (n < 0) throw std::runtime_error(std::string("read: ") + std::strerror(errno));
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (total != big_size) throw std::runtime_error("short read through the mount");
        const double mount = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        auto started = w.runtime->block_on(storage::phone_read(w.nodes->pc_handle(), w.session(), "Phone/big.bin", 0, std::nullopt));
        if (!started) throw std::runtime_error(started.error().message());
        total = 0;
        while (total < started->meta.length) {
            auto got = w.runtime->block_on(started->stream.recv->read_some(bytes));
            if (!got || *got == 0) throw std::runtime_error("the stream broke");
            total += *got;
        }
        const double stream = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Both sides move the same bytes, so the seconds divide the other way round to give mount
        // speed over stream speed: 0.20 s by stream and 0.25 s by mount make 0.8.
        ratios.push_back(stream / mount);
        state.SetIterationTime(mount + stream);
    }
    std::ranges::sort(ratios);
    // With five pairs this is index 2, the middle one. An even number of iterations would give the
    // upper of the two middle values, not their mean.
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_MountAgainstStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

/// Times `look` at the mount's folder of 10,000 entries, once per iteration; `look` gives how many it found.
void time_big_folder(benchmark::State& state, const std::function<std::size_t(const fs::path&)>& look) {
    const fs::path folder = world().mount->folder() / "Phone" / "many";
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = look(folder);
        // A listing that lost or doubled entries stops the run, so its time never becomes a
        // figure.
        if (found != static_cast<std::size_t>(listing_entries)) throw std::runtime_error("listed " + std::to_string(found));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        spent += seconds;
        state.SetIterationTime(seconds);
    }
    // The mean over the iterations: five listings that take 2.5 s together give 500 ms. `main`
    // looks the counter up by this name.
    state.counters["ms_per_listing"] = 1000.0 * spent / static_cast<double>(state.iterations());
}

/// A folder of 10,000 entries listed in the mount with each entry's kind, as a file manager's first look does.
void BM_MountList10k(benchmark::State& state) {
    time_big_folder(state, [](const fs::path& folder) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // The kind may come from what the directory read already delivered, without a further
            // call for the entry. `DoNotOptimize` keeps the unused answer from being dropped.
            benchmark::DoNotOptimize(entry.is_regular_file());
            ++count;
        }
        return count;
    });
}
BENCHMARK(BM_MountList10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

/// The same folder listed and then each entry looked at on its own (size, time), as `ls -l` does.
void BM_MountListStat10k(benchmark::State& state) {
    time_big_folder(state, [](const fs::path& folder) {
        std::vector<fs::path> names;
        // The whole listing is finished before the first `lstat`, so the 10,000 lookups by path
        // come as a second pass, after the directory has been read.
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path());
        std::uintmax_t bytes = 0;
        for (const auto& name : names) {
            struct stat status {};
            // `lstat` looks at the entry itself and would not follow a link.
            if (::lstat(name.c_str(), &status) != 0) throw std::runtime_error("can't look at " + name.string());
            bytes += static_cast<std::uintmax_t>(status.st_size);
        }
        benchmark::DoNotOptimize(bytes);
        return names.size();
    });
}
BENCHMARK(BM_MountListStat10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    auto w = std::make_unique<World>();
    made = w.get();
    const int code = vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        // Benchmark and counter are found by their text, so renaming either one means changing
        // these lines too.
        vellumtide::bench::print_figure("ratio", "storage_mount_stream", run.find("BM_MountAgainstStream", "median_ratio"));
        vellumtide::bench::print_figure("ms", "storage_list_10k", run.find("BM_MountList10k", "ms_per_listing"));
        vellumtide::bench::print_figure("ms", "storage_list_stat_10k", run.find("BM_MountListStat10k", "ms_per_listing"));
    });
    // Cleared before the World is torn down, so the pointer never refers to a destroyed one. The
    // reset comes after the last benchmark and before the exit code is returned.
    made = nullptr;
    w.reset();
    return code;
}
