// The palette's command language: which ids name which command, and what the phone quick toggles send and say.

#include "palette/palette_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumtide::desktop::command_palette {
namespace {

// The 32 bytes are the same on each call, so two calls give equal ids. That lets a case compare
// the phone parsed out of an id with a fresh phone().
protocol::DeviceId phone() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    return *protocol::DeviceId::from_bytes(bytes);
}
// The phone as an id spells it. The cases below splice this text between a command's prefix and
// its argument, so parse has to read it back into phone().
const std::string P = phone().to_string();

// One id and what parse must make of it; std::nullopt means the id is refused.
struct Case {
    std::string id;
    std::optional<Command> expected;
};

// One table drives the whole grammar, both what is accepted and what is refused. To add a command,
// add a row that parses and rows for its near misses, such as a missing phone or an empty
// argument.
TEST(PaletteCommands, IdsNameTheirCommands) {
    // The same phone in upper-case letters; its case below must give the same phone(), while upper
    // case in a command or toggle name is refused. The cast to unsigned char is needed because
    // std::toupper is undefined for negative char values.
    std::string upper = P;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Some neighbouring rows differ on purpose. One plus sign before a device number is accepted,
    // two are not, and 99999999999 is refused, being more than 32 bits hold. Text after a third
    // colon is dropped for a toggle ("ringer:loud:extra" gives "loud") but makes "action:ring"
    // with a phone invalid. In a contact or app argument a tab separates the value from the name
    // to show; without a tab the whole argument serves as both, so "Bob" is number and name alike.
    const std::vector<Case> cases = {
        {"nav:settings", NavPage{"settings"}},
        {"  nav:calls \t", NavPage{"calls"}},
        {"nav:", NavPage{""}},
        {"nav_device:2", NavDevice{2}},
        {"nav_device:+2", NavDevice{2}},
        {"nav_device:-1", std::nullopt},
        {"nav_device:x", std::nullopt},
        {"nav_device:", std::nullopt},
        {"nav_device:++1", std::nullopt},
        {"nav_device:99999999999", std::nullopt},
        {"action:pair", Plain{"action:pair"}},
        {"action:doctor", Plain{"action:doctor"}},
        {" action:wake_pc\n", Plain{"action:wake_pc"}},
        {"action:setup_walkthrough", Plain{"action:setup_walkthrough"}},
        // Ids without an argument are the whole id, of lower-case letters, digits and "_"; which of them a
        // feature carries out is the feature's (its offers), not the palette's.
        {"action:pairs", Plain{"action:pairs"}},
        {"action:show_uptime2", Plain{"action:show_uptime2"}},
        {"action:", std::nullopt},
        {"action:Pair", std::nullopt},
        {"action:pair now", std::nullopt},
        // An action on a phone is any such name and a phone: the feature offering it is the one to know it.
        {"action:doctor:" + P, OnPhone{"action:doctor:", phone()}},
        {"action:show_uptime:" + P, OnPhone{"action:show_uptime:", phone()}},
        {"action:Ring:" + P, std::nullopt},
        {"action::" + P, std::nullopt},
        {"action:ring:" + P + ":extra", std::nullopt},
        {"action:ring", Plain{"action:ring"}},
        {"action:send_clipboard:" + P, OnPhone{"action:send_clipboard:", phone()}},
        {"action:ring:" + P, OnPhone{"action:ring:", phone()}},
        {"action:ring:" + upper, OnPhone{"action:ring:", phone()}},
        {"action:ring:" + P.substr(1), std::nullopt},
        {"action:ring:", std::nullopt},
        {"action:open_last_photo:" + P, OnPhone{"action:open_last_photo:", phone()}},
        {"action:record_voice:" + P, OnPhone{"action:record_voice:", phone()}},
        {"action:mirror_screen:" + P, OnPhone{"action:mirror_screen:", phone()}},
        {"action:type_on_phone:" + P, OnPhone{"action:type_on_phone:", phone()}},
        {"action:webcam:" + P, OnPhone{"action:webcam:", phone()}},
        {"action:phone_storage:" + P, OnPhone{"action:phone_storage:", phone()}},
        {"action:handoff_file:" + P, OnPhone{"action:handoff_file:", phone()}},
        {"toggle:" + P + ":wifi", Toggle{phone(), "wifi", std::nullopt}},
        {"toggle:" + P + ":ringer:vibrate", Toggle{phone(), "ringer", "vibrate"}},
        {"toggle:" + P + ":ringer:loud:extra", Toggle{phone(), "ringer", "loud"}},
        {"toggle:" + P + ":volume", std::nullopt},
        {"toggle:" + P + ":brightness:50", std::nullopt},
        {"toggle:" + P + ":Wifi", std::nullopt},
        {"toggle:" + P, std::nullopt},
        {"toggle:nophone:wifi", std::nullopt},
        {"text_thread:" + P + ":42", TextThread{phone(), "42"}},
        {"text_thread:" + P, std::nullopt},
        {"text_contact:" + P + ":+4917012345\tAnna", TextContact{phone(), "+4917012345", "Anna"}},
        {"text_contact:" + P + ":Bob", TextContact{phone(), "Bob", "Bob"}},
        {"text_contact:" + P, std::nullopt},
        {"call_contact:" + P + ":0170 1234", CallContact{phone(), "0170 1234"}},
        {"call_contact:nophone:0170", std::nullopt},
        {"mirror_app:" + P + ":com.example.notes\tNotes", MirrorApp{phone(), "com.example.notes", "Notes"}},
        {"mirror_app:" + P + ":com.example.notes", MirrorApp{phone(), "com.example.notes", "com.example.notes"}},
        {"clip_copy:abc", ClipCopy{"abc"}},
        {"timeline_open:/tmp/a b.txt", TimelineOpen{"/tmp/a b.txt"}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"NAV:settings", std::nullopt},
        {"launch:rockets", std::nullopt},
    };
    // EXPECT_EQ lets the remaining cases run after a failure. The quotes around the id make
    // leading and trailing blanks visible in the message.
    for (const auto& c : cases) EXPECT_EQ(parse(c.id), c.expected) << '"' << c.id << '"';
}

