// A phone's notifications in the real program, shown on a desktop notification server of the test's own on a
// private session bus: the toast's texts arrive as plain characters, and its button, its typed reply and its
// dismissal reach the phone; the phone taking a notification back takes the toast away.

#include "core_host/core_host.hpp"
#include "notifications/notification_store.hpp"
#include "notifications/qt/notification_list.hpp"
#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/notification_actions.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QUrl>

#include "../notification_server.hpp"
#include "../paired_display.hpp"
#include "process_status.hpp"
#include "session_bus.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

/// The first line of the program's log that names one of `files` and is not one of their own info lines
/// (" [4] "): a QML warning or error of theirs. Empty when there is none.
std::string qml_warning(const std::string& log, std::initializer_list<const char*> files) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" [4] ") != std::string::npos) continue;
        for (const char* file : files)
            if (line.find(file) != std::string::npos) return line;
    }
    return {};
}

namespace fs = std::filesystem;
namespace ts = test_support;
using core::session::NotificationActionFailure;

/// The phone's side of actions on its notifications: every call recorded.
class PhoneNotifications : public core::session::NotificationActions {
public:
    struct Call {
        std::string what;  // "action" or "dismiss"
        std::string key;
        std::string action;
        std::optional<std::string> reply;
        bool operator==(const Call&) const = default;
    };

    std::expected<void, NotificationActionFailure> dismiss_notification(std::string key) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({"dismiss", std::move(key), {}, std::nullopt});
        return {};
    }
    std::expected<void, NotificationActionFailure> notification_action(std::string key, std::string action,
                                                                       std::optional<std::string> reply) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({"action", std::move(key), std::move(action), std::move(reply)});
        return {};
    }
    [[nodiscard]] bool received(const Call& call) const {
        std::lock_guard lock(m_mutex);
        return std::ranges::find(m_calls, call) != m_calls.end();
    }
    /// Forgets the calls so far, for a case that takes over an earlier case's phone.
    void forget() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    [[nodiscard]] std::string calls() const {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& c : m_calls) text += c.what + " " + c.key + " " + c.action + " " + c.reply.value_or("-") + "\n";
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

/// A chat app's notification with a Like button and a Reply action, its text holding markup characters.
protocol::Notification lunch(std::string key, std::string title) {
    protocol::Notification n;
    n.key = std::move(key);
    n.app = "org.chat";
    n.app_name = "Chat";
    n.title = std::move(title);
    n.text = "<a href=\"https://x.example\">At noon</a> & <b>bring</b> cake";
    n.when = 1'700'000'000'000;
    n.actions = {{"like", "Like", false}, {"answer", "Reply", true}};
    return n;
}

/// `kind` with `body` from the phone to the PC, or the test fails.
void phone_sends(PairedProgram& paired, std::string_view kind, std::vector<std::uint8_t> body) {
    auto session = paired.phone().node().session(paired.pc());
    ASSERT_TRUE(session);
    protocol::Message message(kind);
    message.b = std::move(body);
    const auto sent = paired.runtime().block_on(session->send(std::move(message)));
    ASSERT_TRUE(sent) << sent.error().message();
}

/// The phone's word that the notification `key` is gone.
std::vector<std::uint8_t> removed_body(const std::string& key) {
    protocol::cbor::MapBuilder map;
    protocol::cbor::put_text(map, "key", key);
    return map.finish();
}

/// The toast `server` shows with `summary`, awaited; `log` tells what the program did when none comes.
test::Shown await_toast(test::NotificationServer& server, const std::string& summary,
                        const std::function<std::string()>& log) {
    std::optional<test::Shown> shown;
    EXPECT_TRUE(eventually([&] { return (shown = server.find(summary)).has_value(); }))
        << "no toast \"" << summary << "\"; " << log();
    return shown.value_or(test::Shown{});
}

/// The notification servers the program starts with. The program asks a server what it can do once, at its
/// first toast, so a server's kind is part of how a run starts.
enum class Server {
    /// Markup, typed replies and pictures.
    Rich,
    /// Buttons and a body only.
    Plain,
};

QStringList capabilities_of(Server server) {
    return server == Server::Rich ? QStringList{"actions", "body", "body-markup", "body-images", "inline-reply"}
                                  : QStringList{"actions", "body"};
}

/// A case either starts a run of its own (`own_run`, then `start_with_server`: for the cases that start on files
/// of their own, restart the program or bring another server) or takes the run the cases on its kind of server
/// hand on to each other (`shared_run`). A shared case leaves no notification listed: what it posted and left is
/// taken back as it ends, so the next finds the feed and the toasts as a fresh start has them.
class NotificationsProgram : public test::PairedOnDisplay {
protected:
    /// A run kept between the cases on one kind of server, with the bus, the server and the phone's side of
    /// actions it started with.
    struct SharedRun {
        test::KeptRun run;
        std::unique_ptr<test::SessionBus> bus;
        std::unique_ptr<test::NotificationServer> server;
        std::shared_ptr<PhoneNotifications> phone_side = std::make_shared<PhoneNotifications>();
        /// Counts the notifications that tell the end of a case's take-backs.
        int resets = 0;

        ~SharedRun() {
            // The program goes before its server and its bus.
            run.end();
            server.reset();
        }
    };
    static inline std::map<Server, std::unique_ptr<SharedRun>> s_runs;
    static void TearDownTestSuite() { s_runs.clear(); }

    void SetUp() override {}

    void TearDown() override {
        if (!m_shared) {
            PairedOnDisplay::TearDown();
            return;
        }
        auto& kept = s_runs[*m_shared];
        if (!kept) return;
        if (m_bus) kept->bus = std::move(m_bus);
        if (m_own_server) kept->server = std::move(m_own_server);
        if (m_paired && m_paired->running() && !HasFailure()) take_back_left(*kept);
        if (!hand_back(kept->run, m_display, m_paired)) s_runs.erase(*m_shared);
    }

    /// This case's own run, on its own folder: made here, started by `start_with_server`.
    void own_run() { ASSERT_NO_FATAL_FAILURE(set_up_in(m_dir.path())); }

    /// The run kept for `server`, started here when no case left one, else taken over at its first window size,
    /// the server's and the phone's records of earlier cases forgotten.
    void shared_run(Server server) {
        m_shared = server;
        auto& kept = s_runs[server];
        if (!kept) {
            kept = std::make_unique<SharedRun>();
            m_folder = kept->run.dir.path();
            m_phone_side = kept->phone_side;
            ASSERT_NO_FATAL_FAILURE(set_up_in(m_folder));
            ASSERT_NO_FATAL_FAILURE(start_with_server(capabilities_of(server)));
            kept->run.window = m_main;
            kept->run.first = display().geometry(m_main);
            return;
        }
        m_folder = kept->run.dir.path();
        m_phone_side = kept->phone_side;
        m_server = kept->server.get();
        m_main = kept->run.window;
        ASSERT_NO_FATAL_FAILURE(take_over(kept->run, m_display, m_paired));
        ASSERT_TRUE(m_server) << "the run kept no server";
        m_server->forget();
        m_phone_side->forget();
        ASSERT_TRUE(display().resize_drawn(m_main, kept->run.first.width, kept->run.first.height,
                                           paired().data() / "logs" / "qml.log"))
            << log();
    }

