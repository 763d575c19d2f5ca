// The messages page of the real program on a private X server, with a phone node that holds 200 conversations
// and one thread of 5,000 messages with MMS pictures: the list and its scrolling, the thread paging in, its
// pictures cached and drawn,
// a reply typed and sent with Enter, a refusal shown as not sent and sent again, a new message to a
// number and one to a contact found by name, a received code, link and voice note each one click away, and a
// voice note dropped from another window sent as it is.
// Pictures at the normal and the minimum window size go to the screenshot folder.

#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/notification_actions.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "messages/conversation_store.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QUrl>

#include "picture.hpp"
#include "paired_display.hpp"
#include "file_drag.hpp"
#include "screen_reader.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using core::session::ContactRecord;
using core::session::SmsPartContent;
using core::session::SmsRecord;
using core::session::SmsThread;

constexpr std::int64_t minute = 60'000;
constexpr int thread_messages = 5000;

std::vector<std::uint8_t> picture_bytes(QColor colour) {
    const QByteArray png = test::png_of(64, 48, colour);
    return {png.begin(), png.end()};
}

/// A voice note as the phone's recorder writes it: the AMR header, then frames.
std::vector<std::uint8_t> recording_bytes() {
    std::vector<std::uint8_t> bytes{'#', '!', 'A', 'M', 'R', '\n'};
    for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    return bytes;
}

