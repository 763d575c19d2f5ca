// A phone flooding the desktop program with long clips: the real program with its window on a private X server
// and a data folder of its own, a phone-role node in this process sending 100 clipboard texts of 500 KB one after
// the other, each awaited until the PC answers. Meanwhile the window is pinged (_NET_WM_PING, which Qt answers on
// its GUI thread) every 20 ms from a client of its own: the round trips are the GUI thread's latency.
// Printed: "ms flood_gui_p99_clips X" and "ms flood_gui_max_clips X" (goal p99 <= 50, max <= 200), the median, the
// clips the PC refused, and "ratio flood_rss_clips X" (resident memory 60 s after the flood over before it) with
// the resident memory before, at its highest during, at the end of and 60 s after the flood.
// VELLUMTIDE_BENCH_PROGRAM names another build of the program to measure instead (an earlier one, to compare).

#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/clipboard/clipboard_sends.hpp"

#include <benchmark/benchmark.h>

#include "gui_pinger.hpp"
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace desktop = vellumtide::desktop;
using namespace std::chrono_literals;

constexpr int flood = 100;
constexpr std::size_t clip_bytes = 500 * 1000;
constexpr auto connect_limit = 60s;
constexpr auto quiet_wait = 60s;
constexpr auto trim_limit = 10s;
constexpr std::string_view trim_line = "memory handed back after a clipboard burst";

using desktop::bench::GuiPinger;
using desktop::bench::rss_mb;

std::string long_clip(int n) {
    std::string text = "clip " + std::to_string(n) + "\n";
    for (int line = 0; text.size() < clip_bytes; ++line)
        text += "line " + std::to_string(line) + " of a long clip from the phone, number " + std::to_string(n) + "\n";
    text.resize(clip_bytes);
    return text;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void BM_ClipboardFlood(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::test::PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    desktop::PairedProgram paired(dir.path(), display.env());
    if (const auto pair = paired.pair(); !pair) return state.SkipWithError(pair.error().message.c_str());
    // Another build of the program may be measured against this one's figures.
    const char* other = std::getenv("VELLUMTIDE_BENCH_PROGRAM");
    const auto started = other != nullptr ? paired.start_program(other) : paired.start_program();
    if (!started) return state.SkipWithError(started.error().message.c_str());
    const Window window = display.await_window("Vellumtide");
    if (window == 0) return state.SkipWithError("no main window");
    if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
        return state.SkipWithError("the phone did not connect");
    (void)display.settled_capture(display.geometry(window));
    const pid_t pid = paired.program().pid();
    GuiPinger pinger(display.name(), window, pid);
    if (!pinger.started()) return state.SkipWithError("no X connection for the pings");
    std::vector<std::string> clips;
    for (int i = 0; i < flood; ++i) clips.push_back(long_clip(i));
    const double before_mb = rss_mb(pid);
    const auto log_file = paired.data() / "logs" / "vellumtide.log";
    int refused = 0;
    double end_mb = 0;
    for (auto _ : state) {
        pinger.record(true);
        for (const auto& clip : clips) {
            const auto sent = paired.runtime().block_on(vellumtide::core::requests::send_clipboard_text(
                paired.phone().handle(), paired.phone().records(), paired.pc(), clip, {}, {}));
            if (!sent) ++refused;
        }
        // The listing and the window catch up after the last answer, and the program hands back what the burst
        // left free once it settles: still the flood's.
        (void)display.settled_capture(display.geometry(window));
        (void)desktop::eventually([&] { return desktop::read_all(log_file).find(trim_line) != std::string::npos; },
                                  trim_limit);
        pinger.record(false);
        end_mb = rss_mb(pid);
    }
    const auto samples = pinger.samples();
    const double during_mb = pinger.peak_mb();
    pinger.stop();
    std::this_thread::sleep_for(quiet_wait);  // the figure is the memory a minute after, whatever happens in it
    const double after_mb = rss_mb(pid);
    const double p50 = percentile(samples, 0.50);
    const double p99 = percentile(samples, 0.99);
    const double max = samples.empty() ? 0 : *std::ranges::max_element(samples);
    std::printf("ms flood_gui_p99_clips %.1f\n", p99);
    std::printf("ms flood_gui_max_clips %.1f\n", max);
    std::printf("ms flood_gui_p50_clips %.1f\n", p50);
    std::printf("ratio flood_rss_clips %.2f\n", before_mb > 0 ? after_mb / before_mb : 0.0);
    std::printf("rss_mb flood_clips before %.0f during %.0f end %.0f after_60s %.0f\n", before_mb, during_mb, end_mb,
                after_mb);
    std::printf("clips refused %d of %d; pings %zu\n", refused, flood, samples.size());
    std::fflush(stdout);
    state.counters["gui_p50_ms"] = p50;
    state.counters["gui_p99_ms"] = p99;
    state.counters["gui_max_ms"] = max;
    state.counters["refused"] = refused;
    state.counters["rss_before_mb"] = before_mb;
    state.counters["rss_during_mb"] = during_mb;
    state.counters["rss_end_mb"] = end_mb;
    state.counters["rss_after_60s_mb"] = after_mb;
    (void)paired.quit();
    (void)paired.program().wait();
    paired.stop_phone();
}
BENCHMARK(BM_ClipboardFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
