/*
 * Follows automation rules from a phone's event to the action on the PC and the notice sent back.
 * Battery and link events go into AutomationTriggers, which passes trigger names to a callback; a
 * Runner compares each name with the rules and calls an Actions object. Rig gives the runner its
 * rules, clock and outlets from fields the test holds, so what ran and what was posted can be read
 * back at once. The later tests use SystemActions with shell commands, watched through the files
 * they create, and a paired PC and phone for post_to_phones.
 */
#include "automations/automations.hpp"

#include "core_host/core_host.hpp"
#include "automations/event_triggers.hpp"
#include "automations/offers.hpp"
#include "deck/offers.hpp"
#include "media/offers.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop::automations {
namespace {

namespace ev = core::node::event;
namespace ts = test_support;
using namespace std::chrono_literals;

/// Records the actions asked of it, in order; the kinds in `failing` fail.
class RecordingActions final : public Actions {
public:
    // Holds only the actions that succeeded: a refused one returns before it is added.
    std::vector<std::string> done;
    // Compared with the whole text built for an action, so a command must be listed as "run true",
    // not as "run".
    std::vector<std::string> failing;

    // The flag turns into two separate names, so a test can tell them apart in `done` or make just
    // one of them fail.
    ActionResult set_muted(bool muted) override { return act(muted ? "mute" : "unmute"); }
    ActionResult lock() override { return act("lock"); }
    ActionResult deck_tile(std::string_view id) override { return act("tile " + std::string(id)); }
    ActionResult run_command(std::string_view c) override { return act("run " + std::string(c)); }
    ActionResult pause_media() override { return act("pause"); }

private:
    // The overrides all end here. The check for failure comes before the push, and the text is
    // moved only in the last use, after the error message could have needed it.
    ActionResult act(std::string what) {
        if (std::ranges::find(failing, what) != failing.end()) return std::unexpected(ActionError::failed(what + " refused"));
        done.push_back(std::move(what));
        return {};
    }
};

// The first two fields get the same text. `name` is copied for the first and moved for the second,
// which is sound because the values in a braced list are evaluated from left to right.
settings::AutomationRule rule(std::string name, std::string trigger, std::string kind, std::string arg = {},
                              bool enabled = true) {
    return settings::AutomationRule{name, std::move(name), enabled, std::move(trigger), std::move(kind),
                                    std::move(arg)};
}

// Holds what a Runner reads and writes. The lambdas from parts() capture `this`, so a Rig has to
// outlive its runner and stay where it is. In return, a test can change `rules`, `forward` or
// `now` between two runs of the same runner.
struct Rig {
    std::vector<settings::AutomationRule> rules;
    bool forward = true;
    std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
    std::vector<protocol::Notification> posted;
    // A clock that stands still unless a test moves it, so the keys and times of notices can be
    // written out in the expectations.
    std::int64_t now = 1'700'000'000'000;
    // The features that offer the program's automation actions.
    offers::Registry offered{{offers(), deck::offers(), media::offers()}};

