// The mirror windows' small rules: the key's text, the size an app window asks for, typed text's pieces.

#include "mirror/window_key.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::mirror {
namespace {

const std::string id = protocol::DeviceId(std::array<std::uint8_t, 32>{7}).to_string();

TEST(WindowKey, ParsesItsOwnTextAndRefusesTheRest) {
    const auto key = parse_window_key(id + "/3");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->window, 3u);
    EXPECT_EQ(key->text(), id + "/3");
    std::string upper = id;
    // std::toupper is defined only for values of unsigned char (and EOF), hence the cast before
    // the call.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Capitals, spaces around the id and a plus sign before the number are accepted, and the key
    // equals the one read from the plain text.
    EXPECT_EQ(parse_window_key("  " + upper + " /+0"), (WindowKey{key->device, 0}));
    for (const std::string& bad : std::vector<std::string>{id, id + "/", id + "/-1", id + "/4294967296", id + "/1/2", "nothing/1", "/1"}) {
        EXPECT_FALSE(parse_window_key(bad)) << bad;
    }
    // The largest 32-bit window number is accepted; 4294967296 above is one too many.
    EXPECT_TRUE(parse_window_key(id + "/4294967295"));
}

TEST(Resize, DoublesFitsAndBoundsTheSize) {
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // The size is doubled, then shrunk in proportion until neither side exceeds 1920: 1000 × 3000
    // becomes 2000 × 6000, then 640 × 1920. A side under 120 gives no size. In the last case
    // shrinking alone would leave almost no height, so 240 holds as the lower bound; doubling its
    // width also exceeds 32 bits.
    struct Case {
        std::uint32_t w, h;
        Size out;
    } cases[] = {{119, 500, std::nullopt},
                 {1000, 3000, Size({640, 1920})},
                 {100000, 100000, Size({1920, 1920})},
                 {150, 130, Size({300, 260})},
                 {121, 121, Size({242, 242})},
                 {4000000000u, 120, Size({1920, 240})}};
    for (const auto& c : cases) EXPECT_EQ(resize_target(c.w, c.h), c.out) << c.w << "x" << c.h;
}

TEST(TextPieces, AreAtMost4096BytesAndNeverSplitACharacter) {
    EXPECT_TRUE(text_pieces("").empty());
    const auto ascii = text_pieces(std::string(5000, 'a'));
    ASSERT_EQ(ascii.size(), 2u);
    EXPECT_EQ(ascii[0].size(), 4096u);
    EXPECT_EQ(ascii[1].size(), 904u);
    // 4,095 bytes, then a three-byte character that would cross the limit.
    const auto crossing = text_pieces(std::string(4095, 'a') + "\xE2\x82\xAC" + "b");
    // The character would end at byte 4,098, so the first piece stops one byte short of the limit
    // and the whole character opens the second.
    ASSERT_EQ(crossing.size(), 2u);
    EXPECT_EQ(crossing[0].size(), 4095u);
    EXPECT_EQ(crossing[1], "\xE2\x82\xAC" "b");
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
