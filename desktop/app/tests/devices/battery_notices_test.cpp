// The low and charged battery toasts of a phone, each once until the phone's battery rearms it.

#include "core_host/core_host.hpp"
#include "devices/battery_notices.hpp"

#include "../reactions_rig.hpp"

#include <string>
#include <vector>

namespace vellumtide::desktop::reactions {
namespace {

// Adds nothing to the shared rig; it gives these cases a suite name of their own.
class BatteryNoticesTest : public ReactionsTest {};

TEST_F(BatteryNoticesTest, BatteryLowNoticeOnceBelowFifteenUntilRearmedAtTwentyFive) {
    struct Step {
        std::uint8_t level;
        // Total number of notices sent since the case began, not the number this step adds.
        std::size_t notices_after;
    };
    // 15 sends the first notice and 10 adds none. 24 is still too low to rearm; 25 rearms without
    // sending, so the next 15 brings the total to 2.
    const Step steps[] = {{16, 0}, {15, 1}, {10, 1}, {24, 1}, {25, 1}, {15, 2}};
    for (const auto& step : steps) {
        send(battery(step.level, false));
        EXPECT_EQ(sent_of("battery").size(), step.notices_after) << "after " << int(step.level) << "%";
    }
    const auto last = sent_of("battery").back();
    EXPECT_EQ(last.title, "Aster's battery is low");
    EXPECT_EQ(last.body, "15% left. Charge it soon.");
    // The phone's id is the key of the toast, which is why two notices were sent but one is shown.
    EXPECT_EQ(last.key, phone.to_string());
    EXPECT_EQ(toasts.shown().size(), 1u) << "a later notice of the same phone replaces the earlier one";
}

TEST_F(BatteryNoticesTest, BatteryChargedNoticeAtTheThresholdButNotOnTheFirstReport) {
    settings.battery_full_threshold = 80;
    // Already above the threshold, yet silent: with no earlier report there is no sign that the
    // level was reached just now.
    send(battery(85, true));
    EXPECT_TRUE(sent_of("battery").empty()) << "first report since start";
    send(battery(50, false));
    send(battery(79, true));
    EXPECT_TRUE(sent_of("battery").empty());
    send(battery(80, true));
    ASSERT_EQ(sent_of("battery").size(), 1u);
    EXPECT_EQ(sent_of("battery")[0].title, "Aster has reached 80% charge");
    EXPECT_EQ(sent_of("battery")[0].body, "You can unplug it.");
    send(battery(85, true));
    EXPECT_EQ(sent_of("battery").size(), 1u) << "nothing more until unplugged";
    // The report without charging rearms the notice.
    send(battery(60, false));
    settings.battery_full_threshold = 30;  // clamped to 50
    // 100 gets the "fully charged" wording instead of the threshold's percentage.
    send(battery(100, true));
    ASSERT_EQ(sent_of("battery").size(), 2u);
    EXPECT_EQ(sent_of("battery")[1].title, "Aster is fully charged");
}

TEST_F(BatteryNoticesTest, BatteryMemoryFollowsWithAlertsOffSoNoStaleNoticeLater) {
    settings.battery_alerts = false;
    send(battery(30, false));
    // Passes the low mark while alerts are off. The drop is remembered, so 12 sends nothing once
    // they are on again. The "battery_low" trigger fires all the same, as it doesn't depend on
    // this setting.
    send(battery(14, false));
    settings.battery_alerts = true;
    send(battery(12, false));
    EXPECT_TRUE(sent_of("battery").empty());
    EXPECT_EQ(triggers, (std::vector<std::string>{"battery_low"})) << "fires once when crossing below 21";
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
