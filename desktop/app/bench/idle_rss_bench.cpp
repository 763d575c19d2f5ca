// Resident memory of the program as a person has it: its window shown on a private X server under software GL,
// one phone paired and connected (a phone-role node in this process), 60 s after its start; against the smallest
// Qt Quick window program (quick_window.cpp) in the same state on the same server. Then a session of use — 200
// notifications (every tenth with a 25-message chat), a call rung, answered and ended, a file from the phone and
// one to it, every page opened through the command palette and a text conversation opened on the messages page —
// and the resident size once the program is quiet again, against the first figure.
// Then the window closed to the tray as a window manager's close button asks, and the resident size 60 s later.
// The figures: `idle_rss` (program / reference), `idle_rss_after_use` (after the session / before it) and
// `tray_rss` (in the tray after the session / reference). The counters also split the session's growth: after
// the notifications, the two files, the call and the pages.
// The program starts on a home no program ran in, as on the first start after pairing: the scene graph then
// compiles its shaders, and the GL driver keeps its compiler's state for as long as the window lives. With
// VELLUMTIDE_BENCH_WARM_START set, an untimed first start draws the home page and quits before the measured one,
// so that start finds the home page's shaders in Qt's cache, as every later start of a person's program does
// (the counter warm_start says which ran; the figures of the two are not the same row).

#include "paired_program.hpp"
#include "phone_texts.hpp"
#include "process_status.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <benchmark/benchmark.h>

#include "vellumtide/bench/figures.hpp"

#include "software_display.hpp"
#include "x_display.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace desktop = vellumtide::desktop;
namespace protocol = vellumtide::protocol;
namespace core = vellumtide::core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto since_start = 60s;
constexpr auto connect_limit = 60s;
constexpr auto arrival_limit = 120s;
constexpr int notifications = 200;
constexpr std::size_t file_bytes = 8u << 20;
// The resident size counts as settled once it moved by less than this over `settle_window`.
constexpr double settle_fraction = 0.01;
constexpr auto settle_window = 3s;
constexpr auto settle_limit = 60s;
constexpr auto close_limit = 30s;

const std::vector<std::pair<std::string, std::string>> pages = {
    {"messages", "Go to Messages"}, {"calls", "Go to Calls"},       {"photos", "Go to Photos"},
    {"apps", "Go to Apps"},         {"deck", "Go to Media"},        {"timeline", "Go to Timeline"},
    {"guide", "Go to Features"},    {"settings", "Go to Settings"}, {"home", "Go to Home"}};

std::optional<double> rss_kb(pid_t pid) {
    const std::string text = desktop::read_all("/proc/" + std::to_string(pid) + "/status");
    const auto at = text.find("VmRSS:");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + 6, nullptr);
}

/// The resident pages no other process maps (smaps' Private_Clean and Private_Dirty): what the program holds of its
/// own, apart from the libraries' pages it shares with the X server and other programs.
std::optional<double> private_kb(pid_t pid) {
    const std::string text = desktop::read_all("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double total = 0;
    for (const std::string key : {"Private_Clean:", "Private_Dirty:"}) {
        const auto at = text.find(key);
        if (at == std::string::npos) return std::nullopt;
        total += std::strtod(text.c_str() + at + key.size(), nullptr);
    }
    return total;
}

/// The resident pages of the software GL driver's files (its compiler library and the driver itself). The bare
/// window draws nothing but its clear colour, so the driver compiles no shader for it and it touches less of them:
/// this splits what drawing at all costs from what the program holds.
double driver_code_kb(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    double total = 0;
    bool driver = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's first line starts with its lower-case hex address; its fields ("Rss:", ...) follow it.
        const char first = line.empty() ? ' ' : line[0];
        if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f'))
            driver = line.find("/libLLVM") != std::string::npos || line.find("/dri/") != std::string::npos;
        else if (driver && line.starts_with("Rss:"))
            total += std::strtod(line.c_str() + 4, nullptr);
    }
    return total;
}

/// The resident size once it moved by less than `settle_fraction` over `settle_window`; none once gone.
std::optional<double> settled_rss_kb(pid_t pid) {
    const auto deadline = Clock::now() + settle_limit;
    auto before = rss_kb(pid);
    while (before && Clock::now() < deadline) {
        std::this_thread::sleep_for(settle_window);
        const auto now = rss_kb(pid);
        if (!now) return std::nullopt;
        if (std::abs(*now - *before) <= *before * settle_fraction) return now;
        before = now;
    }
    return before;
}