// One toggle request, the phone state known at that moment, and the value and toast that must come
// out.
struct ToggleCase {
    std::string name;
    // The optional last part of a toggle id, such as "vibrate"; the on/off toggles here leave it
    // empty.
    std::optional<std::string> value;
    // The phone's last report, or std::nullopt when there has been none.
    std::optional<protocol::PhoneToggles> snapshot;
    // A bool for the on/off toggles and a string for the ringer.
    protocol::PhoneToggleValue sends;
    std::string toast;
};

// An on/off toggle sends false when the report says on, and true when it says off, does not know,
// or is absent. The ringer does not flip: with no value it sends "ring" even though the report
// says "silent". "normal" is also sent as "ring", whereas "loud" goes out unchanged, yet all of
// these share the toast "Ringer set to sound".
TEST(PaletteCommands, QuickTogglesSendTheOppositeOfTheLastReport) {
    protocol::PhoneToggles all_on;
    all_on.dnd = all_on.wifi = all_on.bluetooth = true;
    all_on.flashlight = true;
    all_on.ringer = "silent";
    protocol::PhoneToggles all_off;  // flashlight unknown
    const std::vector<ToggleCase> cases = {
        {"wifi", {}, std::nullopt, true, "Wi-Fi turned on"},
        {"wifi", {}, all_on, false, "Wi-Fi turned off"},
        {"wifi", {}, all_off, true, "Wi-Fi turned on"},
        {"dnd", {}, std::nullopt, true, "Do Not Disturb turned on"},
        {"dnd", {}, all_on, false, "Do Not Disturb turned off"},
        {"bluetooth", {}, all_on, false, "Bluetooth turned off"},
        {"bluetooth", {}, all_off, true, "Bluetooth turned on"},
        {"flashlight", {}, std::nullopt, true, "Flashlight turned on"},
        {"flashlight", {}, all_off, true, "Flashlight turned on"},
        {"flashlight", {}, all_on, false, "Flashlight turned off"},
        {"ringer", {}, all_on, std::string("ring"), "Ringer set to sound"},
        {"ringer", "", std::nullopt, std::string("ring"), "Ringer set to sound"},
        {"ringer", "normal", all_on, std::string("ring"), "Ringer set to sound"},
        {"ringer", "loud", std::nullopt, std::string("loud"), "Ringer set to sound"},
        {"ringer", "vibrate", all_on, std::string("vibrate"), "Ringer set to vibrate"},
        {"ringer", "silent", all_off, std::string("silent"), "Ringer set to silent"},
    };
    for (const auto& c : cases) {
        const Toggle toggle{phone(), c.name, c.value};
        const auto plan = plan_toggle(toggle, c.snapshot);
        // value_or("-") marks a case without a value in the message, which tells it apart from the
        // ringer case whose value is an empty string.
        EXPECT_EQ(plan.value, c.sends) << c.name << ' ' << c.value.value_or("-");
        EXPECT_EQ(plan.toast, c.toast) << c.name << ' ' << c.value.value_or("-");
    }
}

// Three toggles are applied one after another, each planned from the snapshot the previous one
// produced, so a field lost by any step shows up in the later checks.
TEST(PaletteCommands, TheShownSnapshotTakesTheSentValueAndKeepsTheRest) {
    protocol::PhoneToggles before;
    before.ringer = "normal";
    before.volume = 40;
    before.brightness = 70;
    const Toggle wifi{phone(), "wifi", std::nullopt};
    // The plan is made from the same snapshot it is applied to. Wi-Fi is not set in `before`, so
    // the plan sends true and the copy in `after` shows it on, while volume 40, brightness 70 and
    // the ringer carry over.
    auto after = with_toggle(before, wifi, plan_toggle(wifi, before));
    EXPECT_TRUE(after.wifi);
    EXPECT_EQ(after.volume, 40);
    EXPECT_EQ(after.brightness, 70);
    EXPECT_EQ(after.ringer, "normal");

    const Toggle ringer{phone(), "ringer", "vibrate"};
    // Starting from `after` rather than `before` is what makes the Wi-Fi check below meaningful:
    // it was turned on by the step above.
    after = with_toggle(after, ringer, plan_toggle(ringer, after));
    EXPECT_EQ(after.ringer, "vibrate");
    EXPECT_TRUE(after.wifi);

    // The flashlight was never reported, so its state is empty; the plan treats that as off and
    // the snapshot goes from unknown to a definite true.
    const Toggle torch{phone(), "flashlight", std::nullopt};
    after = with_toggle(after, torch, plan_toggle(torch, after));
    EXPECT_EQ(after.flashlight, std::optional<bool>(true));
}

}  // namespace
}  // namespace vellumtide::desktop::command_palette