/// The phone's messages: 200 conversations, the first with 5,000 messages, every 50th a picture; among the
/// newest a sign-in code with a link and a voice note. It shares its contacts.
class PhoneMessages : public core::session::NotificationActions,
                      public core::session::SmsHost,
                      public core::session::ContactsHost {
public:
    static constexpr std::string_view code_text = "Your verification code is 482913. Details: https://example.com/verify?id=7.";

    explicit PhoneMessages(std::int64_t now) : m_now(now) { m_thread = fixture_thread(); }

    /// Back to the phone as it was made: the fixture thread, nothing sent, asked or held.
    void reset() {
        {
            std::lock_guard lock(m_mutex);
            m_thread = fixture_thread();
            m_sent.clear();
            m_older_pages.clear();
            m_parts.clear();
            m_actions.clear();
            m_thread_lists.clear();
            m_arrived.reset();
            m_pages = 0;
            m_newest_pages.clear();
            m_failing_older = 0;
            m_failing_newest = 0;
            m_refuse = false;
            m_hold = false;
            m_flood_rows = 0;
            m_flood_pictures = false;
            m_floods = 0;
        }
        m_let_go.notify_all();
    }

    std::vector<SmsRecord> fixture_thread() const {
        std::vector<SmsRecord> thread;
        for (int i = 0; i < thread_messages; ++i) {
            SmsRecord m;
            m.id = "m" + std::to_string(i);
            m.thread = "t0";
            m.address = "+15550100000";
            m.outgoing = i % 3 == 0;
            m.date = m_now - (thread_messages - i) * 10 * minute;
            m.body = m.outgoing ? "Sent number " + std::to_string(i) : "Got <b>number</b> " + std::to_string(i);
            if (i % 50 == 49) m.parts.push_back({"img" + std::to_string(i), "image/png", 0});
            if (i == thread_messages - 3) m.body = code_text;
            if (i == thread_messages - 4) {
                m.body.clear();
                m.parts.push_back({"voice" + std::to_string(i), "audio/amr", recording_bytes().size()});
            }
            thread.push_back(std::move(m));
        }
        return thread;
    }

    std::expected<std::vector<ContactRecord>, std::string> list_contacts(std::optional<std::string> query,
                                                                         std::uint32_t offset,
                                                                         std::uint32_t limit) override {
        std::vector<ContactRecord> all{
            {"c1", "Ann Example", {{"+1 555-010-0000", "Mobile"}, {"+1 555 010 1111", "Work"}}, true, std::nullopt},
            {"c2", "Bo Builder", {{"555 0199", std::nullopt}}, false, std::nullopt},
            {"c3", "Joanna Nobody", {}, false, std::nullopt},
        };
        std::vector<ContactRecord> rows;
        for (std::size_t i = offset; i < all.size() && rows.size() < limit; ++i) {
            if (!query || all[i].name.find(*query) != std::string::npos) rows.push_back(all[i]);
        }
        return rows;
    }

    std::expected<std::vector<SmsThread>, std::string> sms_threads(std::uint32_t limit) override {
        std::lock_guard lock(m_mutex);
        m_thread_lists.push_back(limit);
        std::vector<SmsThread> rows;
        for (std::uint32_t i = 0; i < 200 && i < limit; ++i) {
            SmsThread t;
            t.id = "t" + std::to_string(i);
            t.addresses = {i == 0 ? "+15550100000" : "+1555020" + std::to_string(1000 + i)};
            t.names = {i == 0 ? "Ann Example" : (i % 2 ? "Contact " + std::to_string(i) : "")};
            t.unread = i % 4;
            t.date = m_now - static_cast<std::int64_t>(i) * 97 * minute;
            t.snippet = i == 0 ? "Latest from Ann" : "Snippet " + std::to_string(i);
            if (i == 0 && m_arrived) {
                t.unread = 1;
                t.date = m_arrived->first;
                t.snippet = m_arrived->second;
            }
            rows.push_back(std::move(t));
        }
        return rows;
    }

    std::expected<std::vector<SmsRecord>, std::string> sms_messages(std::string thread,
                                                                    std::optional<std::int64_t> before,
                                                                    std::uint32_t limit) override {
        std::lock_guard lock(m_mutex);
        ++m_pages;
        if (before) m_older_pages.push_back(*before);
        if (!before) m_newest_pages.push_back(thread);
        if (before && m_failing_older > 0) {
            --m_failing_older;
            return std::unexpected("the messages are busy");
        }
        if (!before && m_failing_newest > 0) {
            --m_failing_newest;
            return std::unexpected("the messages are busy");
        }
        std::vector<SmsRecord> rows;
        if (thread != "t0") return rows;
        if (m_flood_rows > 0 && !before) return flood_page();
        for (auto it = m_thread.rbegin(); it != m_thread.rend() && rows.size() < limit; ++it) {
            if (!before || it->date < *before) rows.push_back(*it);
        }
        return rows;
    }

    std::expected<SmsPartContent, std::string> sms_part(std::string id) override {
        std::lock_guard lock(m_mutex);
        m_parts.push_back(id);
        if (id.starts_with("voice")) return SmsPartContent{"audio/amr", recording_bytes()};
        if (id.starts_with("fp")) return SmsPartContent{"image/png", picture_bytes(Qt::darkCyan)};
        return SmsPartContent{"image/png", picture(id)};
    }

    std::expected<void, std::string> sms_send(protocol::SmsSend message) override {
        std::unique_lock lock(m_mutex);
        // Bounded, so a test that fails before it lets go does not keep the phone's worker for good.
        m_let_go.wait_for(lock, std::chrono::seconds(30), [&] { return !m_hold; });
        m_sent.push_back(message);
        if (m_refuse) return std::unexpected("the radio is off");
        SmsRecord m;
        m.id = "s" + std::to_string(m_sent.size());
        m.thread = "t0";
        m.address = message.to.at(0);
        m.body = message.body;
        m.outgoing = true;
        m.status = "sent";
        m.date = m_now + static_cast<std::int64_t>(m_sent.size()) * 1000;
        m_thread.push_back(std::move(m));
        return {};
    }

    std::expected<void, core::session::NotificationActionFailure> notification_action(
        std::string key, std::string action, std::optional<std::string> reply) override {
        std::lock_guard lock(m_mutex);
        m_actions.push_back(key + " " + action + " [" + reply.value_or("-") + "]");
        return {};
    }
    std::vector<std::string> actions() {
        std::lock_guard lock(m_mutex);
        return m_actions;
    }

    static QColor colour(const std::string& id) {
        return QColor::fromHsv(static_cast<int>(std::hash<std::string>{}(id) % 360), 200, 220);
    }
    static std::vector<std::uint8_t> picture(const std::string& id) { return picture_bytes(colour(id)); }

    /// A text lands in Ann's conversation at `date`: her conversation leads the list, unread, with it.
    void arrive(std::int64_t date, std::string text) {
        std::lock_guard lock(m_mutex);
        m_arrived = std::pair{date, std::move(text)};
    }
    /// How many conversations each listing asked for, in order.
    std::vector<std::uint32_t> thread_lists() {
        std::lock_guard lock(m_mutex);
        return m_thread_lists;
    }

    void refuse(bool on) {
        std::lock_guard lock(m_mutex);
        m_refuse = on;
    }
    /// While on, a text from the PC waits unanswered, so the PC shows it as sending.
    void hold(bool on) {
        {
            std::lock_guard lock(m_mutex);
            m_hold = on;
        }
        m_let_go.notify_all();
    }
    std::vector<protocol::SmsSend> sent() {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::size_t pages() {
        std::lock_guard lock(m_mutex);
        return m_pages;
    }
    /// How many newest pages of `thread` were asked for.
    std::size_t newest_pages(const std::string& thread) {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::ranges::count(m_newest_pages, thread));
    }
    std::vector<std::int64_t> older_pages() {
        std::lock_guard lock(m_mutex);
        return m_older_pages;
    }
    /// The next `pages` older pages asked for fail.
    void fail_older(int pages) {
        std::lock_guard lock(m_mutex);
        m_failing_older = pages;
    }
    /// The next `pages` newest pages asked for fail.
    void fail_newest(int pages) {
        std::lock_guard lock(m_mutex);
        m_failing_newest = pages;
    }
    std::vector<std::string> parts() {
        std::lock_guard lock(m_mutex);
        return m_parts;
    }
    /// From now on each newest page of Ann's conversation is `rows` messages never seen before, newer than all
    /// before them, whatever the PC asked for; each with a picture of its own when `pictures`.
    void flood(std::size_t rows, bool pictures) {
        std::lock_guard lock(m_mutex);
        m_flood_rows = rows;
        m_flood_pictures = pictures;
    }
    /// The id of the picture part of the newest flooded message.
    std::string newest_flood_part() {
        std::lock_guard lock(m_mutex);
        return "fp" + std::to_string(m_floods) + "-0";
    }

private:
    std::vector<SmsRecord> flood_page() {
        ++m_floods;
        std::vector<SmsRecord> rows;
        const auto newest = m_now + static_cast<std::int64_t>(m_floods) * 10 * minute;
        for (std::size_t i = 0; i < m_flood_rows; ++i) {
            SmsRecord m;
            const auto name = std::to_string(m_floods) + "-" + std::to_string(i);
            m.id = "f" + name;
            m.thread = "t0";
            m.address = "+15550100000";
            m.date = newest - static_cast<std::int64_t>(i);
            m.body = "Flood " + name;
            if (m_flood_pictures) m.parts.push_back({"fp" + name, "image/png", 0});
            rows.push_back(std::move(m));
        }
        return rows;
    }

    std::int64_t m_now;
    std::mutex m_mutex;
    std::vector<SmsRecord> m_thread;  // oldest first
    std::vector<protocol::SmsSend> m_sent;
    std::vector<std::int64_t> m_older_pages;
    std::vector<std::string> m_newest_pages;
    std::vector<std::string> m_parts;
    std::vector<std::string> m_actions;
    std::vector<std::uint32_t> m_thread_lists;
    std::optional<std::pair<std::int64_t, std::string>> m_arrived;
    std::size_t m_pages = 0;
    int m_failing_older = 0;
    int m_failing_newest = 0;
    bool m_refuse = false;
    bool m_hold = false;
    std::size_t m_flood_rows = 0;
    bool m_flood_pictures = false;
    std::size_t m_floods = 0;
    std::condition_variable m_let_go;
};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Where the phone's fixture thread is dated from: now, unless now is within an hour after local midnight; then a
/// minute before midnight. Its newest messages lie within the last hour, and a day divider among them moves them
/// under the conversation's header, out of reach of the clicks aimed at them.
std::int64_t thread_now_ms() {
    const std::int64_t now = now_ms();
    const auto seconds = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::int64_t since_midnight = ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + now % 1000;
    constexpr std::int64_t hour = 60 * 60 * 1000;
    return since_midnight < hour ? now - since_midnight - 60 * 1000 : now;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MessagesProgram : public test::PairedOnDisplay {
protected:
    /// The program on a private session bus with accessibility on, so the probe reads what it shows.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_folder, *m_display);
        auto env = m_reader->program_env();
        // Older pages held back are logged at debug level.
        env.emplace_back("VELLUMTIDE_LOG", "info,vellumtide_desktop::messages=debug");
        return env;
    }

    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"sms.read", "sms.send", "notify.reply", "contacts.read"};
        options.action_parts =
            core::session::parts_of<core::session::NotificationActions, core::session::SmsHost, core::session::ContactsHost>(
                m_phone);
        return options;
    }

    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }
    /// What the program logged of its pages since this case began (see `m_log_from`).
    [[nodiscard]] std::string qml_log() const {
        auto text = full_qml_log();
        return text.substr(std::min(m_log_from, text.size()));
    }
    [[nodiscard]] fs::path qml_log_file() const { return m_paired->data() / "logs" / "qml.log"; }
    [[nodiscard]] std::string full_qml_log() const { return read_all(qml_log_file()); }
    /// The word after the last `line` the program logged of its pages since it started; empty when none.
    [[nodiscard]] std::string last_logged(const std::string& line) const {
        const auto text = full_qml_log();
        const auto last = text.rfind(line);
        if (last == std::string::npos) return {};
        const auto from = last + line.size();
        return text.substr(from, text.find_first_of(" \n", from) - from);
    }
    [[nodiscard]] bool logged(const std::string& line) const {
        return eventually([&] { return qml_log().find(line) != std::string::npos; });
    }
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"key", "--clearmodifiers"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(m_display->xdotool(args), 0);
    }
    void type(const std::string& text) { ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", text}), 0); }
    /// Saves the window once the conversation pane (right of the list, clear of the search box's blinking
    /// cursor) differs from the last picture saved: the program draws a moment after it logs.
    void shot(const std::string& name) {
        const auto pane = [](const QImage& picture) {
            return picture.isNull() ? picture : picture.copy(440, 0, picture.width() - 440, picture.height());
        };
        QImage now;
        EXPECT_TRUE(eventually([&] {
            now = m_display->settled_capture(window_box());
            return m_last.size() != now.size() || pane(now) != pane(m_last);
        })) << name;
        EXPECT_TRUE(test::PrivateDisplay::save(now, name));
        m_last = now;
    }

    /// A whole picture tile, 260 wide and 195 high for the phone's 4:3 pictures, less its corners of radius
    /// 18 and the blended pixels along them (about 360 in all): a tile cut by a single row of 260 has fewer.
    static constexpr int whole_tile_pixels = 260 * 195 - 480;

    /// How many pixels of the window are `colour`, give or take the rounding of scaling.
    [[nodiscard]] int pixels_of(QColor colour) const {
        const QImage now = m_display->capture(window_box()).convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < now.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(now.constScanLine(y));
            for (int x = 0; x < now.width(); ++x) {
                const QColor c(line[x]);
                if (std::abs(c.red() - colour.red()) <= 2 && std::abs(c.green() - colour.green()) <= 2 &&
                    std::abs(c.blue() - colour.blue()) <= 2)
                    ++count;
            }
        }
        return count;
    }
    /// The showing object of `role` whose accessible name matches `name` (a regular expression), awaited.
    std::optional<test::Box> find(const std::string& role, const std::string& name) {
        auto box = m_reader->find(role, name);
        if (!box) ADD_FAILURE() << "no " << role << " named " << name << " on screen";
        return box;
    }
    /// Clicks the middle of the object `find` finds, as a person would.
    bool click(const std::string& role, const std::string& name) {
        const auto box = find(role, name);
        return box && m_display->click_at(box->centre_x(), box->centre_y()) == 0;
    }
    /// Shows the messages page by its rail entry (second under the mark) and awaits the phone's list.
    void open_messages(const std::string& listed = "60") {
        const auto box = window_box();
        ASSERT_EQ(m_display->focus(m_main), 0);
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + 7 + 38 + 31 + 1 * (56 + 6) + 17), 0);
        ASSERT_TRUE(logged("page shown: messages")) << qml_log();
        // The last count logged: a program that listed them before logs nothing new for the same list.
        ASSERT_TRUE(eventually([&] { return last_logged("conversations shown: ") == listed; })) << qml_log() << log();
    }

    /// The phone posts a notification of the chat app Chatter: Bo Builder's conversation of one message,
    /// `text`, with a reply action (and "Open" before it when `openable`).
    void send_bo_chat(const std::string& text, bool openable) {
        protocol::Notification n;
        n.key = "chat-key";
        n.app = "com.example.chat";
        n.app_name = "Chatter";
        n.title = "Bo Builder";
        n.text = text;
        n.when = now_ms();
        if (openable) n.actions.push_back({"open", "Open", false});
        n.actions.push_back({"reply", "Reply", true});
        n.conversation = protocol::NotificationConversation{};
        n.conversation->title = "Bo Builder";
        n.conversation->messages.push_back(protocol::NotificationChatMessage{"Bo", text, n.when, false, {}});
        auto session = m_paired->phone().node().session(m_paired->pc());
        ASSERT_TRUE(session);
        protocol::Message posted{"notify.posted"};
        posted.b = protocol::notify::pc_notification_body(n);
        ASSERT_TRUE(m_paired->runtime().block_on(session->send(std::move(posted))));
    }
    /// Bo's chat message, sent, and awaited in its listing beside the texts.
    void post_bo_chat(const std::string& text, bool openable) {
        ASSERT_NO_FATAL_FAILURE(send_bo_chat(text, openable));
        ASSERT_TRUE(logged("conversations shown: 61")) << qml_log() << log();
    }

    /// Opens Ann's conversation from the search box, as a person would with the keyboard.
    void open_ann() {
        keys({"ctrl+f"});
        type("Ann");
        keys({"Return"});
        ASSERT_TRUE(logged("conversation opened: t0")) << qml_log();
        ASSERT_TRUE(logged("conversation shown: 100")) << qml_log() << log();
    }

    std::unique_ptr<test::ScreenReader> m_reader;
    std::shared_ptr<PhoneMessages> m_phone = std::make_shared<PhoneMessages>(thread_now_ms());
    QImage m_last;
    /// Where the display's, the bus's and the program's files go: the case's own folder, or a shared run's.
    fs::path m_folder = m_dir.path();
    /// How much of the page log an earlier case on the same run wrote.
    std::size_t m_log_from = 0;
};

