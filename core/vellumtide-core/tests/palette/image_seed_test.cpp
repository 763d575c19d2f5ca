/*
 * Checks the path from raw image bytes to a single seed colour: unpacking bytes into colours,
 * shrinking large images, trimming borders, and choosing a colourful seed or none. Most images are
 * small and computed from a function of x and y, so the expected share of each colour can be
 * worked out by hand. The Oklab conversions are checked on their own at the end.
 */
#include "vellumtide/core/palette/image_seed.hpp"

#include "test_data.hpp"
#include "palette/hct.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vellumtide::core::palette {
namespace {

using test::channel_distance;

// Pixels are stored row by row, so (x, y) sits at index y * w + x. The downsample test relies on
// this order when it reads source pixels directly.
Image make_image(std::size_t w, std::size_t h, const std::function<Colour(std::size_t, std::size_t)>& at)
{
    Image image{w, h, {}};
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            image.pixels.push_back(at(x, y));
        }
    }
    return image;
}

constexpr Colour vivid_red = 0xE53935;
constexpr Colour mid_grey = 0x808080;
constexpr Colour dark_frame = 0x121212; // dark enough for a frame, too bright to be skipped as black

// 60 x 60 grey picture with a 20 x 20 red square in the middle.
Colour picture(std::size_t x, std::size_t y)
{
    return (x >= 20 && x < 40 && y >= 20 && y < 40) ? vivid_red : mid_grey;
}

TEST(SeedFromPixels, OnePixelIsItsOwnSeedWhenColourful)
{
    EXPECT_EQ(seed_from_pixels(std::vector<Colour>{0x3366CC}), 0x3366CCu);
    EXPECT_EQ(seed_from_pixels(std::vector<Colour>{0x777777}), std::nullopt); // chroma below 8
    EXPECT_EQ(seed_from_pixels(std::vector<Colour>{0x100000}), std::nullopt); // L* below 5
    EXPECT_EQ(seed_from_pixels(std::vector<Colour>{0xFFF8F8}), std::nullopt); // L* above 95
    EXPECT_EQ(seed_from_pixels({}), std::nullopt);
}

TEST(SeedFromPixels, FewPixelsGiveTheMostColourfulFirstOnTies)
{
    EXPECT_EQ(seed_from_pixels(std::vector<Colour>{0x808080, 0x996655, 0xFF0000, 0x202020}), 0xFF0000u);
    // The first and last entries of blue differ only in the top byte, which is ignored: they tie
    // on chroma, and the seed comes back without that byte.
    EXPECT_EQ(seed_from_pixels(std::vector<Colour>{0x00AA00, 0xFF0000FF, 0x0000FF}), 0x0000FFu);
}

TEST(SeedFromPixels, ManyPixelsAreReadAsASquareImage)
{
    const Image image = make_image(60, 60, picture);
    // 3600 pixels make a 60 x 60 square, so the call without a size must agree with the one that
    // gives it.
    EXPECT_EQ(seed_from_pixels(image.pixels), image_seed(image.pixels, 60, 60));
}

TEST(ImageSeed, TwoColourImagePicksTheMoreColourful)
{
    const Colour muted = 0x7D8A99;  // a grey-blue of chroma about 10
    const Colour vivid = 0xF57C00;  // orange
    // Columns 0 to 15 are muted and 16 to 31 vivid. With equal shares, the pixel count cannot
    // decide and the chroma must.
    const Image image = make_image(32, 32, [&](std::size_t x, std::size_t) { return x < 16 ? muted : vivid; });
    const auto seed = image_seed(image.pixels, image.width, image.height);
    ASSERT_TRUE(seed.has_value());
    EXPECT_LE(channel_distance(*seed, vivid), 1) << colour_text(*seed);
}