    // `rules` and `forward_notices` are read when they are called, not when the runner is made.
    // `actions` is shared with the runner, so its record stays readable here, and `offered` is a
    // plain pointer into this Rig.
    RunnerParts parts() {
        return RunnerParts{.rules = [this] { return rules; },
                                  .forward_notices = [this] { return forward; },
                                  .actions = actions,
                                  .post = [this](protocol::Notification n) { posted.push_back(std::move(n)); },
                                  .translate = {},
                                  .now_ms = [this] { return now; },
                                  .offered = &offered};
    }
};

// The triggers come from the core host's stage for phone events; the runner behind it is the program's.
TEST(AutomationBattery, TheSequenceFiresExactlyItsRulesInOrder) {
    TempDir dir;
    auto host = core_host::CoreHost::create(dir.path());
    ASSERT_TRUE(host);
    Rig rig;
    // Only the first two rules may act. "off" is disabled, "case" and "space" differ from the
    // trigger by a capital and a leading space, and "never" waits for a trigger these reports
    // don't raise. Those four would all lock the PC, so a wrong match shows up as "lock" in the
    // record.
    rig.rules = {rule("low", "battery_low", "mute_pc"),
                 rule("charging", "charging_started", "unmute_pc"),
                 rule("off", "battery_low", "lock_pc", {}, false),
                 rule("case", "Battery_low", "lock_pc"),
                 rule("space", " battery_low", "lock_pc"),
                 rule("never", "battery_charged", "lock_pc")};
    auto runner = std::make_shared<Runner>(rig.parts());
    // The context is const once made, so the automation hook has to be filled in before. The hook
    // keeps its own shared pointer to the runner, which therefore lives as long as the hook does.
    reactions::Facilities facilities;
    facilities.automation = [runner](std::string_view trigger) { runner->run_trigger(trigger); };
    auto context = std::make_shared<const reactions::Context>(**host, std::move(facilities));
    AutomationTriggers triggers(context);

    // The two ids differ in their first byte, 7 and 9; the other 31 bytes are zero.
    const protocol::DeviceId phone = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{7});
    const protocol::DeviceId other = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{9});
    struct Report {
        protocol::DeviceId device;
        std::uint8_t level;
        bool charging;
    };
    // Report by report: 25 does nothing, 20 mutes, 19 is still low and does nothing, 19 on the
    // charger unmutes. The other phone's first report, 5, mutes. Then 18 off the charger mutes
    // again, 100 on the charger unmutes, and the other phone's 21 does nothing.
    const std::vector<Report> reports = {{phone, 25, false}, {phone, 20, false}, {phone, 19, false},
                                         {phone, 19, true},  {other, 5, false},  {phone, 18, false},
                                         {phone, 100, true}, {other, 21, false}};
    for (const auto& r : reports) {
        ev::PhoneBattery report;
        report.peer = r.device;
        report.level = r.level;
        report.charging = r.charging;
        // The record is read right after the loop with no waiting, so the trigger, the runner and
        // the action all have to finish inside this call.
        triggers.after_apply(report);
    }
    EXPECT_EQ(rig.actions->done,
              (std::vector<std::string>{"mute", "unmute", "mute", "mute", "unmute"}))
        << "each phone compared with its own earlier reports";
}

// A connected phone's link is reported again when its round-trip time moves; its rules run once per session.
TEST(AutomationTriggersTest, PhoneConnectedFiresOncePerSession) {
    TempDir dir;
    auto host = core_host::CoreHost::create(dir.path());
    ASSERT_TRUE(host);
    std::vector<std::string> fired;
    reactions::Facilities facilities;
    // No runner is needed here: the hook keeps the names themselves. They come as views, so each
    // is copied into a string.
    facilities.automation = [&](std::string_view trigger) { fired.emplace_back(trigger); };
    AutomationTriggers triggers(std::make_shared<const reactions::Context>(**host, std::move(facilities)));
    const protocol::DeviceId phone = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{7});
    const auto link = [&](core::node::LinkState state) { triggers.after_apply(ev::PeerLink{std::move(state), phone}); };
    // The first connection fires, and 40 belongs to the same session and is silent. Pending fires
    // nothing itself but ends the session, so 41 fires again. Offline fires phone_disconnected,
    // and 6 opens a third session.
    link(core::node::LinkConnected{5});
    link(core::node::LinkConnected{40});
    link(core::node::LinkPending{});
    link(core::node::LinkConnected{41});
    link(core::node::LinkOffline{});
    link(core::node::LinkConnected{6});
    EXPECT_EQ(fired, (std::vector<std::string>{"phone_connected", "phone_connected", "phone_disconnected",
                                               "phone_connected"}));
}

