// A network flooding the desktop program with made-up LocalSend devices: the real program with LocalSend on, its
// window on a private X server and a data folder of its own, while this process registers 5,000 made-up devices
// over HTTPS and sends 100,000 multicast announcements of others, each device from one of 100 loopback addresses
// (200 in all), both at once and as fast as the program takes them. Meanwhile the window is pinged every 20 ms:
// the round trips are the GUI thread's latency.
// Printed: "ms localsend_flood_gui_p99 X" (goal <= 50) with the median and the highest, and
// "ratio localsend_flood_rss X": the resident memory 60 s after the flood over before it (the devices are
// forgotten 30 s after they were last heard), with the resident memory before, at its highest during, at the end
// of and 60 s after the flood.

#include "gui_pinger.hpp"
#include "localsend_flood.hpp"
#include "loopback_port.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace desktop = vellumtide::desktop;
namespace ls = vellumtide::core::localsend;
using namespace std::chrono_literals;

constexpr std::size_t registers = 5000;
constexpr std::size_t announcements = 100'000;
constexpr std::size_t hosts = 100;
constexpr auto quiet_wait = 60s;

/// LocalSend on with an identity of its own, and the walkthrough done, as a user who set them left them.
std::string prepare(const desktop::fs::path& data, const std::vector<std::string>& env) {
    for (const auto& e : env) {
        const auto eq = e.find('=');
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const auto key_folder = vellumtide::platform::windows::default_user_key_folder();
    if (!key_folder) return "no key folder";
    auto protector = vellumtide::platform::windows::UserKeyProtector::open(*key_folder);
    if (!protector) return "no key: " + protector.error().message;
    auto identity = ls::LocalSendIdentity::create();
    if (!identity) return "identity: " + identity.error().message();
    if (auto saved = ls::LocalSendIdentity::save(data, **protector, true, *identity); !saved)
        return "localsend.enc: " + saved.error().message();
    std::ofstream(data / "desktop-settings.json")
        << R"({"walkthroughCompleted": true, "whatsNewDismissed": true, "hiveInviteDismissed": true})";
    return {};
}

void BM_LocalSendFlood(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::test::PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    const auto run = dir.path() / "run";
    const auto data = dir.path() / "data";
    desktop::fs::create_directories(run);
    desktop::fs::permissions(run, desktop::fs::perms::owner_all, desktop::fs::perm_options::replace);
    desktop::fs::create_directories(data);
    const std::uint16_t port = desktop::test::free_port();
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                 "XDG_RUNTIME_DIR=" + run.string(),
                                 "XDG_DATA_HOME=" + (dir.path() / "share").string(),
                                 "HOME=" + (dir.path() / "home").string(), "VELLUMTIDE_NO_ADB=1",
                                 "VELLUMTIDE_LOCALSEND_PORT=" + std::to_string(port)};
    std::vector<std::string> bus_env{"XDG_RUNTIME_DIR=" + run.string()};
    for (const auto& [n, v] : display.env()) {
        env.push_back(n + "=" + v);
        bus_env.push_back(n + "=" + v);
    }
    desktop::test::SessionBus bus(dir.path() / "bus", bus_env);
    env.push_back(bus.environment());
    if (const auto error = prepare(data, env); !error.empty()) return state.SkipWithError(error.c_str());
    desktop::Program program(dir.path(), {"--data-dir", data.string()}, env);
    if (!program.started()) return state.SkipWithError("the program did not start");
    const Window window = display.await_window("Vellumtide");
    if (window == 0) return state.SkipWithError("no main window");
    const bool listening = desktop::eventually([&] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket probe(io);
        boost::system::error_code ec;
        probe.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        return !ec;
    });
    if (!listening) return state.SkipWithError("LocalSend does not listen");
    (void)display.settled_capture(display.geometry(window));
    const pid_t pid = program.pid();
    desktop::bench::GuiPinger pinger(display.name(), window, pid);
    if (!pinger.started()) return state.SkipWithError("no X connection for the pings");
    const double before_mb = desktop::bench::rss_mb(pid);
    std::size_t announced = 0;
    std::size_t answered = 0;
    double end_mb = 0;
    for (auto _ : state) {
        const std::atomic<bool> stop = false;
        pinger.record(true);
        {
            std::jthread announcer(
                [&] { announced = desktop::test::flood_announcements(port, announcements, hosts, stop); });
            std::jthread registrar([&] { answered = desktop::test::flood_registers(port, registers, hosts, stop); });
        }
        // The card and the window catch up after the last device: still the flood's.
        (void)display.settled_capture(display.geometry(window));
        pinger.record(false);
        end_mb = desktop::bench::rss_mb(pid);
    }
    const auto samples = pinger.samples();
    const double during_mb = pinger.peak_mb();
    pinger.stop();
    std::this_thread::sleep_for(quiet_wait);  // the figure is the memory a minute after, whatever happens in it
    const double after_mb = desktop::bench::rss_mb(pid);
    const double p50 = desktop::bench::percentile(samples, 0.50);
    const double p99 = desktop::bench::percentile(samples, 0.99);
    const double max = samples.empty() ? 0 : *std::ranges::max_element(samples);
    std::printf("ms localsend_flood_gui_p99 %.1f\n", p99);
    std::printf("ms localsend_flood_gui_max %.1f\n", max);
    std::printf("ms localsend_flood_gui_p50 %.1f\n", p50);
    std::printf("ratio localsend_flood_rss %.2f\n", before_mb > 0 ? after_mb / before_mb : 0.0);
    std::printf("rss_mb localsend_flood before %.0f during %.0f end %.0f after_60s %.0f\n", before_mb, during_mb,
                end_mb, after_mb);
    std::printf("registers answered %zu of %zu; announcements sent %zu of %zu; pings %zu\n", answered, registers,
                announced, announcements, samples.size());
    std::fflush(stdout);
    state.counters["gui_p50_ms"] = p50;
    state.counters["gui_p99_ms"] = p99;
    state.counters["gui_max_ms"] = max;
    state.counters["rss_before_mb"] = before_mb;
    state.counters["rss_during_mb"] = during_mb;
    state.counters["rss_end_mb"] = end_mb;
    state.counters["rss_after_60s_mb"] = after_mb;
    program.stop();
}
BENCHMARK(BM_LocalSendFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
