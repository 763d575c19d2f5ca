// Calls on the real program on a private X server and a private session bus, with a phone paired beforehand
// whose platform records what it is asked to do: a ringing call shows its notices and the call card, the
// card's Answer, keypad and hang-up reach the phone as call actions, and a media player that was playing when
// the call rang is paused for the call and played again after it, while one that was paused is left alone.

#include "vellumtide/core/node/calls.hpp"
#include "vellumtide/core/session/pc_actions.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include "paired_display.hpp"
#include "session_bus.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

/// The phone's platform: records each call action and dial; lists two SIMs.
class RecordingPhone final : public core::session::PcActions {
public:
    // Writes one line per action, with the digit between action and call id when there is one:
    // "answer c1", or "dtmf 5 c1" for a keypad press. It reports success but changes no call
    // state, so the test has to report the next state itself.
    std::expected<void, std::string> call_action(const std::string& call_id, std::string_view action,
                                                 char digit) override {
        record(std::string(action) + (digit != 0 ? std::string(" ") + digit : std::string()) + " " + call_id);
        return {};
    }
    // A dial without a chosen SIM is recorded as "sim=-", which keeps it apart from one that names
    // a SIM.
    std::expected<void, std::string> dial(const std::string& number, const std::optional<std::string>& sim) override {
        record("dial " + number + " sim=" + sim.value_or("-"));
        return {};
    }
    std::expected<protocol::SimList, std::string> sim_list() override {
        // The list itself names "s1", so a dial recorded with "s2" shows that the user's choice
        // was used.
        return protocol::SimList{{{"s1", "Work"}, {"s2", "Home"}}, "s1"};
    }
    // Returns a copy made under the lock, so callers can search or print it while further actions
    // are being recorded.
    [[nodiscard]] std::vector<std::string> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Matches a whole recorded line, not a part of one: "answer" alone would not find "answer c1".
    [[nodiscard]] bool saw(const std::string& what) const {
        const auto all = seen();
        return std::find(all.begin(), all.end(), what) != all.end();
    }

private:
    void record(std::string what) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(what));
    }
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "; ";
    return out;
}

class CallsProgram : public test::PairedOnDisplay {
protected:
    // The bus has to exist before its address can be handed to the program. The test body reads
    // `m_bus` before it calls `start()`, so it relies on this hook having run by then.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_bus = std::make_unique<test::SessionBus>(m_dir.path() / "bus");
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()}};
    }

    // The phone announces the call features these tests use and shares `m_phone` with the fixture,
    // so what the node asks of its platform can be read back here.
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"call.state", "call.control", "call.incall", "call.dial", "call.sims"};
        options.pc_actions = m_phone;
        return options;
    }

    /// A media player on the private bus in `status`, awaited until it answers there.
    std::unique_ptr<Program> player(const std::string& name, const std::string& status) {
        auto p = std::make_unique<Program>(m_dir.path(), std::vector<std::string>{name, status},
                                           std::vector<std::string>{m_bus->environment()},
                                           VELLUMTIDE_TEST_PLAYER_EXE);
        // The player prints "ready" only after both its object and its service name are
        // registered, so from then on it can be found on the bus.
        EXPECT_TRUE(eventually([&] { return p->out().find("ready") != std::string::npos; })) << p->err();
        return p;
    }

    /// The phone's platform reports its current call.
    void report(const std::string& id, const std::string& state, bool controls = false) {
        // Builds the same incoming call each time; only the id, the state and the controls vary.
        // Reporting one id again with another state moves that call on from ringing to active to
        // ended.
        core::node::calls::CallReport call;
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
        if (controls) call.controls = core::node::calls::CallControls{false, false, false, true};
        m_paired->phone().node().report_call(std::move(call));
    }

    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }

    /// Waits for the window's picture to differ from `before` and saves it under `name`.
    QImage changed_from(const QImage& before, const char* name) {
        QImage now;
        // Each poll takes a fresh settled picture and keeps the last one in `now`. Callers pass
        // the returned picture as the next `before`, so every step is compared with the one just
        // ahead of it. A timeout is recorded as a failure, but the picture is still saved.
        EXPECT_TRUE(eventually([&] { return (now = m_display->settled_capture(window_box())) != before; }))
            << name << ": the window did not change; " << log();
        EXPECT_TRUE(test::PrivateDisplay::save(now, name));
        return now;
    }

    std::shared_ptr<RecordingPhone> m_phone = std::make_shared<RecordingPhone>();
    std::unique_ptr<test::SessionBus> m_bus;
};

// Where the buttons are in the default 1120-pixel-wide window, relative to its top left corner.
struct Spot {
    int x = 0;
    int y = 0;
};
// Offsets inside the window, to which the click helpers add the window's position: in a window at
// 100,50 the Answer button is clicked at 965,253. They hold only for the default layout, which is
// why both tests check the width first.
constexpr Spot answer_on_home{865, 203};
constexpr Spot keypad_on_home{1010, 203};
constexpr Spot key5_on_home{911, 326};
constexpr Spot end_on_home{911, 520};
constexpr Spot calls_rail{40, 217};
constexpr Spot dial_box{785, 221};
constexpr Spot second_sim{846, 577};
constexpr Spot call_button{811, 526};