TEST(AutomationRunner, AFailingRuleIsSkippedAndTheNextStillRuns) {
    Rig rig;
    // All three rules answer the same trigger, and the two that can't succeed stand first, so the
    // last one runs only if the runner goes on after a failure.
    rig.rules = {rule("first", "call_ringing", "lock_pc"), rule("unknown", "call_ringing", "sleep_pc"),
                 rule("second", "call_ringing", "pause_pc_media")};
    // This is the recorder's name for the action, not the rule's kind "lock_pc".
    rig.actions->failing = {"lock"};
    Runner(rig.parts()).run_trigger("call_ringing");
    EXPECT_EQ(rig.actions->done, std::vector<std::string>{"pause"});
    ASSERT_EQ(rig.posted.size(), 1u) << "only the rule that ran is announced";
    EXPECT_EQ(rig.posted[0].title, "second");
}

TEST(AutomationRunner, ANoticeNamesTheRuleAndItsTriggerWithKeysThatCountUp) {
    Rig rig;
    // The second rule's name is nothing but spaces, to show what becomes of the title. Its command
    // goes to the recorder, so no shell is started.
    rig.rules = {rule("phone_disconnected \u2192 lock_pc", "phone_disconnected", "lock_pc"),
                 rule("   ", "phone_disconnected", "run_command", "true")};
    Runner runner(rig.parts());
    runner.run_trigger("phone_disconnected");
    ASSERT_EQ(rig.posted.size(), 2u);
    const auto& n = rig.posted[0];
    // The key ends in the rig's time and a count from 1. Both notices carry the time
    // 1700000000000, so only the count, 1 and then 2, keeps their keys apart.
    EXPECT_EQ(n.key, "pc:win:1700000000000:1");
    EXPECT_EQ(rig.posted[1].key, "pc:win:1700000000000:2");
    EXPECT_EQ(n.app, "pc.windows");
    EXPECT_EQ(n.app_name, "Vellumtide Automations");
    EXPECT_EQ(n.title, "phone_disconnected \u2192 lock_pc");
    EXPECT_EQ(n.text, "Triggered by phone_disconnected");
    EXPECT_EQ(n.when, 1'700'000'000'000);
    EXPECT_FALSE(rig.posted[1].title.has_value()) << "a blank name gives no title";

    // The same runner goes on and reads the changed flag through its lambda. Two rules run twice
    // make four actions, while the notices stay at the two from the first run.
    rig.forward = false;
    runner.run_trigger("phone_disconnected");
    EXPECT_EQ(rig.actions->done.size(), 4u) << "the actions still run";
    EXPECT_EQ(rig.posted.size(), 2u) << "forwarding off: no notice";
}