    /// Takes back every notification this case posted and left, then awaits a last one's toast shown and closed:
    /// the phone's messages are handled in order, so by then the program has taken back all of them.
    void take_back_left(SharedRun& kept) {
        for (const auto left = m_listed; const auto& key : left) {
            unpost(key);
            if (HasFailure()) return;
        }
        const std::string key = "case-end-" + std::to_string(++kept.resets);
        auto last = lunch(key, "Case end " + std::to_string(kept.resets));
        last.actions.clear();
        post(last);
        if (HasFailure()) return;
        const auto shown = toast(*last.title);
        unpost(key);
        if (HasFailure()) return;
        EXPECT_TRUE(eventually([&] {
            const auto closed = m_server->closed_by_program();
            return std::ranges::find(closed, shown.id) != closed.end();
        })) << "what the case left was not taken back; " << log();
    }

    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_bus = std::make_unique<test::SessionBus>(m_folder / "bus");
        // Freed memory held back by the address checker would read as growth in the burst's measurement. The
        // history and rules files are awaited here, so the program writes them a tenth of a second after a change
        // rather than the two seconds it gathers changes for otherwise.
        // What the program opens goes to a recorder in place of xdg-open.
        const auto bin = m_folder / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                {"ASAN_OPTIONS", "quarantine_size_mb=16"},
                {"VELLUMTIDE_TEST_NOTIFICATION_SAVE_MS", "100"},
                {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    }

    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        options.capabilities = {"notify.reply"};
        options.action_parts = core::session::parts_of<core::session::NotificationActions>(m_phone_side);
        options.file_transfer = true;
        return options;
    }

    /// The file the xdg-open recorder writes what it was asked to open into, one line each.
    [[nodiscard]] fs::path opened() const { return m_folder / "opened"; }

    /// Starts the server, then the program with the phone connected.
    void start_with_server(QStringList capabilities) {
        ASSERT_FALSE(m_bus->address().empty()) << m_bus->log();
        (void)test::qt_application();
        m_own_server = std::make_unique<test::NotificationServer>(m_bus->address(), std::move(capabilities));
        m_server = m_own_server.get();
        ASSERT_TRUE(m_server->registered());
        start();
        if (HasFatalFailure()) return;
        // Pictures taken from here on are told apart from the home page's, not from the welcome screen that a
        // busy machine can still be showing.
        ASSERT_TRUE(eventually([&] { return log().find("page shown: home") != std::string::npos; })) << log();
    }

    void post(const protocol::Notification& n) {
        phone_sends(paired(), "notify.posted", protocol::notify::pc_notification_body(n));
        m_listed.insert(n.key);
    }

    void unpost(const std::string& key) {
        phone_sends(paired(), "notify.removed", removed_body(key));
        m_listed.erase(key);
    }

    /// The toast shown with `summary`, awaited.
    test::Shown toast(const std::string& summary) { return await_toast(*m_server, summary, [&] { return log(); }); }

    /// `notches` turns of the wheel (`button` 4 up, 5 down) over the window's left column, a tenth of a second
    /// apart, from one xdotool run: for scrolling to an end of the column, where the pace of the turns does not
    /// matter, without starting xdotool for each.
    int wheel(const test::Box& box, int notches, const char* button) {
        return display().xdotool({"mousemove", std::to_string(box.x + 300), std::to_string(box.y + 300), "click",
                                  "--repeat", std::to_string(notches), "--delay", "100", button});
    }

    /// The folder of the run: this case's own, or the shared run's.
    fs::path m_folder = m_dir.path();
    /// Set when the case takes the run kept for this server.
    std::optional<Server> m_shared;
    std::unique_ptr<test::SessionBus> m_bus;
    std::shared_ptr<PhoneNotifications> m_phone_side = std::make_shared<PhoneNotifications>();
    /// The server this case made, until a shared run keeps it.
    std::unique_ptr<test::NotificationServer> m_own_server;
    test::NotificationServer* m_server = nullptr;
    /// What this case posted and has not taken back.
    std::set<std::string> m_listed;
};

TEST_F(NotificationsProgram, APostedNotificationShowsAsPlainTextAndItsButtonReplyAndDismissalReachThePhone) {
    shared_run(Server::Rich);
    if (HasFatalFailure()) return;
    post(lunch("k1", "<b>Lunch</b>?"));
    if (HasFatalFailure()) return;
    const auto shown = toast("<b>Lunch</b>?");
    EXPECT_EQ(shown.body, "&lt;a href=&quot;https://x.example&quot;&gt;At noon&lt;/a&gt; &amp; &lt;b&gt;bring&lt;/b&gt; cake")
        << "a markup server must show the phone's text as characters";
    EXPECT_EQ(shown.app_name, "Chat \u00b7 " + ts::device_of(ts::Role::Phone).name);
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "a:like", "Like", "inline-reply", "Reply"}));

    m_server->invoke(shown.id, "a:like");
    EXPECT_TRUE(eventually([&] { return m_phone_side->received({"action", "k1", "like", std::nullopt}); }))
        << m_phone_side->calls() << log();

    m_server->reply(shown.id, "On my way <3");
    EXPECT_TRUE(eventually([&] {
        return m_phone_side->received({"action", "k1", "answer", std::string("On my way <3")});
    })) << m_phone_side->calls() << log();

    // A second notification, dismissed by the user on this PC: the phone is asked to dismiss it.
    post(lunch("k2", "Dinner"));
    if (HasFatalFailure()) return;
    const auto dinner = toast("Dinner");
    m_server->dismiss(dinner.id);
    EXPECT_TRUE(eventually([&] { return m_phone_side->received({"dismiss", "k2", {}, std::nullopt}); }))
        << m_phone_side->calls() << log();
    EXPECT_FALSE(m_phone_side->received({"dismiss", "k1", {}, std::nullopt}))
        << "closing after an action is not a dismissal";
}

TEST_F(NotificationsProgram, AReplyThePhoneTookJoinsTheNotificationsConversation) {
    shared_run(Server::Rich);
    if (HasFatalFailure()) return;
    auto n = lunch("chat-1", "Bo Builder");
    n.text = "Are you coming?";
    n.conversation = protocol::NotificationConversation{};
    n.conversation->title = "Bo Builder";
    n.conversation->messages.push_back(protocol::NotificationChatMessage{"Bo", "Are you coming?", n.when, false, {}});
    post(n);
    if (HasFatalFailure()) return;
    const auto shown = toast("Bo Builder");
    m_server->reply(shown.id, "  On my way ");
    ASSERT_TRUE(eventually([&] {
        return m_phone_side->received({"action", "chat-1", "answer", std::string("  On my way ")});
    })) << m_phone_side->calls() << log();

    // The program's own store, read beside it: the thread holds the reply as sent from here, trimmed.
    auto store = core::store::Store::open(paired().data());
    ASSERT_TRUE(store);
    const auto thread = core::store::chat_thread_id(n.app, "Bo Builder");
    std::vector<core::store::ChatMessage> messages;
    EXPECT_TRUE(eventually([&] {
        auto read = store->chat_messages(phone_id(), thread, 10);
        if (read) messages = *read;
        return std::ranges::any_of(messages, [](const auto& m) { return m.self_sent; });
    })) << log();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().text, "On my way");
    EXPECT_TRUE(messages.front().self_sent);
}

