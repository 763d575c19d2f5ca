// A phone flooding the desktop program with notifications: the real program with its window on a private X
// server and a data folder of its own, a phone-role node in this process posting 2,000 notifications
// (2,000-character texts under 40 apps, every tenth with a 25-message chat) and then taking them all back.
// The figures: the seconds until the window stopped changing after the last post, the seconds the window then
// took to show a battery report (its repaint once the burst is in), the resident memory at that point, the
// seconds until the last removal reached the history file, the resident and peak memory before and at the end,
// and the resident memory once the program has gone quiet; the bounds on what the program keeps are the program
// tests' to check.

#include "notifications/notification_store.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <benchmark/benchmark.h>

#include "x_display.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace desktop = vellumtide::desktop;
namespace protocol = vellumtide::protocol;
using namespace std::chrono_literals;

constexpr int flood = 2000;
constexpr auto connect_limit = 60s;
constexpr auto apply_limit = 300s;
constexpr auto trim_limit = 10s;
constexpr std::string_view trim_line = "memory handed back after a notification burst";

std::optional<double> status_mb(pid_t pid, std::string_view field) {
    const std::string text = desktop::read_all("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + key.size(), nullptr) / 1024.0;
}

bool send(desktop::PairedProgram& paired, std::string_view kind, std::vector<std::uint8_t> body) {
    auto session = paired.phone().node().session(paired.pc());
    if (!session) return false;
    protocol::Message message(kind);
    message.b = std::move(body);
    return paired.runtime().block_on(session->send(std::move(message))).has_value();
}

protocol::Notification note(int i) {
    protocol::Notification n;
    n.key = "f" + std::to_string(i);
    n.app = "org.app" + std::to_string(i % 40);
    n.app_name = "App " + std::to_string(i % 40);
    n.title = "Flood " + std::to_string(i);
    n.text = std::string(2000, 'x');
    n.when = 1'700'000'000'000 + i;
    n.actions = {{"answer", "Reply", true}};
    if (i % 10 == 0) {
        n.conversation = protocol::NotificationConversation{};
        n.conversation->title = "Group";
        for (int m = 0; m < 25; ++m)
            n.conversation->messages.push_back({"Bo", std::string(4096, 'm'), n.when + m, false, std::nullopt});
    }
    return n;
}

void BM_NotificationFlood(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::test::PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    auto env = display.env();
    env.emplace_back("VELLUMTIDE_TEST_NOTIFICATION_SAVE_MS", "100");
    desktop::PairedProgram paired(dir.path(), env);
    if (const auto pair = paired.pair(); !pair) return state.SkipWithError(pair.error().message.c_str());
    if (const auto started = paired.start_program(); !started) return state.SkipWithError(started.error().message.c_str());
    const Window window = display.await_window("Vellumtide");
    if (window == 0) return state.SkipWithError("no main window");
    if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
        return state.SkipWithError("the phone did not connect");
    (void)display.settled_capture(display.geometry(window));
    const pid_t pid = paired.program().pid();
    const auto before_mb = status_mb(pid, "VmRSS").value_or(0);
    const auto history = paired.data() / std::string(desktop::notification_store::history_file);
    const std::string last_key = "\"key\":\"f" + std::to_string(flood - 1) + "\"";
    double seconds = 0;
    double settle_seconds = 0;
    double repaint_seconds = 0;
    double burst_mb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < flood; ++i)
            if (!send(paired, "notify.posted", protocol::notify::pc_notification_body(note(i))))
                return state.SkipWithError("a post did not go out");
        const auto posted = std::chrono::steady_clock::now();
        const auto settled = display.settled_capture(display.geometry(window));
        const auto quiet = std::chrono::steady_clock::now();
        settle_seconds = std::chrono::duration<double>(quiet - posted).count();
        burst_mb = status_mb(pid, "VmRSS").value_or(0);
        vellumtide::protocol::PhoneStatus status;
        status.level = 17;
        status.wifi_bars = 2;
        auto session = paired.phone().node().session(paired.pc());
        if (!session || !paired.runtime().block_on(session->send(vellumtide::core::catch_up::battery_message(status))))
            return state.SkipWithError("the battery report did not go out");
        const auto reported = std::chrono::steady_clock::now();
        if (!desktop::eventually([&] { return display.capture(display.geometry(window)) != settled; }, apply_limit))
            return state.SkipWithError("the window never showed the battery report");
        repaint_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - reported).count();
        for (int i = 0; i < flood; ++i) {
            protocol::cbor::MapBuilder map;
            protocol::cbor::put_text(map, "key", "f" + std::to_string(i));
            if (!send(paired, "notify.removed", map.finish())) return state.SkipWithError("a removal did not go out");
        }
        // The file is written a tenth of a second after the last change the program applied.
        if (!desktop::eventually([&] { return desktop::read_all(history).find(last_key) != std::string::npos; },
                                 apply_limit))
            return state.SkipWithError("the program did not apply the flood in time");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["seconds_to_apply"] = seconds;
    state.counters["settle_after_posts_s"] = settle_seconds;
    state.counters["repaint_after_burst_s"] = repaint_seconds;
    state.counters["rss_before_mb"] = before_mb;
    state.counters["rss_after_posts_mb"] = burst_mb;
    state.counters["rss_after_mb"] = status_mb(pid, "VmRSS").value_or(0);
    state.counters["peak_mb"] = status_mb(pid, "VmHWM").value_or(0);
    state.counters["history_file_mb"] = static_cast<double>(desktop::read_all(history).size()) / (1024.0 * 1024.0);
    // Once the phone has gone quiet the program hands back what the burst left free; a program that does not
    // says nothing, and the figure is then taken after the wait.
    const auto log_file = paired.data() / "logs" / "vellumtide.log";
    const auto handed_back = [&] {
        const std::string text = desktop::read_all(log_file);
        std::size_t n = 0;
        for (auto at = text.find(trim_line); at != std::string::npos; at = text.find(trim_line, at + 1)) ++n;
        return n;
    };
    const auto earlier = handed_back();
    (void)desktop::eventually([&] { return handed_back() > earlier; }, trim_limit);
    state.counters["rss_after_quiet_mb"] = status_mb(pid, "VmRSS").value_or(0);
    (void)paired.quit();
    (void)paired.program().wait();
    paired.stop_phone();
}
BENCHMARK(BM_NotificationFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
