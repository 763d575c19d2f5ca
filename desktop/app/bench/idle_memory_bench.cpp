// Resident memory of the idle desktop program with one paired phone connected: the real program under the
// offscreen platform on a data folder of its own, a phone-role node in this process dialling it over loopback
// QUIC. Once the phone is connected and the program's resident size has stopped moving, its VmRSS is the
// figure; the largest mappings are listed beside it, so a figure over the goal says where the memory is.

#include "paired_program.hpp"
#include "process_status.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace desktop = vellumtide::desktop;
using namespace std::chrono_literals;

constexpr double goal_mb = 80.0;
constexpr auto connect_limit = 60s;
// The resident size counts as settled once it moved by less than this over `settle_window`.
constexpr double settle_fraction = 0.01;
constexpr auto settle_window = 3s;
constexpr auto settle_limit = 60s;

double g_rss_mb = 0;
std::vector<std::pair<std::string, double>> g_largest;  // mapping name, resident MB

/// A field of /proc/<pid>/status in kB ("VmRSS", "RssAnon"...); none once the process is gone.
std::optional<double> status_kb(pid_t pid, std::string_view field) {
    const auto kib = desktop::status_kib(pid, field);
    if (kib == 0) return std::nullopt;
    return static_cast<double>(kib);
}

/// Resident kB of each mapping name in /proc/<pid>/smaps, anonymous mappings under "[anon]".
std::map<std::string, double> resident_by_mapping(pid_t pid) {
    std::map<std::string, double> by_name;
    const std::string text = desktop::read_all("/proc/" + std::to_string(pid) + "/smaps");
    std::string current = "[anon]";
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.starts_with("Rss:")) {
            by_name[current] += std::strtod(std::string(line.substr(4)).c_str(), nullptr);
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [name]"; field lines start with a capital.
        if (line.empty() || !std::isxdigit(static_cast<unsigned char>(line[0])) || line.find('-') > line.find(' ')) {
            continue;
        }
        std::size_t pos = 0;
        for (int field = 0; field < 5 && pos != std::string_view::npos; ++field) pos = line.find(' ', pos + 1);
        current = "[anon]";
        if (pos != std::string_view::npos) {
            const auto name_at = line.find_first_not_of(' ', pos);
            if (name_at != std::string_view::npos) current = std::string(line.substr(name_at));
        }
    }
    return by_name;
}

/// Awaits a resident size that moved by less than `settle_fraction` over `settle_window`; the last reading.
std::optional<double> settled_rss_kb(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + settle_limit;
    auto before = status_kb(pid, "VmRSS");
    while (before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(settle_window);
        const auto now = status_kb(pid, "VmRSS");
        if (!now) return std::nullopt;
        if (std::abs(*now - *before) <= *before * settle_fraction) return now;
        before = now;
    }
    return before;
}

void BM_IdleWithOnePhone(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::PairedProgram paired(dir.path());
    if (const auto pair = paired.pair(); !pair) return state.SkipWithError(pair.error().message.c_str());
    if (const auto started = paired.start_program(); !started) return state.SkipWithError(started.error().message.c_str());
    if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
        return state.SkipWithError("the phone did not connect");
    desktop::Program& program = paired.program();

    std::optional<double> rss_kb;
    for (auto _ : state) rss_kb = settled_rss_kb(program.pid());
    if (!rss_kb || paired.phone().node().session(paired.pc()) == nullptr)
        return state.SkipWithError("the program ended or the phone lost its session while settling");

    g_rss_mb = *rss_kb / 1024.0;
    state.counters["rss_mb"] = g_rss_mb;
    state.counters["anon_mb"] = status_kb(program.pid(), "RssAnon").value_or(0) / 1024.0;
    state.counters["file_mb"] = status_kb(program.pid(), "RssFile").value_or(0) / 1024.0;
    state.counters["peak_mb"] = status_kb(program.pid(), "VmHWM").value_or(0) / 1024.0;
    state.counters["threads"] = status_kb(program.pid(), "Threads").value_or(0);
    for (const auto& [name, kb] : resident_by_mapping(program.pid())) g_largest.emplace_back(name, kb / 1024.0);
    std::sort(g_largest.begin(), g_largest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (g_largest.size() > 12) g_largest.resize(12);

    (void)paired.quit();
    (void)program.wait();
    paired.stop_phone();
}
BENCHMARK(BM_IdleWithOnePhone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rss_mb > 0) {
        std::printf("idle program with one phone connected: VmRSS %.1f MB (goal under %.0f MB)\n", g_rss_mb, goal_mb);
        std::printf("largest resident mappings:\n");
        for (const auto& [name, mb] : g_largest) std::printf("  %7.1f MB  %s\n", mb, name.c_str());
    }
    return 0;
}