TEST_F(NotificationsProgram, TheFeedShowsThePhonesNotificationsAndTheHistoryKeepsWhatWentAwayWithoutItsCode) {
    shared_run(Server::Rich);
    if (HasFatalFailure()) return;
    const auto window = [&] { return display().geometry(main_window()); };
    const auto before = display().settled_capture(window());
    // The program's own log says how many rows the feed holds and when the rule sheet opens; this run shares it
    // with the cases before, so only what it logs from here on counts.
    const auto qml_log = [&] { return read_all(paired().data() / "logs" / "qml.log"); };
    const auto mark = qml_log().size();
    const auto logged = [&](const std::string& line) {
        return eventually([&] {
            const auto text = qml_log();
            return text.size() > mark && text.find(line, mark) != std::string::npos;
        });
    };
    const auto feed_rows = [&] {
        const std::string key = "notification feed shows: ";
        const auto text = qml_log();
        const auto at = text.rfind(key);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
    };
    const int rows_before = feed_rows();
    auto code = lunch("otp", "Bank code 483920");
    code.app = "org.bank";
    code.app_name = "Bank";
    code.text = "Your code is 483920";
    code.actions.clear();
    post(code);
    post(lunch("k1", "<b>Lunch</b>?"));
    if (HasFatalFailure()) return;
    (void)toast("<b>Lunch</b>?");
    // The feed card is the last of the phone's column: scrolled into view once both rows are in it, since rows
    // that come after the wheel turns grow the column under the places clicked below.
    ASSERT_TRUE(logged("notification feed shows: " + std::to_string(rows_before + 2))) << qml_log();
    const auto box = window();
    ASSERT_EQ(wheel(box, 10, "5"), 0);
    QImage feed;
    EXPECT_TRUE(eventually([&] { return (feed = display().settled_capture(window())) != before; })) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(feed, "home-notification-feed"));

    // The first row's options open the app's rule sheet; "No pop-ups" makes the app quiet.
    ASSERT_EQ(box.width, 1120) << "the places below are those of the default window size";
    ASSERT_EQ(display().click_at(box.x + 633, box.y + 469), 0);
    ASSERT_TRUE(logged("app rule sheet shown")) << qml_log();
    QImage sheet;
    EXPECT_TRUE(eventually([&] { return (sheet = display().settled_capture(window())) != feed; })) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(sheet, "home-notification-rule-sheet"));
    ASSERT_EQ(display().click_at(box.x + 486, box.y + 344), 0);
    const auto rules = paired().data() / "notification-rules.json";
    EXPECT_TRUE(eventually([&] {
        return read_all(rules).find(R"("org.bank":{"name":"Bank","rule":"quiet")") != std::string::npos;
    })) << read_all(rules) << log();
    ASSERT_EQ(display().click_at(box.x + 711, box.y + 435), 0);
    // Quiet: the bank's next notification is listed but pops up nowhere; the chat's after it does.
    auto again = code;
    again.key = "otp2";
    again.title = "Bank again";
    post(again);
    post(lunch("k9", "Chat again"));
    if (HasFatalFailure()) return;
    (void)toast("Chat again");
    EXPECT_FALSE(m_server->find("Bank again").has_value()) << "a muted app's notification popped up";
    const auto muted = display().settled_capture(window());
    ASSERT_EQ(display().xdotool({"key", "Escape"}), 0);
    ASSERT_EQ(display().xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"}), 0);
    // The narrow window stacks the phone's cards: the feed follows the quick actions near the top.
    ASSERT_EQ(wheel(box, 20, "4"), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(display().xdotool({"mousemove", std::to_string(box.x + 300), std::to_string(box.y + 300), "click", "5"}),
                  0);
    EXPECT_TRUE(test::PrivateDisplay::save(display().settled_capture(window()), "home-notification-feed-min"));

    // Gone from the phone: into the history, whose file never holds the code in the clear.
    unpost("otp");
    if (HasFatalFailure()) return;
    const auto file = paired().data() / "notification-history.json";
    std::string history;
    EXPECT_TRUE(eventually([&] {
        history = read_all(file);
        return history.find("\"key\":\"otp\"") != std::string::npos;
    })) << log();
    EXPECT_EQ(history.find("483920"), std::string::npos) << history;
    EXPECT_EQ(log().find("483920"), std::string::npos) << "a one-time code reached the log";
    EXPECT_EQ(qml_warning(log(), {"NotificationItem.qml", "NotificationFeedCard.qml"}), "");
}

TEST_F(NotificationsProgram, AQuietAppIsListedWithoutAToastAndItsRuleSurvivesARestart) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    {
        std::ofstream rules(paired().data() / "notification-rules.json");
        rules << R"({"history":true,"apps":{"org.quiet":{"name":"Quiet","rule":"quiet","expanded":false}}})";
    }
    start_with_server({"actions", "body"});
    if (HasFatalFailure()) return;
    auto quiet = lunch("q1", "Muted news");
    quiet.app = "org.quiet";
    quiet.app_name = "Quiet";
    post(quiet);
    post(lunch("k1", "Loud news"));
    if (HasFatalFailure()) return;
    (void)toast("Loud news");
    EXPECT_FALSE(m_server->find("Muted news").has_value()) << "a quiet app's notification popped up";
    // Still recorded: when the phone takes it back it is in the history.
    unpost("q1");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] {
        return read_all(paired().data() / "notification-history.json").find("Muted news") != std::string::npos;
    })) << log();

    const auto old_session = paired().phone().node().session(paired().pc());
    ASSERT_TRUE(paired().quit());
    (void)paired().program().wait();
    EXPECT_NE(read_all(paired().data() / "notification-rules.json").find(R"("org.quiet":{"name":"Quiet","rule":"quiet")"),
              std::string::npos);
    // The phone dials the program again by itself once it is back.
    const auto restarted = paired().start_program();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_NE(display().await_window("Vellumtide"), 0U) << log();
    EXPECT_TRUE(eventually([&] {
        const auto session = paired().phone().node().session(paired().pc());
        return session != nullptr && session != old_session;
    })) << log();
    quiet.key = "q2";
    quiet.title = "Muted again";
    post(quiet);
    post(lunch("k2", "Loud again"));
    if (HasFatalFailure()) return;
    (void)toast("Loud again");
    EXPECT_FALSE(m_server->find("Muted again").has_value()) << "the rule did not survive the restart";
}

TEST_F(NotificationsProgram, ARealNotificationServerShowsThePhonesTextAsCharacters) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_FALSE(m_bus->address().empty()) << m_bus->log();
    const auto config = m_dir.path() / "dunstrc";
    {
        std::ofstream out(config);
        out << "[global]\n    markup = full\n    origin = top-right\n    offset = 20x20\n    width = 420\n"
               "    font = Sans 11\n    frame_width = 2\n";
    }
    auto env = display().env();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    std::vector<std::string> env_lines;
    for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);
    fs::create_directories(m_dir.path() / "dunst");
    Program dunst(m_dir.path() / "dunst", {"-config", config.string()}, env_lines, "dunst");
    ASSERT_TRUE(dunst.started());
    (void)test::qt_application();
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(m_bus->address()), QStringLiteral("watcher"));
    EXPECT_TRUE(eventually([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    })) << dunst.err();
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    start();
    if (HasFatalFailure()) return;
    // The server draws in the screen's top right corner, which the window leaves bare.
    const auto corner_drawn = [&](const QImage& screen) {
        const QRect corner(screen.width() - 380, 0, 380, 150);
        const QRgb bare = screen.pixel(screen.width() - 1, screen.height() - 1);
        for (int y = corner.top(); y <= corner.bottom(); y += 2)
            for (int x = corner.left(); x <= corner.right(); x += 2)
                if (screen.pixel(x, y) != bare) return true;
        return false;
    };
    ASSERT_FALSE(corner_drawn(display().screenshot()));
    post(lunch("k1", "<b>Lunch</b>?"));
    if (HasFatalFailure()) return;
    QImage shown;
    EXPECT_TRUE(eventually([&] { return corner_drawn(shown = display().screenshot()); })) << dunst.err() << log();
    EXPECT_TRUE(test::PrivateDisplay::save(display().settled_capture(test::Box{shown.width() - 480, 0, 480, 220}),
                                           "desktop-notification-dunst"));
}

