#include "palette/scheme_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vellumtide::core::palette {
namespace {

std::vector<Colour> flat(Colour c, std::size_t n = 64) { return std::vector<Colour>(n, c); }

TEST(SchemeFromImage, ColourfulImageGivesTheSchemeOfItsColour)
{
    SchemeCache cache;
    const auto scheme = scheme_from_image(flat(0x1E88E5), 8, 8, {}, cache);
    ASSERT_TRUE(scheme.has_value());
    EXPECT_EQ(*scheme, scheme_from_seed(scheme->seed));
    EXPECT_FALSE(scheme->achromatic);
    EXPECT_EQ(cache.size(), 0u); // no key, nothing stored
}

TEST(SchemeFromImage, ImageWithoutSeedGivesTheGreyFallback)
{
    SchemeCache cache;
    for (const Colour c : {0xFFFFFFu, 0x000000u}) {
        const auto scheme = scheme_from_image(flat(c), 8, 8, {}, cache);
        ASSERT_TRUE(scheme.has_value());
        EXPECT_EQ(scheme->seed, 0x5E5E62u);
        EXPECT_TRUE(scheme->achromatic);
        EXPECT_EQ(*scheme, fallback_scheme());
    }
}

TEST(SchemeFromImage, EmptyOrShortImageGivesNone)
{
    SchemeCache cache;
    EXPECT_EQ(scheme_from_image({}, 8, 8, "k", cache), std::nullopt);
    EXPECT_EQ(scheme_from_image(flat(0x1E88E5), 0, 8, "k", cache), std::nullopt);
    EXPECT_EQ(scheme_from_image(flat(0x1E88E5, 63), 8, 8, "k", cache), std::nullopt);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(SchemeFromImage, SameKeyReturnsTheCachedSchemeWithoutLookingAtTheImage)
{
    SchemeCache cache;
    const auto first = scheme_from_image(flat(0xE53935), 8, 8, "artwork-1", cache);
    const auto again = scheme_from_image(flat(0x43A047), 8, 8, "artwork-1", cache);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*again, *first);
    const auto other = scheme_from_image(flat(0x43A047), 8, 8, "artwork-2", cache);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->seed, first->seed);
}

TEST(SchemeCache, SixtyFifthKeyDropsTheLeastRecentlyUsed)
{
    SchemeCache cache;
    const AccentScheme filler = fallback_scheme();
    for (int i = 0; i < 64; ++i) {
        cache.put("key-" + std::to_string(i), filler);
    }
    EXPECT_EQ(cache.size(), 64u);
    // Using key-0 makes key-1 the least recently used.
    ASSERT_TRUE(scheme_from_image(flat(0xE53935), 8, 8, "key-0", cache).has_value());
    ASSERT_TRUE(scheme_from_image(flat(0xE53935), 8, 8, "key-64", cache).has_value());
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_TRUE(cache.contains("key-0"));
    EXPECT_FALSE(cache.contains("key-1"));
    EXPECT_TRUE(cache.contains("key-2"));
    EXPECT_TRUE(cache.contains("key-64"));
}

TEST(SchemeCache, PutReplacesAnEntryOfTheSameKey)
{
    SchemeCache cache;
    cache.put("a", fallback_scheme());
    cache.put("b", fallback_scheme());
    const AccentScheme red = scheme_from_seed(0xFF0000);
    cache.put("a", red);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find("a"), red);
    EXPECT_EQ(cache.find("missing"), std::nullopt);
}

TEST(SchemeCache, SharedCacheServesConcurrentCallers)
{
    const std::vector<Colour> image = flat(0x8E24AA);
    std::vector<std::thread> threads;
    std::vector<std::optional<AccentScheme>> results(4);
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                results[t] = scheme_from_image(image, 8, 8, "palette-test-concurrent-" + std::to_string(i % 5));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, *results[0]);
    }
    EXPECT_TRUE(SchemeCache::shared().contains("palette-test-concurrent-4"));
}

} // namespace
} // namespace vellumtide::core::palette
