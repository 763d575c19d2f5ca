// The input records each operation of the injection layer sends, compared with the records the desktop's own
// input encoding gives for the same operation, and the events of a phone used as a remote applied through it.
#include "remote_control/apply.hpp"
#include "remote_control/pc_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace vellumtide::desktop::remote_control {
namespace {

using Calls = std::vector<std::vector<InputRecord>>;

// Each send stays a separate entry, so a test can tell one batch of two records from two batches
// of one.
class RecordingSink final : public InputSink {
public:
    // The span only borrows the sender's records, so they are copied to outlive the call.
    void send(std::span<const InputRecord> records) override { calls.emplace_back(records.begin(), records.end()); }
    Calls calls;
};

KeyRecord down(std::uint16_t v, std::uint32_t flags = 0) { return {v, 0, flags}; }
// The release bit is added to the given flags, so a key pressed with flag 1 must also be released
// with it.
KeyRecord up(std::uint16_t v, std::uint32_t flags = 0) { return {v, 0, flags | key_flag::up}; }
// The UTF-16 unit goes in the second field and the key code stays 0.
KeyRecord unicode(std::uint16_t unit, bool release) {
    return {0, unit, key_flag::unicode | (release ? key_flag::up : 0u)};
}
// The arguments put the flags first, but the record holds them last, after dx, dy and data.
MouseRecord mouse(std::uint32_t flags, std::int32_t dx = 0, std::int32_t dy = 0, std::int32_t data = 0) {
    return {dx, dy, data, flags};
}

class Injection : public testing::Test {
protected:
    // Declared before `input`, whose initialiser uses it: members are built in declaration order.
    // The fixture keeps its own handle so that it can read what `input` sent.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    int locks = 0;
    PcInput input{sink, [this] { ++locks; }};
    Calls& calls() { return sink->calls; }
};

TEST_F(Injection, WheelSendsHighResolutionDataAndCarriesOnlyTheFractionOfAUnit) {
    // One notch is 120 units, so 0.5 gives 60. Horizontal amounts keep their sign, while vertical
    // ones are negated: 1 becomes -120.
    input.scroll(0.5f, 0);
    input.scroll(0, 1);
    ASSERT_EQ(calls(), (Calls{{mouse(mouse_flag::hwheel, 0, 0, 60)}, {mouse(mouse_flag::wheel, 0, 0, -120)}}));
    calls().clear();
    input.scroll(0.004f, 0);  // 0.48 of a unit: carried
    EXPECT_TRUE(calls().empty());
    // 0.48 + 0.48 = 0.96, which rounds to one unit. Truncation would still send nothing here.
    input.scroll(0.004f, 0);
    EXPECT_EQ(calls(), (Calls{{mouse(mouse_flag::hwheel, 0, 0, 1)}}));
    calls().clear();
    // Both directions in one call, vertical first.
    input.scroll(1, -1);
    // Both axes share one send of two records. The vertical -1 turns into +120 through the change
    // of sign.
    EXPECT_EQ(calls(), (Calls{{mouse(mouse_flag::wheel, 0, 0, 120), mouse(mouse_flag::hwheel, 0, 0, 120)}}));
}

TEST_F(Injection, RelativeMovesCarryTheirRemainderAndNonFiniteNumbersAreDropped) {
    input.move_relative(0.4f, 0);
    EXPECT_TRUE(calls().empty());
    // 0.4 + 0.4 = 0.8 rounds to one pixel, whereas 0.4 alone rounds to none and is kept for the
    // next move.
    input.move_relative(0.4f, 0);
    EXPECT_EQ(calls(), (Calls{{mouse(mouse_flag::move, 1, 0)}}));
    calls().clear();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The finite 1 beside the NaN must not be sent either: one bad coordinate drops the whole
    // call.
    input.move_relative(nan, 1);
    input.scroll(inf, 0);
    input.pointer_absolute(PointerAction::Move, nan, 0);
    input.move_absolute(0, inf);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Injection, AbsolutePositionsClampToThePrimaryScreenAndTrackTheLeftButton) {
    // Coordinates are clamped to 0..1 before scaling to 0..65535, so 1.5 ends at 65535 and -2 at
    // 0.
    input.pointer_absolute(PointerAction::Down, 1.5f, -2);
    EXPECT_EQ(calls(), (Calls{{mouse(0x8003, 65535, 0)}}));
    EXPECT_TRUE(input.state().left);
    input.pointer_absolute(PointerAction::Move, 0.5f, 0.5f);
    EXPECT_TRUE(input.state().left);
    input.pointer_absolute(PointerAction::Up, 0.5f, 0.5f);
    EXPECT_FALSE(input.state().left);
    input.move_absolute(0.25f, 1);
    // 0.25 x 65535 = 16383.75 rounds to 16384, and 0.5 x 65535 = 32767.5 rounds up to 32768.
    EXPECT_EQ(calls().back(), (std::vector<InputRecord>{mouse(0x8001, 16384, 65535)}));
    // The Move sent while the button is held carries neither the bit that Down adds (0x8003) nor
    // the one that Up adds (0x8005). The held button lives in the state, not in the move record.
    EXPECT_EQ(calls()[1], (std::vector<InputRecord>{mouse(0x8001, 32768, 32768)}));
    EXPECT_EQ(calls()[2], (std::vector<InputRecord>{mouse(0x8005, 32768, 32768)}));
}

TEST_F(Injection, ButtonsAndTheirReleaseWhenInputStops) {
    input.button(Button::Right, ButtonAction::Click);
    EXPECT_EQ(calls(), (Calls{{mouse(mouse_flag::right_down), mouse(mouse_flag::right_up)}}));
    EXPECT_FALSE(input.state().right) << "a click leaves the button up";
    input.button(Button::Left, ButtonAction::Down);
    input.button(Button::Middle, ButtonAction::Down);
    // 0.3 rounds to no movement, so this sends nothing and only leaves a remainder for
    // `release_buttons` to clear.
    input.move_relative(0.3f, 0);
    calls().clear();
    // Only buttons still held are released, together in one send. Right is absent because its
    // click already ended with a release.
    input.release_buttons();
    EXPECT_EQ(calls(), (Calls{{mouse(mouse_flag::left_up), mouse(mouse_flag::middle_up)}}));
    const auto after = input.state();
    EXPECT_FALSE(after.left || after.right || after.middle);
    EXPECT_EQ(after.move_x, 0.0f) << "the remainders go too";
    calls().clear();
    // The first call cleared the held state, so a repeated call has nothing to release and makes
    // no send, not even an empty one.
    input.release_buttons();
    EXPECT_TRUE(calls().empty());
}

TEST_F(Injection, NamedKeysWithImpliedAndGivenModifiers) {
    struct Case {
        const char* name;
        std::vector<Modifier> mods;
        std::vector<InputRecord> records;
    };
    // "copy" brings its own Ctrl, and the two given ones merge with it into a single press.
    // Modifiers go down before the key and come up after it in reverse order, so none is left
    // held. Names are matched by exact case, and the function keys stop at the edges tried here:
    // "f12" has records, "f0" and "f13" have none.
    const std::vector<Case> cases = {
        {"copy", {Modifier::Ctrl, Modifier::Shift, Modifier::Ctrl},
         {down(0x11), down(0x10), down(0x43), up(0x43), up(0x10), up(0x11)}},
        {"task_view", {}, {down(0x5B, 1), down(0x09), up(0x09), up(0x5B, 1)}},
        {"up", {Modifier::Alt}, {down(0x12), down(0x26, 1), up(0x26, 1), up(0x12)}},
        {"f12", {}, {down(0x7B), up(0x7B)}},
        {"a", {Modifier::Win}, {down(0x5B, 1), down(0x41), up(0x41), up(0x5B, 1)}},
        {"7", {}, {down(0x37), up(0x37)}},
        {"play_pause", {}, {down(0xB3, 1), up(0xB3, 1)}},
        {"A", {}, {}},
        {"f13", {}, {}},
        {"f0", {}, {}},
        {"Enter", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PcInput::named_key_records(c.name, c.mods), c.records) << c.name;
    // A name without records must not reach the sink as an empty batch.
    input.send_named_key("f13", {});
    input.send_named_key("lock", {});
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(locks, 1) << "\"lock\" locks the session and sends no key";
}

TEST_F(Injection, TextBecomesUnicodeUnitsWithLineFeedsAsEnter) {
    // The carriage return yields nothing, so "\r\n" gives one Enter rather than two. Enter is sent
    // as a key press, not as a Unicode unit.
    EXPECT_EQ(PcInput::text_records("a\r\nb"),
              (std::vector<InputRecord>{unicode('a', false), unicode('a', true), down(0x0D), up(0x0D),
                                        unicode('b', false), unicode('b', true)}));
    // U+1F600: both halves pressed, then released in reverse.
    EXPECT_EQ(PcInput::text_records("\xF0\x9F\x98\x80"),
              (std::vector<InputRecord>{unicode(0xD83D, false), unicode(0xDE00, false), unicode(0xDE00, true),
                                        unicode(0xD83D, true)}));
    // Two UTF-8 bytes make one UTF-16 unit, so there is one press and one release, not a pair for
    // each byte.
    EXPECT_EQ(PcInput::text_records("\xC3\xA9"), (std::vector<InputRecord>{unicode(0xE9, false), unicode(0xE9, true)}));
    input.type_text("");
    EXPECT_TRUE(calls().empty());
    input.type_text("hi");
    EXPECT_EQ(calls().size(), 1u) << "one call for the whole text";
}

TEST_F(Injection, ARemoteEventBecomesItsOperation) {
    using R = protocol::RemoteInput;
    struct Case {
        R event;
        std::vector<InputRecord> records;
    };
    // All cases run through the same `input`, so the amounts are whole: a fraction would carry
    // over into a later case. The middle button stays down after its case, which does not change
    // the records that follow. Slide actions become plain key presses.
    const std::vector<Case> cases = {
        {R{R::Move{3, -2}}, {mouse(mouse_flag::move, 3, -2)}},
        {R{R::Press{R::Button::Middle, R::ButtonAction::Down}}, {mouse(mouse_flag::middle_down)}},
        {R{R::Scroll{0, 1}}, {mouse(mouse_flag::wheel, 0, 0, -120)}},
        {R{R::Text{"ok"}}, {unicode('o', false), unicode('o', true), unicode('k', false), unicode('k', true)}},
        {R{R::Key{"c", {R::Modifier::Ctrl}}}, {down(0x11), down(0x43), up(0x43), up(0x11)}},
        {R{R::Slide{R::SlideAction::Next}}, {down(0x22, 1), up(0x22, 1)}},
        {R{R::Slide{R::SlideAction::Previous}}, {down(0x21, 1), up(0x21, 1)}},
        {R{R::Slide{R::SlideAction::Start}}, {down(0x74), up(0x74)}},
        {R{R::Slide{R::SlideAction::Stop}}, {down(0x1B), up(0x1B)}},
        {R{R::Slide{R::SlideAction::Black}}, {down(0x42), up(0x42)}},
    };
    int lasers = 0;
    for (const auto& c : cases) {
        calls().clear();
        // None of these events may reach the laser callback; the count is checked at the end.
        apply(input, c.event, [&](bool, float, float) { ++lasers; });
        // Stops the test here, because the next line reads the first entry.
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0], c.records);
    }
    calls().clear();
    float shown_x = 0;
    // A callback of its own leaves `lasers` counting only the loop's events. An "off" would store
    // -1, so 0.25 shows that both the flag and x came through.
    apply(input, R{R::Laser{true, 0.25f, 0.5f}}, [&](bool on, float x, float) { shown_x = on ? x : -1; });
    EXPECT_EQ(shown_x, 0.25f);
    EXPECT_TRUE(calls().empty()) << "the laser injects nothing";
    EXPECT_EQ(lasers, 0);
}