TEST_F(NotificationsProgram, WhatWentAwayIsInTheHistorySheetWithoutTheAppsSetToHide) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    {
        std::ofstream rules(paired().data() / "notification-rules.json");
        rules << R"({"history":true,"apps":{"org.ads":{"name":"Ads","rule":"hidden","expanded":false}}})";
    }
    start_with_server({"actions", "body"});
    if (HasFatalFailure()) return;
    const auto window = [&] { return display().geometry(main_window()); };
    auto ad = lunch("ad", "Buy now");
    ad.app = "org.ads";
    ad.app_name = "Ads";
    post(ad);
    post(lunch("k1", "Lunch at noon"));
    if (HasFatalFailure()) return;
    (void)toast("Lunch at noon");
    EXPECT_FALSE(m_server->find("Buy now").has_value()) << "a hidden app's notification popped up";
    const auto listed = display().settled_capture(window());
    unpost("ad");
    unpost("k1");
    if (HasFatalFailure()) return;
    const auto file = paired().data() / "notification-history.json";
    EXPECT_TRUE(eventually([&] {
        const auto text = read_all(file);
        return text.find("Lunch at noon") != std::string::npos && text.find("Buy now") != std::string::npos;
    })) << "a hidden app's notifications are still recorded; " << log();
    // The feed is empty now; its header's History button opens the sheet of what went away.
    QImage empty;
    EXPECT_TRUE(eventually([&] { return (empty = display().settled_capture(window())) != listed; })) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(empty, "home-notification-feed-empty"));
    const auto box = window();
    ASSERT_EQ(box.width, 1120) << "the places below are those of the default window size";
    ASSERT_EQ(display().click_at(box.x + 650, box.y + 529), 0);
    QImage sheet;
    EXPECT_TRUE(eventually([&] { return (sheet = display().settled_capture(window())) != empty; })) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(sheet, "home-notification-history-sheet"));
    const auto qml_log = [&] { return read_all(paired().data() / "logs" / "qml.log"); };
    const auto qml_logged = [&](const std::string& line) {
        return eventually([&] { return qml_log().find(line) != std::string::npos; });
    };
    ASSERT_TRUE(qml_logged("notification history sheet shown")) << qml_log();
    // The search takes what is typed at once; a word in no row says so, and Escape empties the field first.
    ASSERT_EQ(display().xdotool({"type", "--delay", "20", "zqx"}), 0);
    ASSERT_TRUE(qml_logged("notification history: nothing matches shown")) << qml_log();
    EXPECT_TRUE(test::PrivateDisplay::save(display().settled_capture(window()), "home-notification-history-nothing"));
    ASSERT_EQ(display().xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"}), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(display().settled_capture(window()), "home-notification-history-sheet-min"));
    ASSERT_EQ(display().xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(qml_logged("history search cleared")) << qml_log();
    ASSERT_TRUE(qml_logged("notification history: nothing matches hidden")) << qml_log();
    EXPECT_EQ(qml_log().find("notification history sheet closed"), std::string::npos) << "the first Escape closed it";
    ASSERT_EQ(display().xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(qml_logged("notification history sheet closed")) << qml_log();
    EXPECT_EQ(qml_warning(log(), {"HistoryItem.qml", "NotificationFeedCard.qml"}), "");
}


/// The cases that need of the program only a server without markup or reply boxes, and that look at nothing an
/// earlier case may leave (toasts are found by their own words, the phone's do-not-disturb is off again after
/// the case that turns it on, nothing is read off the window but a change), share one run of it, its X server and
/// its bus: starting and quitting the program is most of such a case's time. Do-not-disturb sync is on from the
/// start for the case that needs it; it changes nothing while the phone is not quiet. They run in any order, and
/// alone.
class NotificationsOnOneStart : public testing::Test {
protected:
    struct World {
        TempDir dir;
        std::unique_ptr<test::PrivateDisplay> display;
        std::unique_ptr<test::SessionBus> bus;
        std::unique_ptr<PairedProgram> paired;
        std::shared_ptr<PhoneNotifications> phone_side = std::make_shared<PhoneNotifications>();
        std::unique_ptr<test::NotificationServer> server;
        Window main = 0;
        std::string error;

        /// Empty when the program runs with the phone connected; else what went wrong.
        std::string start() {
            display = std::make_unique<test::PrivateDisplay>(dir.path() / "x");
            if (!display->started()) return display->error();
            bus = std::make_unique<test::SessionBus>(dir.path() / "bus");
            if (bus->address().empty()) return "no session bus: " + bus->log();
            auto env = display->env();
            env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->address());
            paired = std::make_unique<PairedProgram>(dir.path(), env);
            ts::TestNodeOptions options;
            options.role = ts::Role::Phone;
            options.capabilities = {"notify.reply"};
            options.action_parts = core::session::parts_of<core::session::NotificationActions>(phone_side);
            if (const auto made = paired->pair(std::move(options)); !made) return made.error().message;
            std::ofstream(paired->data() / "desktop-settings.json") << R"({"syncDnd":true})";
            (void)test::qt_application();
            server = std::make_unique<test::NotificationServer>(bus->address(), QStringList{"actions", "body"});
            if (!server->registered()) return "the notification server did not register";
            if (const auto started = paired->start_program(); !started) return started.error().message;
            main = display->await_window("Vellumtide");
            if (main == 0) return "no main window";
            if (const auto connected = paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
                !connected)
                return connected.error().message;
            return {};
        }

        ~World() {
            if (!paired) return;
            paired->stop_phone();
            // Ended by its pid, as the per-test fixture ends it: nothing is checked of how it ends.
            if (paired->running()) paired->program().stop();
            server.reset();
        }
    };

    static void SetUpTestSuite() {
        s_world = std::make_unique<World>();
        s_world->error = s_world->start();
    }
    static void TearDownTestSuite() { s_world.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_world && s_world->error.empty()) << (s_world ? s_world->error : "") << "; " << log();
        ASSERT_TRUE(paired().running()) << "the program ended in an earlier case; " << log();
        m_server = s_world->server.get();
        m_phone_side = s_world->phone_side;
    }

    [[nodiscard]] PairedProgram& paired() { return *s_world->paired; }
    [[nodiscard]] test::PrivateDisplay& display() { return *s_world->display; }
    [[nodiscard]] Window main_window() const { return s_world->main; }

    /// The program's log and its standard error.
    [[nodiscard]] std::string log() const {
        return s_world && s_world->paired ? test::program_log(*s_world->paired) : std::string{};
    }

    void post(const protocol::Notification& n) {
        phone_sends(paired(), "notify.posted", protocol::notify::pc_notification_body(n));
    }

    void unpost(const std::string& key) { phone_sends(paired(), "notify.removed", removed_body(key)); }

    test::Shown toast(const std::string& summary) { return await_toast(*m_server, summary, [&] { return log(); }); }

    static inline std::unique_ptr<World> s_world;
    TempDir m_dir;
    test::NotificationServer* m_server = nullptr;
    std::shared_ptr<PhoneNotifications> m_phone_side;
};