TEST_F(MessagesProgram, TheListLoadsTheThreadPagesInWithPicturesAndAReplyIsSent) {
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    start();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open_messages());
    // The log comes before the page is drawn: the picture waits for the newest row to be on screen.
    ASSERT_TRUE(find("list item", "Ann Example\\. Latest from Ann"));
    shot("messages-list");

    // The list scrolls down to its last conversation under the wheel.
    {
        const auto box = window_box();
        ASSERT_EQ(m_display->xdotool_at(box.x + 250, box.y + box.height / 2), 0);
        EXPECT_TRUE(eventually([&] {
            (void)m_display->xdotool({"click", "--repeat", "10", "--delay", "10", "5"});
            const auto last = m_reader->find("list item", "Contact 59\\. .*", 1);
            return last && window_box().contains(*last);
        })) << "the last conversation did not come into view";
        EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "messages-list-scrolled"));
    }

    ASSERT_NO_FATAL_FAILURE(open_ann());
    // The newest page holds pictures 4949 and 4999; both are fetched and cached byte for byte.
    const auto cache = m_paired->data() / "cache" / "images";
    EXPECT_TRUE(eventually([&] { return m_phone->parts().size() >= 2; })) << log();
    EXPECT_TRUE(eventually([&] {
        std::size_t same = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec)) {
            if (!e.path().filename().string().starts_with("sms-part-")) continue;
            const auto bytes = file_text(e.path());
            for (const auto& id : {"img4999", "img4949"}) {
                const auto want = PhoneMessages::picture(id);
                if (bytes == std::string(want.begin(), want.end())) ++same;
            }
        }
        return same == 2;
    })) << "the pictures were not cached as the phone sent them";
    // Opening it marked it read on this PC.
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec))
            if (e.path().filename().string().starts_with("sms-seen-")) return file_text(e.path()).find("\"t0\":") != std::string::npos;
        return false;
    }));
    // The newest picture is drawn whole at the bottom of the thread, the view having followed it in.
    EXPECT_TRUE(eventually([&] { return pixels_of(PhoneMessages::colour("img4999")) >= whole_tile_pixels; }))
        << pixels_of(PhoneMessages::colour("img4999")) << " pixels of the newest picture";
    shot("messages-thread");

    // Scrolling to the top pages older messages in, a hundred at a time, each asked before the oldest held.
    const auto box = window_box();
    ASSERT_EQ(m_display->xdotool_at(box.x + box.width - 200, box.y + box.height / 2), 0);
    // `down_first`: each round starts with a few notches down. A turn that lands while the view still coasts
    // joins that coast instead of starting a move of its own, so one turn alone may not count as the
    // reader's move.
    const auto wheel_up_until_shown = [&](int rows, bool down_first) {
        EXPECT_TRUE(eventually([&] {
            if (down_first) (void)m_display->xdotool({"click", "--repeat", "5", "--delay", "10", "5"});
            (void)m_display->xdotool({"click", "--repeat", "30", "--delay", "10", "4"});
            return qml_log().find("conversation shown: " + std::to_string(rows)) != std::string::npos;
        })) << rows << " messages\n" << qml_log() << log();
        if (qml_log().find("conversation shown: " + std::to_string(rows)) == std::string::npos)
            (void)test::PrivateDisplay::save(m_display->capture(window_box()), "messages-thread-stuck");
    };
    // Each round moves the view down first: on a loaded machine the PC may give up on the page's answer, and a
    // failed page is asked again on the reader's move, which a wheel turned up at the top is not.
    wheel_up_until_shown(200, true);
    // The asks so far: the second page, once, or again after an answer given up on.
    const auto first_asks = m_phone->older_pages().size();
    ASSERT_GE(first_asks, 1u);
    // The next pages fail for a while. Each turn of the wheel that moves the view retries, but once the wheel
    // stops, the view at its top asks no more (a phone that fails at once would be asked again and again):
    // its check after the last failure is held back. The wheel down and back up then brings the page in.
    m_phone->fail_older(1'000);
    EXPECT_TRUE(eventually([&] {
        (void)m_display->xdotool({"click", "--repeat", "30", "--delay", "10", "4"});
        return m_phone->older_pages().size() >= first_asks + 1;
    })) << log();
    if (m_phone->older_pages().size() < first_asks + 1)
        (void)test::PrivateDisplay::save(m_display->capture(window_box()), "messages-thread-stuck");
    EXPECT_TRUE(eventually([&] { return log().find("the last page failed") != std::string::npos; })) << log();
    m_phone->fail_older(0);
    const auto failed = m_phone->older_pages().size() - first_asks;
    wheel_up_until_shown(300, true);
    const auto older = m_phone->older_pages();
    ASSERT_GE(older.size(), first_asks + failed + 1);
    EXPECT_GT(older[first_asks - 1], older[first_asks]) << "the third page asks for messages before the second's";
    // Every retry, and the page that came in, for the same oldest message held.
    EXPECT_EQ(std::count(older.begin() + static_cast<std::ptrdiff_t>(first_asks), older.end(), older[first_asks]),
              static_cast<std::ptrdiff_t>(failed + 1));
    shot("messages-thread-older");

    // A reply typed into the composer (which kept the keyboard) and Enter: the phone gets it, and the bubble
    // goes from sending to sent when the phone lists it.
    // The PC gives up on an answer that takes seconds, and reading this long thread through the accessibility
    // tree can take longer than that on a busy machine: the page's own report of its newest bubble says it is
    // sending (the bubble's words for each state are the page test's), and the phone lets go once it has.
    m_phone->hold(true);
    type("See you at 6 <b>ok</b>");
    keys({"Return"});
    const bool seen_sending = logged("conversation shown: 301 pending");
    m_phone->hold(false);
    // Without it, the PC has given up and what follows would only wait out its limits.
    ASSERT_TRUE(seen_sending) << "the reply never showed as sending\n" << qml_log();
    EXPECT_TRUE(eventually([&] { return !m_phone->sent().empty(); })) << log();
    ASSERT_EQ(m_phone->sent().size(), 1U);
    EXPECT_EQ(m_phone->sent()[0].to, std::vector<std::string>{"+15550100000"});
    EXPECT_EQ(m_phone->sent()[0].body, "See you at 6 <b>ok</b>");
    EXPECT_TRUE(logged("conversation shown: 301 sent")) << qml_log();
    // Sent from among the older pages, the view has gone down to the reply: the code three bubbles above it
    // is in view (the reply's own text is not a name a reader can look for). Its bubble no longer says it is
    // sending by the time it is pictured.
    EXPECT_TRUE(eventually([&] {
        const auto near_reply = m_reader->find("push button", "Copy code 482913", 1);
        return near_reply && window_box().contains(*near_reply);
    })) << "the view did not come down to the reply";
    EXPECT_TRUE(eventually([&] { return m_reader->absent("label", "Sending…"); })) << "the reply still shows as sending";
    shot("messages-reply-sent");

    // The phone refuses the next one: it shows as not sent, with its retry.
    m_phone->refuse(true);
    type("Second try");
    keys({"Return"});
    EXPECT_TRUE(logged("conversation shown: 302 failed")) << qml_log();
    EXPECT_TRUE(eventually([&] { return log().find("The phone couldn't send it.") != std::string::npos; })) << log();
    ASSERT_TRUE(find("label", "Not sent"));
    ASSERT_TRUE(find("push button", "Retry"));
    shot("messages-reply-failed");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, qml_log_file()));
    EXPECT_TRUE(eventually([&] {
        const auto retry = find("push button", "Retry");
        return retry && window_box().contains(*retry);
    })) << "the thread did not follow the smaller window";
    shot("messages-reply-failed-min");

    // Once the phone can send again, the retry sends the same text, which then stands once in the thread:
    // the failed copy gave its place to the sent one.
    m_phone->refuse(false);
    ASSERT_TRUE(click("push button", "Retry"));
    EXPECT_TRUE(eventually([&] { return m_phone->sent().size() == 3; })) << log();
    ASSERT_EQ(m_phone->sent().size(), 3U);
    EXPECT_EQ(m_phone->sent()[2].body, "Second try");
    EXPECT_TRUE(logged("conversation shown: 302 sent")) << qml_log();
    EXPECT_EQ(qml_log().find("conversation shown: 303"), std::string::npos) << qml_log();
}

