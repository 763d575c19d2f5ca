// Timeline costs at the default limit: one insert that prunes a full table, and one page read, the page also
// against the same query stepped through SQLite's C API with every column read in place.

#include "vellumtide/bench/figures.hpp"
#include "vellumtide/core/store/store.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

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

/// The page's query on a connection of its own, stepped with each column looked at where SQLite keeps it: what
/// reading the rows costs before any entry is built.
class RawPage {
public:
    explicit RawPage(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(m_db,
                               "SELECT id, kind, device_id, device_name, incoming, timestamp, title, detail, target, "
                               "size_bytes, duration_secs, ref_id FROM timeline ORDER BY timestamp DESC, id DESC "
                               "LIMIT ?1 OFFSET 0",
                               -1, &m_stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }
    ~RawPage() {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    RawPage(const RawPage&) = delete;
    RawPage& operator=(const RawPage&) = delete;

    /// Bytes and numbers seen, so that nothing is optimised away.
    std::int64_t read(int limit) {
        std::int64_t seen = 0;
        sqlite3_bind_int(m_stmt, 1, limit);
        while (sqlite3_step(m_stmt) == SQLITE_ROW) {
            for (int column = 0; column < 12; ++column) {
                switch (sqlite3_column_type(m_stmt, column)) {
                case SQLITE_INTEGER: seen += sqlite3_column_int64(m_stmt, column); break;
                case SQLITE_BLOB:
                    seen += *static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, column));
                    break;
                case SQLITE_TEXT:
                    seen += *sqlite3_column_text(m_stmt, column) + sqlite3_column_bytes(m_stmt, column);
                    break;
                default: break;
                }
            }
        }
        sqlite3_reset(m_stmt);
        return seen;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// Pages through the store and raw pages alternate, so both see the machine in the same state; the iteration
// time is the store's, the counters carry both rates and the store's time over the raw time.
void BM_TimelinePage100(benchmark::State& state) {
    using clock_type = std::chrono::steady_clock;
    Folder folder;
    std::int64_t clock = 0;
    Store store = full_store(folder, clock);
    RawPage raw(folder.path() / std::string(vellumtide::core::store::database_file_name));
    TimelineQuery query;
    query.limit = 100;
    std::chrono::duration<double> store_time{};
    std::chrono::duration<double> raw_time{};
    for (auto _ : state) {
        const auto start = clock_type::now();
        auto page = store.timeline_page(query);
        benchmark::DoNotOptimize(page);
        const auto middle = clock_type::now();
        auto seen = raw.read(100);
        benchmark::DoNotOptimize(seen);
        const auto end = clock_type::now();
        store_time += middle - start;
        raw_time += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const auto pages = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["store_pages_per_second"] = pages / store_time.count();
    state.counters["raw_pages_per_second"] = pages / raw_time.count();
    state.counters["store_over_raw"] = store_time.count() / raw_time.count();
}
BENCHMARK(BM_TimelinePage100)->UseManualTime();

/// A drain's store work for each delivered link, a full queue deep: the row settled with its timeline entry and the
/// next head taken in one transaction; beside it the store's insert of such a row, the queue benchmark's reference.
void BM_SettleAndTakeNext(benchmark::State& state) {
    namespace store_ns = vellumtide::core::store;
    constexpr int depth = 200;  // the queue's own limit per device
    Folder folder;
    auto opened = Store::open(folder.path());
    if (!opened) throw std::runtime_error(opened.error().message());
    Store& store = *opened;
    vellumtide::protocol::DeviceId::Bytes bytes{};
    bytes.fill(9);
    const vellumtide::protocol::DeviceId peer(bytes);
    std::int64_t now_ms = 1'700'000'000'000;
    std::chrono::duration<double> insert_time{};
    std::int64_t inserted = 0;
    const auto fill = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < depth; ++i) {
            auto id = store_ns::new_send_id();
            const store_ns::QueuePayload payload =
                store_ns::LinkPayload{"https://example.org/item/" + std::to_string(i), std::nullopt};
            if (!id || !store.enqueue_send(*id, peer, payload, std::nullopt, ++now_ms))
                throw std::runtime_error("enqueue");
        }
        insert_time += std::chrono::steady_clock::now() - start;
        inserted += depth;
    };
    fill();
    auto head = store.take_send_head(peer, now_ms);
    if (!head || !head->send) throw std::runtime_error("head");
    std::optional<store_ns::QueuedSend> current = std::move(head->send);
    for (auto _ : state) {
        if (!current) {
            state.PauseTiming();
            fill();
            auto again = store.take_send_head(peer, now_ms);
            if (!again || !again->send) throw std::runtime_error("head");
            current = std::move(again->send);
            state.ResumeTiming();
        }
        store_ns::TimelineEntry done = entry(now_ms / 1000);
        done.kind = store_ns::TimelineKind::Link;
        auto both = store.settle_and_take_next(current->info.id, current->payload, done, now_ms / 1000, peer, now_ms);
        if (!both) throw std::runtime_error(both.error().message());
        current = std::move(both->next.send);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["inserts_per_second"] = static_cast<double>(inserted) / insert_time.count();
}
BENCHMARK(BM_SettleAndTakeNext);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ratio", "timeline_page_raw", run.find("BM_TimelinePage100", "store_over_raw"));
    });
}
