// A phone flooding the desktop program with notifications: the real program under the offscreen platform on a
// data folder of its own, a phone-role node in this process posting 2,000 notifications (2,000-character
// texts under 40 apps, every tenth with a 25-message chat) and then taking them all back. The figures are the
// seconds until the last removal reached the history file, and the program's resident and peak memory before
// and after; the bounds on what the program keeps are the program tests' to check.

#include "notification_store.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/protocol/messages/body_writer.hpp"

#include <benchmark/benchmark.h>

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
    desktop::PairedProgram paired(dir.path(), {{"VELLUMTIDE_TEST_NOTIFICATION_SAVE_MS", "100"}});
    if (const auto pair = paired.pair(); !pair) return state.SkipWithError(pair.error().c_str());
    if (const auto started = paired.start_program(); !started) return state.SkipWithError(started.error().c_str());
    if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
        return state.SkipWithError("the phone did not connect");
    const pid_t pid = paired.program().pid();
    const auto before_mb = status_mb(pid, "VmRSS").value_or(0);
    const auto history = paired.data() / std::string(desktop::notification_store::history_file);
    const std::string last_key = "\"key\":\"f" + std::to_string(flood - 1) + "\"";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < flood; ++i)
            if (!send(paired, "notify.posted", protocol::notify::pc_notification_body(note(i))))
                return state.SkipWithError("a post did not go out");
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
    state.counters["rss_before_mb"] = before_mb;
    state.counters["rss_after_mb"] = status_mb(pid, "VmRSS").value_or(0);
    state.counters["peak_mb"] = status_mb(pid, "VmHWM").value_or(0);
    state.counters["history_file_mb"] = static_cast<double>(desktop::read_all(history).size()) / (1024.0 * 1024.0);
    (void)paired.quit();
    (void)paired.program().wait();
    paired.stop_phone();
}
BENCHMARK(BM_NotificationFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
