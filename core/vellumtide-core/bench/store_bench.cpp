// Timeline costs at the default limit: one insert that prunes a full table, and one page read.

#include "vellumtide/core/store/store.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

using vellumtide::core::store::Store;
using vellumtide::core::store::TimelineEntry;
using vellumtide::core::store::TimelineQuery;

class Folder {
public:
    Folder() {
        m_path = std::filesystem::temp_directory_path() / ("vellumtide-store-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TimelineEntry entry(std::int64_t timestamp) {
    TimelineEntry e;
    vellumtide::protocol::DeviceId::Bytes bytes{};
    bytes.fill(7);
    e.device_id = vellumtide::protocol::DeviceId(bytes);
    e.device_name = "Pixel";
    e.incoming = true;
    e.timestamp = timestamp;
    e.title = "holiday-photo-" + std::to_string(timestamp) + ".jpg";
    e.detail = "2.4 MB";
    e.target = "/home/user/Downloads/holiday-photo.jpg";
    e.size_bytes = 2'400'000;
    e.ref_id = "transfer-" + std::to_string(timestamp);
    return e;
}

/// A store whose timeline already holds the 5,000 entries the default limit keeps.
Store full_store(const Folder& folder, std::int64_t& clock) {
    auto store = Store::open(folder.path());
    if (!store) {
        throw std::runtime_error(store.error().message());
    }
    for (; clock < 5000; ++clock) {
        (void)store->insert_timeline_entry(entry(1'700'000'000 + clock), 1'700'000'000 + clock);
    }
    return std::move(*store);
}

void BM_TimelineInsertPruningAt5000(benchmark::State& state) {
    Folder folder;
    std::int64_t clock = 0;
    Store store = full_store(folder, clock);
    for (auto _ : state) {
        auto id = store.insert_timeline_entry(entry(1'700'000'000 + clock), 1'700'000'000 + clock);
        benchmark::DoNotOptimize(id);
        ++clock;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimelineInsertPruningAt5000);

void BM_TimelinePage100(benchmark::State& state) {
    Folder folder;
    std::int64_t clock = 0;
    Store store = full_store(folder, clock);
    TimelineQuery query;
    query.limit = 100;
    for (auto _ : state) {
        auto page = store.timeline_page(query);
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TimelinePage100);

}  // namespace

BENCHMARK_MAIN();
