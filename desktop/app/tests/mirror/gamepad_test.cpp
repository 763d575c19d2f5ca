// The game controller poll over a scripted controller: dead zones, only changed states sent, one all-zero state
// when the controller goes, and the poll ending (its flag cleared) once no window shows. The evdev reader over
// recorded input_event records written into a pipe: buttons in the phone's layout, sticks over their device
// ranges with up positive, triggers, the hat as the D-pad, a record cut in two, and the end as an unplug.

#include "mirror/gamepad.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <linux/input.h>
#include <unistd.h>

#include <deque>
#include <vector>

namespace vellumtide::desktop::mirror {
namespace {

TEST(GamepadDeadZones, EachAxisAndTriggerOnItsOwn) {
    struct Case {
        const char* what;
        GamepadState in;
        GamepadState out;
    };
    const Case cases[] = {
        {"a left stick resting at 5000", {0, 5000, -5000, 0, 0, 0, 0}, {}},
        {"moved to 7850", {0, 7850, -7850, 0, 0, 0, 0}, {0, 7850, -7850, 0, 0, 0, 0}},
        {"a right-stick axis at 8000 and one at 8690", {0, 0, 0, 8000, -8690, 0, 0}, {0, 0, 0, 0, -8690, 0, 0}},
        {"triggers at 30 and 31", {0, 0, 0, 0, 0, 30, 31}, {0, 0, 0, 0, 0, 0, 31}},
        {"buttons as they are", {pad_button::a | pad_button::up, 0, 0, 0, 0, 0, 0},
         {pad_button::a | pad_button::up, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(dead_zoned(c.in), c.out) << c.what;
}

/// Gives its readings in turn, then none (the controller unplugged).
class ScriptedPad final : public GamepadSource {
public:
    explicit ScriptedPad(std::deque<GamepadState> readings) : m_readings(std::move(readings)) {}
    std::optional<GamepadState> read() override {
        ++reads;
        if (m_readings.empty()) return std::nullopt;
        auto next = m_readings.front();
        m_readings.pop_front();
        return next;
    }
    int reads = 0;

private:
    std::deque<GamepadState> m_readings;
};

TEST(GamepadPoll, SendsChangesToTheWindowThenZeroWhenUnpluggedAndEndsWithTheLastWindow) {
    const protocol::DeviceId phone(std::array<std::uint8_t, 32>{9});
    const GamepadState pressed{pad_button::a, 0, 0, 0, 0, 0, 0};
    const GamepadState resting_drift{pad_button::a, 3000, 0, 0, 0, 0, 0};  // inside the dead zone: no change
    const GamepadState pushed{pad_button::a, 20000, 0, 0, 0, 0, 200};
    auto pad = std::make_shared<ScriptedPad>(std::deque{pressed, resting_drift, pushed, pushed});
    std::vector<std::pair<WindowKey, GamepadState>> sent;
    int looks = 0;
    // Two windows: the second takes over from the fifth look on; none shows from the eighth.
    const GamepadTarget target{[&]() -> std::optional<WindowKey> {
                                   ++looks;
                                   if (looks >= 8) return std::nullopt;
                                   return WindowKey{phone, looks >= 5 ? 3u : 0u};
                               },
                               [&](const WindowKey& key, const GamepadState& state) { sent.emplace_back(key, state); }};
    auto running = std::make_shared<std::atomic<bool>>(true);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, gamepad_poll(pad, target, running), boost::asio::detached);
    io.run();
    const std::vector<std::pair<WindowKey, GamepadState>> want = {
        {WindowKey{phone, 0}, pressed},
        {WindowKey{phone, 0}, pushed},
        {WindowKey{phone, 3}, GamepadState{}},  // unplugged while the second window is the target
    };
    EXPECT_EQ(sent, want);
    EXPECT_FALSE(running->load()) << "the flag is clear once the poll ended";
    EXPECT_EQ(looks, 9) << "the last look is the second one after the flag was cleared";
}

/// A pipe whose reading end a reader owns; the test writes records into the other.
struct RecordPipe {
    int read_end = -1, write_end = -1;
    RecordPipe() {
        int ends[2];
        if (::pipe(ends) == 0) read_end = ends[0], write_end = ends[1];
    }
    ~RecordPipe() { close_writer(); }
    void close_writer() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    bool write(const std::vector<input_event>& records, std::size_t cut = 0) {
        const auto* bytes = reinterpret_cast<const char*>(records.data());
        const std::size_t size = records.size() * sizeof(input_event) - cut;
        return ::write(write_end, bytes, size) == static_cast<ssize_t>(size);
    }
    bool write_tail(const std::vector<input_event>& records, std::size_t cut) {
        const auto* bytes = reinterpret_cast<const char*>(records.data()) + records.size() * sizeof(input_event) - cut;
        return ::write(write_end, bytes, cut) == static_cast<ssize_t>(cut);
    }
};

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}
input_event key(std::uint16_t code, bool down) { return record(EV_KEY, code, down ? 1 : 0); }
input_event axis(std::uint16_t code, std::int32_t value) { return record(EV_ABS, code, value); }
input_event sync() { return record(EV_SYN, SYN_REPORT, 0); }

TEST(EvdevRecords, ButtonsSticksTriggersAndTheHatReadInThePhonesLayout) {
    // A pad whose sticks report 0 to 255 (127 resting) and triggers 0 to 1023; the right stick keeps the
    // default range.
    const std::map<std::uint16_t, AxisRange> ranges = {
        {ABS_X, {0, 255}}, {ABS_Y, {0, 255}}, {ABS_Z, {0, 1023}}, {ABS_RZ, {0, 1023}}};
    struct Case {
        const char* what;
        std::vector<input_event> records;
        GamepadState want;  // the whole state after the records, from all the cases before
    };
    using namespace pad_button;
    const std::vector<Case> cases = {
        {"south, east, north and west are A, B, X and Y",
         {key(BTN_SOUTH, true), key(BTN_EAST, true), key(BTN_NORTH, true), key(BTN_WEST, true), sync()},
         {std::uint16_t(a | b | x | y), 0, 0, 0, 0, 0, 0}},
        {"let go of B and X", {key(BTN_EAST, false), key(BTN_NORTH, false), sync()}, {std::uint16_t(a | y), 0, 0, 0, 0, 0, 0}},
        {"shoulders, select as back, start, thumbs",
         {key(BTN_SOUTH, false), key(BTN_WEST, false), key(BTN_TL, true), key(BTN_TR, true), key(BTN_SELECT, true),
          key(BTN_START, true), key(BTN_THUMBL, true), key(BTN_THUMBR, true), sync()},
         {std::uint16_t(left_shoulder | right_shoulder | back | start | left_thumb | right_thumb), 0, 0, 0, 0, 0, 0}},
        {"all let go; the D-pad's own buttons",
         {key(BTN_TL, false), key(BTN_TR, false), key(BTN_SELECT, false), key(BTN_START, false), key(BTN_THUMBL, false),
          key(BTN_THUMBR, false), key(BTN_DPAD_UP, true), key(BTN_DPAD_RIGHT, true), sync()},
         {std::uint16_t(up | right), 0, 0, 0, 0, 0, 0}},
        {"D-pad let go", {key(BTN_DPAD_UP, false), key(BTN_DPAD_RIGHT, false), sync()}, {}},
        {"the hat: left and up", {axis(ABS_HAT0X, -1), axis(ABS_HAT0Y, -1), sync()}, {std::uint16_t(left | up), 0, 0, 0, 0, 0, 0}},
        {"the hat: right and down", {axis(ABS_HAT0X, 1), axis(ABS_HAT0Y, 1), sync()}, {std::uint16_t(right | down), 0, 0, 0, 0, 0, 0}},
        {"the hat centred", {axis(ABS_HAT0X, 0), axis(ABS_HAT0Y, 0), sync()}, {}},
        // The device's Y grows downwards: pushed up (0) is the phone's +32767.
        {"left stick full right and full up", {axis(ABS_X, 255), axis(ABS_Y, 0), sync()}, {0, 32767, 32767, 0, 0, 0, 0}},
        {"left stick full left and full down", {axis(ABS_X, 0), axis(ABS_Y, 255), sync()}, {0, -32768, -32768, 0, 0, 0, 0}},
        {"right stick over the default range, up and left", {axis(ABS_RX, -32768), axis(ABS_RY, -32768), sync()},
         {0, -32768, -32768, -32768, 32767, 0, 0}},
        {"triggers at the top and at half", {axis(ABS_Z, 1023), axis(ABS_RZ, 512), sync()},
         {0, -32768, -32768, -32768, 32767, 255, 128}},
        {"beyond the range reads as its end", {axis(ABS_X, 400), sync()}, {0, 32767, -32768, -32768, 32767, 255, 128}},
    };
    RecordPipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    const auto pad = evdev_records(pipe.read_end, ranges);
    EXPECT_EQ(pad->read(), GamepadState{}) << "nothing read yet: the controller rests";
    for (const auto& c : cases) {
        ASSERT_TRUE(pipe.write(c.records)) << c.what;
        EXPECT_EQ(pad->read(), c.want) << c.what;
    }
    // A record cut in two by the pipe counts once whole.
    const std::vector<input_event> press = {key(BTN_SOUTH, true)};
    ASSERT_TRUE(pipe.write(press, 10));
    const GamepadState before{0, 32767, -32768, -32768, 32767, 255, 128};
    EXPECT_EQ(pad->read(), before) << "half a record does nothing";
    ASSERT_TRUE(pipe.write_tail(press, 10));
    GamepadState pressed = before;
    pressed.buttons = pad_button::a;
    EXPECT_EQ(pad->read(), pressed);
    // The recording ends: the controller is gone.
    pipe.close_writer();
    EXPECT_EQ(pad->read(), std::nullopt);
    EXPECT_EQ(pad->read(), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