TEST_F(NotificationsOnOneStart, ThePhoneTakingANotificationBackClosesItsToastAndAPlainServerGetsTheTextAsIs) {
    auto n = lunch("k3", "Parcel");
    post(n);
    if (HasFatalFailure()) return;
    const auto shown = toast("Parcel");
    EXPECT_EQ(shown.body, *n.text) << "a server without markup shows text as it stands";
    // Without a reply box the reply action is a button that asks in the program's window.
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "a:like", "Like", "r:answer", "Reply"}));
    unpost("k3");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] {
        const auto closed = m_server->closed_by_program();
        return std::ranges::find(closed, shown.id) != closed.end();
    })) << log();
}

// Every text of a toast comes from a phone: control characters (NUL ends the text for a server), bidirectional
// overrides and isolates are left out of each, a line break stays in the body alone, and a long one is cut.
TEST_F(NotificationsOnOneStart, EveryTextOfAToastReachesAPlainServerCleanedAndBounded) {
    using namespace std::string_literals;
    auto n = lunch("k-clean", "Re\u202Ecei\u2067pt\0\a"s);
    n.app_name = "Ch\u2066at\x1b\u0085"s;
    n.text = "first\nsec\0ond\u202D\r\tend "s + std::string(3000, 'x');
    n.actions = {{"like", "Li\0ke\u202E"s, false}, {"answer", "Re\u2069ply\n", true}};
    post(n);
    if (HasFatalFailure()) return;
    const auto shown = toast("Receipt");
    EXPECT_EQ(shown.body, "first\nsecondend " + std::string(2048 - 16, 'x') + "\u2026");
    EXPECT_EQ(shown.app_name, "Chat \u00b7 " + ts::device_of(ts::Role::Phone).name);
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "a:like", "Like", "r:answer", "Reply"}));
}

TEST_F(NotificationsOnOneStart, ACodesToastButtonCopiesItMarkedSecretAndTheLogNeverHoldsIt) {
    auto code = lunch("otp", "Bank");
    code.app = "org.bank";
    code.app_name = "Bank";
    code.title = "Verification code";
    code.text = "Use 483-920 to sign in";
    code.actions.clear();
    post(code);
    if (HasFatalFailure()) return;
    const auto shown = toast("Verification code");
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "a:copy_otp", "Copy code"}));

    m_server->invoke(shown.id, "a:copy_otp");
    std::vector<std::string> xenv;
    for (const auto& [k, v] : display().env()) xenv.push_back(k + "=" + v);
    const auto read = [&](const std::string& type) {
        Program reader(m_dir.path(), {"-selection", "clipboard", "-t", type, "-o"}, xenv, "xclip");
        EXPECT_TRUE(reader.started()) << "xclip is missing (Debian package xclip)";
        return reader.wait() == 0 ? reader.out() : std::string();
    };
    EXPECT_TRUE(eventually([&] { return read("UTF8_STRING") == "483920"; })) << log();
    EXPECT_EQ(read("x-kde-passwordManagerHint"), "secret") << "clipboard histories would keep the code";
    EXPECT_EQ(log().find("483920"), std::string::npos) << "a one-time code reached the log";
}

TEST_F(NotificationsOnOneStart, CodesInAnyLanguageTheToastOffersAreMaskedInTheHistoryFile) {
    struct Case {
        const char* key;
        const char* title;
        const char* text;
        const char* code;
    };
    const std::vector<Case> cases{
        {"otp-es", "Banco", "Tu código de verificación es 482913", "482913"},
        {"otp-ru", "Банк", "Ваш код подтверждения: 557311", "557311"},
        {"otp-zh", "银行", "您的验证码是 660142", "660142"},
        {"otp-it", "Banca", "Il tuo codice è 731905", "731905"},
        {"otp-title", "Código de verificación", "804417", "804417"},
        // Written against the text, and in Polish.
        {"otp-zh-glued", "银行通知", "您的验证码是730214，请勿泄露", "730214"},
        {"otp-zh-bank", "银行短信", "【银行】您的验证码为662019", "662019"},
        {"otp-pl", "Bank PL", "Twój kod weryfikacyjny to 551209", "551209"},
        {"otp-pl-short", "Sklep", "Twój kod to 551208", "551208"},
    };
    for (const auto& c : cases) {
        auto n = lunch(c.key, c.title);
        n.app = "org.bank";
        n.app_name = "Bank";
        n.text = c.text;
        n.actions.clear();
        post(n);
        if (HasFatalFailure()) return;
        // The toast offers each code for copying: the same finder is what the file is masked with.
        EXPECT_EQ(toast(c.title).actions, (std::vector<std::string>{"default", "Open", "a:copy_otp", "Copy code"}))
            << c.key;
    }
    for (const auto& c : cases) {
        unpost(c.key);
        if (HasFatalFailure()) return;
    }
    const auto file = paired().data() / "notification-history.json";
    std::string history;
    EXPECT_TRUE(eventually([&] {
        history = read_all(file);
        return std::ranges::all_of(cases, [&](const Case& c) {
            return history.find("\"key\":\"" + std::string(c.key) + "\"") != std::string::npos;
        });
    })) << history << log();
    for (const auto& c : cases) EXPECT_EQ(history.find(c.code), std::string::npos) << c.key << ": " << history;
}

TEST_F(NotificationsOnOneStart, TheHistoryFileKeepsWhatItsRowsShowHoweverLongTheChatsThePhoneSent) {
    // As long as the phone may make them: a text and 25 chat messages of 4,096 characters, control characters
    // that the file writes six bytes each. Two rounds of 150, posted then taken back, fill the history (the list
    // holds 200 at a time).
    const std::string control(4096, '\x01');
    constexpr int round_size = 150;
    for (int round = 0; round < 2; ++round) {
        std::string last;
        for (int i = 0; i < round_size; ++i) {
            const auto key = "chat-" + std::to_string(round) + "-" + std::to_string(i);
            auto n = lunch(key, "Long chat " + key);
            n.text = control;
            n.conversation = protocol::NotificationConversation{};
            n.conversation->title = "Group";
            for (int m = 0; m < 25; ++m)
                n.conversation->messages.push_back(protocol::NotificationChatMessage{"Bo", control, n.when + m, false, {}});
            post(n);
            if (HasFatalFailure()) return;
            last = *n.title;
        }
        (void)toast(last);
        for (int i = 0; i < round_size; ++i) {
            unpost("chat-" + std::to_string(round) + "-" + std::to_string(i));
            if (HasFatalFailure()) return;
        }
    }
    const auto file = paired().data() / "notification-history.json";
    std::vector<state::HistoryEntry> history;
    EXPECT_TRUE(eventually([&] {
        history = notification_store::parse_history(read_all(file)).value_or(std::vector<state::HistoryEntry>{});
        return !history.empty() && history.front().notification.key == "chat-1-" + std::to_string(round_size - 1);
    })) << history.size() << " entries; " << log();
    ASSERT_EQ(history.size(), state::max_history);
    // Every text of an entry is at most 256 characters but the text, cut to 512; six bytes each at worst.
    constexpr std::uintmax_t entry_bound = (5 * 256 + state::max_history_text_chars) * 6 + 512;
    EXPECT_LE(fs::file_size(file), state::max_history * entry_bound);
    const std::string kept(state::max_history_text_chars, '\x01');
    EXPECT_EQ(std::ranges::count_if(history, [&](const state::HistoryEntry& h) {
                  return h.notification.conversation || !h.notification.actions.empty() || h.notification.text != kept;
              }),
              0)
        << "entries keep more than their rows show";
}

