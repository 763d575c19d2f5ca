// The game controller poll over a scripted controller: dead zones, only changed states sent, one all-zero state
// when the controller goes, and the poll ending (its flag cleared) once no window shows.

#include "mirror/gamepad.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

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

}  // namespace
}  // namespace vellumtide::desktop::mirror