TEST(ImageSeed, BlackFrameIsTrimmedBeforeSampling)
{
    // Left in, the frame would bring the red square's share of the samples below the 6 % needed for a seed.
    const Image framed = make_image(100, 100, [](std::size_t x, std::size_t y) {
        const bool inside = x >= 20 && x < 80 && y >= 20 && y < 80;
        return inside ? picture(x - 20, y - 20) : dark_frame;
    });
    const Image alone = make_image(60, 60, picture);
    const auto seed_alone = image_seed(alone.pixels, alone.width, alone.height);
    ASSERT_TRUE(seed_alone.has_value());
    EXPECT_LE(channel_distance(*seed_alone, vivid_red), 1) << colour_text(*seed_alone);
    // The optionals are compared exactly, without the one-unit tolerance used above: trimming has
    // to give the same seed as the picture on its own.
    EXPECT_EQ(image_seed(framed.pixels, framed.width, framed.height), seed_alone);
}

TEST(ImageSeed, ColouredBandWithinTheTrimLimitIsCut)
{
    // A flat green band, 20 % thick on every side, around a blue picture: left in, the green would outvote it.
    const Colour band = 0x2E7D32;
    const Colour blue = 0x1E88E5;
    // The blue centre is 30 x 30 = 900 of 2500 pixels, or 36 %, against 64 % for the green band.
    // Blue can win only if the band is cut first.
    const Image image = make_image(50, 50, [&](std::size_t x, std::size_t y) {
        return (x < 10 || x >= 40 || y < 10 || y >= 40) ? band : blue;
    });
    const auto seed = image_seed(image.pixels, image.width, image.height);
    ASSERT_TRUE(seed.has_value());
    EXPECT_LE(channel_distance(*seed, blue), 1) << colour_text(*seed);
}

struct NoSeedCase {
    const char* name;
    std::function<Colour(std::size_t, std::size_t)> at;
};

void PrintTo(const NoSeedCase& c, std::ostream* out) { *out << c.name; }

class ImageWithoutSeed : public testing::TestWithParam<NoSeedCase> {};

TEST_P(ImageWithoutSeed, GivesNone)
{
    // The width and height differ, so swapping them somewhere would also change what the pattern
    // looks like.
    const Image image = make_image(64, 48, GetParam().at);
    EXPECT_EQ(image_seed(image.pixels, image.width, image.height), std::nullopt);
}

// The grey gradient runs from 0 to 252 (63 x 4), covering nearly the whole range of brightness
// without any colour. The spots number 4 across and 3 down, 12 x 9 = 108 red pixels out of 3072,
// or 3.5 %, which is under the 6 % share a seed needs.
const NoSeedCase no_seed_cases[] = {
    {"AllWhite", [](std::size_t, std::size_t) { return Colour{0xFFFFFF}; }},
    {"AllBlack", [](std::size_t, std::size_t) { return Colour{0x000000}; }},
    {"GreyGradient", [](std::size_t x, std::size_t) { const int v = static_cast<int>(x * 4); return rgb(v, v, v); }},
    // 3 x 3 red spots in a 64 x 48 grey picture: about 4 % of the samples.
    {"FewSaturatedSpots",
     [](std::size_t x, std::size_t y) {
         return (x % 16 >= 6 && x % 16 < 9 && y % 16 >= 6 && y % 16 < 9) ? vivid_red : Colour{0x8A8A8A};
     }},
};