/// The resident size a minute after `started`, once settled.
std::optional<double> at_minute(pid_t pid, Clock::time_point started) {
    std::this_thread::sleep_until(started + since_start);
    return settled_rss_kb(pid);
}

protocol::Notification note(int i) {
    protocol::Notification n;
    n.key = "use" + std::to_string(i);
    n.app = "org.app" + std::to_string(i % 20);
    n.app_name = "App " + std::to_string(i % 20);
    n.title = "Message " + std::to_string(i);
    n.text = "A notification of an ordinary length, as a chat or a mail app posts it: number " + std::to_string(i);
    n.when = 1'766'900'000'000 + i;
    n.actions = {{"answer", "Reply", true}};
    if (i % 10 == 0) {
        n.conversation = protocol::NotificationConversation{};
        n.conversation->title = "Group";
        for (int m = 0; m < 25; ++m)
            n.conversation->messages.push_back({"Bo", "Message " + std::to_string(m) + " of the chat", n.when + m,
                                                false, std::nullopt});
    }
    return n;
}

bool post(desktop::PairedProgram& paired, const protocol::Notification& n) {
    auto session = paired.phone().node().session(paired.pc());
    if (!session) return false;
    protocol::Message message("notify.posted");
    message.b = protocol::notify::pc_notification_body(n);
    return paired.runtime().block_on(session->send(std::move(message))).has_value();
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

/// The number logged after the last `needle`; 0 when none was.
long last_count(const std::string& text, const std::string& needle) {
    const auto at = text.rfind(needle);
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + needle.size(), nullptr, 10);
}

/// Runs the session of use; an empty text when every step was seen done, else what failed. `between` runs after
/// each stage of the feed (0: the notifications, 1: the two files, 2: the call), before the pages are opened.
std::string use(desktop::PairedProgram& paired, const desktop::test::PrivateDisplay& display, Window window,
                const desktop::fs::path& folder, const std::function<void(int)>& between) {
    const auto qml_log = paired.data() / "logs" / "qml.log";
    for (int i = 0; i < notifications; ++i)
        if (!post(paired, note(i))) return "a notification did not go out";
    // The feed logs its count once it settled: the notifications are in and drawn.
    const auto fed = [&] { return last_count(desktop::read_all(qml_log), "notification feed shows: ") >= notifications; };
    if (!desktop::eventually(fed)) return "the feed never showed every notification";
    between(0);

    const auto source = folder / "from-phone.bin";
    {
        std::ofstream out(source, std::ios::binary);
        const std::string block(1 << 16, 'f');
        for (std::size_t done = 0; done < file_bytes; done += block.size()) out << block;
    }
    auto sending =
        core::requests::send_files(paired.phone().handle(), paired.phone().records(), paired.pc().bytes(), {source});
    if (auto sent = paired.runtime().block_on(std::move(sending)); !sent)
        return "the phone's file did not go out: " + sent.error().message();
    const auto received = core::transfer::default_receive_folder(paired.data()) / "from-phone.bin";
    const auto arrival = Clock::now() + arrival_limit;
    std::error_code error;
    while (desktop::fs::file_size(received, error) != file_bytes || error) {
        if (Clock::now() > arrival) return "the phone's file never arrived";
        std::this_thread::sleep_for(100ms);
    }

    // A file to the phone, handed to the running program as the file manager's Send to does.
    const auto to_phone = folder / "to-phone.bin";
    desktop::fs::copy_file(source, to_phone, error);
    if (error) return "can't make the file for the phone";
    {
        desktop::Program sending_run(folder, {"--data-dir", paired.data().string(), "--send-to",
                                              paired.phone().id().to_string(), to_phone.string()},
                                     paired.env());
        if (sending_run.wait() != 0) return "the send-to start failed";
    }
    const auto on_phone = paired.phone().restart_options().data_dir / "received" / "Vellumtide" / "to-phone.bin";
    const auto delivery = Clock::now() + arrival_limit;
    while (desktop::fs::file_size(on_phone, error) != file_bytes || error) {
        if (Clock::now() > delivery) return "the file to the phone never arrived";
        std::this_thread::sleep_for(100ms);
    }
    between(1);

    // A call rung, answered and ended on the phone while the home page shows.
    const auto program_log = paired.data() / "logs" / "vellumtide.log";
    const auto notices = count_of(desktop::read_all(program_log), "in-app notice");
    const auto report = [&](const std::string& state) {
        core::telephony::CallReport call;
        call.id = "c1";
        call.state = state;
        call.incoming = true;
        call.name = "Ann Example";
        call.number = "+1 555 020 1000";
        if (state == "active")
            call.since = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        paired.phone().calls().report(std::move(call));
    };
    report("ringing");
    if (!desktop::eventually([&] { return count_of(desktop::read_all(program_log), "in-app notice") > notices; }))
        return "the ringing call was never shown";
    report("active");
    std::this_thread::sleep_for(2s);
    report("ended");
    between(2);

    for (const auto& [page, command] : pages) {
        const std::string shown = "page shown: " + page;
        const auto before = count_of(desktop::read_all(qml_log), shown);
        if (display.focus(window) != 0 || display.xdotool({"key", "ctrl+k"}) != 0 ||
            display.xdotool({"type", "--delay", "20", command}) != 0 || display.xdotool({"key", "Return"}) != 0)
            return "xdotool failed";
        if (!desktop::eventually([&] { return count_of(desktop::read_all(qml_log), shown) > before; }))
            return "the " + page + " page never showed";
        if (page != "messages") continue;
        // The list holds the phone's texts beside the chats the notifications brought.
        if (!desktop::eventually([&] { return last_count(desktop::read_all(qml_log), "conversations shown: ") >= desktop::bench::PhoneTexts::threads; }))
            return "the conversations were never listed";
        if (display.xdotool({"key", "ctrl+f"}) != 0 || display.xdotool({"type", "--delay", "20", "Ann"}) != 0 ||
            display.xdotool({"key", "Return"}) != 0)
            return "xdotool failed";
        if (!desktop::eventually([&] { return count_of(desktop::read_all(qml_log), "conversation opened: t0") > 0; }))
            return "the conversation never opened";
    }
    return {};
}

