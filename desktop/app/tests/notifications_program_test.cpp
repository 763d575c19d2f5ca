// A phone's notifications in the real program, shown on a desktop notification server of the test's own on a
// private session bus: the toast's texts arrive as plain characters, and its button, its typed reply and its
// dismissal reach the phone; the phone taking a notification back takes the toast away.

#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include "notification_server.hpp"
#include "paired_display.hpp"
#include "session_bus.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using core::session::NotificationActionFailure;

/// The phone's side of actions on its notifications: every call recorded.
class PhoneNotifications : public core::session::PcActions {
public:
    // Equality covers all four members, so a lookup fails if even the reply differs.
    struct Call {
        std::string what;  // "action" or "dismiss"
        std::string key;
        std::string action;
        // Without a value for a plain button or a dismissal; an empty typed reply would be a
        // different call.
        std::optional<std::string> reply;
        bool operator==(const Call&) const = default;
    };

    // Reports success, so the program sees the phone accept the request. The lock lets the test
    // poll received() while calls are still coming in.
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
    // Looks through everything recorded so far, so neither the order of calls nor a repeated one
    // matters. A negative answer holds just for this moment; callers that expect a call wrap this
    // in eventually().
    [[nodiscard]] bool received(const Call& call) const {
        std::lock_guard lock(m_mutex);
        return std::ranges::find(m_calls, call) != m_calls.end();
    }
    // One line per call for failure messages, with "-" where there was no reply.
    [[nodiscard]] std::string calls() const {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& c : m_calls) text += c.what + " " + c.key + " " + c.action + " " + c.reply.value_or("-") + "\n";
        return text;
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

class NotificationsProgram : public test::PairedOnDisplay {
protected:
    // Starts the private bus and points the program at it, so its toasts can't reach the desktop's
    // real notification server. start_with_server() dereferences m_bus before it calls start(), so
    // this has to have run by then.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_bus = std::make_unique<test::SessionBus>(m_dir.path() / "bus");
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()}};
    }

    // The node gets the same PhoneNotifications object that the test holds, which is how calls
    // arriving at the phone become visible to received().
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        options.capabilities = {"notify.reply"};
        options.pc_actions = m_phone_side;
        return options;
    }

    /// Starts the server, then the program with the phone connected.
    void start_with_server(QStringList capabilities) {
        ASSERT_FALSE(m_bus->address().empty()) << m_bus->log();
        (void)test::qt_application();
        // The server has to own its place on the bus before start() launches the program. The
        // capabilities passed here decide the toast's form: whether the body is escaped and
        // whether a reply box is used.
        m_server = std::make_unique<test::NotificationServer>(m_bus->address(), std::move(capabilities));
        ASSERT_TRUE(m_server->registered());
        start();
    }

    // Sends from the phone's session to the PC and waits for the send alone. The toast appears
    // some time later, so tests follow this with toast().
    void post(const protocol::Notification& n) {
        auto session = paired().phone().node().session(paired().pc());
        ASSERT_TRUE(session);
        protocol::Message message("notify.posted");
        message.b = protocol::notify::pc_notification_body(n);
        const auto sent = paired().runtime().block_on(session->send(std::move(message)));
        ASSERT_TRUE(sent) << sent.error().message();
    }

    // The body carries nothing but the key, so it must be the one the notification was posted
    // with.
    void unpost(const std::string& key) {
        auto session = paired().phone().node().session(paired().pc());
        ASSERT_TRUE(session);
        protocol::Message message("notify.removed");
        protocol::cbor::MapBuilder map;
        protocol::cbor::put_text(map, "key", key);
        message.b = map.finish();
        const auto sent = paired().runtime().block_on(session->send(std::move(message)));
        ASSERT_TRUE(sent) << sent.error().message();
    }

    /// The toast shown with `summary`, awaited.
    test::Shown toast(const std::string& summary) {
        // Filled by the polling lambda below. If no toast comes in time the failure is recorded
        // and an empty Shown is returned, so the caller carries on without dereferencing an empty
        // optional.
        std::optional<test::Shown> shown;
        EXPECT_TRUE(eventually([&] { return (shown = m_server->find(summary)).has_value(); }))
            << "no toast \"" << summary << "\"; " << log();
        return shown.value_or(test::Shown{});
    }

    // Key and title vary because the key ties the phone's calls to a notification and the title is
    // what toast() searches by; two notifications in one test need both to differ.
    static protocol::Notification lunch(std::string key, std::string title) {
        protocol::Notification n;
        n.key = std::move(key);
        n.app = "org.chat";
        n.app_name = "Chat";
        n.title = std::move(title);
        // Holds a link, bold tags, quotes and an ampersand, so that escaped and unescaped output
        // can't be mistaken for each other.
        n.text = "<a href=\"https://x.example\">At noon</a> & <b>bring</b> cake";
        n.when = 1'700'000'000'000;
        // One plain action and one that takes text, which the toast has to present in different
        // ways.
        n.actions = {{"like", "Like", false}, {"answer", "Reply", true}};
        return n;
    }

    // Members are destroyed in reverse order, so the notification server goes before the bus it is
    // registered on.
    std::unique_ptr<test::SessionBus> m_bus;
    // Created together with the fixture, so phone_options() has an object to hand over whenever it
    // is called.
    std::shared_ptr<PhoneNotifications> m_phone_side = std::make_shared<PhoneNotifications>();
    std::unique_ptr<test::NotificationServer> m_server;
};

