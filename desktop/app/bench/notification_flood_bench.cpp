// A phone flooding the desktop program with notifications: the real program with its window on a private X
// server and a data folder of its own, a phone-role node in this process posting 2,000 notifications
// (2,000-character texts under 40 apps, every tenth with a 25-message chat) and then taking them all back.
// The figures: the seconds until the window stopped changing after the last post, the seconds the window then
// took to show a battery report (its repaint once the burst is in), the resident memory at that point, the
// seconds until the last removal reached the history file, the resident and peak memory before and at the end,
// and the resident memory once the program has gone quiet; the bounds on what the program keeps are the program
// tests' to check.
//
// BM_NotificationFloodGui: 10,000 notifications of 16 KB text, each with its app's icon (a 96x96 PNG of noise,
// about 27 KB; 256 pictures cycling under 400 apps, so icons keep changing), then all 10,000 taken back. While it
// lasts, a client of the same X server asks the window for a _NET_WM_PING every 10 ms: Qt answers it from the
// GUI thread's event loop, so the round trip is how long the GUI thread kept the window from answering (a ping
// not answered is waited for: a stall of S seconds is one sample of S seconds). Figures: "ms flood_gui_p99"
// (p50 and max beside it) over the posts, the removals until the feed says it is empty, and 3 s after; and
// "ratio flood_rss", the resident memory 60 s after the feed went empty over that before the flood.
// VELLUMTIDE_BENCH_FLOOD_QUIET_S shortens the 60 s for a quick look (the counter quiet_s says what was used;
// the figure is then not the one to report). VELLUMTIDE_BENCH_FLOOD_TRACE set: each ping over 40 ms is printed
// with its time after the first post.
//
// BM_RingingCallsFlood: a phone reporting 500 ringing calls, one after the other, each a new caller; the same
// pings time the GUI thread from the first report until the window's notices have been quiet for 2 s
// ("ms calls_flood_gui_p99", p50 and max beside it). There is no notification server here, so the toasts' own
// queue is not part of the figure.

#include "notifications/notification_store.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <benchmark/benchmark.h>

#include "vellumtide/bench/figures.hpp"

#include <QBuffer>
#include <QImage>

#include "x_display.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;

/// Pings a window of the X server every 10 ms from a connection of its own and keeps each round trip, with the
/// time it was sent. A ping unanswered is waited for, so a stall of S seconds is one sample of S seconds.
class GuiPinger {
public:
    GuiPinger(std::string display, Window window) : m_thread([this, display = std::move(display), window] {
        run(display, window);
    }) {}
    GuiPinger(const GuiPinger&) = delete;
    GuiPinger& operator=(const GuiPinger&) = delete;
    ~GuiPinger() { stop(); }

    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    /// The round trips in milliseconds of the pings sent from `from` to `to`.
    [[nodiscard]] std::vector<double> between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(m_mutex);
        std::vector<double> ms;
        for (const auto& [sent, trip] : m_samples)
            if (sent >= from && sent <= to) ms.push_back(trip);
        return ms;
    }
    /// The pings sent from `from` on: seconds after it, and the round trip in milliseconds.
    [[nodiscard]] std::vector<std::pair<double, double>> samples(Clock::time_point from) {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<double, double>> out;
        for (const auto& [sent, trip] : m_samples)
            if (sent >= from) out.emplace_back(std::chrono::duration<double>(sent - from).count(), trip);
        return out;
    }
    [[nodiscard]] bool answered() {
        std::lock_guard lock(m_mutex);
        return !m_samples.empty();
    }