TEST_F(NotificationsOnOneStart, WithDoNotDisturbSyncedAQuietPhonesToastsGoAndItsPostsPopUpNowhere) {
    const auto toggles = [&](bool dnd) {
        protocol::PhoneToggles t;
        t.dnd = dnd;
        t.ringer = "ring";
        auto session = paired().phone().node().session(paired().pc());
        ASSERT_TRUE(session);
        ASSERT_TRUE(paired().runtime().block_on(session->send(core::requests::phone_toggles_message(t))));
    };
    post(lunch("k1", "Before the quiet"));
    if (HasFatalFailure()) return;
    const auto before = toast("Before the quiet");
    toggles(true);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] {
        const auto closed = m_server->closed_by_program();
        return std::ranges::find(closed, before.id) != closed.end();
    })) << "the quiet phone's toast stayed; " << log();
    post(lunch("k2", "While quiet"));
    toggles(false);
    post(lunch("k3", "After the quiet"));
    if (HasFatalFailure()) return;
    (void)toast("After the quiet");
    EXPECT_FALSE(m_server->find("While quiet").has_value()) << "a post during do-not-disturb popped up";
    EXPECT_EQ(log().find("settings file is corrupt"), std::string::npos) << log();
}

/// A picture of `colour` in `format`, as a file's bytes.
std::vector<std::uint8_t> picture_bytes(QColor colour, const char* format, int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    const auto text = read_all(path);
    return {text.begin(), text.end()};
}

/// Every folder in `folder` (itself included) that is not 0700 and every file that is not 0600, with its mode.
std::vector<std::string> modes_open_to_others(const fs::path& folder) {
    std::vector<std::string> out;
    const auto check = [&](const fs::path& path) {
        const auto status = fs::symlink_status(path);
        const auto mode = status.permissions() & fs::perms::mask;
        const auto wanted = fs::is_directory(status) ? fs::perms::owner_all
                                                     : fs::perms::owner_read | fs::perms::owner_write;
        if (mode != wanted) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode));
            out.push_back(fs::relative(path, folder).string() + " " + octal);
        }
    };
    check(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) check(entry.path());
    return out;
}

TEST_F(NotificationsProgram, AnAppsIconAndANotificationsPictureAreFilesTheToastAndTheFeedShow) {
    shared_run(Server::Rich);
    if (HasFatalFailure()) return;
    const auto window = [&] { return display().geometry(main_window()); };
    const auto before = display().settled_capture(window());
    const auto icon = picture_bytes(QColor(0xd0, 0x30, 0x30), "PNG", 48);
    const auto photo = picture_bytes(QColor(0x20, 0x80, 0xe0), "JPG", 160);
    auto n = lunch("pic", "Holiday photo");
    n.text = "From the beach";
    n.icon = icon;
    n.image = photo;
    post(n);
    if (HasFatalFailure()) return;
    const auto shown = toast("Holiday photo");
    ASSERT_FALSE(shown.icon.empty()) << "the toast names no icon";
    EXPECT_EQ(fs::path(shown.icon), paired().data() / "cache" / "icons" / "org.chat.png");
    EXPECT_EQ(file_bytes(shown.icon), icon);
    const auto image_path = shown.hints.value(QStringLiteral("image-path")).toString().toStdString();
    ASSERT_FALSE(image_path.empty()) << "the toast shows no picture";
    EXPECT_EQ(fs::path(image_path).parent_path(), paired().data() / "cache" / "images");
    EXPECT_EQ(file_bytes(image_path), photo);

    // The feed card is the last of the phone's column: scrolled into view, with the icon and the picture. One turn
    // at a time: the picture lengthens the column as it loads, after turns that came all at once would have ended.
    const auto box = window();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(display().xdotool({"mousemove", std::to_string(box.x + 300), std::to_string(box.y + 300), "click", "5"}),
                  0);
    QImage feed;
    const auto blue_shown = [&](const QImage& shot) {
        int blue = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                if (const QColor c(shot.pixel(x, y));
                    std::abs(c.red() - 0x20) < 16 && std::abs(c.green() - 0x80) < 16 && std::abs(c.blue() - 0xe0) < 16)
                    ++blue;
        return blue > 400;
    };
    EXPECT_TRUE(eventually([&] { return blue_shown(feed = display().settled_capture(window())); })) << log();
    EXPECT_NE(feed, before);
    EXPECT_TRUE(test::PrivateDisplay::save(feed, "home-notification-picture"));

    // Posted again with new words and no picture, it loses the picture, and its file goes with it.
    n.image.reset();
    n.icon.reset();
    n.title = "Holiday photo, edited";
    post(n);
    if (HasFatalFailure()) return;
    const auto again = toast("Holiday photo, edited");
    EXPECT_FALSE(again.hints.contains(QStringLiteral("image-path")));
    EXPECT_EQ(fs::path(again.icon), paired().data() / "cache" / "icons" / "org.chat.png") << "the app keeps its icon";
    EXPECT_TRUE(eventually([&] { return !fs::exists(image_path); })) << log();

    // A phone posting picture after picture under new keys leaves no more files than notifications listed.
    const auto images = paired().data() / "cache" / "images";
    for (int i = 0; i < 260; ++i) {
        auto p = lunch("p" + std::to_string(i), "Picture " + std::to_string(i));
        p.image = std::vector<std::uint8_t>{0xff, 0xd8, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        post(p);
        if (HasFatalFailure()) return;
    }
    (void)toast("Picture 259");
    const auto files = [&] {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(images), fs::directory_iterator{}));
    };
    EXPECT_TRUE(eventually([&] { return files() <= state::max_notifications + 1; })) << files() << " files";

    // The data folder, made beforehand by the test with the usual mode, and everything the run put in it are
    // the user's alone, each folder and file on its own.
    ASSERT_TRUE(eventually([&] { return fs::exists(paired().data() / notification_store::rules_file); })) << log();
    EXPECT_EQ(modes_open_to_others(paired().data()), std::vector<std::string>{});
}

