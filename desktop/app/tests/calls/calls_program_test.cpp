// Calls on the real program on a private X server and a private session bus, with a phone paired beforehand
// whose platform records what it is asked to do: a ringing call shows its notices and the call card, the
// card's Answer, keypad and hang-up reach the phone as call actions, and a media player that was playing when
// the call rang is paused for the call and played again after it, while one that was paused is left alone.
// The call toasts' buttons, pressed on a test notification server, reach the phone too. A phone with 200
// calls and 450 contacts: the recent calls load page by page as the list is scrolled to its oldest call, and
// the contacts narrow as a search is typed; what shows is read from the accessibility tree.

#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/telephony/call_actions.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "calls/call_tables.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include "../notification_server.hpp"
#include "../paired_display.hpp"
#include "../screen_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <atomic>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

/// A small round picture of one colour, as a phone sends a caller's photo.
std::vector<std::uint8_t> photo(QColor colour) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(0, 0, 48, 48);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Forty pages of the log, as many as the PC holds: each page asked from the oldest call the one before it brought,
// the list reaching its oldest end by the End key (the wheel would take minutes over 2,000 rows).
constexpr std::size_t log_size = 2'000;
constexpr std::size_t contact_count = 450;
constexpr std::int64_t hour_ms = 3'600'000;

/// 450 contacts, the first twelve favourites, every third with a photo, every fifth with a second number.
std::vector<core::session::ContactRecord> make_contacts() {
    static constexpr std::array<const char*, 30> first{
        "Ada",   "Bruno", "Carla", "Dmitri", "Elena", "Farid", "Greta", "Hugo",  "Ines",  "Jonas",
        "Kira",  "Luca",  "Marta", "Nils",   "Olga",  "Pavel", "Quinn", "Rosa",  "Sven",  "Tara",
        "Umar",  "Vera",  "Wim",   "Xenia",  "Yusuf", "Zelda", "Amir",  "Bea",   "Cyril", "Dora"};
    static constexpr std::array<const char*, 15> last{"Abara", "Bergström", "Costa", "Duval", "Eriksen",
                                                      "Fischer", "García", "Hansen", "Ivanova", "Jensen",
                                                      "Kowalski", "Larsen", "Moreau", "Novak", "Okafor"};
    std::vector<core::session::ContactRecord> out;
    for (std::size_t j = 0; j < contact_count; ++j) {
        core::session::ContactRecord c;
        c.id = "c" + std::to_string(j);
        c.name = std::string(first[j % first.size()]) + " " + last[j / first.size()];
        char number[32];
        std::snprintf(number, sizeof number, "+1 555 2%03zu", j);
        c.numbers.push_back({number, "mobile"});
        if (j % 5 == 0) c.numbers.push_back({std::string(number) + "9", "work"});
        c.starred = j < 12;
        if (j % 3 == 0) c.photo = photo(QColor::fromHsv(static_cast<int>(j * 37 % 360), 160, 200));
        out.push_back(std::move(c));
    }
    return out;
}

/// 2,000 calls, newest first, 56 minutes apart (over a week, so the oldest show their full date): four in five with
/// a contact's number (no name of their own), the others from numbers no contact has; every tenth with a photo of
/// its own; the oldest from a number only it has, with a name only it has.
std::vector<core::session::CallLogEntry> make_log(const std::vector<core::session::ContactRecord>& contacts) {
    static constexpr std::array<const char*, 4> directions{"incoming", "outgoing", "missed", "rejected"};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::vector<core::session::CallLogEntry> out;
    for (std::size_t i = 0; i < log_size; ++i) {
        core::session::CallLogEntry e;
        e.id = "e" + std::to_string(i);
        e.date = now - hour_ms / 4 - static_cast<std::int64_t>(i) * 56 * 60'000;
        e.direction = directions[i % directions.size()];
        e.duration = e.direction == "missed" || e.direction == "rejected" ? 0 : static_cast<std::uint32_t>(30 + i * 7 % 4000);
        if (i + 1 == log_size) {
            e.number = "+1 555 9999";
            e.name = "Ingrid Oldfield";
        } else if (i % 5 == 4) {
            e.number = "+44 20 7946 " + std::to_string(1000 + i);
        } else {
            e.number = contacts[i * 7 % contacts.size()].numbers.front().number;
        }
        if (i % 10 == 3) e.photo = photo(QColor::fromHsv(static_cast<int>(i * 53 % 360), 220, 160));
        out.push_back(std::move(e));
    }
    return out;
}

/// The phone's platform: records each call action, dial and call-log page asked for; lists two SIMs, a call
/// log of 200 calls and 450 contacts.
class RecordingPhone final : public core::telephony::CallActions, public core::session::ContactsHost {
public:
    RecordingPhone() : m_contacts(make_contacts()), m_log(make_log(m_contacts)) {}

