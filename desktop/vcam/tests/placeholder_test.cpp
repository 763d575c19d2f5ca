/*
 * Checks the placeholder card at three levels: the layout computed for a frame size, the text
 * drawing, and the finished pixels. The layout tests call build_card directly, while the Render
 * tests go through render, which trims the name and keeps finished cards in a cache. That cache
 * outlives a single test, so builds are counted relative to an earlier reading. Frames are tightly
 * packed with four bytes per pixel in the order blue, green, red, alpha.
 */
#include "vellumtide/vcam/placeholder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vellumtide::vcam::placeholder {
namespace {

struct Geometry {
    const char* name;
    std::uint32_t w, h;
    float sp, sl;
    std::uint32_t cw, ch, x, y, radius, mark, mark_top;
    std::int32_t b1, b2;
};
class CardGeometry : public ::testing::TestWithParam<Geometry> {};
TEST_P(CardGeometry, FollowsTheScaleOfTheFrame) {
    const auto& g = GetParam();
    const auto card = build_card(g.w, g.h, "");
    EXPECT_FLOAT_EQ(card.prompt_size, g.sp);
    EXPECT_FLOAT_EQ(card.label_size, g.sl);
    EXPECT_EQ(card.width, g.cw);
    EXPECT_EQ(card.height, g.ch);
    EXPECT_EQ(card.x, g.x);
    EXPECT_EQ(card.y, g.y);
    EXPECT_EQ(card.radius, g.radius);
    EXPECT_EQ(card.mark_size, g.mark);
    EXPECT_EQ(card.mark_top, g.mark_top);
    EXPECT_EQ(card.prompt_baseline, g.b1);
    EXPECT_EQ(card.label_baseline, g.b2);
}
INSTANTIATE_TEST_SUITE_P(
    Sizes, CardGeometry,
    ::testing::Values(Geometry{"hd", 1280, 720, 22, 14, 360, 208, 460, 256, 20, 52, 47, 133, 155},
                      Geometry{"full_hd", 1920, 1080, 33, 21, 540, 312, 690, 384, 30, 78, 70, 199, 232},
                      Geometry{"uhd", 3840, 2160, 35.2f, 22.4f, 576, 333, 1632, 913, 32, 83, 75, 213, 248},
                      // The width comes from the prompt here (146 + 2·22), not the minimum of 180.
                      Geometry{"preview", 640, 360, 12, 10, 190, 104, 225, 128, 10, 26, 21, 65, 79}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardText, PromptWidthsAtTheCardSizes) {
    auto font = load_font();
    ASSERT_NE(font, nullptr);
    // The width grows in proportion to the size: 267.2 x 33 / 22 = 400.8. The value at 12, rounded
    // up, is the 146 in the preview card's width.
    EXPECT_NEAR(layout_text(*font, "Start the webcam on your phone", 22).width, 267.2, 0.5);
    EXPECT_NEAR(layout_text(*font, "Start the webcam on your phone", 33).width, 400.8, 0.5);
    EXPECT_NEAR(layout_text(*font, "Start the webcam on your phone", 12).width, 145.75, 0.5);
    // Spaces advance but draw nothing.
    const auto spaces = layout_text(*font, "   ", 22);
    EXPECT_GT(spaces.width, 0);
    std::vector<std::uint8_t> px(100 * 40 * 4, 3);
    // The buffer is filled with 3 and the text is white, so a single covered pixel would show up
    // in the comparison.
    draw_text(*font, px, 100, 40, 30, 22, "   ", 0xFFFFFF);
    EXPECT_EQ(px, std::vector<std::uint8_t>(px.size(), 3));
}

TEST(CardText, FullCoverageWritesTheColourAndWideTextIsClipped) {
    auto font = load_font();
    ASSERT_NE(font, nullptr);
    std::vector<std::uint8_t> px(40 * 40 * 4, 0);
    draw_text(*font, px, 40, 40, 34, 40, "WWWWWWWWWW", 0xF2F0EC);
    bool exact = false;
    // A pixel holds exactly 0xF2F0EC only where a glyph covers it completely, since edges are
    // blended with the black below. In memory order that is 236, 240, 242.
    for (std::size_t i = 0; i < px.size(); i += 4) exact |= px[i] == 236 && px[i + 1] == 240 && px[i + 2] == 242;
    EXPECT_TRUE(exact);
    // A missing glyph still draws its box.
    std::vector<std::uint8_t> emoji(60 * 40 * 4, 0);
    draw_text(*font, emoji, 60, 40, 30, 22, "\xF0\x9F\x98\x80", 0xFFFFFF);
    EXPECT_NE(emoji, std::vector<std::uint8_t>(emoji.size(), 0));
}

// Nothing checks the position, so x and y must lie inside a frame that is w pixels wide.
std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    std::array<std::uint8_t, 4> p;
    std::memcpy(p.data(), f.data() + (std::size_t{y} * w + x) * 4, 4);
    return p;
}

TEST(Render, BackgroundCornersAndBorderColumns) {
    std::vector<std::uint8_t> frame(1280 * 720 * 4);
    render(frame, 1280, 720, "");
    const std::array<std::uint8_t, 4> bg{0x18, 0x13, 0x11, 0xFF};
    EXPECT_EQ(at(frame, 1280, 0, 0), bg);
    // The card covers columns 460 to 819, so 459 and 820 are the nearest background columns on
    // either side.
    EXPECT_EQ(at(frame, 1280, 459, 360), bg);
    EXPECT_EQ(at(frame, 1280, 460, 256), bg) << "the rounded corner shows the background";
    // Half of the card's height of 208 is 104. This row is far from the rounded corners and
    // crosses the border where it is straight.
    const std::uint32_t mid = 256 + 104;
    EXPECT_EQ(at(frame, 1280, 460, mid), (std::array<std::uint8_t, 4>{54, 44, 39, 255}));
    EXPECT_EQ(at(frame, 1280, 461, mid), (std::array<std::uint8_t, 4>{37, 30, 26, 255}));
    EXPECT_EQ(at(frame, 1280, 462, mid), (std::array<std::uint8_t, 4>{35, 28, 25, 255}));
    EXPECT_EQ(at(frame, 1280, 820, mid), bg);
    // The mark's tile colour at the middle of the tile's left edge, inside the rounded square.
    const auto tile = at(frame, 1280, 460 + 154 + 4, 256 + 47 + 26);
    EXPECT_EQ(tile, (std::array<std::uint8_t, 4>{0, 81, 138, 255}));
}

TEST(Render, NameIsTrimmedAndCardsAreCached) {
    std::vector<std::uint8_t> a(640 * 360 * 4), b(640 * 360 * 4), c(640 * 360 * 4);
    render(a, 640, 360, "Pixel 8");
    const auto built = cards_built();
    render(b, 640, 360, " \xC2\xA0Pixel 8\t");
    EXPECT_EQ(cards_built(), built) << "the trimmed name is the cache key";
    EXPECT_EQ(a, b);
    // A name made of spaces trims to the empty one, which costs one new card here. The later
    // render with "" must give the same picture.
    render(c, 640, 360, "  ");
    EXPECT_EQ(cards_built(), built + 1);
    std::vector<std::uint8_t> d(640 * 360 * 4);
    render(d, 640, 360, "");
    EXPECT_EQ(c, d);
    EXPECT_NE(a, c);
    EXPECT_EQ(trim_name("\xE3\x80\x80 x y\xE2\x80\xAF"), "x y");
}

TEST(Render, ShortFrameIsLeftAlone) {
    std::vector<std::uint8_t> frame(100, 1);
    // A 10 x 10 frame needs 400 bytes. With only 100 the renderer must write nothing, not a
    // partial picture.
    render(frame, 10, 10, "");
    EXPECT_EQ(frame, std::vector<std::uint8_t>(100, 1));
}

TEST(Render, SmallFramesStayInside) {
    // These heights are too small for the card's usual minimum sizes, so the layout has to shrink
    // it to fit the rows available.
    for (std::uint32_t h : {2u, 50u, 111u}) {
        std::vector<std::uint8_t> frame(std::size_t{64} * h * 4);
        render(frame, 64, h, "x");
        const auto card = build_card(64, h, "x");
        EXPECT_LE(card.y + card.height, h);
    }
}

}  // namespace
}  // namespace vellumtide::vcam::placeholder