TEST_F(NotificationsProgram, IconsOfAnEarlierRunStayForTheAppsItsRowsShowAndTheRestAreDeleted) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    // What an earlier run left: the history and the rules name three apps; a phone's invented apps left icons.
    const auto icons = paired().data() / "cache" / "icons";
    fs::create_directories(icons);
    const auto icon = picture_bytes(QColor(0xd0, 0x30, 0x30), "PNG", 48);
    const auto write_icon = [&](const std::string& name) {
        std::ofstream(icons / name, std::ios::binary).write(reinterpret_cast<const char*>(icon.data()),
                                                            static_cast<std::streamsize>(icon.size()));
    };
    for (const char* name : {"org.kept.png", "org.ruled.png", "org.named.png", "org.invented1.png",
                             "org.invented2.png", "org.invented3.png.tmp"})
        write_icon(name);
    {
        std::ofstream rules(paired().data() / "notification-rules.json");
        rules << R"({"history":true,"apps":{"org.ruled":{"name":"","rule":"quiet","expanded":false},)"
              << R"("org.named":{"name":"Named","rule":"show","expanded":false}}})";
    }
    auto old = lunch("old", "From the last run");
    old.app = "org.kept";
    old.app_name = "Kept";
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(notification_store::save_history(paired().data() / "notification-history.json",
                                                 {state::HistoryEntry{old, phone_id(), now_ms}}));
    start_with_server({"actions", "body"});
    if (HasFatalFailure()) return;
    const auto left = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(icons)) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> kept{"org.kept.png", "org.named.png", "org.ruled.png"};
    EXPECT_TRUE(eventually([&] { return left() == kept; })) << left().size() << " icons; " << log();
    // The kept icon is the app's again in this run: a notification posted without icon bytes shows it.
    auto again = lunch("new", "This run");
    again.app = "org.kept";
    again.app_name = "Kept";
    post(again);
    if (HasFatalFailure()) return;
    EXPECT_EQ(fs::path(toast("This run").icon), icons / "org.kept.png");
}

TEST_F(NotificationsProgram, AFileFromThePhoneRaisesADesktopNotificationWhoseOpenOpensTheSavedFile) {
    shared_run(Server::Plain);
    if (HasFatalFailure()) return;
    const fs::path source = m_dir.path() / "report.txt";
    std::ofstream(source) << "quarterly figures";
    const auto sent = paired().runtime().block_on(core::requests::send_files(
        paired().phone().handle(), paired().phone().records(), paired().pc().bytes(), {source}));
    ASSERT_TRUE(sent) << sent.error().message();
    const auto shown = toast("report.txt");
    EXPECT_EQ(shown.body, "From " + ts::device_of(ts::Role::Phone).name + ", saved in Downloads/Vellumtide");
    EXPECT_EQ(shown.actions,
              (std::vector<std::string>{"default", "Open", "a:open", "Open", "a:show", "Show in folder"}));
    // The program and this process share HOME, so its receive folder is the one computed here.
    const auto saved = core::transfer::default_receive_folder(paired().data()) / "report.txt";
    EXPECT_EQ(read_all(saved), "quarterly figures");
    // It is on the clipboard too, ready to paste in a file manager.
    std::vector<std::string> xenv;
    for (const auto& [k, v] : display().env()) xenv.push_back(k + "=" + v);
    const auto clipboard = [&](const std::string& type) {
        Program reader(m_dir.path(), {"-selection", "clipboard", "-t", type, "-o"}, xenv, "xclip");
        EXPECT_TRUE(reader.started()) << "xclip is missing (Debian package xclip)";
        return reader.wait() == 0 ? reader.out() : std::string();
    };
    const auto saved_url = QUrl::fromLocalFile(QString::fromStdString(saved.string())).toEncoded().toStdString();
    EXPECT_TRUE(eventually([&] { return clipboard("text/uri-list") == saved_url + "\r\n"; }))
        << clipboard("text/uri-list") << log();
    EXPECT_EQ(clipboard("x-special/gnome-copied-files"), "copy\n" + saved_url);
    m_server->invoke(shown.id, "a:open");
    const auto url = QUrl::fromLocalFile(QString::fromStdString(saved.string())).toString().toStdString();
    EXPECT_TRUE(eventually([&] { return read_all(opened()).find(url) != std::string::npos; }))
        << read_all(opened()) << log();
}

/// The cases of a phone that floods the program, on a kept run of their own: they are most of the suite's time,
/// and a suite of their own runs beside the rest.
class NotificationsProgramUnderLoad : public NotificationsProgram {};

/// The resident memory of `pid` in KiB; 0 when it cannot be read.
std::uint64_t resident_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }

// On the kept run: the list keeps the burst's newest 200, and only those reach the history as they are taken back,
// ahead of what earlier cases left there.
TEST_F(NotificationsProgramUnderLoad,
       ABurstOfAThousandNotificationsLeavesTheProgramRespondingWithItsListAndHistoryBounded) {
    shared_run(Server::Plain);
    if (HasFatalFailure()) return;
    const auto window = [&] { return display().geometry(main_window()); };
    // Something to compare with once the first notifications have settled in.
    auto first = lunch("warm", "Warm-up");
    post(first);
    if (HasFatalFailure()) return;
    (void)toast("Warm-up");
    const auto before_kib = resident_kib(paired().program().pid());
    ASSERT_GT(before_kib, 0U);

    constexpr int burst = 1000;
    const std::string long_text(2000, 'x');
    for (int i = 0; i < burst; ++i) {
        auto n = lunch("b" + std::to_string(i), "Burst " + std::to_string(i));
        n.app = "org.app" + std::to_string(i % 40);
        n.text = long_text;
        n.when = 1'700'000'000'000 + i;
        post(n);
        if (HasFatalFailure()) return;
    }
    (void)toast("Burst 999");
    // Still drawing: a battery report from the phone changes the window.
    const auto settled = display().settled_capture(window());
    auto session = paired().phone().node().session(paired().pc());
    ASSERT_TRUE(session);
    protocol::PhoneStatus status;
    status.level = 17;
    status.wifi_bars = 2;
    ASSERT_TRUE(paired().runtime().block_on(session->send(core::catch_up::battery_message(status))));
    EXPECT_TRUE(eventually([&] { return display().settled_capture(window()) != settled; })) << log();

    // The phone takes them all back: the history keeps the newest it can (the list holds 200 of them).
    for (int i = 0; i < burst; ++i) {
        unpost("b" + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    const auto file = paired().data() / "notification-history.json";
    std::optional<std::vector<state::HistoryEntry>> history;
    // The take-backs are handled in order: the last one leading the history says all of them were. What earlier
    // cases on the run took back follows the burst's.
    EXPECT_TRUE(eventually([&] {
        history = notification_store::parse_history(read_all(file)).value_or(std::vector<state::HistoryEntry>{});
        return !history->empty() && history->front().notification.key == "b999";
    })) << (history ? history->size() : 0) << " entries; " << log();
    ASSERT_TRUE(history && history->size() >= state::max_notifications) << (history ? history->size() : 0) << " entries";
    const auto of_burst = [](const state::HistoryEntry& h) {
        const auto& key = h.notification.key;
        return key.size() > 1 && key[0] == 'b' &&
               std::ranges::all_of(key.substr(1), [](char c) { return c >= '0' && c <= '9'; });
    };
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count_if(*history, of_burst)), state::max_notifications);
    EXPECT_EQ(history->front().notification.key, "b999") << "the newest went away last";
    EXPECT_EQ((*history)[state::max_notifications - 1].notification.key, "b800");
    // What the burst cost in resident memory is reported, not judged: under the sanitisers a process's size swings
    // by more than the burst itself. What bounds memory is checked above: the list and the history keep 200.
    const auto after_kib = resident_kib(paired().program().pid());
    RecordProperty("resident_kib_before", std::to_string(before_kib));
    RecordProperty("resident_kib_after", std::to_string(after_kib));
}