TEST_F(MessagesProgram, ANewMessageWithAPastedPictureGoesToTheNumberTyped) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open_messages());
    keys({"ctrl+n"});
    ASSERT_TRUE(logged("composing a new message")) << qml_log();
    type("+1 555 777 1234");
    keys({"Return"});
    type("Hello from the PC");

    // A PNG copied by another program and pasted into the composer goes out as the MMS picture, unchanged.
    const auto picture = PhoneMessages::picture("pasted");
    const auto file = m_folder / "pasted.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                                static_cast<std::streamsize>(picture.size()));
    std::vector<std::string> env;
    for (const auto& [name, value] : m_display->env()) env.push_back(name + "=" + value);
    Program copy(m_folder, {"-selection", "clipboard", "-t", "image/png", "-i", file.string()}, env, "xclip");
    ASSERT_EQ(copy.wait().value_or(-1), 0);
    keys({"ctrl+v"});
    ASSERT_TRUE(find("label", ".* · Sent as MMS")) << qml_log();
    shot("messages-new");
    keys({"Return"});
    EXPECT_TRUE(eventually([&] { return !m_phone->sent().empty(); })) << log();
    ASSERT_EQ(m_phone->sent().size(), 1U);
    const auto sent = m_phone->sent()[0];
    EXPECT_EQ(sent.to, std::vector<std::string>{"+1 555 777 1234"});
    EXPECT_EQ(sent.body, "Hello from the PC");
    ASSERT_EQ(sent.attachments.size(), 1U) << qml_log();
    EXPECT_EQ(sent.attachments[0].mime, "image/png");
    EXPECT_TRUE(sent.attachments[0].data == picture) << "the picture changed on the way";
}