    std::expected<std::vector<core::session::CallLogEntry>, std::string> call_log(std::optional<std::int64_t> before,
                                                                                std::uint32_t limit) override {
        record("log " + (before ? std::to_string(*before) : std::string("-")));
        if (auto flooded = before ? std::nullopt : flood_page()) return std::move(*flooded);
        if (before && m_failing_older > 0) {
            --m_failing_older;
            return std::unexpected("the call log is busy");
        }
        std::vector<core::session::CallLogEntry> page;
        for (const auto& e : m_log) {
            if (page.size() >= limit) break;
            if (!before || e.date < *before) page.push_back(e);
        }
        return page;
    }
    std::expected<std::vector<core::session::ContactRecord>, std::string> list_contacts(std::optional<std::string> query,
                                                                                     std::uint32_t offset,
                                                                                     std::uint32_t limit) override {
        record("contacts " + std::to_string(offset));
        std::vector<core::session::ContactRecord> page;
        std::uint32_t skipped = 0;
        for (const auto& c : m_contacts) {
            if (query && c.name.find(*query) == std::string::npos) continue;
            if (skipped++ < offset) continue;
            if (page.size() >= limit) break;
            page.push_back(c);
        }
        return page;
    }
    [[nodiscard]] const std::vector<core::session::CallLogEntry>& log() const { return m_log; }
    /// From now on each newest page of the log is `rows` calls, whatever the PC asked for, newer than all before
    /// them: with `new_ids` calls never seen before, else the same ids each time, with photos changed each time.
    void flood(std::size_t rows, bool new_ids) {
        std::lock_guard lock(m_mutex);
        m_flood_rows = rows;
        m_flood_new_ids = new_ids;
    }
    /// The photo the newest flooded row had in the page `flood` answered last.
    [[nodiscard]] std::vector<std::uint8_t> flood_photo() const {
        std::lock_guard lock(m_mutex);
        return photo(QColor::fromHsv(static_cast<int>(m_floods * 29 % 360), 200, 200));
    }
    /// The next `pages` older pages asked for fail.
    void fail_older(int pages) { m_failing_older = pages; }
    std::expected<void, std::string> call_action(const std::string& call_id, std::string_view action,
                                                 char digit) override {
        record(std::string(action) + (digit != 0 ? std::string(" ") + digit : std::string()) + " " + call_id);
        return {};
    }
    std::expected<void, std::string> dial(const std::string& number, const std::optional<std::string>& sim) override {
        record("dial " + number + " sim=" + sim.value_or("-"));
        return {};
    }
    std::expected<protocol::SimList, std::string> sim_list() override {
        return protocol::SimList{{{"s1", "Work"}, {"s2", "Home"}}, "s1"};
    }
    [[nodiscard]] std::vector<std::string> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    [[nodiscard]] bool saw(const std::string& what) const {
        const auto all = seen();
        return std::find(all.begin(), all.end(), what) != all.end();
    }

private:
    std::optional<std::vector<core::session::CallLogEntry>> flood_page() {
        std::lock_guard lock(m_mutex);
        if (m_flood_rows == 0) return std::nullopt;
        ++m_floods;
        std::vector<core::session::CallLogEntry> page;
        for (std::size_t i = 0; i < m_flood_rows; ++i) {
            core::session::CallLogEntry e;
            e.id = m_flood_new_ids ? "f" + std::to_string(m_floods) + "-" + std::to_string(i) : "r" + std::to_string(i);
            // Rows that come again keep their date; new ones are newer than all before them.
            e.date = m_flood_base + (m_flood_new_ids ? static_cast<std::int64_t>(m_floods) * 60'000 : 0) -
                     static_cast<std::int64_t>(i);
            e.direction = "incoming";
            e.duration = 9;
            e.number = "+1 555 7" + std::to_string(100 + i % 800);
            if (!m_flood_new_ids) e.photo = photo(QColor::fromHsv(static_cast<int>(m_floods * 29 % 360), 200, 200));
            page.push_back(std::move(e));
        }
        return page;
    }

    void record(std::string what) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(what));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
    std::vector<core::session::ContactRecord> m_contacts;
    std::vector<core::session::CallLogEntry> m_log;
    std::atomic<int> m_failing_older = 0;
    std::size_t m_flood_rows = 0;
    bool m_flood_new_ids = false;
    std::size_t m_floods = 0;
    const std::int64_t m_flood_base = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
};

/// What the phone was asked to do, without the lists it was asked for.
std::vector<std::string> actions(const std::vector<std::string>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen)
        if (!s.starts_with("log ") && !s.starts_with("contacts ")) out.push_back(s);
    return out;
}

/// The cursors of the call-log pages asked for after the newest, in order.
std::vector<std::string> older_pages(const std::vector<std::string>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen)
        if (s.starts_with("log ") && s != "log -") out.push_back(s.substr(4));
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "; ";
    return out;
}

