#include "base/mpris.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vellumtide::desktop::mpris {
namespace {

// Which bus names are players, which player each is, and which of them are this program's own: its own is
// never listed among this PC's players nor paused for a call, a second copy of it included.
TEST(MprisNames, APlayersNameIsWhatFollowsThePrefixWithoutItsInstance) {
    const struct {
        std::string_view bus_name;
        std::optional<std::string_view> player;
        bool others;
    } cases[] = {
        {"org.mpris.MediaPlayer2.vlc", "vlc", true},
        {"org.mpris.MediaPlayer2.firefox.instance_1_84", "firefox", true},
        {"org.mpris.MediaPlayer2.chromium.instance4121", "chromium", true},
        {"org.mpris.MediaPlayer2.vellumtide", "vellumtide", false},
        {"org.mpris.MediaPlayer2.vellumtide.instance7", "vellumtide", false},
        {"org.mpris.MediaPlayer2.vellumtidefan", "vellumtidefan", true},
        {"org.mpris.MediaPlayer2.", std::nullopt, false},
        {"org.mpris.MediaPlayer2", std::nullopt, false},
        {"org.freedesktop.Notifications", std::nullopt, false},
        {":1.42", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(player_of(c.bus_name), c.player) << c.bus_name;
        EXPECT_EQ(is_others_player(c.bus_name), c.others) << c.bus_name;
    }
}

}  // namespace
}  // namespace vellumtide::desktop::mpris
