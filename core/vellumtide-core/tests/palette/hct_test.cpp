/*
 * Checks the conversion between colours and hue, chroma and tone in both directions, then the
 * tonal palettes built on it. Stored reference vectors give the expected values, with small
 * tolerances, while round trips and extreme inputs are checked without stored data. Tests that
 * scan many colours count all mismatches but print only the first twenty.
 */
#include "palette/hct.hpp"

#include "test_data.hpp"
#include "vellumtide/core/palette/tonal_palette.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vellumtide::core::palette {
namespace {

using test::channel_distance;
using test::parse_colour;

// Hue is an angle, so the distance goes the short way round: 359 and 1 differ by 358, and min(358,
// 2) gives 2.
double hue_difference(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// Reference values: @material/material-color-utilities (npm), written by tests/palette/data/make_vectors.mjs.
TEST(Hct, ForwardMatchesReference)
{
    const nlohmann::json vectors = test::load_json("hct.json");
    ASSERT_TRUE(vectors.is_object());
    // Without this check an empty list would skip the loop and let the test pass without comparing
    // anything.
    ASSERT_FALSE(vectors["forward"].empty());
    for (const auto& v : vectors["forward"]) {
        const std::string text = v["colour"];
        const Hct hct = hct_from_colour(parse_colour(text));
        EXPECT_NEAR(hct.chroma, v["chroma"].get<double>(), 1e-3) << text;
        EXPECT_NEAR(hct.tone, v["tone"].get<double>(), 1e-3) << text;
        // Near grey the hue is almost undefined, and a tiny difference in the colour can swing the
        // angle widely. It is compared only where the reference chroma is above 0.5.
        if (v["chroma"].get<double>() > 0.5) {
            EXPECT_LT(hue_difference(hct.hue, v["hue"].get<double>()), 1e-2) << text << " " << hct;
        }
    }
}

TEST(Hct, SolverMatchesReferenceWithinOneUnit)
{
    const nlohmann::json vectors = test::load_json("hct.json");
    ASSERT_TRUE(vectors.is_object());
    ASSERT_FALSE(vectors["inverse"].empty());
    int mismatches = 0;
    for (const auto& v : vectors["inverse"]) {
        const double hue = v["hue"], chroma = v["chroma"], tone = v["tone"];
        const Colour expected = parse_colour(v["colour"]);
        const Colour actual = colour_from_hct(hue, chroma, tone);
        // The order of the operands matters: the count goes up for each mismatch but not for a
        // match, and a message is added only while it is 20 or less. The final check still sees
        // the full count.
        if (channel_distance(expected, actual) > 1 && ++mismatches <= 20) {
            ADD_FAILURE() << "hue " << hue << " chroma " << chroma << " tone " << tone << ": expected "
                          << colour_text(expected) << ", got " << colour_text(actual);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Hct, RoundTripsEveryColourOfASixteenStepGrid)
{
    int failures = 0;
    // A step of 17 lands exactly on 255 (15 x 17), giving 16 values per channel and 4096 colours,
    // black, white and the pure primaries among them. The colour must come back exactly, with no
    // tolerance.
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                const Colour c = rgb(r, g, b);
                const Hct hct = hct_from_colour(c);
                const Colour back = colour_from_hct(hct);
                if (back != c && ++failures <= 20) {
                    ADD_FAILURE() << colour_text(c) << " -> " << hct << " -> " << colour_text(back);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(Hct, SolverKeepsToneWhenChromaDoesNotFit)
{
    // Chroma 200 fits nowhere in sRGB: the result is the most colourful colour of that hue at that tone.
    for (const double tone : {20.0, 50.0, 80.0}) {
        const Colour c = colour_from_hct(120.0, 200.0, tone);
        const Hct back = hct_from_colour(c);
        EXPECT_NEAR(back.tone, tone, 0.5) << colour_text(c);
        EXPECT_LT(hue_difference(back.hue, 120.0), 2.0) << colour_text(c);
        EXPECT_LT(back.chroma, 200.0);
        // The clipped result must be more colourful than the one for a modest chroma of 20, so a
        // solver that falls back to a dull colour or grey fails.
        EXPECT_GT(back.chroma, hct_from_colour(colour_from_hct(120.0, 20.0, tone)).chroma);
    }
}

TEST(Hct, ExtremeTonesAreBlackAndWhite)
{
    // At tone 0 and 100 the requested hue and chroma have no effect.
    EXPECT_EQ(colour_from_hct(30.0, 80.0, 0.0), 0x000000u);
    EXPECT_EQ(colour_from_hct(30.0, 80.0, 100.0), 0xFFFFFFu);
    // Hues outside 0 to 360 wrap round: -330 + 360 = 30, so both calls must give the same colour.
    EXPECT_EQ(colour_from_hct(-330.0, 40.0, 50.0), colour_from_hct(30.0, 40.0, 50.0));
}

TEST(TonalPalette, TonesMatchReferenceWithinOneUnit)
{
    const nlohmann::json vectors = test::load_json("palettes.json");
    ASSERT_TRUE(vectors.is_object());
    ASSERT_FALSE(vectors["palettes"].empty());
    for (const auto& p : vectors["palettes"]) {
        const TonalPalette palette{p["hue"].get<double>(), p["chroma"].get<double>()};
        for (const auto& t : p["tones"]) {
            const Colour expected = parse_colour(t["colour"]);
            const Colour actual = palette.tone(t["tone"].get<double>());
            // EXPECT rather than ASSERT keeps the loop going, so one run reports every tone that
            // is off.
            EXPECT_LE(channel_distance(expected, actual), 1)
                << "hue " << palette.hue << " chroma " << palette.chroma << " tone " << t["tone"] << ": expected "
                << colour_text(expected) << ", got " << colour_text(actual);
        }
    }
}

} // namespace
} // namespace vellumtide::core::palette