// The window holds what its feed shows, not what the phone lists: 300 notifications from as many apps leave the
// list keeping its newest 200 (the feed's count says so), while the feed's model, once the burst is in and its
// freed memory handed back, holds only the first rows of the phone; a 16 KB text is no row's whole.
TEST_F(NotificationsProgramUnderLoad, AFloodFromManyAppsLeavesTheFeedsModelHoldingOnlyItsFirstRows) {
    shared_run(Server::Plain);
    if (HasFatalFailure()) return;
    const auto qml_log = [&] { return read_all(paired().data() / "logs" / "qml.log"); };
    const auto mark = qml_log().size();
    const auto program_log = [&] { return read_all(paired().data() / "logs" / "vellumtide.log"); };
    const auto log_mark = program_log().size();
    constexpr int flood = 300;
    for (int i = 0; i < flood; ++i) {
        auto n = lunch("m" + std::to_string(i), "Many " + std::to_string(i));
        n.app = "org.many" + std::to_string(i);
        n.app_name = "Many " + std::to_string(i);
        n.text = std::string(16 * 1024, 'y');
        n.when = 1'700'000'000'000 + i;
        post(n);
        if (HasFatalFailure()) return;
    }
    (void)toast("Many " + std::to_string(flood - 1));
    const std::string listed = "notification feed shows: " + std::to_string(state::max_notifications);
    EXPECT_TRUE(eventually([&] { return qml_log().find(listed, mark) != std::string::npos; })) << qml_log().substr(mark);
    // The hand-back after the burst names the rows the model holds; the last one counts.
    const std::string handed = "memory handed back after a notification burst rows=";
    int held = -1;
    EXPECT_TRUE(eventually([&] {
        const auto text = program_log();
        const auto at = text.rfind(handed);
        if (at == std::string::npos || at < log_mark) return false;
        held = std::atoi(text.c_str() + at + handed.size());
        return held == qt::NotificationList::shown_rows;
    })) << "the model holds " << held << " rows; " << program_log().substr(log_mark);
    for (int i = 0; i < flood; ++i) {
        unpost("m" + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(eventually([&] {
        return qml_log().find("notification feed shows: 0", mark) != std::string::npos;
    })) << qml_log().substr(mark);
    EXPECT_EQ(qml_warning(log(), {"NotificationItem.qml", "NotificationFeedCard.qml"}), "");
}

// A phone posting thousands, each from an app of its own with an icon, and then taking them all back, outpaces
// the window: the program falls behind its core, loses events and resyncs. What the phone took back meanwhile
// leaves the feed and its toast is withdrawn, as if every take-back had been seen.
TEST_F(NotificationsProgramUnderLoad, WhatThePhoneTookBackWhileTheProgramFellBehindLeavesTheFeedAndTheToasts) {
    shared_run(Server::Plain);
    if (HasFatalFailure()) return;
    const auto logs = paired().data() / "logs";
    const auto log_mark = read_all(logs / "vellumtide.log").size();
    const auto qml_mark = read_all(logs / "qml.log").size();
    const auto icon = picture_bytes(QColor(0x80, 0x40, 0xc0), "PNG", 16);
    constexpr int flood = 6000;
    for (int i = 0; i < flood; ++i) {
        auto n = lunch("t" + std::to_string(i), "Taken back " + std::to_string(i));
        n.app = "org.taken" + std::to_string(i);
        n.app_name = "Taken app " + std::to_string(i);
        n.icon = icon;
        n.actions.clear();
        n.when = 1'700'000'000'000 + i;
        post(n);
        if (HasFatalFailure()) return;
    }
    for (int i = 0; i < flood; ++i) {
        unpost("t" + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    const auto fell_behind = [&] {
        return read_all(logs / "vellumtide.log").find(core_host::fell_behind_message, log_mark) != std::string::npos;
    };
    ASSERT_TRUE(eventually(fell_behind)) << "the flood never put the program behind its core: nothing was resynced";
    // Something posted after the flood and seen: everything the phone sent before it has been handled.
    auto last = lunch("after-flood", "After the flood");
    last.actions.clear();
    post(last);
    if (HasFatalFailure()) return;
    (void)toast("After the flood");
    const auto feed_rows = [&] {
        const std::string key = "notification feed shows: ";
        const auto text = read_all(logs / "qml.log");
        const auto at = text.rfind(key);
        return at == std::string::npos || at < qml_mark ? -1 : std::atoi(text.c_str() + at + key.size());
    };
    EXPECT_TRUE(eventually([&] { return feed_rows() == 1; })) << "the feed shows " << feed_rows() << " rows";
    const auto still_shown = [&] {
        const auto closed = m_server->closed_by_program();
        std::vector<std::string> open;
        for (const auto& shown : m_server->shown())
            if (shown.summary.starts_with("Taken back ") && std::ranges::find(closed, shown.id) == closed.end())
                open.push_back(shown.summary);
        return open;
    };
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] {
        left = still_shown();
        return left.empty();
    })) << left.size() << " toasts left" << (left.empty() ? std::string() : ", the first \"" + left.front() + "\"");
}

// Notifications are routine traffic: a phone posting and taking back 10,000, each from an app of its own with
// an icon (more apps than the icon cache keeps), leaves the program's log and the Qt log as they were at the
// default filter, where every toast shown and removed was a line and every icon dropped while drawn another.
TEST_F(NotificationsProgramUnderLoad, AFloodOfNotificationsWithIconsLeavesBothLogsAsTheyWereAtTheDefaultFilter) {
    shared_run(Server::Plain);
    if (HasFatalFailure()) return;
    const auto icon = picture_bytes(QColor(0x30, 0xa0, 0x50), "PNG", 16);
    auto warm = lunch("warm", "Warm-up");
    warm.icon = icon;
    post(warm);
    if (HasFatalFailure()) return;
    (void)toast("Warm-up");
    const auto logs = paired().data() / "logs";
    const auto program_log = read_all(logs / "vellumtide.log");
    const auto qt_log = read_all(logs / "qml.log");

    constexpr int flood = 10000;
    for (int i = 0; i < flood; ++i) {
        auto n = lunch("f" + std::to_string(i), "Flood " + std::to_string(i));
        n.app = "org.flood" + std::to_string(i);
        n.app_name = "Flood app " + std::to_string(i);
        n.icon = icon;
        n.when = 1'700'000'000'000 + i;
        post(n);
        if (HasFatalFailure()) return;
    }
    const auto last = toast("Flood " + std::to_string(flood - 1));
    for (int i = 0; i < flood; ++i) {
        unpost("f" + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(eventually([&] {
        const auto closed = m_server->closed_by_program();
        return std::ranges::find(closed, last.id) != closed.end();
    })) << log();
    // The window has drawn what is left: a battery report after the flood is on screen.
    const auto window = [&] { return display().geometry(main_window()); };
    const auto settled = display().settled_capture(window());
    auto session = paired().phone().node().session(paired().pc());
    ASSERT_TRUE(session);
    protocol::PhoneStatus status;
    status.level = 23;
    ASSERT_TRUE(paired().runtime().block_on(session->send(core::catch_up::battery_message(status))));
    EXPECT_TRUE(eventually([&] { return display().settled_capture(window()) != settled; })) << log();

    const auto grown = [](const std::string& before, const std::string& now) {
        return now.starts_with(before) ? now.substr(before.size()) : now;
    };
    const auto program_lines = grown(program_log, read_all(logs / "vellumtide.log"));
    const auto qt_lines = grown(qt_log, read_all(logs / "qml.log"));
    // A few lines of anything else may come meanwhile; one per notification may not.
    EXPECT_LT(program_lines.size(), 4096U) << program_lines.substr(0, 4096);
    EXPECT_LT(qt_lines.size(), 4096U) << qt_lines.substr(0, 4096);
}

}  // namespace
}  // namespace vellumtide::desktop