TEST_F(MessagesProgram, AMessagingAppConversationIsListedAndAnsweredThroughItsNotification) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open_messages());
    ASSERT_NO_FATAL_FAILURE(post_bo_chat("Are you <i>coming</i>?", true));
    // The chat is listed beside the texts with its app's name, and the app filter chips appear.
    ASSERT_TRUE(find("list item", "Bo Builder \\(Chatter\\)\\. .*"));
    ASSERT_TRUE(find("push button", "Chatter"));
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "messages-chat-list"));
    {
        const auto normal = window_box();
        ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, qml_log_file()));
        EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "messages-chat-list-min"));
        ASSERT_TRUE(m_display->resize_drawn(m_main, normal.width, normal.height, qml_log_file()));
    }

    keys({"ctrl+f"});
    type("Bo Builder");
    keys({"Return"});
    ASSERT_TRUE(logged("conversation opened: chat:")) << qml_log();
    // The chat's one message is in the list ("-": no sending state).
    ASSERT_TRUE(logged("conversation shown: 1 -")) << qml_log();
    shot("messages-chat");
    type("On my way");
    keys({"Return"});
    EXPECT_TRUE(eventually([&] { return !m_phone->actions().empty(); })) << log();
    EXPECT_EQ(m_phone->actions(), std::vector<std::string>{"chat-key reply [On my way]"});
    // The reply stands under the message it answers.
    ASSERT_TRUE(logged("conversation shown: 2 ")) << qml_log();
    shot("messages-chat-replied");
}

// Closed to the tray, the program lets the messages page's lists go, asking the phone for nothing meanwhile, and
// the page loads them again when the window comes back; the palette finds the phone's chats all along.
TEST_F(MessagesProgram, ClosedToTheTrayTheListsGoAndComeBackWithThePageAndThePaletteStillFindsTheChats) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open_messages());
    ASSERT_NO_FATAL_FAILURE(post_bo_chat("Lunch?", false));

    m_display->request_close(m_main);
    ASSERT_TRUE(eventually([&] { return log().find("working set trimmed messages=dropped") != std::string::npos; }))
        << log();
    // Counted from the trim: the chat's own refresh may still have asked again while the window was closing.
    const auto listings = m_phone->thread_lists().size();
    // A new chat while the window is gone must ask the phone for nothing. Its handling is not awaited (the program
    // marks it with nothing a test can see), so this catches a list asked for by the time the check runs only.
    ASSERT_NO_FATAL_FAILURE(send_bo_chat("Still there?", false));
    EXPECT_EQ(m_phone->thread_lists().size(), listings) << "the phone was asked for the list with no window to show it";

    // What the window logs from here on is the new one's.
    m_log_from = full_qml_log().size();
    ASSERT_EQ(m_paired->hand_task("open-settings"), std::optional<int>(0));
    m_main = m_display->await_window("Vellumtide");
    ASSERT_NE(m_main, 0U) << log();
    ASSERT_NO_FATAL_FAILURE(open_messages("61"));
    EXPECT_TRUE(eventually([&] { return m_phone->thread_lists().size() > listings; }))
        << "the page showed the list without loading it again";
    ASSERT_TRUE(logged("conversations shown: 61")) << qml_log();
    ASSERT_TRUE(find("list item", "Bo Builder \\(Chatter\\)\\. .*"));

    // The palette's conversations are the store's: the chat is there.
    ASSERT_EQ(m_display->focus(m_main), 0);
    keys({"ctrl+k"});
    ASSERT_TRUE(eventually([&] { return log().find("command palette shown") != std::string::npos; })) << log();
    type("Bo Builder");
    EXPECT_TRUE(find("list item", "^Text Bo Builder, .*")) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "messages-palette-after-trim"));
}

/// What the program hands the system (links, recordings), recorded by an `xdg-open` of the test's own.
/// The cases that start on the default settings share one run of the program (see `take_shared_run`).
class MessagesOnScreen : public MessagesProgram {
protected:
    /// The run the cases share, held here between them, with what the program was started against.
    struct SharedRun {
        test::KeptRun run;
        std::unique_ptr<test::ScreenReader> reader;
        std::shared_ptr<PhoneMessages> phone;
        // The program ends before the screen reader's bus it talks to.
        ~SharedRun() { run.end(); }
    };
    static inline std::unique_ptr<SharedRun> s_run;
    static void TearDownTestSuite() { s_run.reset(); }

    // A case makes its own run (`PairedOnDisplay::SetUp`) or takes the shared one.
    void SetUp() override {}

    void TearDown() override {
        if (!m_shared) {
            MessagesProgram::TearDown();
            return;
        }
        if (!s_run) return;
        s_run->reader = std::move(m_reader);
        if (!hand_back(s_run->run, m_display, m_paired)) s_run.reset();
    }