void BM_IdleRss(benchmark::State& state) {
    desktop::TempDir dir;
    desktop::test::PrivateDisplay display(dir.path() / "x");
    if (!display.started()) return state.SkipWithError(display.error().c_str());
    auto env = desktop::bench::software_env(display);

    std::optional<double> reference_kb;
    std::optional<double> reference_private_kb;
    double reference_anon_kb = 0;
    double reference_driver_kb = 0;
    {
        std::vector<std::string> plain;
        for (const auto& [name, value] : env) plain.push_back(name + "=" + value);
        const auto started = Clock::now();
        desktop::Program reference(dir.path(), {}, plain, VELLUMTIDE_QUICK_WINDOW_EXE);
        if (display.await_window("Quick window") == 0) return state.SkipWithError("the reference window did not show");
        reference_kb = at_minute(reference.pid(), started);
        reference_private_kb = private_kb(reference.pid());
        reference_anon_kb = static_cast<double>(desktop::status_kib(reference.pid(), "RssAnon"));
        reference_driver_kb = driver_code_kb(reference.pid());
    }

    desktop::PairedProgram paired(dir.path(), env);
    vellumtide::test_support::TestNodeOptions phone;
    phone.file_transfer = true;
    phone.capabilities = {"call.state", "call.control", "sms.read", "sms.send"};
    phone.action_parts = core::session::parts_of<core::session::SmsHost>(std::make_shared<desktop::bench::PhoneTexts>());
    if (const auto pair = paired.pair(phone); !pair) return state.SkipWithError(pair.error().message.c_str());
    const bool warm_start = std::getenv("VELLUMTIDE_BENCH_WARM_START") != nullptr;
    if (warm_start) {
        if (const auto run = paired.start_program(); !run) return state.SkipWithError(run.error().message.c_str());
        const auto qml_log = paired.data() / "logs" / "qml.log";
        if (!desktop::eventually([&] { return desktop::read_all(qml_log).find("page drawn: home") != std::string::npos; }))
            return state.SkipWithError("the first start never drew the home page");
        if (paired.quit() != 0 || paired.program().wait() != 0) return state.SkipWithError("the first start did not quit");
    }
    const auto started = Clock::now();
    if (const auto run = paired.start_program(); !run) return state.SkipWithError(run.error().message.c_str());
    const Window window = display.await_window("Vellumtide");
    if (window == 0) return state.SkipWithError("no main window");
    if (!paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)))
        return state.SkipWithError("the phone did not connect");
    const pid_t pid = paired.program().pid();

    std::optional<double> first_kb;
    // After the notifications, the files and the call.
    std::array<std::optional<double>, 3> stage_kb;
    std::optional<double> after_kb;
    std::optional<double> tray_kb;
    std::optional<double> first_private_kb;
    std::optional<double> tray_private_kb;
    double first_anon_kb = 0;
    double first_driver_kb = 0;
    double tray_anon_kb = 0;
    for (auto _ : state) {
        first_kb = at_minute(pid, started);
        first_private_kb = private_kb(pid);
        first_anon_kb = static_cast<double>(desktop::status_kib(pid, "RssAnon"));
        first_driver_kb = driver_code_kb(pid);
        if (const auto failed = use(paired, display, window, dir.path(),
                                    [&](int stage) { stage_kb[stage] = settled_rss_kb(pid); });
            !failed.empty())
            return state.SkipWithError(failed.c_str());
        after_kb = settled_rss_kb(pid);

        // Closed to the tray: measured a minute after the program let the window and its caches go.
        const auto log = paired.data() / "logs" / "vellumtide.log";
        const auto trims = count_of(desktop::read_all(log), "working set trimmed");
        display.request_close(window);
        const auto closed = Clock::now();
        if (!desktop::eventually([&] { return display.windows("Vellumtide").empty(); }, close_limit))
            return state.SkipWithError("the window did not close to the tray");
        if (!desktop::eventually([&] { return count_of(desktop::read_all(log), "working set trimmed") > trims; },
                                 close_limit))
            return state.SkipWithError("the program never trimmed its working set in the tray");
        tray_kb = at_minute(pid, closed);
        tray_private_kb = private_kb(pid);
        tray_anon_kb = static_cast<double>(desktop::status_kib(pid, "RssAnon"));
    }
    const auto& fed_kb = stage_kb[2];
    if (!reference_kb || !first_kb || !stage_kb[0] || !stage_kb[1] || !fed_kb || !after_kb || !tray_kb)
        return state.SkipWithError("a process ended while it was measured");
    state.counters["warm_start"] = warm_start ? 1 : 0;
    state.counters["reference_mb"] = *reference_kb / 1024.0;
    state.counters["program_mb"] = *first_kb / 1024.0;
    state.counters["after_use_mb"] = *after_kb / 1024.0;
    state.counters["tray_mb"] = *tray_kb / 1024.0;
    // What the shared library pages hide: the program's own pages against the reference's.
    if (reference_private_kb && first_private_kb && tray_private_kb) {
        state.counters["reference_private_mb"] = *reference_private_kb / 1024.0;
        state.counters["program_private_mb"] = *first_private_kb / 1024.0;
        state.counters["tray_private_mb"] = *tray_private_kb / 1024.0;
    }
    // The anonymous part of each figure (the heap, the scene graph's and the GL driver's buffers, the script
    // heap, the stacks); the rest is file pages (code, fonts), which the tray's trim pages out.
    state.counters["reference_anon_mb"] = reference_anon_kb / 1024.0;
    state.counters["program_anon_mb"] = first_anon_kb / 1024.0;
    state.counters["tray_anon_mb"] = tray_anon_kb / 1024.0;
    // Of each idle figure, the GL driver's code (see `driver_code_kb`).
    state.counters["reference_driver_code_mb"] = reference_driver_kb / 1024.0;
    state.counters["program_driver_code_mb"] = first_driver_kb / 1024.0;
    // Where the session's growth comes from: the home page's feed (the notifications, the two files, the call),
    // then the pages.
    state.counters["feed_growth_mb"] = (*fed_kb - *first_kb) / 1024.0;
    state.counters["notes_growth_mb"] = (*stage_kb[0] - *first_kb) / 1024.0;
    state.counters["files_growth_mb"] = (*stage_kb[1] - *stage_kb[0]) / 1024.0;
    state.counters["call_growth_mb"] = (*fed_kb - *stage_kb[1]) / 1024.0;
    state.counters["pages_growth_mb"] = (*after_kb - *fed_kb) / 1024.0;
    state.counters["ratio"] = *first_kb / *reference_kb;
    state.counters["after_ratio"] = *after_kb / *first_kb;
    state.counters["tray_ratio"] = *tray_kb / *reference_kb;
    (void)paired.quit();
    (void)paired.program().wait();
    paired.stop_phone();
}
BENCHMARK(BM_IdleRss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ratio", "idle_rss", run.find("BM_IdleRss", "ratio"));
        vellumtide::bench::print_figure("ratio", "idle_rss_after_use", run.find("BM_IdleRss", "after_ratio"));
        vellumtide::bench::print_figure("ratio", "tray_rss", run.find("BM_IdleRss", "tray_ratio"));
    });
}