INSTANTIATE_TEST_SUITE_P(Images, ImageWithoutSeed, testing::ValuesIn(no_seed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageSeed, RefusesFewerPixelsThanTheSize)
{
    const Image image = make_image(20, 20, picture);
    // 20 x 20 needs 400 pixels, so 399 is one short and must be refused rather than read past the
    // end.
    EXPECT_EQ(image_seed(std::span(image.pixels).first(399), 20, 20), std::nullopt);
    EXPECT_EQ(image_seed({}, 0, 0), std::nullopt);
}

TEST(Downsample, ReducesTheLongerSideTo112ByBoxMeans)
{
    // The height follows the same ratio: 1080 x 112 / 1920 = 63. Red and green rise to 255 at the
    // far edges, while blue alternates between 100 and 200, so copying a single source pixel
    // instead of averaging gives a wrong blue.
    const Image big = make_image(1920, 1080, [](std::size_t x, std::size_t y) {
        return rgb(static_cast<int>(x * 255 / 1919), static_cast<int>(y * 255 / 1079), (x / 2 + y) % 2 ? 200 : 100);
    });
    const Image small = downsample(big.pixels, big.width, big.height);
    EXPECT_EQ(small.width, 112u);
    EXPECT_EQ(small.height, 63u);
    ASSERT_EQ(small.pixels.size(), 112u * 63u);
    // Pixel (0, 0) averages source columns 0..16 and rows 0..16 (integer division).
    std::uint64_t r = 0, g = 0, b = 0;
    // 1920 / 112 is about 17.1, so the first box ends before column 17 and holds 17 x 17 = 289
    // pixels.
    for (std::size_t y = 0; y < 17; ++y) {
        for (std::size_t x = 0; x < 17; ++x) {
            const Colour c = big.pixels[y * 1920 + x];
            r += static_cast<std::uint64_t>(red(c));
            g += static_cast<std::uint64_t>(green(c));
            b += static_cast<std::uint64_t>(blue(c));
        }
    }
    // Each channel is averaged separately and rounded down, so a change to rounding to nearest
    // could fail here.
    EXPECT_EQ(small.pixels[0], rgb(static_cast<int>(r / 289), static_cast<int>(g / 289), static_cast<int>(b / 289)));
}

TEST(Downsample, KeepsSmallImagesAndRefusesShortBuffers)
{
    // The longer side is exactly 112, the largest size that is returned unchanged.
    const Image image = make_image(112, 40, picture);
    const Image same = downsample(image.pixels, image.width, image.height);
    EXPECT_EQ(same.width, 112u);
    EXPECT_EQ(same.pixels, image.pixels);
    EXPECT_TRUE(downsample(std::span(image.pixels).first(100), 112, 40).pixels.empty());
    EXPECT_TRUE(downsample(image.pixels, 0, 40).pixels.empty());
    const Image thin = make_image(1000, 3, [](std::size_t, std::size_t) { return Colour{0x123456}; });
    const Image thin_small = downsample(thin.pixels, thin.width, thin.height);
    EXPECT_EQ(thin_small.width, 112u);
    // 3 x 112 / 1000 is about 0.3 and would truncate to zero rows, so the height is held at 1.
    EXPECT_EQ(thin_small.height, 1u);
    EXPECT_EQ(thin_small.pixels.front(), 0x123456u);
}

TEST(Pixels, ByteBuffersBecomeColours)
{
    // Nine bytes hold two whole RGBA pixels and one stray byte, which is dropped. The alpha byte
    // is ignored, so the second pixel is kept although its alpha is 0. The RGB buffer below
    // likewise has one byte left over.
    const std::vector<std::uint8_t> rgba = {0x12, 0x34, 0x56, 0xFF, 0xAB, 0xCD, 0xEF, 0x00, 0x01};
    EXPECT_EQ(pixels_from_rgba(rgba), (std::vector<Colour>{0x123456, 0xABCDEF}));
    const std::vector<std::uint8_t> rgb_bytes = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0x01};
    EXPECT_EQ(pixels_from_rgb(rgb_bytes), (std::vector<Colour>{0x123456, 0xABCDEF}));
}

TEST(Oklab, RoundTripsColours)
{
    for (const Colour c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x123456u, 0xE53935u, 0x808080u}) {
        EXPECT_EQ(oklab_to_rgb(oklab_from_colour(c)), c) << colour_text(c);
    }
    const Oklab white = oklab_from_colour(0xFFFFFF);
    EXPECT_NEAR(white.l, 1.0, 1e-4);
    EXPECT_NEAR(white.a, 0.0, 1e-4);
    // These inputs lie outside what sRGB can show. Comparing the result with its own low 24 bits
    // checks that no channel overflows into the top byte, and negative lightness must end as
    // black.
    EXPECT_EQ(oklab_to_rgb({2.0, 0.5, -0.5}), oklab_to_rgb({2.0, 0.5, -0.5}) & 0xFFFFFFu);
    EXPECT_EQ(oklab_to_rgb({-1.0, 0.0, 0.0}), 0x000000u);
}

} // namespace
} // namespace vellumtide::core::palette