TEST_F(CallsProgram, ARingingCallIsShownAnsweredKeyedAndEndedFromThePcWithMediaPausedMeanwhile) {
    ASSERT_FALSE(m_bus->address().empty()) << m_bus->log();
    // Both players are on the bus before the call rings: one the program should pause, and one it
    // should leave alone.
    auto playing = player("vtplaying", "Playing");
    auto paused = player("vtpaused", "Paused");
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    ASSERT_EQ(box.width, 1120) << "the spots above are those of the default window size";
    const auto click = [&](Spot s) { return m_display->click_at(box.x + s.x, box.y + s.y); };
    // The picture without a call, against which the appearance of the call card is measured.
    const auto home = m_display->settled_capture(box);

    report("c1", "ringing");
    EXPECT_TRUE(eventually([&] { return log().find("toast shown group=calls") != std::string::npos; })) << log();
    EXPECT_TRUE(eventually([&] { return log().find("Ada Lovelace is calling") != std::string::npos; })) << log();
    // The pause is expected while the call is still ringing, before anyone answers.
    EXPECT_TRUE(eventually([&] { return playing->out().find("status Paused") != std::string::npos; }))
        << "the playing player was not paused for the call: " << playing->out() << log();
    auto ringing = changed_from(home, "call-ringing");
    if (HasFatalFailure()) return;

    ASSERT_EQ(click(answer_on_home), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("answer c1"); })) << joined(m_phone->seen()) << log();
    // The recorder doesn't advance the call, so the phone's answer is played here. The call now
    // carries controls as well.
    report("c1", "active", true);
    auto answered = changed_from(ringing, "call-active");

    ASSERT_EQ(click(keypad_on_home), 0);
    auto keypad = changed_from(answered, "call-keypad");
    ASSERT_EQ(click(key5_on_home), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("dtmf 5 c1"); })) << joined(m_phone->seen()) << log();

    // Saves the keypad at 880 by 600, then puts the old size back, since the click offsets no
    // longer fit a smaller window.
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "call-keypad-min"));
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "1120", std::to_string(box.height)}), 0);
    (void)m_display->settled_capture(window_box());

    ASSERT_EQ(click(end_on_home), 0);
    // Hanging up an active call reaches the phone as the same "decline" action.
    EXPECT_TRUE(eventually([&] { return m_phone->saw("decline c1"); })) << joined(m_phone->seen()) << log();
    report("c1", "ended");
    EXPECT_TRUE(eventually([&] {
        const auto out = playing->out();
        // The two lines must be adjacent and in this order. The "status Playing" printed at start
        // can't satisfy this, because it comes before the pause.
        return out.find("status Paused\nstatus Playing") != std::string::npos;
    })) << "the paused player was not played again after the call: " << playing->out() << log();
    // The player prints a line on every Play or Pause, even when its status stays the same, so the
    // exact text proves it received neither.
    EXPECT_EQ(paused->out(), "status Paused\nready\n") << "a player that was paused before the call is left alone";
    // Comparing the full list also catches an action sent twice or out of order.
    EXPECT_EQ(m_phone->seen(), (std::vector<std::string>{"answer c1", "dtmf 5 c1", "decline c1"}));
}

TEST_F(CallsProgram, ANumberTypedInTheDiallerIsDialledWithTheSimChosenForThePhoneAlsoAfterARestart) {
    start();
    if (HasFatalFailure()) return;
    const auto box = window_box();
    ASSERT_EQ(box.width, 1120) << "the spots above are those of the default window size";
    const auto click = [&](Spot s) { return m_display->click_at(box.x + s.x, box.y + s.y); };
    const auto home = m_display->settled_capture(box);
    ASSERT_EQ(click(calls_rail), 0);
    auto page = changed_from(home, "calls-page");
    if (HasFatalFailure()) return;

    ASSERT_EQ(click(dial_box), 0);
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "+1 555 0100"}), 0);
    auto typed = changed_from(page, "calls-page-typed");
    ASSERT_EQ(click(second_sim), 0);
    const auto choices = m_paired->data() / "call-sims.json";
    // The file is read anew on each poll, and a file that doesn't exist yet reads as empty text.
    // The choice is stored under the phone's id, so it belongs to that phone alone.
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
    // The second run reuses the data left by the first. `click` still adds the first window's
    // position, so the new window has to open in the same place.
    start();
    if (HasFatalFailure()) return;
    const auto again = m_display->settled_capture(window_box());
    ASSERT_EQ(click(calls_rail), 0);
    changed_from(again, "calls-page-restarted");
    ASSERT_EQ(click(dial_box), 0);
    // A different number from the first run's, so the line recorded earlier can't satisfy the
    // check below.
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "0100"}), 0);
    EXPECT_TRUE(eventually([&] { return m_display->settled_capture(window_box()) != again; }));
    ASSERT_EQ(click(call_button), 0);
    EXPECT_TRUE(eventually([&] { return m_phone->saw("dial 0100 sim=s2"); })) << joined(m_phone->seen()) << log();
}

}  // namespace
}  // namespace vellumtide::desktop

