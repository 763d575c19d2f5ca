// Start-up of the desktop program: from the start of its process to its main window mapped, against the smallest
// Qt Quick window program (quick_window.cpp) on the same Qt and the same private X server. Each iteration starts
// the reference, then the program, on a data folder made by an untimed first start; the time is read when the
// server reports the window titled as expected mapped (no window manager: the root window sees every map).
// The figure is the ratio of the two medians. `start_qtquick` starts them bare; `start_services` with a session
// bus, a system bus and a sound server of their own, so every start-up service of the program finds what it
// looks for and runs. After the services runs, two more starts are left idle: the share of one core each used
// over 30 s is `start_services_idle_cpu` from 10 s after its window showed (the start's own late work done) and
// `start_services_cpu_after_map` from the moment it showed (its first frames and late work included), in percent.
// Last, a start to the tray (`--minimized`) left alone: `tray_idle_cpu`, its share of one core over 30 s from 10 s
// after its start, and `tray_idle_wakeups`, how often per second its threads woke meanwhile.

#include "audio/sound_server.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include "vellumtide/bench/figures.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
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
    StartRuns(const desktop::fs::path& folder, const PrivateDisplay& display, std::vector<std::string> services = {})
        : m_folder(folder), m_display(display) {
        desktop::fs::create_directories(m_folder / "run");
        desktop::fs::permissions(m_folder / "run", desktop::fs::perms::owner_all, desktop::fs::perm_options::replace);
        m_env = {"XDG_CONFIG_HOME=" + (m_folder / "config").string(), "XDG_RUNTIME_DIR=" + (m_folder / "run").string(),
                 "XDG_DATA_HOME=" + (m_folder / "share").string(), "HOME=" + (m_folder / "home").string(),
                 "VELLUMTIDE_NO_ADB=1"};
        for (const auto& [name, value] : display.env()) m_env.push_back(name + "=" + value);
        m_env.insert(m_env.end(), services.begin(), services.end());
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

    /// Percent of one core the program used over `window`, `settle` after its main window mapped; none when it
    /// never showed or ended meanwhile.
    std::optional<double> idle_cpu(std::chrono::seconds settle, std::chrono::seconds window, std::string& error) {
        drain(m_display.x());
        Program run(m_folder, data_args(), m_env);
        if (!await_mapped(m_display.x(), "Vellumtide", run)) {
            error = "the main window did not show: " + run.err();
            return std::nullopt;
        }
        const auto idle = left_alone(run, settle, window);
        if (!idle) error = "the program ended while idle: " + run.err();
        return idle ? std::optional<double>(idle->cpu_percent) : std::nullopt;
    }

    struct Idle {
        double cpu_percent = 0;
        double wakeups_per_second = 0;
    };
    /// The program started to the tray (`--minimized`) and left alone: the share of one core it used over
    /// `window`, `settle` after its start, and how often its threads woke (their voluntary context switches).
    std::optional<Idle> tray_idle(std::chrono::seconds settle, std::chrono::seconds window, std::string& error) {
        auto args = data_args();
        args.emplace_back("--minimized");
        Program run(m_folder, args, m_env);
        const auto idle = left_alone(run, settle, window);
        if (!idle) error = "the program ended while idle in the tray: " + run.err();
        return idle;
    }

    /// `run` left alone for `window` from `settle` on, then asked to quit: its share of one core and how often its
    /// threads woke over `window`; none when it ended meanwhile.
    std::optional<Idle> left_alone(Program& run, std::chrono::seconds settle, std::chrono::seconds window) {
        std::this_thread::sleep_for(settle);
        const auto ticks_before = cpu_ticks(run.pid());
        const auto woke_before = wakeups(run.pid());
        std::this_thread::sleep_for(window);
        const auto ticks_after = cpu_ticks(run.pid());
        const auto woke_after = wakeups(run.pid());
        if (!ticks_before || !ticks_after || run.poll()) return std::nullopt;
        auto quit = data_args();
        quit.emplace_back("--quit");
        Program asking(m_folder, quit, m_env);
        (void)asking.wait();
        (void)run.wait();
        const double seconds = static_cast<double>(*ticks_after - *ticks_before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        const auto span = static_cast<double>(window.count());
        return Idle{100.0 * seconds / span, static_cast<double>(woke_after - woke_before) / span};
    }

private:
    /// The voluntary context switches of every thread of `pid` now: each is a wait the thread woke from.
    static long long wakeups(pid_t pid) {
        long long total = 0;
        std::error_code ec;
        for (const auto& task : desktop::fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream in(task.path() / "status");
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoll(line.substr(24));
        }
        return total;
    }

    /// User and system time of `pid` in clock ticks (fields 14 and 15 of /proc/<pid>/stat).
    static std::optional<long long> cpu_ticks(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        // The command name may hold spaces; the fields after it are counted from its closing parenthesis.
        const auto close = line.rfind(')');
        if (close == std::string::npos) return std::nullopt;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) utime = std::stoll(field);
            if (index == 15) {
                stime = std::stoll(field);
                return utime + stime;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::vector<std::string> data_args() const { return {"--data-dir", (m_folder / "data").string()}; }

    desktop::fs::path m_folder;
    const PrivateDisplay& m_display;
    std::vector<std::string> m_env;
};

void time_starts(benchmark::State& state, StartRuns& runs) {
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

void BM_StartToMainWindow(benchmark::State& state) {
    desktop::TempDir dir;
    PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    StartRuns runs(dir.path(), display);
    time_starts(state, runs);
}
BENCHMARK(BM_StartToMainWindow)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartWithServices(benchmark::State& state) {
    desktop::TempDir dir;
    PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    desktop::test::SessionBus session(dir.path() / "session-bus");
    desktop::test::SessionBus system(dir.path() / "system-bus");
    desktop::test::SoundServer sound(dir.path() / "sound");
    if (session.address().empty() || system.address().empty()) return state.SkipWithError("dbus-daemon did not start");
    if (!sound.started()) return state.SkipWithError("pulseaudio did not start");
    StartRuns runs(dir.path(), display,
                   {session.environment(), "DBUS_SYSTEM_BUS_ADDRESS=" + system.address(), "PULSE_SERVER=" + sound.address()});
    time_starts(state, runs);
    std::string error;
    const auto idle = runs.idle_cpu(10s, 30s, error);
    if (!idle) return state.SkipWithError(error.c_str());
    const auto after_map = runs.idle_cpu(0s, 30s, error);
    if (!after_map) return state.SkipWithError(error.c_str());
    const auto tray = runs.tray_idle(10s, 30s, error);
    if (!tray) return state.SkipWithError(error.c_str());
    state.counters["idle_cpu_percent"] = *idle;
    state.counters["after_map_cpu_percent"] = *after_map;
    state.counters["tray_cpu_percent"] = tray->cpu_percent;
    state.counters["tray_wakeups_per_s"] = tray->wakeups_per_second;
}
BENCHMARK(BM_StartWithServices)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& reporter) {
        vellumtide::bench::print_figure("ratio", "start_qtquick", reporter.find("BM_StartToMainWindow", "ratio"));
        vellumtide::bench::print_figure("ratio", "start_services", reporter.find("BM_StartWithServices", "ratio"));
        vellumtide::bench::print_figure("percent", "start_services_idle_cpu",
                                        reporter.find("BM_StartWithServices", "idle_cpu_percent"));
        vellumtide::bench::print_figure("percent", "start_services_cpu_after_map",
                                        reporter.find("BM_StartWithServices", "after_map_cpu_percent"));
        vellumtide::bench::print_figure("percent", "tray_idle_cpu",
                                        reporter.find("BM_StartWithServices", "tray_cpu_percent"));
        vellumtide::bench::print_figure("per_second", "tray_idle_wakeups",
                                        reporter.find("BM_StartWithServices", "tray_wakeups_per_s"));
    });
}
