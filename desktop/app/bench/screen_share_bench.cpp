// Sharing this PC's screen: capture (MIT-SHM), NV12 conversion and libx264 encoding of a 1920 x 1080 private X
// server's screen, against ffmpeg's own screen grabber and the same encoder settings (x11grab, libx264
// ultrafast, zero latency) on the same screen in the same run. The measure is frames per CPU second (the
// process's own for ours, the child's for ffmpeg's, all threads counted); the figure is ours over ffmpeg's.

#include <benchmark/benchmark.h>

#include "pc_screen/encoder.hpp"
#include "pc_screen/picture.hpp"
#include "pc_screen/x11_capture.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include "vellumtide/bench/figures.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace pc = vellumtide::desktop::pc_screen;
using vellumtide::desktop::test::PrivateDisplay;

constexpr int frames_per_run = 120;

// Counts all threads of this process, but neither the X server nor a spawned ffmpeg, which are
// processes of their own.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Members are destroyed in reverse order, so the display goes before the folder it was given. If
// the server does not start, display is still set, and both benchmarks check started() before
// going on.
struct Screen {
    vellumtide::desktop::TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    Screen() {
        display = std::make_unique<PrivateDisplay>(dir.path() / "x");
        if (!display->started()) return;
        // Something to encode: a window of stripes over the screen's black.
        Display* x = display->x();
        const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 100, 100, 1600, 800, 0, 0, 0x204080);
        // The window has to be mapped before the stripes are filled, since the server drops
        // drawing to an unmapped window.
        XMapRaised(x, w);
        XSync(x, False);
        GC gc = XCreateGC(x, w, 0, nullptr);
        // Stripes 20 px wide start every 40 px with the window's own colour between them; the last
        // covers x = 1,560 to 1,580 of 1,600.
        for (int i = 0; i < 40; ++i) {
            XSetForeground(x, gc, (unsigned long)((i * 6151) & 0xffffff));
            XFillRectangle(x, w, gc, i * 40, 0, 20, 800);
        }
        XFreeGC(x, gc);
        // The capture and ffmpeg read the screen over connections of their own, so the server must
        // have carried out the fills before either begins.
        XSync(x, False);
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

void BM_ScreenShare(benchmark::State& state) {
    auto& s = screen();
    if (!s.display->started()) return state.SkipWithError("Xvfb did not start");
    auto capture = pc::X11Capture::open(s.display->name());
    if (!capture) return state.SkipWithError(capture.error().message.c_str());
    const auto desktop = (*capture)->desktop_size();
    const auto target = pc::target_size(desktop.width, desktop.height, 1920);
    std::vector<std::uint8_t> bgra, nv12;
    double frames = 0, cpu = 0;
    for (auto _ : state) {
        auto encoder = pc::VideoEncoder::open("h264", target, 30, 8'000'000);
        if (!encoder) return state.SkipWithError(encoder.error().message.c_str());
        // Read after the encoder is opened, so its set-up stays out of the CPU time.
        const double start = process_cpu_seconds();
        for (int i = 0; i < frames_per_run; ++i) {
            if (!(*capture)->capture_screen(std::nullopt, target, bgra)) return state.SkipWithError("no picture");
            pc::bgra_to_nv12(bgra, target, nv12);
            // Time stamps step by a thirtieth of a second in microseconds, whatever the loop's
            // real pace: frame 119 gets 3,966,627.
            auto packets = (*encoder)->encode(nv12, std::uint64_t(i) * 33'333);
            benchmark::DoNotOptimize(packets);
        }
        cpu += process_cpu_seconds() - start;
        frames += frames_per_run;
    }
    state.counters["frames_per_cpu_second"] = frames / cpu;
}
BENCHMARK(BM_ScreenShare)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FfmpegX11grab(benchmark::State& state) {
    auto& s = screen();
    if (!s.display->started()) return state.SkipWithError("Xvfb did not start");
    double frames = 0, cpu = 0;
    for (auto _ : state) {
        // The grabber keeps to 30 frames a second, so 120 frames take about four seconds of wall
        // time; CPU time leaves that waiting out. The null output drops the encoded packets, so no
        // file writing is counted.
        std::vector<std::string> words = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
                                          "-i", s.display->name(), "-frames:v", std::to_string(frames_per_run),
                                          "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                                          "-f", "null", "-"};
        // The pointers lead into words, which must stay unchanged until the spawn; the list has to
        // end in a null pointer.
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
            return state.SkipWithError("ffmpeg is missing (Debian package ffmpeg)");
        int status = 0;
        rusage usage{};
        // wait4 gives the usage of this one child, so each pass adds only its own run, process
        // start-up included.
        if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("ffmpeg failed");
        cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        frames += frames_per_run;
    }
    state.counters["frames_per_cpu_second"] = frames / cpu;
}
BENCHMARK(BM_FfmpegX11grab)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& r) {
        const auto ours = r.find("BM_ScreenShare", "frames_per_cpu_second");
        const auto theirs = r.find("BM_FfmpegX11grab", "frames_per_cpu_second");
        // Needs both figures and one above zero to divide by. For example, 90 against 60 frames
        // per CPU second gives 1.5; above 1 means less CPU per frame than ffmpeg.
        if (ours && theirs && *theirs > 0) vellumtide::bench::print_figure("ratio", "screen_share_ffmpeg", *ours / *theirs);
    });
}