class CallsProgram : public test::PairedOnDisplay {
protected:
    /// The program on a private session bus with accessibility on, so the probe reads what it shows; the
    /// notification server and the media players join the same bus.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path(), *m_display);
        auto env = m_reader->program_env();
        // The call log's held-back asks are logged at debug level.
        env.emplace_back("VELLUMTIDE_LOG", "info,vellumtide_desktop::calls=debug");
        return env;
    }

    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"call.state", "call.control", "call.incall", "call.dial",
                                "call.sims",  "call.log",     "contacts.read"};
        options.action_parts = core::session::parts_of<core::telephony::CallActions, core::session::ContactsHost>(m_phone);
        return options;
    }

    /// Whether an object of `role` whose accessible name matches `name` (a regular expression) shows on screen
    /// within `seconds`; `press`: then pressed as a screen reader does.
    bool shows(const std::string& role, const std::string& name, double seconds = 240, bool press = false) {
        return press ? m_reader->press(role, name, seconds) : m_reader->find(role, name, seconds).has_value();
    }

    /// A media player on the private bus in `status`, awaited until it answers there.
    std::unique_ptr<Program> player(const std::string& name, const std::string& status) {
        auto p = std::make_unique<Program>(m_dir.path(), std::vector<std::string>{name, status},
                                           std::vector<std::string>{m_reader->bus().environment()},
                                           VELLUMTIDE_TEST_PLAYER_EXE);
        EXPECT_TRUE(eventually([&] { return p->out().find("ready") != std::string::npos; })) << p->err();
        return p;
    }

    /// The phone's platform reports its current call.
    void report(const std::string& id, const std::string& state, bool controls = false) {
        core::telephony::CallReport call;
        call.id = id;
        call.state = state;
        call.incoming = true;
        call.name = "Ada Lovelace";
        call.number = "+44 20 7946 0000";
        // Answered a minute and five seconds ago by the PC's clock: the card's clock reads 1:05 or a little more.
        if (state == "active") {
            call.since = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() -
                         65'000;
        }
        if (controls) call.controls = core::telephony::CallControls{false, false, false, true};
        m_paired->phone().calls().report(std::move(call));
    }

    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }

    /// Waits for the window's picture to differ from `before` and saves it under `name`.
    QImage changed_from(const QImage& before, const char* name) {
        QImage now;
        EXPECT_TRUE(eventually([&] { return (now = m_display->settled_capture(window_box())) != before; }))
            << name << ": the window did not change; " << log();
        EXPECT_TRUE(test::PrivateDisplay::save(now, name));
        return now;
    }

    std::shared_ptr<RecordingPhone> m_phone = std::make_shared<RecordingPhone>();
    std::unique_ptr<test::ScreenReader> m_reader;
};

// Where the buttons are in the default 1120-pixel-wide window, relative to its top left corner.
struct Spot {
    int x = 0;
    int y = 0;
};
constexpr Spot answer_on_home{865, 203};
constexpr Spot keypad_on_home{1010, 203};
constexpr Spot key5_on_home{911, 326};
constexpr Spot end_on_home{911, 520};
constexpr Spot calls_rail{40, 217};
constexpr Spot dial_box{785, 221};
constexpr Spot second_sim{846, 577};
constexpr Spot call_button{811, 526};

TEST_F(CallsProgram, ARingingCallIsShownAnsweredKeyedAndEndedFromThePcWithMediaPausedMeanwhile) {
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    auto playing = player("vtplaying", "Playing");
    auto paused = player("vtpaused", "Paused");
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    ASSERT_EQ(box.width, 1120) << "the spots above are those of the default window size";
    const auto click = [&](Spot s) { return m_display->click_at(box.x + s.x, box.y + s.y); };
    const auto home = m_display->settled_capture(box);

    report("c1", "ringing");
    // The notice is shown, and logged without the caller's name.
    const auto program_log = [&] { return read_all(m_paired->data() / "logs" / "vellumtide.log"); };
    EXPECT_TRUE(eventually([&] { return program_log().find("in-app notice text=(private)") != std::string::npos; }))
        << log();
    EXPECT_TRUE(eventually([&] { return playing->out().find("status Paused") != std::string::npos; }))
        << "the playing player was not paused for the call: " << playing->out() << log();
    auto ringing = changed_from(home, "call-ringing");
    if (HasFatalFailure()) return;

    ASSERT_EQ(click(answer_on_home), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("answer c1"); })) << joined(m_phone->seen()) << log();
    report("c1", "active", true);
    auto answered = changed_from(ringing, "call-active");

    ASSERT_EQ(click(keypad_on_home), 0);
    auto keypad = changed_from(answered, "call-keypad");
    ASSERT_EQ(click(key5_on_home), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("dtmf 5 c1"); })) << joined(m_phone->seen()) << log();

    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "call-keypad-min"));
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "1120", std::to_string(box.height)}), 0);
    (void)m_display->settled_capture(window_box());

    ASSERT_EQ(click(end_on_home), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("decline c1"); })) << joined(m_phone->seen()) << log();
    report("c1", "ended");
    EXPECT_TRUE(eventually([&] {
        const auto out = playing->out();
        return out.find("status Paused\nstatus Playing") != std::string::npos;
    })) << "the paused player was not played again after the call: " << playing->out() << log();
    EXPECT_EQ(paused->out(), "status Paused\nready\n") << "a player that was paused before the call is left alone";
    EXPECT_EQ(actions(m_phone->seen()), (std::vector<std::string>{"answer c1", "dtmf 5 c1", "decline c1"}));
    // Another person's name and number stay out of the log, through the whole call.
    EXPECT_EQ(program_log().find("Ada Lovelace"), std::string::npos) << program_log();
    EXPECT_EQ(program_log().find("7946 0000"), std::string::npos) << program_log();
}