TEST(SystemActionsTest, ACommandRunsThroughTheInterpreterAndABlankOneFails) {
    TempDir dir;
    SystemActions actions;
    EXPECT_EQ(actions.run_command("   "), std::unexpected(ActionError::refused("empty command")));
    const auto out = dir.path() / "out.txt";
    // The text is written under another name and then renamed, so out.txt appears only when it is
    // complete. Written directly, the file could be found by the wait below while still empty. The
    // quotes, the redirection and the && need a shell to be understood.
    ASSERT_TRUE(actions.run_command("printf 'a b' > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                    out.string() + "'"));
    // The runtime serves only the waiting below; the command was started without it.
    auto runtime = platform::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(ts::eventually(**runtime, [&] { return std::filesystem::exists(out); }, 20s));
    std::ifstream in(out);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a b");
}

// A phone's events fire the rules: commands still running are bounded, and a finished one frees its place.
TEST(SystemActionsTest, CommandsStillRunningAreBounded) {
    TempDir dir;
    const auto gate = dir.path() / "gate";
    SystemActions actions;
    // Each command waits for the gate file, so all of them are still running until the test opens the gate.
    const auto done = [&](int i) { return dir.path() / ("done-" + std::to_string(i)); };
    // Takes up all the places. Each command leaves a file of its own once it is let go, so the end
    // of the test can tell when all of them are through.
    for (int i = 0; i < SystemActions::max_running_commands; ++i)
        ASSERT_TRUE(actions.run_command("while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done; touch '" +
                                        done(i).string() + "'"))
            << i;
    // Even a command that would end at once is refused while the places are taken.
    EXPECT_EQ(actions.run_command("true"),
              std::unexpected(ActionError::refused("too many automation commands are still running")));
    { std::ofstream(gate) << "open\n"; }
    auto runtime = platform::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    const auto out = dir.path() / "after";
    // The condition itself tries to start the command, and is refused until one of the waiting
    // commands has seen the gate, ended and given up its place.
    ASSERT_TRUE(ts::eventually(
        **runtime, [&] { return actions.run_command("touch '" + out.string() + "'").has_value(); }, 20s));
    ASSERT_TRUE(ts::eventually(**runtime, [&] { return std::filesystem::exists(out); }, 20s));
    // Every waiting command has ended before the folder goes.
    EXPECT_TRUE(ts::eventually(
        **runtime,
        [&] {
            // A command that had not yet seen the gate would loop for ever if the folder, and the
            // gate with it, were removed first.
            for (int i = 0; i < SystemActions::max_running_commands; ++i)
                if (!std::filesystem::exists(done(i))) return false;
            return true;
        },
        20s));
}

// A notice goes to a connected phone as one "notify.posted" message.
TEST(AutomationNotice, ReachesAConnectedPhoneOnce) {
    auto runtime = platform::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    ts::TestNodeOptions phone_options;
    phone_options.capabilities = {"notify.show"};
    auto nodes = ts::paired_pc_and_phone(**runtime, {}, phone_options);
    ASSERT_TRUE(nodes) << nodes.error();
    // Subscribed before either node starts, so no event can slip by before the test listens.
    auto events = nodes->phone->node().subscribe();
    nodes->pc->node().start();
    nodes->phone->node().start();
    // The session has to exist on the PC's side first, since the notice is meant for phones that
    // are connected when it is posted.
    ASSERT_TRUE(ts::eventually(
        **runtime, [&] { return nodes->pc->node().session(nodes->phone->id()) != nullptr; }, 20s));

    protocol::Notification notice;
    notice.key = "pc:win:1:1";
    notice.app = "pc.windows";
    notice.app_name = "Vellumtide Automations";
    notice.title = "call_ringing \u2192 pause_pc_media";
    notice.text = "Triggered by call_ringing";
    (*runtime)->block_on(post_to_phones(nodes->pc->handle(), nodes->pc->notifications(), notice));

    // Other events, such as those of the link coming up, may arrive earlier; the filter passes
    // over them.
    const auto posted = ts::next_event(
        **runtime, events, [](const core::node::NodeEvent& e) { return std::holds_alternative<ev::NotificationPosted>(e); },
        20s);
    ASSERT_TRUE(posted) << "the phone heard of the notice";
    const auto& n = std::get<ev::NotificationPosted>(*posted).notification;
    EXPECT_EQ(n.key, "pc:win:1:1");
    EXPECT_EQ(n.title, notice.title);
    EXPECT_EQ(n.app_name, "Vellumtide Automations");
    // A second notice is the next thing the phone hears: the first came once.
    notice.key = "pc:win:1:2";
    (*runtime)->block_on(post_to_phones(nodes->pc->handle(), nodes->pc->notifications(), notice));
    // Had the first notice come twice, the next match would carry the key "pc:win:1:1" and the
    // check of the key below would fail.
    const auto second = ts::next_event(
        **runtime, events, [](const core::node::NodeEvent& e) { return std::holds_alternative<ev::NotificationPosted>(e); },
        20s);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<ev::NotificationPosted>(*second).notification.key, "pc:win:1:2");
    // Both nodes stop while the runtime they work on still exists; it is declared first and so is
    // destroyed last.
    nodes->phone->stop();
    nodes->pc->stop();
}

}  // namespace
}  // namespace vellumtide::desktop::automations
