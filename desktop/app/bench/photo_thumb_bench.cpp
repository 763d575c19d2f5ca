// A cached thumbnail reaching the photos page: a tile asks for an item whose thumbnail is in the data folder's
// cache, and the record holds its file at once, without asking the phone; printed as "ms photo_thumb_cached X",
// the mean per tile over 2,000 lookups of 400 cached items (the cache keeps at most 500 files).

#include "photos/photo_browser.hpp"

#include "core_host/core_host.hpp"

#include "vellumtide/bench/figures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace desktop = vellumtide::desktop;
namespace photos = vellumtide::desktop::photos;

constexpr int items = 400;
constexpr int lookups = 2'000;

void BM_PhotoThumbCached(benchmark::State& state) {
    const auto folder = fs::temp_directory_path() / ("vellumtide-photo-thumb-bench-" + std::to_string(std::random_device{}()));
    auto made = desktop::core_host::CoreHost::create(folder);
    if (!made) throw std::runtime_error(made.error().message());
    auto host = std::move(*made);
    const vellumtide::protocol::DeviceId phone(std::array<std::uint8_t, 32>{3});
    std::vector<std::string> ids;
    for (int i = 0; i < items; ++i) {
        ids.push_back("img:" + std::to_string(i));
        const auto file = photos::thumb_file(folder, phone, ids.back());
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(6'000, static_cast<char>(i));
    }
    auto browser = photos::make(desktop::DesktopContext::of(*host));
    browser->open(phone);
    std::chrono::duration<double> spent{};
    std::size_t at = 0;
    for (auto _ : state) {
        const auto& id = ids[at++ % ids.size()];
        browser->change([&](photos::PhotoViewState& s) { s.thumbs.erase(id); });
        const auto start = std::chrono::steady_clock::now();
        browser->need_thumb(id);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!browser->with_state([&](const photos::PhotoViewState& s) { return s.thumbs.contains(id); }))
            throw std::runtime_error("the cached thumbnail was not taken");
        spent += elapsed;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["ms_per_thumb"] = 1000.0 * spent.count() / static_cast<double>(state.iterations());
    browser.reset();
    host.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_PhotoThumbCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(lookups);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ms", "photo_thumb_cached", run.find("BM_PhotoThumbCached", "ms_per_thumb"));
    });
}