// On a page that shows no call of its own, a ringing call comes with its card, whose Answer reaches the phone.
TEST_F(CallsProgram, ARingingCallIsAnsweredFromAnyPage) {
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    constexpr Spot messages_rail{40, 155};
    const auto home = m_display->settled_capture(box);
    ASSERT_EQ(m_display->click_at(box.x + messages_rail.x, box.y + messages_rail.y), 0);
    (void)changed_from(home, "calls-ringing-elsewhere-before");
    ASSERT_TRUE(eventually([&] { return log().find("page shown: messages") != std::string::npos; })) << log();
    report("c1", "ringing");
    ASSERT_TRUE(shows("push button", "Answer")) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-ringing-elsewhere"));
    ASSERT_TRUE(shows("push button", "Answer", 240, true)) << log();
    EXPECT_TRUE(eventually([&] { return m_phone->saw("answer c1"); })) << joined(m_phone->seen()) << log();
}

// Suites of their own, so each runs beside the others.
class CallsDiallingProgram : public CallsProgram {};
/// A phone that lets the PC act on its calls only later in the session (its first capabilities leave it out).
class CallsControlLaterProgram : public CallsProgram {
protected:
    static std::vector<std::string> caps_without_control() {
        return {"call.state", "call.incall", "call.dial", "call.sims", "call.log", "contacts.read"};
    }
    ts::TestNodeOptions phone_options() override {
        auto options = CallsProgram::phone_options();
        options.capabilities = caps_without_control();
        return options;
    }
    /// The phone takes on new capabilities and tells the PC, as it does when a permission is granted.
    void announce(const std::vector<std::string>& caps) {
        m_paired->runtime().block_on(core::requests::set_local_capabilities(
            m_paired->phone().handle(), caps, protocol::PowerLevel::Assist));
    }
};

// A call already going when the phone starts to take call actions from the PC gets its ongoing-call toast then,
// once: capabilities that change again while it shows bring no second one, and its End reaches the phone.
TEST_F(CallsControlLaterProgram, ACallGoingBeforeThePhoneTakesCallActionsGetsItsToastOnceItDoes) {
    (void)test::qt_application();
    test::NotificationServer server(m_reader->bus().address(), {"actions", "body"});
    ASSERT_TRUE(server.registered()) << m_reader->bus().log();
    start();
    if (HasFatalFailure()) return;
    const auto ongoing = [&] {
        std::vector<test::Shown> out;
        for (const auto& t : server.shown())
            if (t.summary == "On a call with Ada Lovelace") out.push_back(t);
        return out;
    };
    // Ringing, the toast has no buttons; answered on the phone, it goes, and no ongoing-call toast comes.
    report("c1", "ringing");
    std::optional<test::Shown> ringing;
    ASSERT_TRUE(eventually([&] { return (ringing = server.find("Ada Lovelace")).has_value(); })) << log();
    EXPECT_EQ(std::ranges::count(ringing->actions, "a:answer"), 0) << "buttons the phone can't act on";
    report("c1", "active", true);
    ASSERT_TRUE(eventually([&] { return std::ranges::count(server.closed_by_program(), ringing->id) == 1; })) << log();
    EXPECT_TRUE(ongoing().empty()) << "an ongoing-call toast with buttons the phone can't act on";

    auto caps = caps_without_control();
    caps.push_back("call.control");
    ASSERT_NO_FATAL_FAILURE(announce(caps));
    ASSERT_TRUE(eventually([&] { return !ongoing().empty(); })) << "no ongoing-call toast; " << log();
    const auto shown = ongoing().front();
    EXPECT_EQ(std::ranges::count(shown.actions, "a:mute"), 1);
    EXPECT_EQ(std::ranges::count(shown.actions, "a:end"), 1);

    // Other capabilities change while it shows: the same call's toast is not shown again.
    std::erase(caps, "call.dial");
    ASSERT_NO_FATAL_FAILURE(announce(caps));
    server.invoke(shown.id, "a:end");
    EXPECT_TRUE(eventually([&] { return m_phone->saw("decline c1"); })) << joined(m_phone->seen()) << log();
    EXPECT_EQ(ongoing().size(), 1u) << "the toast of the same call came again";
}
class CallLogProgram : public CallsProgram {};
class CallLogBoundsProgram : public CallsProgram {};