    /// The shared run: started here with the phone connected when no case left one, else taken over and put
    /// back as it started: the phone as it was made, the window at its first size, the home page shown again
    /// (so no conversation, draft, attachment or preview is open), the clipboard holding other text and nothing
    /// handed to the system yet, each awaited. This case reads the page log from there on.
    void take_shared_run() {
        m_shared = true;
        if (!s_run) {
            s_run = std::make_unique<SharedRun>();
            s_run->phone = m_phone;
            m_folder = s_run->run.dir.path();
            ASSERT_NO_FATAL_FAILURE(set_up_in(m_folder));
            ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
            ASSERT_NO_FATAL_FAILURE(start());
            s_run->run.window = m_main;
            s_run->run.first = window_box();
            return;
        }
        m_folder = s_run->run.dir.path();
        m_reader = std::move(s_run->reader);
        m_phone = s_run->phone;
        m_main = s_run->run.window;
        ASSERT_TRUE(m_reader) << "an earlier case kept the run";
        ASSERT_NO_FATAL_FAILURE(take_over(s_run->run, m_display, m_paired));

        m_phone->reset();
        std::error_code ec;
        fs::remove(opened_file(), ec);
        ASSERT_TRUE(m_display->resize_drawn(m_main, s_run->run.first.width, s_run->run.first.height, qml_log_file()))
            << window_box();

        // Home, clicked on its rail entry (the first under the mark): the messages page is let go. A click on the
        // page shown already logs nothing.
        if (last_logged("page shown: ") != "home") {
            const auto homes = count(full_qml_log(), "page shown: home");
            const auto box = window_box();
            ASSERT_EQ(m_display->focus(m_main), 0);
            ASSERT_EQ(m_display->click_at(box.x + 40, box.y + 7 + 38 + 31 + 17), 0);
            ASSERT_TRUE(eventually([&] { return count(full_qml_log(), "page shown: home") > homes; })) << full_qml_log();
        }

        const auto text = m_folder / "clipboard-reset";
        std::ofstream(text) << "not from the program";
        std::vector<std::string> env;
        for (const auto& [name, value] : m_display->env()) env.push_back(name + "=" + value);
        Program copy(m_folder, {"-selection", "clipboard", "-i", text.string()}, env, "xclip");
        ASSERT_EQ(copy.wait().value_or(-1), 0);
        ASSERT_TRUE(eventually([&] { return clipboard() == "not from the program"; })) << clipboard();
        m_log_from = full_qml_log().size();
    }

    std::vector<std::pair<std::string, std::string>> extra_env() override {
        const auto bin = m_folder / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf 'xdg-open [%s]\\n' \"$1\" >> \"" << opened_file().string()
                                         << "\"\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        auto env = MessagesProgram::extra_env();
        const char* path = std::getenv("PATH");
        env.emplace_back("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        return env;
    }

    [[nodiscard]] fs::path opened_file() const { return m_folder / "opened"; }
    [[nodiscard]] std::string opened() const { return file_text(opened_file()); }

    /// The PC clipboard's content of a type, read by another program.
    [[nodiscard]] std::string clipboard(const std::string& type = "UTF8_STRING") {
        std::vector<std::string> env;
        for (const auto& [name, value] : m_display->env()) env.push_back(name + "=" + value);
        Program paste(m_folder, {"-selection", "clipboard", "-o", "-t", type}, env, "xclip");
        return paste.wait().value_or(-1) == 0 ? paste.out() : std::string("(nothing)");
    }

    /// Takes the shared run and opens Ann's conversation on the messages page.
    void start_in_ann() {
        ASSERT_NO_FATAL_FAILURE(take_shared_run());
        ASSERT_NO_FATAL_FAILURE(open_messages());
        ASSERT_NO_FATAL_FAILURE(open_ann());
    }
    /// The file of the image cache that `wanted` accepts, awaited; empty when none comes.
    fs::path cached(const std::function<bool(const fs::path&)>& wanted) {
        const auto cache = m_paired->data() / "cache" / "images";
        fs::path found;
        (void)eventually([&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(cache, ec))
                if (wanted(e.path())) found = e.path();
            return !found.empty();
        });
        return found;
    }

    /// The phone says its messages changed, as it does when a text arrives.
    void messages_changed(const std::string& thread) {
        auto session = m_paired->phone().node().session(m_paired->pc());
        ASSERT_TRUE(session);
        protocol::Message changed{"sms.changed"};
        protocol::cbor::MapBuilder body;
        protocol::cbor::put_text(body, "thread", thread);
        changed.b = body.finish();
        ASSERT_TRUE(m_paired->runtime().block_on(session->send(std::move(changed))));
    }

    bool m_shared = false;
};

TEST_F(MessagesOnScreen, ANewMessageGoesToTheContactFoundByNameAndALongOneCountsItsTexts) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NO_FATAL_FAILURE(open_messages());
    keys({"ctrl+n"});
    ASSERT_TRUE(logged("composing a new message")) << qml_log();
    // Part of a name, in another case: both of Ann's numbers are offered, the first one first.
    type("aNn");
    ASSERT_TRUE(logged("recipient suggestions: 2")) << qml_log() << log();
    ASSERT_TRUE(find("list item", "Ann Example, \\+1 555-010-0000"));
    ASSERT_TRUE(find("list item", "Ann Example, \\+1 555 010 1111"));
    shot("messages-new-suggestions");

    // Return takes the first suggestion's number into "To" and moves on to the text; a text of 161 characters
    // of the basic alphabet takes two.
    keys({"Return"});
    const std::string body = "Hi Ann, " + std::string(153, 'a');
    type(body);
    ASSERT_TRUE(find("label", "161 characters · 2 text\\(s\\)"));
    shot("messages-new-counted");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, qml_log_file()));
    EXPECT_TRUE(eventually([&] {
        const auto counter = find("label", "161 characters · 2 text\\(s\\)");
        return counter && window_box().contains(*counter);
    })) << "the composer did not follow the smaller window";
    shot("messages-new-counted-min");
    keys({"Return"});
    EXPECT_TRUE(eventually([&] { return !m_phone->sent().empty(); })) << log();
    ASSERT_EQ(m_phone->sent().size(), 1U);
    EXPECT_EQ(m_phone->sent()[0].to, std::vector<std::string>{"+1 555-010-0000"});
    EXPECT_EQ(m_phone->sent()[0].body, body);

    // At once a second new message, with the keyboard alone: Tab reaches the suggestions and Space on the
    // second chooses Ann's work number. The first message's conversation, listed meanwhile, doesn't open
    // under it and take its text.
    keys({"ctrl+n"});
    type("ann");
    ASSERT_TRUE(find("list item", "Ann Example, \\+1 555 010 1111"));
    keys({"Tab"});
    keys({"Tab"});
    keys({"space"});
    type("At work?");
    keys({"Return"});
    EXPECT_TRUE(eventually([&] { return m_phone->sent().size() == 2; })) << log();
    ASSERT_EQ(m_phone->sent().size(), 2U);
    EXPECT_EQ(m_phone->sent()[1].to, std::vector<std::string>{"+1 555 010 1111"});
    EXPECT_EQ(m_phone->sent()[1].body, "At work?");
}

