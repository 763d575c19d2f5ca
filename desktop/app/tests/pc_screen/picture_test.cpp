// The encoded picture's size, scaling and the NV12 conversion of captured pictures.
#include "pc_screen/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vellumtide::desktop::pc_screen {
namespace {

// A source smaller than the longest side is never enlarged for it: 1366 x 768 stays under 1920, so
// only the cut to sixteens applies, 1366 to 1360. In the portrait case the height is the side that
// counts: 1080 * 1280 / 2400 = 576.
TEST(TargetSize, FitsTheLongestSideInMultiplesOfSixteenNeverBelowSixtyFour) {
    struct Case {
        std::uint32_t w, h, longest;
        Size expected;
    };
    const std::vector<Case> cases = {
        {2560, 1440, 1920, {1920, 1072}},  // 1080 cut to a multiple of 16
        {1366, 768, 1920, {1360, 768}},
        {1920, 1080, 1920, {1920, 1072}},
        {40, 30, 1920, {64, 64}},          // a tiny window counts as 64 x 64
        {70, 95, 1920, {64, 80}},          // 70 -> 64, 95 -> 80
        {1080, 2400, 1280, {576, 1280}},
        {3840, 2160, 320, {320, 176}},
    };
    for (const auto& c : cases) EXPECT_EQ(target_size(c.w, c.h, c.longest), c.expected) << c.w << "x" << c.h;
}

// Tightly packed BGRA rows of one opaque colour, four bytes a pixel with no padding at the row
// ends.
std::vector<std::uint8_t> filled(Size size, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> out(std::size_t(size.width) * size.height * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = 255;
    return out;
}

TEST(Nv12, BlackAndWhiteInLimitedRangeAndChromaAfterLuma) {
    std::vector<std::uint8_t> nv12;
    bgra_to_nv12(filled({4, 2}, 0, 0, 0), {4, 2}, nv12);
    // Eight luma bytes, then one U, V pair for each 2 x 2 block: two pairs for 4 x 2.
    EXPECT_EQ(nv12, (std::vector<std::uint8_t>{16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 128}));
    // The same vector is reused, so the call must also shrink it from 12 bytes to 6.
    bgra_to_nv12(filled({2, 2}, 255, 255, 255), {2, 2}, nv12);
    EXPECT_EQ(nv12, (std::vector<std::uint8_t>{235, 235, 235, 235, 127, 128}));
    // Pure blue pushes U to its ceiling, pure red V.
    bgra_to_nv12(filled({2, 2}, 255, 0, 0), {2, 2}, nv12);
    // Four luma bytes come first in a 2 x 2 picture, so U is at index 4 and V at 5.
    EXPECT_EQ(nv12[4], 240);
    bgra_to_nv12(filled({2, 2}, 0, 0, 255), {2, 2}, nv12);
    EXPECT_EQ(nv12[5], 240);
    // Red's luma, worked in integers: (11985 + 128) / 256 = 47, plus the black level 16, gives 63.
    EXPECT_EQ(nv12[0], (47 * 255 + 128) / 256 + 16);
}

TEST(ScaleBgra, CopiesEqualSizesBlendsNeighboursAndBlacksOutAShortBuffer) {
    std::vector<std::uint8_t> out;
    const auto red = filled({8, 8}, 0, 0, 255);
    scale_bgra(red, {8, 8}, {8, 8}, out);
    EXPECT_EQ(out, red);
    // Left half black, right half white, halved: the middle columns blend, the edges keep their colour.
    std::vector<std::uint8_t> split(8 * 2 * 4, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 4; x < 8; ++x)
            for (int k = 0; k < 4; ++k) split[(y * 8 + x) * 4 + k] = 255;
    scale_bgra(split, {8, 2}, {4, 1}, out);
    // An assertion, because the lines below index up to byte 12.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[12], 255);
    EXPECT_GT(out[8], 100);
    // 8 x 8 needs 256 bytes and gets 10: the output still takes its full 64 bytes, all zero, alpha
    // included.
    scale_bgra(std::vector<std::uint8_t>(10, 255), {8, 8}, {4, 4}, out);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0));
}

TEST(ScaleBgra, RowsOnlyScalingGivesTheFullBlendsNumbers) {
    // A screen cut to a multiple of 16 rows keeps its width: the rows-only path must give exactly what the
    // four-tap blend gives, written out here from its formula.
    const Size from{6, 9}, to{6, 7};
    std::vector<std::uint8_t> source(std::size_t(from.width) * from.height * 4);
    // 37 is odd and the source has only 216 bytes, so no two bytes are equal and a wrong row,
    // column or channel shows.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    std::vector<std::uint8_t> out;
    scale_bgra(source, from, to, out);
    ASSERT_EQ(out.size(), std::size_t(to.width) * to.height * 4);
    for (std::uint32_t y = 0; y < to.height; ++y) {
        // Pixel centres are aligned: row 0 reads from 9 * 0.5 / 7 - 0.5 = 0.143, between source
        // rows 0 and 1.
        double sy = double(from.height) * (y + 0.5) / to.height - 0.5;
        sy = std::clamp(sy, 0.0, double(from.height - 1));
        const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
        const auto y1 = std::min(y0 + 1, from.height - 1);
        // Truncated, not rounded: 0.143 * 256 = 36.57 gives 36, leaving row 0 a weight of 220.
        const auto fy = static_cast<std::uint32_t>((sy - y0) * 256);
        for (std::uint32_t x = 0; x < to.width; ++x) {
            for (int k = 0; k < 4; ++k) {
                const auto p = [&](std::uint32_t px, std::uint32_t py) {
                    return std::uint32_t(source[(std::size_t(py) * from.width + px) * 4 + k]);
                };
                // Equal widths put each column exactly on its source column, so the right
                // neighbour has no weight.
                const std::uint32_t x1 = std::min(x + 1, from.width - 1), fx = 0;
                // The weights add up to 65536 and 32768 rounds to nearest. The first byte blends
                // 11 and 131: (220 * 11 + 36 * 131) / 256 = 27.875, so 28.
                const std::uint32_t want = (fx * (fy * p(x1, y1) + (256 - fy) * p(x1, y0)) +
                                            (256 - fx) * ((256 - fy) * p(x, y0) + fy * p(x, y1)) + 32768) /
                                           65536;
                EXPECT_EQ(out[(std::size_t(y) * to.width + x) * 4 + k], want) << x << "," << y << "," << k;
            }
        }
    }
}

}  // namespace
}  // namespace vellumtide::desktop::pc_screen