TEST_F(CallsDiallingProgram, ANumberTypedInTheDiallerIsDialledWithTheSimChosenForThePhoneAlsoAfterARestart) {
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    ASSERT_EQ(box.width, 1120) << "the spots above are those of the default window size";
    const auto click = [&](Spot s) { return m_display->click_at(box.x + s.x, box.y + s.y); };
    // The calls page once it has come in: the first change of the picture after the rail click can be the page
    // before it still going, and keys typed then reach no field.
    const auto calls_page = [&](const QImage& before, const char* name) {
        (void)changed_from(before, name);
        EXPECT_TRUE(shows("list item", "Ada Abara, Incoming, .*")) << joined(m_phone->seen()) << log();
        auto shown = m_display->settled_capture(window_box());
        EXPECT_TRUE(test::PrivateDisplay::save(shown, name));
        return shown;
    };
    const auto home = m_display->settled_capture(box);
    ASSERT_EQ(click(calls_rail), 0);
    auto page = calls_page(home, "calls-page");
    if (HasFailure()) return;

    ASSERT_EQ(click(dial_box), 0);
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "+1 555 0100"}), 0);
    auto typed = changed_from(page, "calls-page-typed");
    ASSERT_EQ(click(second_sim), 0);
    const auto choices = m_paired->data() / "call-sims.json";
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(choices);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text == "{\"" + phone_id().to_string() + "\":\"s2\"}";
    })) << log();
    ASSERT_EQ(click(call_button), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("dial +1 555 0100 sim=s2"); })) << joined(m_phone->seen()) << log();
    changed_from(typed, "calls-page-dialled");

    // After a restart the phone's SIM is still the one chosen.
    ASSERT_TRUE(m_paired->quit().has_value());
    (void)m_paired->program().wait();
    start();
    if (HasFatalFailure()) return;
    const auto again = m_display->settled_capture(window_box());
    ASSERT_EQ(click(calls_rail), 0);
    (void)calls_page(again, "calls-page-restarted");
    ASSERT_EQ(click(dial_box), 0);
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "0100"}), 0);
    EXPECT_TRUE(eventually([&] { return m_display->settled_capture(window_box()) != again; }));
    ASSERT_EQ(click(call_button), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("dial 0100 sim=s2"); })) << joined(m_phone->seen()) << log();
}

// The palette's call on a phone that can dial places it there, with the number told; no dialler in between.
TEST_F(CallsDiallingProgram, ThePalettesCallIsPlacedOnAPhoneThatCanDial) {
    start();
    if (HasFatalFailure()) return;
    const auto program_log = [&] { return read_all(m_paired->data() / "logs" / "vellumtide.log"); };
    ASSERT_EQ(m_display->focus(m_main), 0);
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([&] { return program_log().find("command palette shown") != std::string::npos; }))
        << program_log();
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "call 0170 1234"}), 0);
    ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] {
        return std::ranges::any_of(m_phone->seen(), [](const std::string& e) { return e.starts_with("dial 0170 1234 "); });
    })) << joined(m_phone->seen()) << program_log();
    EXPECT_TRUE(eventually([&] { return program_log().find("Calling 0170 1234 on") != std::string::npos; }))
        << program_log();
}

// A phone ringing 500 times, each a new caller, faster than a notification server answers: the last caller's toast
// shows, and no earlier caller's toast is left showing, however many of them the program got to show at all.
TEST_F(CallsDiallingProgram, AFloodOfRingingCallsEndsWithTheLastCallersToastAlone) {
    (void)test::qt_application();
    test::NotificationServer server(m_reader->bus().address(), {"actions", "body"});
    ASSERT_TRUE(server.registered()) << m_reader->bus().log();
    start();
    if (HasFatalFailure()) return;
    constexpr int rings = 500;
    for (int i = 0; i < rings; ++i) {
        core::telephony::CallReport call;
        call.id = "ring" + std::to_string(i);
        call.state = "ringing";
        call.incoming = true;
        call.name = "Caller " + std::to_string(i);
        call.number = "+44 20 7946 " + std::to_string(1000 + i);
        m_paired->phone().calls().report(std::move(call));
    }
    const std::string last = "Caller " + std::to_string(rings - 1);
    EXPECT_TRUE(eventually([&] { return server.find(last).has_value(); })) << "no toast for the last call; " << log();
    // Every other caller's toast that was shown is closed again.
    std::vector<std::string> open;
    EXPECT_TRUE(eventually([&] {
        const auto closed = server.closed_by_program();
        open.clear();
        for (const auto& t : server.shown())
            if (t.summary.starts_with("Caller ") && t.summary != last && std::ranges::find(closed, t.id) == closed.end())
                open.push_back(t.summary);
        return open.empty();
    })) << open.size() << " earlier callers still showing, first " << (open.empty() ? "" : open.front()) << "; "
        << log();
    RecordProperty("toasts_shown", std::to_string(server.shown().size()));
}