TEST_F(MessagesOnScreen, AReceivedCodeALinkAndAVoiceNoteAreEachOneClickAway) {
    ASSERT_NO_FATAL_FAILURE(start_in_ann());
    // The recording is saved on this PC as the phone sent it, and its pill says it can be played.
    const auto saved = cached([](const fs::path& p) { return p.extension() == ".amr"; });
    EXPECT_FALSE(saved.empty()) << log();
    const auto recording = recording_bytes();
    EXPECT_EQ(file_text(saved), std::string(recording.begin(), recording.end()));
    ASSERT_TRUE(find("label", "606 B · Click to play"));
    shot("messages-code-link-voice");

    // The code's button puts the code, and only the code, on the PC clipboard, marked as a secret that
    // clipboard managers keep no copy of, and says so.
    ASSERT_TRUE(click("push button", "Copy code 482913"));
    EXPECT_TRUE(eventually([&] { return clipboard() == "482913"; })) << clipboard();
    EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret") << clipboard("TARGETS");
    ASSERT_TRUE(find("push button", "Copied"));
    shot("messages-code-copied");

    // The link's button hands the address, without the full stop after it, to the browser.
    ASSERT_TRUE(click("push button", "Open link https://example\\.com/verify\\?id=7"));
    EXPECT_TRUE(eventually([&] { return opened().find("xdg-open [https://example.com/verify?id=7]\n") != std::string::npos; }))
        << opened();

    // The voice note goes to the system's player as the saved file.
    ASSERT_TRUE(click("push button", "Voice note"));
    const auto url = QUrl::fromLocalFile(QString::fromStdString(saved.string())).toString().toStdString();
    EXPECT_TRUE(eventually([&] { return opened().find("xdg-open [" + url + "]") != std::string::npos; }))
        << opened() << " wanted " << url;
}

TEST_F(MessagesOnScreen, AVoiceNoteDroppedFromAFileManagerGoesToThePhoneAsItIs) {
    ASSERT_NO_FATAL_FAILURE(start_in_ann());

    const auto recording = recording_bytes();
    const auto file = m_folder / "Voice 001.amr";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(recording.data()),
                                                static_cast<std::streamsize>(recording.size()));
    // Pressed on the file, carried over the conversation until the page shows it would take it, let go there.
    const auto box = window_box();
    const auto dropped = test::drag_file(
        *m_display, m_folder, file, box.x + box.width - 300, box.y + box.height / 2,
        [&] { return qml_log().find("drag over the conversation: true") != std::string::npos; },
        [&] { shot("messages-drop-over"); });
    ASSERT_TRUE(dropped) << dropped.error() << "\n" << qml_log();
    EXPECT_NE((*dropped)->out().find("dropped copy"), std::string::npos) << (*dropped)->out();
    ASSERT_TRUE(find("label", "606 B · Sent as MMS"));
    shot("messages-voice-note-staged");

    // Sent with nothing typed: the phone gets the recording byte for byte, as a voice note.
    ASSERT_EQ(m_display->focus(m_main), 0);
    keys({"Return"});
    EXPECT_TRUE(eventually([&] { return !m_phone->sent().empty(); })) << log();
    ASSERT_EQ(m_phone->sent().size(), 1U);
    const auto sent = m_phone->sent()[0];
    EXPECT_EQ(sent.to, std::vector<std::string>{"+15550100000"});
    ASSERT_EQ(sent.attachments.size(), 1U) << qml_log();
    EXPECT_EQ(sent.attachments[0].mime, "audio/amr");
    EXPECT_TRUE(sent.attachments[0].data == recording) << "the recording changed on the way";
}

TEST_F(MessagesOnScreen, APictureOpensLargeAndGoesToTheSystemsViewerFromThere) {
    ASSERT_NO_FATAL_FAILURE(start_in_ann());
    const auto want = PhoneMessages::picture("img4999");
    const auto cache = m_paired->data() / "cache" / "images";
    ASSERT_FALSE(cached([&](const fs::path& p) { return file_text(p) == std::string(want.begin(), want.end()); }).empty())
        << log();
    // The newest picture is on screen whole: its tile's worth of its colour, not cut by the composer.
    ASSERT_TRUE(find("push button", "Open image attachment"));
    EXPECT_TRUE(eventually([&] { return pixels_of(PhoneMessages::colour("img4999")) >= whole_tile_pixels; }))
        << pixels_of(PhoneMessages::colour("img4999")) << " pixels of the newest picture";
    shot("messages-picture-tiles");

    // A picture's tile, by its name as a screen reader finds it, opens the preview over the page.
    ASSERT_TRUE(click("push button", "Open image attachment"));
    ASSERT_TRUE(find("label", "Image attachment"));
    // The picture itself in the preview, far larger than its tile.
    EXPECT_TRUE(eventually([&] { return pixels_of(PhoneMessages::colour("img4999")) >= 4 * whole_tile_pixels; }))
        << pixels_of(PhoneMessages::colour("img4999")) << " pixels of the previewed picture";
    shot("messages-picture-preview");

    // From there the picture goes to the system's viewer as the file saved on this PC, and Escape closes the
    // preview alone: the conversation stays open under it.
    ASSERT_TRUE(click("push button", "Open externally"));
    EXPECT_TRUE(eventually([&] { return opened().find("xdg-open [file://" + cache.string()) != std::string::npos; }))
        << opened();
    // The card is centred again in the smaller window a moment after it shrinks.
    const auto title = find("label", "Image attachment");
    ASSERT_TRUE(title);
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, qml_log_file()));
    EXPECT_TRUE(eventually([&] {
        const auto now = find("label", "Image attachment");
        return now && now->x != title->x && window_box().contains(*now);
    })) << "the preview did not follow the smaller window";
    shot("messages-picture-preview-min");
    keys({"Escape"});
    ASSERT_TRUE(eventually([&] {
        // One short look each time: the probe's own wait is for things that appear, not for things that go.
        return !m_reader->find("label", "Image attachment", 1);
    })) << "the preview did not close";
    EXPECT_TRUE(find("push button", "Back to conversations \\(Esc\\)"));
    EXPECT_EQ(qml_log().find("conversation opened: \n"), std::string::npos) << "Escape closed the conversation too";
}

