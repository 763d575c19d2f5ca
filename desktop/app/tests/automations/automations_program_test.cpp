// The running program's automation rules against a paired phone: the real program under the offscreen platform
// on a data folder of its own, a phone-role node in this process dialling it over loopback QUIC. The rules run
// commands that append to a file, so what ran and in which order is read back; each rule that ran is announced
// to the phone.

#include "paired_program.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"
#include "base/settings.hpp"

#include "vellumtide/core/deck/file.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace ts = test_support;
namespace ev = core::node::event;

settings::AutomationRule rule(std::string trigger, std::string command) {
    settings::AutomationRule r;
    r.id = "auto-" + trigger;
    r.name = trigger + " \u2192 run_command";
    r.enabled = true;
    r.trigger = std::move(trigger);
    r.action_kind = "run_command";
    r.action_arg = std::move(command);
    return r;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ProgramAutomations, ABatterySequenceRunsExactlyItsRulesInOrderAndEachIsAnnouncedOnce) {
    TempDir dir;
    PairedProgram paired(dir.path());
    const fs::path data = paired.data();
    const fs::path ran = dir.path() / "ran.txt";
    const auto append = [&](std::string_view word) { return "echo " + std::string(word) + " >> '" + ran.string() + "'"; };
    ASSERT_TRUE(settings::Store(data).update([&](settings::Settings& s) {
        s.forward_pc_notifications_to_phone = true;
        s.automation_rules = {rule("battery_low", append("low")), rule("charging_started", append("charging")),
                              rule("call_ringing", append("ringing"))};
    }));
    ts::TestNodeOptions phone_options;
    phone_options.capabilities = {"notify.show"};
    const auto pair = paired.pair(phone_options);
    ASSERT_TRUE(pair) << pair.error();
    ts::TestNode& phone = paired.phone();
    auto events = phone.node().subscribe();
    const auto started = paired.start_program();
    ASSERT_TRUE(started) << started.error();
    const auto connected = paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(connected) << connected.error();
    auto session = phone.node().session(paired.pc());
    ASSERT_TRUE(session);

    // The battery reports of the rules' description, one phone: 25 %, 20 %, 19 % discharging, 19 % charging,
    // 18 % discharging, 100 % charging.
    struct Report {
        std::uint8_t level;
        bool charging;
    };
    for (const Report r : {Report{25, false}, Report{20, false}, Report{19, false}, Report{19, true},
                           Report{18, false}, Report{100, true}}) {
        protocol::PhoneStatus status;
        status.level = r.level;
        status.charging = r.charging;
        ASSERT_TRUE(session->send_or_drop(core::catch_up::battery_message(status)));
    }

    std::vector<protocol::Notification> notices;
    while (notices.size() < 4) {
        const auto posted = ts::next_event(
            paired.runtime(), events,
            [](const core::node::NodeEvent& e) { return std::holds_alternative<ev::NotificationPosted>(e); },
            std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        ASSERT_TRUE(posted) << "notices so far: " << notices.size() << "\n" << paired.program().err();
        notices.push_back(std::get<ev::NotificationPosted>(*posted).notification);
    }
    // Each notice follows its rule's start; the keys' counters show no other rule ran between them.
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        titles.push_back(notices[i].title.value_or(""));
        EXPECT_TRUE(notices[i].key.ends_with(":" + std::to_string(i + 1))) << notices[i].key;
        EXPECT_EQ(notices[i].app_name, "Vellumtide Automations");
        EXPECT_EQ(notices[i].text, "Triggered by " + notices[i].title->substr(0, notices[i].title->find(' ')));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"battery_low \u2192 run_command", "charging_started \u2192 run_command",
                                                "battery_low \u2192 run_command",
                                                "charging_started \u2192 run_command"}));
    ASSERT_TRUE(eventually([&] { return lines_of(ran).size() >= 4; })) << read_all(ran);
    // The commands are started in rule order but not waited for, so two shells may write in either order.
    auto ran_lines = lines_of(ran);
    std::ranges::sort(ran_lines);
    EXPECT_EQ(ran_lines, (std::vector<std::string>{"charging", "charging", "low", "low"}));

    phone.stop();
    EXPECT_EQ(paired.quit(), 0);
    EXPECT_EQ(paired.program().wait(), 0);
}

// The two actions that reach other features: a deck tile of the user's deck file runs, and the players on the
// session bus are paused.
TEST(ProgramAutomations, ADeckTileRunsAndThePcsPlayersArePaused) {
    TempDir dir;
    test::SessionBus bus(dir.path() / "bus");
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is missing (Debian package dbus)\n" << bus.log();
    PairedProgram paired(dir.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const fs::path data = paired.data();
    const fs::path ran = dir.path() / "tile-ran";
    // A tile's command runs in the home folder.
    fs::create_directories(dir.path() / "home");
    auto deck = core::deck::default_config();
    deck.pages.push_back(core::deck::DeckPageConfig{
        "tools", "Tools", {core::deck::DeckTileConfig::with_defaults("touch", core::deck::RunCommand{"touch '" + ran.string() + "'"})}});
    ASSERT_TRUE(core::deck::save_config(deck, data / "deck.json"));
    settings::AutomationRule tile = rule("battery_low", "");
    tile.action_kind = "deck_tile";
    tile.action_arg = "touch";
    settings::AutomationRule pause = rule("charging_started", "");
    pause.action_kind = "pause_pc_media";
    ASSERT_TRUE(settings::Store(data).update([&](settings::Settings& s) { s.automation_rules = {tile, pause}; }));

    Program player(dir.path(), {"vtautoplayer", "Playing"}, {bus.environment()}, VELLUMTIDE_TEST_PLAYER_EXE);
    ASSERT_TRUE(eventually([&] { return player.out().find("ready") != std::string::npos; })) << player.err();
    const auto pair = paired.pair();
    ASSERT_TRUE(pair) << pair.error();
    const auto started = paired.start_program();
    ASSERT_TRUE(started) << started.error();
    const auto connected = paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(connected) << connected.error();
    auto session = paired.phone().node().session(paired.pc());
    ASSERT_TRUE(session);
    for (const auto& [level, charging] : {std::pair{30, false}, std::pair{19, false}, std::pair{19, true}}) {
        protocol::PhoneStatus status;
        status.level = static_cast<std::uint8_t>(level);
        status.charging = charging;
        ASSERT_TRUE(session->send_or_drop(core::catch_up::battery_message(status)));
    }
    EXPECT_TRUE(eventually([&] { return fs::exists(ran); })) << read_all(data / "logs" / "vellumtide.log");
    EXPECT_TRUE(eventually([&] { return player.out().find("status Paused") != std::string::npos; }))
        << player.out() << read_all(data / "logs" / "vellumtide.log");
    EXPECT_EQ(read_all(data / "logs" / "vellumtide.log").find("automation action failed"), std::string::npos)
        << read_all(data / "logs" / "vellumtide.log");

    paired.stop_phone();
    EXPECT_EQ(paired.quit(), 0);
    EXPECT_EQ(paired.program().wait(), 0);
}

}  // namespace
}  // namespace vellumtide::desktop
