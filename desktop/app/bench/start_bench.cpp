// Start-up of the desktop program: from the start of its process to its main window mapped, against the smallest
// Qt Quick window program (quick_window.cpp) on the same Qt and the same private X server. Each iteration starts
// the reference, then the program, on a data folder made by an untimed first start; the time is read when the
// server reports the window titled as expected mapped (no window manager: the root window sees every map).
// The figure is the ratio of the two medians.

#include "program.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include "vellumtide/bench/figures.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x_display.hpp"

namespace {

namespace desktop = vellumtide::desktop;
using desktop::Program;
using desktop::test::PrivateDisplay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto map_limit = 120s;

/// A window's title as WM_NAME holds it; empty when it has none (yet) or is gone.
std::string title_of(Display* d, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(d, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

/// Drops the events that earlier runs left (their windows' unmaps and destruction).
void drain(Display* d) {
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
    }
}

/// When a top-level window titled `title` was mapped, awaited on the server's events; none when `program` ended
/// first or no such window mapped within the limit. The root's substructure events must be selected before the
/// program starts, so no map goes unseen.
std::optional<Clock::time_point> await_mapped(Display* d, std::string_view title, Program& program) {
    // A window may be mapped before its title is set: its map time is kept and its title followed.
    std::map<Window, Clock::time_point> mapped;
    const auto deadline = Clock::now() + map_limit;
    const Atom wm_name = XInternAtom(d, "WM_NAME", False);
    while (Clock::now() < deadline) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            const auto now = Clock::now();
            Window window = 0;
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(d)) {
                window = event.xmap.window;
                mapped.emplace(window, now);
                XSelectInput(d, window, PropertyChangeMask);
            } else if (event.type == PropertyNotify && event.xproperty.atom == wm_name) {
                window = event.xproperty.window;
            }
            if (auto it = mapped.find(window); it != mapped.end() && title_of(d, window) == title) return it->second;
        }
        if (program.poll()) return std::nullopt;
        // The timeout only lets an ended program be noticed; an event wakes the wait at once.
        pollfd ready{ConnectionNumber(d), POLLIN, 0};
        (void)::poll(&ready, 1, 200);
    }
    return std::nullopt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class StartRuns {
public:
    StartRuns(const desktop::fs::path& folder, const PrivateDisplay& display) : m_folder(folder), m_display(display) {
        desktop::fs::create_directories(m_folder / "run");
        desktop::fs::permissions(m_folder / "run", desktop::fs::perms::owner_all, desktop::fs::perm_options::replace);
        m_env = {"XDG_CONFIG_HOME=" + (m_folder / "config").string(), "XDG_RUNTIME_DIR=" + (m_folder / "run").string(),
                 "XDG_DATA_HOME=" + (m_folder / "share").string(), "HOME=" + (m_folder / "home").string(),
                 "VELLUMTIDE_NO_ADB=1"};
        for (const auto& [name, value] : display.env()) m_env.push_back(name + "=" + value);
        XSelectInput(display.x(), DefaultRootWindow(display.x()), SubstructureNotifyMask);
    }

    /// Seconds from the reference program's start to its window mapped; none when it never showed.
    std::optional<double> reference() {
        drain(m_display.x());
        const auto started = Clock::now();
        Program run(m_folder, {}, m_env, VELLUMTIDE_QUICK_WINDOW_EXE);
        const auto shown = await_mapped(m_display.x(), "Quick window", run);
        // Program's destructor ends the run by its pid.
        if (!shown) return std::nullopt;
        return std::chrono::duration<double>(*shown - started).count();
    }

    /// Seconds from the desktop program's start to its main window mapped; none when it never showed or did not
    /// quit when asked (`error` says which).
    std::optional<double> program(std::string& error) {
        drain(m_display.x());
        const auto started = Clock::now();
        Program run(m_folder, data_args(), m_env);
        const auto shown = await_mapped(m_display.x(), "Vellumtide", run);
        if (!shown) {
            error = "the main window did not show: " + run.err();
            return std::nullopt;
        }
        auto args = data_args();
        args.emplace_back("--quit");
        Program asking(m_folder, args, m_env);
        if (asking.wait() != 0 || run.wait() != 0) {
            error = "the program did not quit when asked: " + run.err();
            return std::nullopt;
        }
        return std::chrono::duration<double>(*shown - started).count();
    }

private:
    [[nodiscard]] std::vector<std::string> data_args() const { return {"--data-dir", (m_folder / "data").string()}; }

    desktop::fs::path m_folder;
    const PrivateDisplay& m_display;
    std::vector<std::string> m_env;
};

void BM_StartToMainWindow(benchmark::State& state) {
    desktop::TempDir dir;
    PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    StartRuns runs(dir.path(), display);
    // Untimed first starts: the program makes its identity and stores, and both programs' files are cached.
    std::string error;
    if (!runs.reference()) return state.SkipWithError("the reference window did not show");
    if (!runs.program(error)) return state.SkipWithError(error.c_str());

    std::vector<double> program_s;
    std::vector<double> reference_s;
    for (auto _ : state) {
        const auto reference = runs.reference();
        if (!reference) return state.SkipWithError("the reference window did not show");
        const auto program = runs.program(error);
        if (!program) return state.SkipWithError(error.c_str());
        reference_s.push_back(*reference);
        program_s.push_back(*program);
        state.SetIterationTime(*program);
    }
    const auto [program_min, program_max] = std::minmax_element(program_s.begin(), program_s.end());
    state.counters["program_ms"] = median(program_s) * 1e3;
    state.counters["program_min_ms"] = *program_min * 1e3;
    state.counters["program_max_ms"] = *program_max * 1e3;
    state.counters["reference_ms"] = median(reference_s) * 1e3;
    state.counters["ratio"] = median(program_s) / median(reference_s);
}
BENCHMARK(BM_StartToMainWindow)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& reporter) {
        vellumtide::bench::print_figure("ratio", "start_qtquick", reporter.find("BM_StartToMainWindow", "ratio"));
    });
}
