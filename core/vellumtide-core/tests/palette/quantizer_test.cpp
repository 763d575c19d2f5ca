/*
 * Checks that the quantizer reduces a pixel list to a limited set of colours, each with the number
 * of pixels it stands for. Reference images are split by their stable flag: stable ones must match
 * position by position, the others only closely. The remaining tests need no stored data and check
 * the colour limit, the pixel totals and the edge cases.
 */
#include "palette/quantizer.hpp"

#include "test_data.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vellumtide::core::palette {
namespace {

using test::channel_distance;
using test::parse_colour;

struct ReferenceImage {
    std::string name;
    std::vector<Colour> pixels;
    bool stable = false; // the reference gives the same result whatever its random start
    std::vector<QuantizedColour> result;
};

// If the data does not load as an object the list comes back empty. Callers must assert that it is
// not empty, or their loops would pass without checking an image.
std::vector<ReferenceImage> reference_images()
{
    std::vector<ReferenceImage> images;
    const nlohmann::json vectors = test::load_json("quantizer.json");
    if (!vectors.is_object()) {
        return images;
    }
    for (const auto& v : vectors["images"]) {
        ReferenceImage image{v["name"], test::parse_pixels(v["pixels"]), v["stable"], {}};
        for (const auto& q : v["result"]) {
            image.result.push_back({parse_colour(q["colour"]), q["population"].get<std::size_t>()});
        }
        images.push_back(std::move(image));
    }
    return images;
}

std::size_t total(const std::vector<QuantizedColour>& colours)
{
    // The start value sets the type of the sum; a plain 0 would make std::accumulate carry it in
    // an int.
    return std::accumulate(colours.begin(), colours.end(), std::size_t{0},
                           [](std::size_t sum, const QuantizedColour& q) { return sum + q.population; });
}

// Reference results: @material/material-color-utilities (npm) on synthetic images, written by make_vectors.mjs.
TEST(Quantizer, MatchesReferenceOnImagesWithOneAnswer)
{
    const auto images = reference_images();
    ASSERT_FALSE(images.empty());
    int checked = 0;
    for (const ReferenceImage& image : images) {
        if (!image.stable) {
            continue;
        }
        ++checked;
        SCOPED_TRACE(image.name);
        const auto ours = quantize_celebi(image.pixels, 128);
        // Stops before the loop if the sizes differ, since the loop indexes both lists with the
        // same i. Comparing by position means the order of the result is checked too.
        ASSERT_EQ(ours.size(), image.result.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_LE(channel_distance(ours[i].colour, image.result[i].colour), 1)
                << ours[i] << " vs " << image.result[i];
            EXPECT_EQ(ours[i].population, image.result[i].population) << ours[i] << " vs " << image.result[i];
        }
    }
    // Guards against data in which few or no images are marked stable, where the loop would skip
    // them and prove little.
    EXPECT_GE(checked, 2);
}

// Where the reference's own random start changes its answer, ours must land as close to it as its runs land to
// each other (between two of its runs, 83 % to 91 % of the colours agree within one unit on these images): the same
// number of colours, every pixel counted, most colours within one unit and none far off.
TEST(Quantizer, StaysCloseToReferenceOnBusyImages)
{
    const auto images = reference_images();
    ASSERT_FALSE(images.empty());
    for (const ReferenceImage& image : images) {
        if (image.stable) {
            continue;
        }
        SCOPED_TRACE(image.name);
        const auto ours = quantize_celebi(image.pixels, 128);
        EXPECT_EQ(ours.size(), image.result.size());
        EXPECT_EQ(total(ours), image.pixels.size());
        std::size_t near = 0;
        for (const QuantizedColour& ref : image.result) {
            int best = 255;
            // The order may differ on these images, so each reference colour is matched to the
            // nearest of ours. One of our colours may serve as the nearest for several reference
            // colours.
            for (const QuantizedColour& q : ours) {
                best = std::min(best, channel_distance(q.colour, ref.colour));
            }
            EXPECT_LE(best, 12) << ref;
            near += best <= 1 ? 1 : 0;
        }
        // Multiplying both sides keeps the 80 % test in whole numbers. For 128 colours it needs
        // 103 near ones, since 1030 >= 1024 but 1020 is not.
        EXPECT_GE(near * 10, image.result.size() * 8) << "fewer than 80 % of the colours within one unit";
    }
}

TEST(Quantizer, NeverReturnsMoreColoursThanAsked)
{
    std::vector<Colour> pixels;
    for (int i = 0; i < 4096; ++i) {
        // The low eight bits repeat every 256 steps, and the odd factors keep the values within
        // one cycle distinct. That gives 256 colours, 16 pixels each, so even the limit of 128
        // forces colours to be merged.
        pixels.push_back(rgb((i * 7) & 255, (i * 13) & 255, (i * 29) & 255));
    }
    for (const std::size_t limit : {1u, 2u, 16u, 128u}) {
        const auto result = quantize_celebi(pixels, limit);
        EXPECT_LE(result.size(), limit);
        EXPECT_FALSE(result.empty());
        // Merging must not lose pixels: the populations still add up to the 4096 that went in.
        EXPECT_EQ(total(result), pixels.size());
    }
}

TEST(Quantizer, OneColourPerClusterForFlatImages)
{
    const std::vector<Colour> pixels = {0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF, 0xFF0000};
    // Blue with one pixel is expected before red with four, so the result is not sorted by falling
    // population. A limit of 128 does not pad the list when only two colours exist.
    EXPECT_EQ(quantize_celebi(pixels, 128), (std::vector<QuantizedColour>{{0x0000FF, 1}, {0xFF0000, 4}}));
    EXPECT_EQ(quantize_wu(pixels, 128).size(), 2u);
}

TEST(Quantizer, IgnoresTheTopByte)
{
    // All three share the same low 24 bits, so they count as one colour with a population of 3.
    const std::vector<Colour> pixels = {0xFF102030, 0x00102030, 0x80102030};
    EXPECT_EQ(quantize_celebi(pixels, 8), (std::vector<QuantizedColour>{{0x102030, 3}}));
}

TEST(Quantizer, EmptyInputGivesNoColours)
{
    EXPECT_TRUE(quantize_celebi({}, 128).empty());
    // Here the input has a pixel but the limit is zero, which must also give an empty result.
    EXPECT_TRUE(quantize_wu(std::vector<Colour>{0x123456}, 0).empty());
}

} // namespace
} // namespace vellumtide::core::palette