TEST_F(CallsDiallingProgram, TheCallToastsButtonsReachThePhoneAsCallActions) {
    (void)test::qt_application();
    test::NotificationServer server(m_reader->bus().address(), {"actions", "body"});
    ASSERT_TRUE(server.registered()) << m_reader->bus().log();
    start();
    if (HasFatalFailure()) return;

    const auto shown = [&](const std::string& summary, const std::string& action) {
        std::optional<test::Shown> found;
        const bool seen = eventually([&] {
            found = server.find(summary);
            return found && std::find(found->actions.begin(), found->actions.end(), action) != found->actions.end();
        });
        return seen ? found : std::nullopt;
    };
    // The toast offers the call's buttons once the program knows the phone takes call actions from it, which
    // it learns just after the session starts: each new ringing report shows the toast again.
    std::optional<test::Shown> ringing;
    std::optional<std::size_t> shown_when_reported;
    EXPECT_TRUE(eventually([&] {
        // A new report only once the last one's toast is on the server.
        if (const auto now = server.shown().size(); !shown_when_reported || now > *shown_when_reported) {
            shown_when_reported = now;
            report("c1", "ringing");
        }
        ringing = server.find("Ada Lovelace");
        return ringing && std::find(ringing->actions.begin(), ringing->actions.end(), "a:answer") != ringing->actions.end();
    })) << log();
    ASSERT_TRUE(ringing) << "no incoming-call toast; " << log();
    // The toast of `summary` shown after the first `from` ones that `wanted` accepts.
    const auto shown_after = [&](std::size_t from, const std::string& summary, auto wanted) {
        std::optional<test::Shown> found;
        (void)eventually([&] {
            const auto all = server.shown();
            for (std::size_t i = from; i < all.size() && !found; ++i)
                if (all[i].summary == summary && wanted(all[i])) found = all[i];
            return found.has_value();
        });
        return found;
    };
    const auto offers = [](const test::Shown& t, const char* action) { return std::ranges::count(t.actions, action) == 1; };

    // Silence worked: the toast comes again, quiet and without its Silence button.
    const auto before_silence = server.shown().size();
    server.invoke(ringing->id, "a:silence");
    EXPECT_TRUE(eventually([&] { return m_phone->saw("silence c1"); })) << joined(m_phone->seen()) << log();
    const auto quiet = shown_after(before_silence, "Ada Lovelace", [&](const test::Shown& t) { return !offers(t, "a:silence"); });
    ASSERT_TRUE(quiet) << "the silenced call's toast did not come again; " << log();
    EXPECT_TRUE(offers(*quiet, "a:answer"));
    EXPECT_TRUE(offers(*quiet, "a:decline"));
    EXPECT_TRUE(quiet->hints.value("suppress-sound").toBool());
    server.invoke(quiet->id, "a:answer");
    EXPECT_TRUE(eventually([&] { return m_phone->saw("answer c1"); })) << joined(m_phone->seen()) << log();

    // The server names a button's action "a:" and the button's id.
    report("c1", "active", true);
    const auto ongoing = shown("On a call with Ada Lovelace", "a:mute");
    ASSERT_TRUE(ongoing) << "no ongoing-call toast with Mute; " << log();
    // Mute worked: a moment later the toast is shown again with the call as the phone then reports it.
    const auto before_mute = server.shown().size();
    server.invoke(ongoing->id, "a:mute");
    EXPECT_TRUE(eventually([&] { return m_phone->saw("mute c1"); })) << joined(m_phone->seen()) << log();
    const auto again = shown_after(before_mute, "On a call with Ada Lovelace", [](const test::Shown&) { return true; });
    ASSERT_TRUE(again) << "the ongoing call's toast did not come again after Mute; " << log();
    server.invoke(again->id, "a:end");
    EXPECT_TRUE(eventually([&] { return m_phone->saw("decline c1"); })) << joined(m_phone->seen()) << log();
    EXPECT_EQ(actions(m_phone->seen()), (std::vector<std::string>{"silence c1", "answer c1", "mute c1", "decline c1"}));
}