TEST_F(NotificationsProgram, APostedNotificationShowsAsPlainTextAndItsButtonReplyAndDismissalReachThePhone) {
    // With "body-markup" the body must be escaped, and with "inline-reply" the reply action
    // becomes a text box in the toast.
    start_with_server({"actions", "body", "body-markup", "inline-reply"});
    // A fatal assertion in a helper leaves only that helper, so the test has to check and stop by
    // itself.
    if (HasFatalFailure()) return;
    post(lunch("k1", "<b>Lunch</b>?"));
    if (HasFatalFailure()) return;
    // The summary is expected with its tags unescaped, unlike the body: markup applies to the body
    // alone.
    const auto shown = toast("<b>Lunch</b>?");
    EXPECT_EQ(shown.body, "&lt;a href=&quot;https://x.example&quot;&gt;At noon&lt;/a&gt; &amp; &lt;b&gt;bring&lt;/b&gt; cake")
        << "a markup server must show the phone's text as characters";
    EXPECT_EQ(shown.app_name, "Chat \u00b7 " + ts::device_of(ts::Role::Phone).name);
    // A flat list of pairs, identifier then label. The "a:" prefix marks a plain action of the
    // phone and has to be taken off again: the phone receives "like", not "a:like".
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "a:like", "Like", "inline-reply", "Reply"}));

    m_server->invoke(shown.id, "a:like");
    EXPECT_TRUE(eventually([&] { return m_phone_side->received({"action", "k1", "like", std::nullopt}); }))
        << m_phone_side->calls() << log();

    // The server knows the box just as "inline-reply", so the program has to map it back to the
    // phone's "answer". The "<3" must arrive unescaped, since escaping is for display.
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
    // Looked at after the dismissal of "k2" has arrived, so a wrong one for "k1", whose actions
    // came earlier, has had time to show up.
    EXPECT_FALSE(m_phone_side->received({"dismiss", "k1", {}, std::nullopt}))
        << "closing after an action is not a dismissal";
}

TEST_F(NotificationsProgram, ThePhoneTakingANotificationBackClosesItsToastAndAPlainServerGetsTheTextAsIs) {
    // Neither "body-markup" nor "inline-reply" is offered, so both fallbacks are exercised at
    // once.
    start_with_server({"actions", "body"});
    if (HasFatalFailure()) return;
    auto n = lunch("k3", "Parcel");
    post(n);
    if (HasFatalFailure()) return;
    const auto shown = toast("Parcel");
    // Escaping here would put a literal "&lt;" in front of the user.
    EXPECT_EQ(shown.body, *n.text) << "a server without markup shows text as it stands";
    // Without a reply box the reply action is a button that asks in the program's window.
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "a:like", "Like", "r:answer", "Reply"}));
    unpost("k3");
    if (HasFatalFailure()) return;
    // Checks the list of toasts the program itself closed, by the identifier of the one shown, so
    // a toast that merely vanished wouldn't count.
    EXPECT_TRUE(eventually([&] {
        const auto closed = m_server->closed_by_program();
        return std::ranges::find(closed, shown.id) != closed.end();
    })) << log();
}

