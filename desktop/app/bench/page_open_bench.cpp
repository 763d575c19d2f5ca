// A page's first open: from the moment the window asks for a page it has never made to its first picture with
// the page in it, as the window itself logs it ("page drawn: <page> first: true ms: <n>"), for the home page
// (the one the window opens on) and the messages, photos and settings pages, each opened through the command
// palette. The program runs on a private X server under software GL with one phone paired and connected, whose
// 40 text conversations the messages page lists. Each iteration is a start of its own, so every page is a first
// open in a fresh process; the figure per page is the 99th percentile of its iterations (with a few iterations,
// the slowest), and `page_first_open` the largest of the four.

#include "paired_program.hpp"
#include "phone_texts.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/session/action_parts.hpp"

#include <benchmark/benchmark.h>

#include "vellumtide/bench/figures.hpp"

#include "software_display.hpp"
#include "x_display.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace desktop = vellumtide::desktop;
namespace core = vellumtide::core;
using namespace std::chrono_literals;

constexpr auto connect_limit = 60s;

const std::vector<std::pair<std::string, std::string>> opened_pages = {
    {"messages", "Go to Messages"}, {"photos", "Go to Photos"}, {"settings", "Go to Settings"}};

/// The milliseconds the window logged for the first picture of `page` made for the first time; none before it.
std::optional<double> first_draw_ms(const std::string& log, const std::string& page) {
    const std::string needle = "page drawn: " + page + " first: true ms: ";
    const auto at = log.find(needle);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(log.c_str() + at + needle.size(), nullptr);
}

double p99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

void BM_PageFirstOpen(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::test::PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    auto env = desktop::bench::software_env(display);

    desktop::PairedProgram paired(dir.path(), env);
    vellumtide::test_support::TestNodeOptions phone;
    phone.capabilities = {"sms.read", "sms.send"};
    phone.action_parts =
        core::session::parts_of<core::session::SmsHost>(std::make_shared<desktop::bench::PhoneTexts>());
    if (const auto pair = paired.pair(phone); !pair) return state.SkipWithError(pair.error().message.c_str());

    std::map<std::string, std::vector<double>> samples;
    const auto qml_log = paired.data() / "logs" / "qml.log";
    for (auto _ : state) {
        std::error_code ignored;
        desktop::fs::remove(qml_log, ignored);
        if (const auto run = paired.start_program(); !run) return state.SkipWithError(run.error().message.c_str());
        const Window window = display.await_window("Vellumtide");
        if (window == 0) return state.SkipWithError("no main window");
        if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
            return state.SkipWithError("the phone did not connect");
        std::optional<double> ms;
        if (!desktop::eventually([&] { return (ms = first_draw_ms(desktop::read_all(qml_log), "home")).has_value(); }))
            return state.SkipWithError("the home page was never drawn");
        samples["home"].push_back(*ms);
        for (const auto& [page, command] : opened_pages) {
            if (display.focus(window) != 0 || display.xdotool({"key", "ctrl+k"}) != 0 ||
                display.xdotool({"type", "--delay", "20", command}) != 0 || display.xdotool({"key", "Return"}) != 0)
                return state.SkipWithError("xdotool failed");
            if (!desktop::eventually([&] { return (ms = first_draw_ms(desktop::read_all(qml_log), page)).has_value(); }))
                return state.SkipWithError(("the " + page + " page was never drawn").c_str());
            samples[page].push_back(*ms);
        }
        (void)paired.quit();
        (void)paired.program().wait();
    }
    double worst = 0;
    for (const auto& [page, values] : samples) {
        const double figure = p99(values);
        state.counters[page + "_p99_ms"] = figure;
        state.counters[page + "_max_ms"] = *std::max_element(values.begin(), values.end());
        worst = std::max(worst, figure);
    }
    state.counters["p99_ms"] = worst;
    paired.stop_phone();
}
BENCHMARK(BM_PageFirstOpen)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        for (const std::string page : {"home", "messages", "photos", "settings"})
            vellumtide::bench::print_figure("ms", "page_first_open_" + page, run.find("BM_PageFirstOpen", page + "_p99_ms"));
        vellumtide::bench::print_figure("ms", "page_first_open", run.find("BM_PageFirstOpen", "p99_ms"));
    });
}