private:
    void run(const std::string& name, Window window) {
        Display* d = XOpenDisplay(name.c_str());
        if (d == nullptr) return;
        const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
        // Qt sends the answer to the root window for its structure listeners.
        XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
        unsigned long serial = 1;
        while (!m_stop) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(ping);
            e.xclient.data.l[1] = static_cast<long>(serial);
            e.xclient.data.l[2] = static_cast<long>(window);
            const auto sent = Clock::now();
            XSendEvent(d, window, False, NoEventMask, &e);
            XFlush(d);
            bool got = false;
            while (!got && !m_stop) {
                while (!got && XPending(d) > 0) {
                    XEvent reply;
                    XNextEvent(d, &reply);
                    got = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                          static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                          (static_cast<unsigned long>(reply.xclient.data.l[1]) & 0xFFFFFFFFUL) == serial;
                }
                if (got) break;
                pollfd fd{ConnectionNumber(d), POLLIN, 0};
                (void)::poll(&fd, 1, 20);
            }
            if (got) {
                std::lock_guard lock(m_mutex);
                m_samples.emplace_back(sent, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
            ++serial;
            std::this_thread::sleep_until(sent + 10ms);
        }
        XCloseDisplay(d);
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, double>> m_samples;
    std::thread m_thread;
};

/// The resident size of a process every 100 ms, its largest value kept.
class RssPeak {
public:
    explicit RssPeak(pid_t pid) : m_thread([this, pid] {
        while (!m_stop) {
            const double now = status_mb(pid, "VmRSS").value_or(0);
            double seen = m_peak.load();
            while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(100ms);
        }
    }) {}
    RssPeak(const RssPeak&) = delete;
    RssPeak& operator=(const RssPeak&) = delete;
    ~RssPeak() {
        m_stop = true;
        m_thread.join();
    }
    [[nodiscard]] double peak() const { return m_peak.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_peak{0};
    std::thread m_thread;
};

constexpr int gui_flood = 10'000;
constexpr int gui_apps = 400;
constexpr int gui_icons = 256;

/// A 96x96 picture of noise as PNG (about 27 KB: noise does not compress), different for each `seed`.
std::vector<std::uint8_t> noise_png(int seed) {
    QImage image(96, 96, QImage::Format_RGB888);
    std::uint32_t x = 2'654'435'761U * static_cast<std::uint32_t>(seed + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = image.scanLine(y);
        for (int i = 0; i < image.width() * 3; ++i) {
            x = x * 1'664'525U + 1'013'904'223U;
            line[i] = static_cast<std::uint8_t>(x >> 24);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

std::size_t count(const std::string& text, std::string_view line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void BM_NotificationFloodGui(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> icons;
    for (int i = 0; i < gui_icons; ++i) icons.push_back(noise_png(i));
    const auto quiet = [] {
        const char* text = std::getenv("VELLUMTIDE_BENCH_FLOOD_QUIET_S");
        const long s = text != nullptr ? std::strtol(text, nullptr, 10) : 60;
        return std::chrono::seconds(s > 0 ? s : 60);
    }();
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
    GuiPinger pinger(display.name(), window);
    if (!desktop::eventually([&] { return pinger.answered(); }, 30s))
        return state.SkipWithError("the window does not answer pings");
    std::this_thread::sleep_for(2s);
    const auto before_mb = status_mb(pid, "VmRSS").value_or(0);
    const auto qml_log = paired.data() / "logs" / "qml.log";
    constexpr std::string_view feed_line = "notification feed shows:";
    constexpr std::string_view empty_line = "notification feed shows: 0";
    const auto empty_before = count(desktop::read_all(qml_log), empty_line);
    std::vector<double> trips;
    double during_mb = 0;
    double posts_s = 0;
    double flood_s = 0;
    for (auto _ : state) {
        RssPeak peak(pid);
        const auto start = Clock::now();
        for (int i = 0; i < gui_flood; ++i) {
            protocol::Notification n;
            n.key = "g" + std::to_string(i);
            n.app = "org.flood" + std::to_string(i % gui_apps);
            n.app_name = "Flood " + std::to_string(i % gui_apps);
            n.title = "Flood " + std::to_string(i);
            n.text = std::string(16 * 1024, static_cast<char>('a' + i % 26));
            n.when = 1'700'000'000'000 + i;
            n.icon = icons[static_cast<std::size_t>(i % gui_icons)];
            if (!send(paired, "notify.posted", protocol::notify::pc_notification_body(n)))
                return state.SkipWithError("a post did not go out");
        }
        posts_s = std::chrono::duration<double>(Clock::now() - start).count();
        for (int i = 0; i < gui_flood; ++i) {
            protocol::cbor::MapBuilder map;
            protocol::cbor::put_text(map, "key", "g" + std::to_string(i));
            if (!send(paired, "notify.removed", map.finish())) return state.SkipWithError("a removal did not go out");
        }
        // The feed says when it went empty, or has said nothing new for 5 s (a core that fell behind the flood
        // takes the phone's list afresh, and a removal lost on the way may leave a notification listed); the
        // removals' history entries are not awaited for the same reason.
        std::size_t said = 0;
        auto last_said = Clock::now();
        if (!desktop::eventually(
                [&] {
                    const auto q = desktop::read_all(qml_log);
                    if (count(q, empty_line) > empty_before) return true;
                    if (const auto n = count(q, feed_line); n != said) {
                        said = n;
                        last_said = Clock::now();
                    }
                    return Clock::now() - last_said > 5s;
                },
                apply_limit))
            return state.SkipWithError("the program did not apply the flood in time");
        const auto applied = Clock::now();
        flood_s = std::chrono::duration<double>(applied - start).count();
        std::this_thread::sleep_for(3s);
        trips = pinger.between(start, Clock::now());
        if (std::getenv("VELLUMTIDE_BENCH_FLOOD_TRACE") != nullptr)
            for (const auto& [at, ms] : pinger.samples(start))
                if (ms > 40) std::fprintf(stderr, "ping %.3f s after the first post: %.0f ms\n", at, ms);
        during_mb = peak.peak();
    }
    pinger.stop();
    std::this_thread::sleep_for(std::max<Clock::duration>(quiet - 3s, 0s));
    const auto after_mb = status_mb(pid, "VmRSS").value_or(0);
    state.counters["gui_p50_ms"] = percentile(trips, 0.50);
    state.counters["gui_p99_ms"] = percentile(trips, 0.99);
    state.counters["gui_max_ms"] = percentile(trips, 1.0);
    state.counters["pings"] = static_cast<double>(trips.size());
    state.counters["posts_s"] = posts_s;
    state.counters["flood_s"] = flood_s;
    state.counters["rss_before_mb"] = before_mb;
    state.counters["rss_peak_mb"] = during_mb;
    state.counters["rss_after_mb"] = after_mb;
    state.counters["quiet_s"] = static_cast<double>(quiet.count());
    state.counters["rss_ratio"] = before_mb > 0 ? after_mb / before_mb : 0;
    (void)paired.quit();
    (void)paired.program().wait();
    paired.stop_phone();
}
BENCHMARK(BM_NotificationFloodGui)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RingingCallsFlood(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::test::PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    desktop::PairedProgram paired(dir.path(), display.env());
    vellumtide::test_support::TestNodeOptions options;
    options.capabilities = {"call.state", "call.control"};
    if (const auto pair = paired.pair(options); !pair) return state.SkipWithError(pair.error().message.c_str());
    if (const auto started = paired.start_program(); !started) return state.SkipWithError(started.error().message.c_str());
    const Window window = display.await_window("Vellumtide");
    if (window == 0) return state.SkipWithError("no main window");
    if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
        return state.SkipWithError("the phone did not connect");
    (void)display.settled_capture(display.geometry(window));
    GuiPinger pinger(display.name(), window);
    if (!desktop::eventually([&] { return pinger.answered(); }, 30s))
        return state.SkipWithError("the window does not answer pings");
    std::this_thread::sleep_for(2s);
    const auto log_file = paired.data() / "logs" / "vellumtide.log";
    constexpr std::string_view notice = "in-app notice";
    std::vector<double> trips;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < 500; ++i) {
            vellumtide::core::telephony::CallReport call;
            call.id = "ring" + std::to_string(i);
            call.state = "ringing";
            call.incoming = true;
            call.name = "Caller " + std::to_string(i);
            call.number = "+44 20 7946 " + std::to_string(1000 + i);
            paired.phone().calls().report(std::move(call));
        }
        std::size_t said = 0;
        auto last_said = Clock::now();
        (void)desktop::eventually(
            [&] {
                if (const auto n = count(desktop::read_all(log_file), notice); n != said) {
                    said = n;
                    last_said = Clock::now();
                }
                return Clock::now() - last_said > 2s;
            },
            apply_limit);
        trips = pinger.between(start, Clock::now());
        state.counters["notices"] = static_cast<double>(said);
    }
    pinger.stop();
    state.counters["gui_p50_ms"] = percentile(trips, 0.50);
    state.counters["gui_p99_ms"] = percentile(trips, 0.99);
    state.counters["gui_max_ms"] = percentile(trips, 1.0);
    (void)paired.quit();
    (void)paired.program().wait();
    paired.stop_phone();
}
BENCHMARK(BM_RingingCallsFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ms", "flood_gui_p50", run.find("BM_NotificationFloodGui", "gui_p50_ms"));
        vellumtide::bench::print_figure("ms", "flood_gui_p99", run.find("BM_NotificationFloodGui", "gui_p99_ms"));
        vellumtide::bench::print_figure("ms", "flood_gui_max", run.find("BM_NotificationFloodGui", "gui_max_ms"));
        vellumtide::bench::print_figure("ratio", "flood_rss", run.find("BM_NotificationFloodGui", "rss_ratio"));
        vellumtide::bench::print_figure("ms", "calls_flood_gui_p50", run.find("BM_RingingCallsFlood", "gui_p50_ms"));
        vellumtide::bench::print_figure("ms", "calls_flood_gui_p99", run.find("BM_RingingCallsFlood", "gui_p99_ms"));
        vellumtide::bench::print_figure("ms", "calls_flood_gui_max", run.find("BM_RingingCallsFlood", "gui_max_ms"));
    });
}
