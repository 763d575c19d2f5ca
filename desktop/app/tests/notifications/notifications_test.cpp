// How a phone's notification becomes a toast: its texts, attribution, buttons and reply box, and the
// progress bar of a live notification.

#include "notifications/notifications.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::desktop::notifications {
namespace {

namespace pw = platform::windows;

// Title stays unset and the live part is always present, so the table's cases differ just in
// progress, max, the flag, chip and text. With chip and text left at their defaults nothing
// remains to describe the state, which is how a case gets the status "Live".
protocol::Notification live(std::optional<std::uint32_t> progress, std::optional<std::uint32_t> max,
                            bool indeterminate = false, std::optional<std::string> chip = std::nullopt,
                            std::optional<std::string> text = std::nullopt) {
    protocol::Notification n;
    n.key = "k";
    n.app = "org.maps";
    n.app_name = "Maps";
    n.text = std::move(text);
    protocol::NotificationLive l;
    l.progress = progress;
    l.max = max;
    l.indeterminate = indeterminate;
    l.chip = std::move(chip);
    n.live = l;
    return n;
}

TEST(LiveProgress, BarValueLabelAndStatus) {
    struct Case {
        const char* name;
        protocol::Notification n;
        std::optional<double> value;
        std::string label;
        std::string status;
    };
    // Value is progress over max, capped at 1, so 150 of 100 gives 1.0; a max of zero gives no
    // value instead of a division. The label rounds to the nearest whole per cent: 1 of 3 is 33.3
    // and gives "33%", 1 of 200 is 0.5 and gives "1%". Without a value the label is the chip,
    // except for an indeterminate bar, whose label stays empty. The status takes a chip that isn't
    // empty first, then the text, then "Live".
    const std::vector<Case> cases{
        {"part done", live(40, 100, false, "4 min"), 0.4, "40%", "4 min"},
        {"a third, rounded down", live(1, 3), 1.0 / 3.0, "33%", "Live"},
        {"half a per cent rounds up", live(1, 200), 0.005, "1%", "Live"},
        {"beyond the end is full", live(150, 100), 1.0, "100%", "Live"},
        {"indeterminate", live(std::nullopt, std::nullopt, true, "Loading", "Fetching"), std::nullopt, "", "Loading"},
        {"only a chip", live(std::nullopt, std::nullopt, false, "Arriving"), std::nullopt, "Arriving", "Arriving"},
        {"empty chip gives the text", live(std::nullopt, std::nullopt, false, "", "On the way"), std::nullopt, "",
         "On the way"},
        {"max of zero", live(5, 0), std::nullopt, "", "Live"},
    };
    for (const auto& c : cases) {
        const auto p = live_progress(c.n);
        // Fatal on purpose: the comparison below dereferences p.value, which is undefined when it
        // is empty.
        ASSERT_EQ(p.value.has_value(), c.value.has_value()) << c.name;
        if (c.value) {
            // Allows for the last bits of a double, which a quotient such as 1/3 needs.
            EXPECT_DOUBLE_EQ(*p.value, *c.value) << c.name;
        }
        EXPECT_EQ(p.label, c.label) << c.name;
        EXPECT_EQ(p.status, c.status) << c.name;
    }
}

TEST(PhoneToast, CarriesTheTextsAttributionButtonsAndFirstReply) {
    protocol::Notification n;
    n.key = "k1";
    n.app = "org.chat";
    n.app_name = "Chat";
    n.text = "<b>hi</b>";
    n.silent = true;
    // The flag marks an action that takes typed text. Two of them are given, with plain ones
    // between, to show that the first ("r1") becomes the reply box, the second ("r2") appears
    // nowhere, and the plain ones keep their order as buttons.
    n.actions = {{"like", "Like", false}, {"r1", "Reply", true}, {"mute", "Mute", false}, {"r2", "Answer", true}};
    protocol::DeviceId::Bytes bytes{};
    bytes[0] = 7;
    const protocol::DeviceId device(bytes);
    // Returns its input, so the expected texts below can be written as they are.
    const auto tr = [](std::string_view t) { return std::string(t); };

    const auto named = toast_of(n, device, std::string("Pixel"), std::nullopt, std::nullopt, tr);
    EXPECT_EQ(named.group, device.to_string());
    EXPECT_EQ(named.key, "k1");
    EXPECT_EQ(named.title, "Chat") << "no title: the app's name";
    EXPECT_EQ(named.body, "<b>hi</b>");
    EXPECT_EQ(named.attribution, "Chat \u00b7 Pixel");
    EXPECT_EQ(named.buttons, (std::vector<pw::ToastButton>{{"like", "Like"}, {"mute", "Mute"}}));
    ASSERT_TRUE(named.reply.has_value());
    EXPECT_EQ(*named.reply, (pw::ToastReply{"r1", "Reply"}));
    EXPECT_TRUE(named.silent);
    EXPECT_TRUE(named.private_texts) << "another person's messages stay out of the log";
    EXPECT_FALSE(named.progress.has_value());

    // The same notification again, now with a title, which takes the place of the app's name. No
    // device name is passed, so the attribution has no separator or second part.
    n.title = "Ann";
    n.actions.clear();
    const auto unnamed = toast_of(n, device, std::nullopt, std::nullopt, std::nullopt, tr);
    EXPECT_EQ(unnamed.title, "Ann");
    EXPECT_EQ(unnamed.attribution, "Chat");
    EXPECT_FALSE(unnamed.reply.has_value());
}

TEST(OneTimeCode, FoundInTheTextOrWithTheTitleButNeverInTheTitleAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::optional<std::string> text;
        std::optional<std::string> code;
    };
    // A title counts only as context for the text: "Verification code" makes the bare "483920" a
    // code, but a blank title leaves it a mere number. A code standing in the title alone is not
    // taken, even beside a text that isn't blank. The result holds the digits without the dash, so
    // "483-920" gives "483920".
    const std::vector<Case> cases{
        {"in the text", "Bank", "Your code is 483920", "483920"},
        {"keyword in the title, code in the text", "Verification code", "483920", "483920"},
        {"the text holds it split by a dash", "Verification code", "483-920", "483920"},
        {"only in the title", "Your code is 483920", "Tap to sign in", std::nullopt},
        {"blank title", "  ", "483920", std::nullopt},
        {"blank text", "Verification code", " ", std::nullopt},
        {"no text", "Your code is 483920", std::nullopt, std::nullopt},
        {"no code at all", "Lunch?", "At noon", std::nullopt},
    };
    for (const auto& c : cases) {
        protocol::Notification n;
        n.title = c.title;
        n.text = c.text;
        EXPECT_EQ(one_time_code(n), c.code) << c.name;
    }
}

TEST(PhoneToast, ACodeGivesACopyButtonBeforeTheAppsActions) {
    protocol::Notification n;
    n.key = "k1";
    n.app = "org.bank";
    n.app_name = "Bank";
    n.text = "Your code is 483920";
    n.actions = {{"r1", "Reply", true}, {"ok", "OK", false}};
    // The brackets show what went through the translation: the program's own label becomes "[Copy
    // code]", while the phone's "OK" stays as the app wrote it.
    const auto tr = [](std::string_view t) { return "[" + std::string(t) + "]"; };
    const auto t = toast_of(n, protocol::DeviceId{}, std::nullopt, std::nullopt, std::nullopt, tr);
    // The reply action comes first in the list yet is no button, so the copy button is followed
    // directly by "ok".
    EXPECT_EQ(t.buttons, (std::vector<pw::ToastButton>{{"copy_otp", "[Copy code]"}, {"ok", "OK"}}));
}

}  // namespace
}  // namespace vellumtide::desktop::notifications