TEST_F(Injection, APhonesViewOfThisScreenDrivesItWithThePcKeysItsKeysStandFor) {
    using M = protocol::MirrorInput;
    struct Case {
        M event;
        std::vector<InputRecord> records;
    };
    // Phone keys have their own table: "a" is a valid name for `named_key_records`, yet as a phone
    // key it sends nothing. "recents" gives the same records as "task_view".
    const std::vector<Case> cases = {
        {M{M::Key{"back"}}, {down(0x1B), up(0x1B)}},
        {M{M::Key{"home"}}, {down(0x5B, 1), down(0x41), up(0x41), up(0x5B, 1)}},
        {M{M::Key{"recents"}}, {down(0x5B, 1), down(0x09), up(0x09), up(0x5B, 1)}},
        {M{M::Key{"notifications"}}, {down(0x5B, 1), down(0x4E), up(0x4E), up(0x5B, 1)}},
        {M{M::Key{"enter"}}, {down(0x0D), up(0x0D)}},
        {M{M::Key{"left"}}, {down(0x25, 1), up(0x25, 1)}},
        {M{M::Key{"volume_up"}}, {}},  // a phone key with no PC key
        {M{M::Key{"a"}}, {}},
        {M{M::Gamepad{}}, {}},
        {M{M::Text{"ok"}}, {unicode('o', false), unicode('o', true), unicode('k', false), unicode('k', true)}},
    };
    for (const auto& c : cases) {
        calls().clear();
        apply_view(input, c.event);
        // An event without records must cause no send at all, so the expected list stays empty
        // instead of holding one empty batch.
        Calls expected;
        if (!c.records.empty()) expected.push_back(c.records);
        EXPECT_EQ(calls(), expected) << testing::PrintToString(c.records.size());
    }
    // A touch is an absolute press where the phone points; the wheel moves there first.
    calls().clear();
    apply_view(input, M{M::Touch{M::TouchAction::Down, 1.0f, 0.0f}});
    // The release repeats the position, so the button comes up where the phone last pointed.
    apply_view(input, M{M::Touch{M::TouchAction::Up, 1.0f, 0.0f}});
    EXPECT_EQ(calls(), (Calls{{mouse(0x8003, 65535, 0)}, {mouse(0x8005, 65535, 0)}}));
}

}  // namespace
}  // namespace vellumtide::desktop::remote_control
