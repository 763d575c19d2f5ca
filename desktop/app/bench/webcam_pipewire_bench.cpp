// The phone's camera as a PipeWire camera: how long a decoded picture takes from the decoding thread's hand-over
// to a buffer queued on the node, with gst-launch-1.0 reading the node from a private pipewire and wireplumber.
// Printed:
//   ms vcam_pipewire_handoff X: the 99th percentile of one 1280x720 picture's hand-over (goal < 10, under a third
//   of a frame at 30 fps), beside vcam_handoff (the frame mapping's); the table's p50_ms is the median

#include "webcam/pipewire_source.hpp"

#include "vellumtide/bench/figures.hpp"

#include "pipewire_server.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace vellumtide::desktop;
using Clock = std::chrono::steady_clock;

void BM_PipeWireHandoff(benchmark::State& state) {
    TempDir dir;
    test::PipeWireServer server(dir.path() / "pw");
    if (!server.started()) {
        state.SkipWithError("no private PipeWire server (pipewire, wireplumber)");
        return;
    }
    for (const auto& e : server.env()) ::setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    constexpr std::uint32_t width = 1280, height = 720;
    const std::string name = webcam::source_node_name("benchcam");
    auto source = webcam::PipeWireSource::open({name, "Bench (Vellumtide)", width, height, 30});
    if (!source) {
        state.SkipWithError(source.error().c_str());
        return;
    }
    if (!eventually([&] { return server.has_node(name); })) {
        state.SkipWithError("the node never showed");
        return;
    }
    Program reader(dir.path(), {"-q", "pipewiresrc", "target-object=" + name, "!", "videoconvert", "!", "fakesink"}, server.env(),
                   "gst-launch-1.0");
    if (!eventually([&] { return (*source)->streaming() || reader.poll().has_value(); }) || !(*source)->streaming()) {
        state.SkipWithError(("gst-launch-1.0 never read the node: " + reader.err() + reader.out()).c_str());
        return;
    }
    std::vector<std::uint8_t> picture(std::size_t{width} * height * 4, 0x80);
    std::vector<double> samples;
    std::uint64_t time = 0;
    for (auto _ : state) {
        const auto before = (*source)->queued();
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::seconds(2);
        while (!(*source)->offer(width, height, picture, time += 33'333) && Clock::now() < deadline) std::this_thread::yield();
        while ((*source)->queued() == before && Clock::now() < deadline) std::this_thread::yield();
        if ((*source)->queued() == before) {
            state.SkipWithError("no buffer queued within two seconds");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The phone's frame rate, so the reader has its buffers back as it would.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(33));
    }
    std::ranges::sort(samples);
    if (samples.empty()) return;
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_PipeWireHandoff)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& r) {
        vellumtide::bench::print_figure("ms", "vcam_pipewire_handoff", r.find("BM_PipeWireHandoff", "p99_ms"));
    });
}