// A conversation whose messages can't be read says so in its pane with a way to ask again; once it loads, its
// composer sends as any other.
TEST_F(MessagesOnScreen, AConversationThatFailsToLoadSaysSoAndItsComposerSendsOnceItLoads) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NO_FATAL_FAILURE(open_messages());
    m_phone->fail_newest(1);
    keys({"ctrl+f"});
    type("Ann");
    keys({"Return"});
    ASSERT_TRUE(logged("conversation opened: t0")) << qml_log();
    ASSERT_TRUE(find("label", "Couldn't load this conversation")) << log();
    shot("messages-thread-failed");
    ASSERT_TRUE(click("push button", "Try again"));
    ASSERT_TRUE(logged("conversation shown: 100")) << qml_log() << log();
    // The next conversation opened loads, and its composer, which has the keyboard, sends.
    const auto empty_shown = count(qml_log(), "conversation shown: 0 ");
    keys({"ctrl+f"});
    keys({"ctrl+a"});
    type("Contact 1");
    keys({"Return"});
    ASSERT_TRUE(logged("conversation opened: t1")) << qml_log();
    // Its (empty) page is in, with its composer, which takes the keyboard as the conversation opens.
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "conversation shown: 0 ") > empty_shown; })) << qml_log();
    ASSERT_TRUE(find("push button", "Attach image \\(MMS\\)"));
    type("Loaded at last");
    keys({"Return"});
    EXPECT_TRUE(eventually([&] { return !m_phone->sent().empty(); })) << log();
    ASSERT_EQ(m_phone->sent().size(), 1U);
    EXPECT_EQ(m_phone->sent()[0].to, std::vector<std::string>{"+15550201001"});
    EXPECT_EQ(m_phone->sent()[0].body, "Loaded at last");
}

// A phone that answers a page of 100 with thousands, and keeps reporting new messages with new pictures, holds
// the PC to a page per answer, to its bound of held messages and to its bound of picture files.
TEST_F(MessagesOnScreen, APhoneThatKeepsSendingNewMessagesHoldsThePcToItsBounds) {
    ASSERT_NO_FATAL_FAILURE(start_in_ann());
    const auto cache = m_paired->data() / "cache" / "images";
    const auto part_files = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec))
            // A part being written is "<name>.tmp" until its rename: only finished files count.
            if (e.path().filename().string().starts_with("sms-part-") && e.path().extension() != ".tmp") ++n;
        return n;
    };
    const auto shown = [&](std::size_t rows) { return "conversation shown: " + std::to_string(rows) + " "; };
    // The conversation may have shown its copy from an earlier case first: its own page is asked before the
    // flood begins (an earlier case's conversation may still be asked for its own).
    ASSERT_TRUE(eventually([&] { return m_phone->newest_pages("t0") >= 1; })) << log();
    // The suite shares one program start: what earlier cases showed is not this case's.
    const std::size_t from = qml_log().size();
    const auto case_log = [&] { return qml_log().substr(std::min(from, qml_log().size())); };
    // What the conversation holds as the flood begins: its own page, or more kept from an earlier case.
    std::size_t held = 100;
    {
        const std::string marker = "conversation shown: ";
        const auto text = qml_log();
        const auto at = text.rfind(marker);
        if (at != std::string::npos) held = std::max<std::size_t>(held, std::stoul(text.substr(at + marker.size())));
    }
    // 3,500 rows for the 100 asked: one page of them is taken, on top of what was held.
    m_phone->flood(3'500, true);
    for (int notice = 1; notice <= 20; ++notice) {
        if (notice == 7) m_phone->flood(100, false);
        held = std::min<std::size_t>(held + 100, messages::max_held_messages);
        const auto before = count(case_log(), shown(held));
        const auto pages = m_phone->pages();
        ASSERT_NO_FATAL_FAILURE(messages_changed("t0"));
        ASSERT_TRUE(eventually([&] { return m_phone->pages() > pages; })) << log();
        ASSERT_TRUE(eventually([&] {
            const auto text = case_log();
            return count(text, shown(held)) > before || text.find(shown(held + 100)) != std::string::npos ||
                   text.find(shown(held + 3'400)) != std::string::npos;
        })) << notice << "\n" << case_log();
        ASSERT_EQ(count(case_log(), shown(held + 3'400)), 0U) << "the PC took more than a page";
        // A refresh still pending from an earlier case may bring one more page with the first notices, but
        // nothing shown is ever more than the bound.
        ASSERT_EQ(count(case_log(), shown(messages::max_held_messages + 100)), 0U)
            << "the PC held more than its bound at notice " << notice << "\n" << case_log();
        if (notice == 6) {
            // The newest picture is written, and the folder keeps no more than its bound of part files: the
            // pictures of 600 messages were fetched.
            const auto newest = cache / messages::part_file_name(phone_id(), m_phone->newest_flood_part(), "image/png");
            ASSERT_TRUE(eventually([&] { return fs::exists(newest); })) << log();
            // Every picture chosen while it was among the newest is fetched, far more than the folder keeps.
            ASSERT_TRUE(eventually([&] { return m_phone->parts().size() >= 600; })) << m_phone->parts().size();
            EXPECT_TRUE(eventually([&] { return part_files() <= messages::max_part_files; })) << part_files();
        }
    }
    EXPECT_EQ(held, messages::max_held_messages);
    // A part still being fetched lands a moment before the folder is trimmed after it: the folder settles at
    // its bound.
    EXPECT_TRUE(eventually([&] { return part_files() <= messages::max_part_files; })) << part_files();
}

// With "copy one-time codes" on, a code that has just arrived on the phone is on the PC clipboard without a
// click, whichever page is showing.
TEST_F(MessagesOnScreen, ACodeThatHasJustArrivedIsCopiedByItself) {
    // A settings file the program starts with: a run of its own, and the shared one is no longer needed.
    s_run.reset();
    ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    std::ofstream(m_paired->data() / "desktop-settings.json") << R"({"autoCopyOtp": true})";
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos; })) << log();

    // Only the newest conversation is asked for; its code goes to the clipboard marked as a secret.
    m_phone->arrive(now_ms(), "Your verification code is 775310.");
    ASSERT_NO_FATAL_FAILURE(messages_changed("t0"));
    EXPECT_TRUE(eventually([&] { return clipboard() == "775310"; })) << clipboard() << log();
    EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret") << clipboard("TARGETS");
    EXPECT_EQ(std::ranges::count(m_phone->thread_lists(), 1U), 1);
    ASSERT_TRUE(find("alert", "Code copied"));
    shot("messages-code-auto-copied");
}

}  // namespace
}  // namespace vellumtide::desktop
