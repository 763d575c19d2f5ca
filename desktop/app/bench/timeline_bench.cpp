// The timeline page's cost on a large store: one page of 100 rows as the page reads it (the searched query with
// its count of matching entries, then the rows built with their words, pictures and actions) from a store of
// 100,000 entries; printed as "ms timeline_page_100k X".

#include "timeline/rows.hpp"

#include "vellumtide/bench/figures.hpp"
#include "vellumtide/core/store/store.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace store = vellumtide::core::store;
namespace timeline = vellumtide::desktop::timeline;

constexpr int entries = 100'000;

class Folder {
public:
    Folder() {
        m_path = std::filesystem::temp_directory_path() /
                 ("vellumtide-timeline-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// The store's schema made by the store itself, then the rows written in one transaction of SQLite's own: a
/// hundred thousand inserts through the store would each prune and commit.
void fill(const std::filesystem::path& folder) {
    {
        auto opened = store::Store::open(folder);
        if (!opened) throw std::runtime_error(opened.error().message());
        if (!opened->set_timeline_limits(0, 0, 0)) throw std::runtime_error("limits");
    }
    sqlite3* db = nullptr;
    const auto file = folder / std::string(store::database_file_name);
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO timeline (kind, device_id, device_name, incoming, timestamp, title, detail, target, "
                       "size_bytes, duration_secs, ref_id) VALUES (?1, ?2, 'Pixel', ?3, ?4, ?5, '', ?6, ?7, ?8, NULL)",
                       -1, &insert, nullptr);
    static constexpr const char* kinds[] = {"file", "photo", "link", "clip", "session", "recording"};
    unsigned char device[32];
    for (int i = 0; i < 32; ++i) device[i] = 7;
    for (int i = 0; i < entries; ++i) {
        const std::string kind = kinds[i % 6];
        const std::string title = kind == "link" ? "" : "holiday-photo-" + std::to_string(i) + ".jpg";
        const std::string target = kind == "link"      ? "https://example.org/item/" + std::to_string(i)
                                   : kind == "session" ? "mirror"
                                   : kind == "clip"    ? ""
                                                       : "/home/user/Downloads/holiday-photo-" + std::to_string(i) + ".jpg";
        sqlite3_bind_text(insert, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, device, 32, SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, i % 2);
        sqlite3_bind_int64(insert, 4, 1'700'000'000 + i);
        sqlite3_bind_text(insert, 5, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, 2'400'000);
        sqlite3_bind_int64(insert, 8, i % 600);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

/// One page as the timeline model reads it: the store's searched page with its total, each entry's row built.
void BM_TimelinePage100Of100k(benchmark::State& state) {
    Folder folder;
    fill(folder.path());
    auto opened = store::Store::open(folder.path());
    if (!opened) throw std::runtime_error(opened.error().message());
    store::Store& db = *opened;
    const timeline::RowSources sources;
    std::chrono::duration<double> spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store::TimelineSearch search;
        search.limit = 100;
        auto found = db.search_timeline(search);
        if (!found || found->entries.size() != 100) throw std::runtime_error("page");
        std::vector<timeline::TimelineItem> items;
        items.reserve(found->entries.size());
        for (auto& e : found->entries) items.push_back({std::move(e), std::nullopt, false});
        auto rows = timeline::build_rows(items, 0, sources);
        benchmark::DoNotOptimize(rows);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        spent += elapsed;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["ms_per_page"] = 1000.0 * spent.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TimelinePage100Of100k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ms", "timeline_page_100k", run.find("BM_TimelinePage100Of100k", "ms_per_page"));
    });
}
