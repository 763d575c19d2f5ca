// The camera's CPU picture path against libswscale doing the same work, and one 1080p picture from the
// program's writer to the library's reader.
//   ratio vcam_convert_swscale X: libswscale's time over ours for 1920x1080 BGRA -> 1280x720 NV12 (goal >= 1)
//   ms vcam_handoff X: one 1920x1080 picture written and taken by the library's reader (goal < 2)
//   ms vcam_plain_copy_1080p X: one memcpy of that picture, the floor the hand-off's two copies stand on

#include "vellumtide/bench/figures.hpp"
#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/shm.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace shm = vellumtide::vcam::shm;

std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31 / 7);
    return px;
}

void BM_ConvertOurs(benchmark::State& state) {
    const auto src = picture(1920, 1080);
    std::vector<std::uint8_t> scaled(1280 * 720 * 4), nv12(1280 * 720 * 3 / 2);
    for (auto _ : state) {
        shm::scale_letterbox(src, 1920, 1080, scaled, 1280, 720);
        shm::to_nv12(scaled, 1280, 720, nv12);
        benchmark::DoNotOptimize(nv12.data());
    }
    state.counters["seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertOurs)->Unit(benchmark::kMillisecond);

void BM_ConvertSwscale(benchmark::State& state) {
    const auto src = picture(1920, 1080);
    std::vector<std::uint8_t> nv12(1280 * 720 * 3 / 2);
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_BGRA, 1280, 720, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    const std::uint8_t* in[1] = {src.data()};
    const int in_stride[1] = {1920 * 4};
    std::uint8_t* out[2] = {nv12.data(), nv12.data() + 1280 * 720};
    const int out_stride[2] = {1280, 1280};
    for (auto _ : state) {
        sws_scale(sws, in, in_stride, 0, 1080, out, out_stride);
        benchmark::DoNotOptimize(nv12.data());
    }
    sws_freeContext(sws);
    state.counters["seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertSwscale)->Unit(benchmark::kMillisecond);

void BM_Handoff(benchmark::State& state) {
    const std::string ns = "vcambench." + std::to_string(::getpid()) + ".";
    ::setenv("VELLUMTIDE_VCAM_NAMESPACE", ns.c_str(), 1);
    auto reader = shm::attach(shm::frame_mapping_global);
    auto mapping = shm::open_mapping(shm::frame_mapping_global, shm::frame_mapping_bytes);
    if (!reader || !mapping) {
        state.SkipWithError("no shared memory");
        return;
    }
    shm::FrameWriter writer(std::move(*mapping));
    const auto src = picture(1920, 1080);
    std::uint64_t n = 0;
    for (auto _ : state) {
        writer.write_frame("Bench", 1920, 1080, ++n, src, false);
        // The library's stream takes the reader's picture as it stands and converts it into the sample.
        const auto view = (*reader)->read_view(1920, 1080);
        if (!view.result.picture || view.result.timestamp != n) {
            state.SkipWithError("the reader missed a picture");
            return;
        }
        benchmark::DoNotOptimize(view.pixels.data());
    }
    state.counters["seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Handoff)->Unit(benchmark::kMillisecond);

// What one plain copy of a 1080p picture costs on this machine: the hand-off copies the picture twice (into the
// mapping, out of it), so it cannot take less than twice this.
void BM_PlainCopy(benchmark::State& state) {
    const auto src = picture(1920, 1080);
    std::vector<std::uint8_t> out(src.size());
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), src.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& r) {
        const auto ours = r.find("BM_ConvertOurs", "seconds");
        const auto theirs = r.find("BM_ConvertSwscale", "seconds");
        if (ours && theirs && *ours > 0) vellumtide::bench::print_figure("ratio", "vcam_convert_swscale", *theirs / *ours);
        if (auto handoff = r.find("BM_Handoff", "seconds")) vellumtide::bench::print_figure("ms", "vcam_handoff", *handoff * 1000);
        if (auto copy = r.find("BM_PlainCopy", "seconds")) vellumtide::bench::print_figure("ms", "vcam_plain_copy_1080p", *copy * 1000);
    });
}