TEST_F(NotificationsProgram, TheFeedShowsThePhonesNotificationsAndTheHistoryKeepsWhatWentAwayWithoutItsCode) {
    start_with_server({"actions", "body", "body-markup", "inline-reply"});
    if (HasFatalFailure()) return;
    // Asks for the geometry on each use, because the window is resized further down.
    const auto window = [&] { return display().geometry(main_window()); };
    // Taken before anything is posted, as the picture that the feed's capture must differ from.
    const auto before = display().settled_capture(window());
    // The code stands in the title as well as in the text, so the history has to remove it from
    // both.
    auto code = lunch("otp", "Bank code 483920");
    code.app = "org.bank";
    code.app_name = "Bank";
    code.text = "Your code is 483920";
    code.actions.clear();
    post(code);
    post(lunch("k1", "<b>Lunch</b>?"));
    if (HasFatalFailure()) return;
    (void)toast("<b>Lunch</b>?");
    // The feed card is the last of the phone's column: scrolled into view.
    const auto box = window();
    // Button 5 is the wheel turned down. The pointer is moved into the window first, because wheel
    // events go to whatever lies under it.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(display().xdotool({"mousemove", std::to_string(box.x + 300), std::to_string(box.y + 300), "click", "5"}),
                  0);
    QImage feed;
    // Each attempt stores its capture in feed, so the picture saved afterwards is the one that
    // differed.
    EXPECT_TRUE(eventually([&] { return (feed = display().settled_capture(window())) != before; })) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(feed, "home-notification-feed"));
    // Waits until the new size has taken effect; the scrolling is then repeated for the smaller
    // layout.
    ASSERT_EQ(display().xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"}), 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(display().xdotool({"mousemove", std::to_string(box.x + 300), std::to_string(box.y + 300), "click", "5"}),
                  0);
    EXPECT_TRUE(test::PrivateDisplay::save(display().settled_capture(window()), "home-notification-feed-min"));

    // Gone from the phone: into the history, whose file never holds the code in the clear.
    unpost("otp");
    if (HasFatalFailure()) return;
    const auto file = paired().data() / "notification-history.json";
    std::string history;
    // Waiting for the entry's key comes first: in a file that doesn't have the entry yet, the
    // missing code would prove nothing. The check below uses the very content in which the key was
    // found.
    EXPECT_TRUE(eventually([&] {
        history = read_all(file);
        return history.find("\"key\":\"otp\"") != std::string::npos;
    })) << log();
    EXPECT_EQ(history.find("483920"), std::string::npos) << history;
    EXPECT_EQ(log().find("483920"), std::string::npos) << "a one-time code reached the log";
}

TEST_F(NotificationsProgram, AQuietAppIsListedWithoutAToastAndItsRuleSurvivesARestart) {
    // The rules file has to exist before the program starts, and its directory may not be there
    // yet.
    fs::create_directories(paired().data());
    {
        // The enclosing block closes the stream, so the whole file is written before the program
        // is started.
        std::ofstream rules(paired().data() / "notification-rules.json");
        rules << R"({"history":true,"apps":{"org.quiet":{"name":"Quiet","rule":"quiet","expanded":false}}})";
    }
    start_with_server({"actions", "body"});
    if (HasFatalFailure()) return;
    auto quiet = lunch("q1", "Muted news");
    quiet.app = "org.quiet";
    quiet.app_name = "Quiet";
    post(quiet);
    // Posted second so that its toast marks a point in time: once it shows, the quiet notification
    // sent before it has had its chance to pop up.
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

    // The process must have ended before the file is read and a second one started on the same
    // data directory.
    ASSERT_TRUE(paired().quit());
    (void)paired().program().wait();
    // Compares just the start of the app's entry, up to the rule, and leaves the members after it
    // open.
    EXPECT_NE(read_all(paired().data() / "notification-rules.json").find(R"("org.quiet":{"name":"Quiet","rule":"quiet")"),
              std::string::npos);
    // Bus and notification server keep running; only the program is new, so the rule can come from
    // nowhere but its data directory.
    start();
    if (HasFatalFailure()) return;
    // New keys and titles, because the server lives on and a toast of the first run must not
    // satisfy the searches below.
    quiet.key = "q2";
    quiet.title = "Muted again";
    post(quiet);
    post(lunch("k2", "Loud again"));
    if (HasFatalFailure()) return;
    (void)toast("Loud again");
    EXPECT_FALSE(m_server->find("Muted again").has_value()) << "the rule did not survive the restart";
}

}  // namespace
}  // namespace vellumtide::desktop