// A phone that answers a page of 50 calls with thousands, changes its calls' photos with every report and keeps
// reporting new calls holds the PC to a page per answer, one photo file per row held, and its bound of calls.
TEST_F(CallLogBoundsProgram, APhoneThatKeepsReportingCallsHoldsThePcToItsBounds) {
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    const auto home = m_display->settled_capture(box);
    ASSERT_EQ(m_display->click_at(box.x + calls_rail.x, box.y + calls_rail.y), 0);
    ASSERT_TRUE(shows("list item", "Ada Abara, Incoming, .*")) << joined(m_phone->seen()) << log();
    // In the smallest window the newest row's direction, length and time end before its Text button.
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    {
        const auto button = m_reader->find("push button", "Text Ada Abara");
        const auto label = m_reader->find("label", "Incoming · 30s · .*");
        ASSERT_TRUE(button && label) << "no Text button or call details in the newest row";
        EXPECT_LE(label->x + label->width, button->x) << "the details " << *label << " run under the button " << *button;
        EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-log-row-min"));
    }
    const auto cache = m_paired->data() / "cache" / "images";
    const auto photo_files = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec))
            if (e.path().filename().string().starts_with("call-log-")) ++n;
        return n;
    };
    const auto shown = [&](std::size_t rows) { return "calls shown: " + std::to_string(rows) + " "; };
    const auto changed = [&] {
        auto session = m_paired->phone().node().session(m_paired->pc());
        ASSERT_TRUE(session);
        ASSERT_TRUE(m_paired->runtime().block_on(session->send(protocol::Message{"call.log.changed"})));
    };
    // The first answer: 3,500 calls, the same 50 ids each time after it, each report with changed photos. The
    // log holds 50 rows, of which the 50 of the first page are the newest; the older ones stay.
    m_phone->flood(3'500, false);
    std::size_t held = 50 + 50;
    for (int notice = 1; notice <= 6; ++notice) {
        if (notice == 2) m_phone->flood(50, false);
        const auto pages = count(joined(m_phone->seen()), "log -;");
        ASSERT_NO_FATAL_FAILURE(changed());
        ASSERT_TRUE(eventually([&] { return count(joined(m_phone->seen()), "log -;") > pages; })) << log();
        const auto newest = cache / calls::photo_file_name("call-log-", phone_id(), "r0", m_phone->flood_photo());
        ASSERT_TRUE(eventually([&] { return fs::exists(newest); })) << notice << log();
    }
    const auto first_page_photos = std::count_if(m_phone->log().begin(), m_phone->log().begin() + 50,
                                                 [](const auto& e) { return e.photo.has_value(); });
    EXPECT_TRUE(eventually([&] { return photo_files() == 50 + static_cast<std::size_t>(first_page_photos); }))
        << photo_files() << " photo files for 50 flooded rows and the " << first_page_photos << " of the first page";
    EXPECT_NE(log().find(shown(held)), std::string::npos) << log();
    EXPECT_EQ(log().find(shown(3'500 + 50)), std::string::npos) << "the PC took more than a page";

    // New calls with every report: the log keeps its newest 2,000.
    m_phone->flood(50, true);
    for (int notice = 1; notice <= 40; ++notice) {
        held = std::min<std::size_t>(held + 50, calls::max_held_log);
        const auto before = count(log(), shown(held));
        ASSERT_NO_FATAL_FAILURE(changed());
        ASSERT_TRUE(eventually([&] {
            const auto text = log();
            return count(text, shown(held)) > before || text.find(shown(held + 50)) != std::string::npos;
        })) << notice << "\n" << log();
        ASSERT_EQ(count(log(), shown(held + 50)), 0U) << "the PC held more calls than its bound";
    }
    EXPECT_EQ(held, calls::max_held_log);
    // The photos of the rows moved out went with them.
    EXPECT_TRUE(eventually([&] { return photo_files() == 0; })) << photo_files();
    (void)home;
}

TEST_F(CallLogProgram, TheCallLogLoadsPageByPageAsTheListIsScrolledAndContactsNarrowAsASearchIsTyped) {
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    ASSERT_EQ(box.width, 1120) << "the spots above are those of the default window size";
    const auto home = m_display->settled_capture(box);
    ASSERT_EQ(m_display->click_at(box.x + calls_rail.x, box.y + calls_rail.y), 0);
    (void)changed_from(home, "calls-log-first-page");

    // The newest call names its contact, and the photo of a call of its own shows in its row.
    const auto& log_rows = m_phone->log();
    ASSERT_TRUE(shows("list item", "Ada Abara, Incoming, .*")) << joined(m_phone->seen()) << log();
    EXPECT_TRUE(eventually([&] { return m_phone->saw("contacts 400"); })) << joined(m_phone->seen());
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-log-newest"));

    // The wheel over the list, until the oldest call shows: each end reached asks for the page before it. The
    // pointer goes to the newest row as the screen reader finds it now, so a window that settled after the
    // first look still has the wheel over its list.
    const auto row = m_reader->find("list item", "Ada Abara, Incoming, .*");
    ASSERT_TRUE(row) << log();
    ASSERT_EQ(m_display->xdotool_at(row->centre_x(), row->centre_y()), 0);
    // Older pages fail for a while. Each turn of the wheel that moves the list retries, but once the wheel
    // stops, the list at its end asks no more (a phone that fails at once would be asked again and again):
    // its check after the last failure is held back.
    m_phone->fail_older(1'000);
    const bool wheel_heard = eventually([&] {
        // Aimed again while the newest row still shows: a window that moved on a loaded machine would take the
        // wheel somewhere else for good. Moved only when the row is elsewhere: xdotool's wait for a move to where
        // the pointer already is stalls for its own 15 s limit.
        if (const auto newest = m_reader->find("list item", "Ada Abara, Incoming, .*", 0.2))
            (void)m_display->xdotool_at(newest->centre_x(), newest->centre_y());
        (void)m_display->xdotool({"click", "--repeat", "30", "--delay", "10", "5"});
        return !older_pages(m_phone->seen()).empty();
    });
    if (!wheel_heard) {
        (void)test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-log-wheel-unheard");
    }
    EXPECT_TRUE(wheel_heard) << "no older page was asked for; " << log();
    EXPECT_TRUE(eventually([&] { return log().find("the last page failed") != std::string::npos; }))
        << joined(older_pages(m_phone->seen())) << "\n" << log();
    m_phone->fail_older(0);
    const auto failed = older_pages(m_phone->seen()).size();
    // A click on a row gives the list the keyboard; each End jumps to the oldest call held (also the user's
    // retry after the failures), and the end reached asks for the page before it, until all 2,000 are held.
    // A press on a list still gliding from the wheel only stops it and never reaches the row, so the row is
    // clicked again before each End that did not move the count; and with no window manager to do it, the
    // window is given the keyboard each time as well. The three go in one xdotool run: each run is a process
    // and a connection to the X server of its own, most of what a press costs.
    const auto end_key = [&] {
        const auto window = std::to_string(m_main);
        (void)m_display->xdotool_at(row->centre_x(), row->centre_y(),
                                    {"windowraise", window, "windowfocus", "--sync", window, "click", "1", "key", "End"});
    };
    // The most the list has shown so far: two pages may come in one refresh, so a count can be passed over.
    const auto most_shown = [&] { return largest_after(log(), "calls shown: "); };
    for (std::size_t held = 100; held <= calls::max_held_log; held += 50) {
        ASSERT_TRUE(eventually([&] {
            if (most_shown() >= held) return true;
            end_key();
            return most_shown() >= held;
        })) << held << " calls never held; pages asked: " << joined(older_pages(m_phone->seen())) << "\n" << log();
    }
    // The last page may arrive after the End that asked for it: its rows then join below the view, as they would
    // for a person, who presses End once more to see them.
    const bool oldest = eventually([&] {
        if (shows("list item", "Ingrid Oldfield, Declined, .*", 1)) return true;
        end_key();
        return shows("list item", "Ingrid Oldfield, Declined, .*", 1);
    });
    // What the list showed when it stopped loading, for the failure below.
    if (!oldest) (void)test::PrivateDisplay::save(m_display->capture(window_box()), "calls-log-stuck");
    ASSERT_TRUE(oldest) << "the oldest call never showed; pages asked: " << joined(older_pages(m_phone->seen()))
                        << "\n" << log();
    // Page by page, each from the oldest call held, once, the failed ones first, all for the same page; the
    // list then holds as many as the PC keeps and asks no more.
    std::vector<std::string> expected(failed, std::to_string(log_rows[49].date));
    for (std::size_t i = 49; i + 1 < log_size; i += 50) expected.push_back(std::to_string(log_rows[i].date));
    auto asked = older_pages(m_phone->seen());
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + std::min(asked.size(), expected.size())), expected);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-log-oldest"));

    // Contacts: a search narrows the list with each letter typed.
    ASSERT_TRUE(shows("page tab", "Contacts", 240, true)) << log();
    ASSERT_TRUE(shows("list item", "Ada Abara, \\+1 555 2000")) << log();
    EXPECT_TRUE(m_reader->absent("list item", "Zelda Abara, .*")) << "the 26th contact shows before any search";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-contacts"));
    ASSERT_EQ(m_display->focus(m_main), 0);
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+f"}), 0);
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "40", "Zel"}), 0);
    EXPECT_TRUE(shows("list item", "Zelda Abara, \\+1 555 2025")) << log();
    EXPECT_TRUE(m_reader->absent("list item", "Ada Abara, .*")) << "a contact that doesn't match still shows";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-contacts-search"));
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "40", "da Okafor"}), 0);
    EXPECT_TRUE(shows("list item", "Zelda Okafor, .*")) << log();
    EXPECT_TRUE(m_reader->absent("list item", "Zelda Abara, .*")) << "the search did not narrow with the later letters";
    // The search applies as the letter lands in the box, in the same frame: once the window's picture changed and
    // settled, no contact may be left in the list.
    const auto narrowed = m_display->settled_capture(window_box());
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "40", "x"}), 0);
    EXPECT_TRUE(eventually([&] { return m_display->settled_capture(window_box()) != narrowed; })) << log();
    EXPECT_TRUE(m_reader->absent("list item", "Zelda Okafor, .*")) << "a search that matches no one still lists a contact";

    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-contacts-search-min"));
    ASSERT_TRUE(shows("page tab", "Recent", 240, true)) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "calls-log-min"));
}

}  // namespace
}  // namespace vellumtide::desktop

