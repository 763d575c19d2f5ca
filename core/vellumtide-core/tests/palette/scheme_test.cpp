#include "vellumtide/core/palette/scheme.hpp"

#include "test_data.hpp"
#include "palette/hct.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::palette {
namespace {

using test::channel_distance;
using test::parse_colour;

struct GoldenCase {
    const char* name;
    Colour seed;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class SchemeGolden : public testing::TestWithParam<GoldenCase> {};

// Golden files: our rules applied to the HCT and tonal palettes of @material/material-color-utilities (npm),
// written by tests/palette/data/make_vectors.mjs.
TEST_P(SchemeGolden, MatchesReferenceWithinOneUnit)
{
    const nlohmann::json golden = test::load_json(std::string("schemes/") + GetParam().name + ".json");
    ASSERT_TRUE(golden.is_object()) << "missing golden file";
    const nlohmann::json ours = scheme_json(scheme_from_seed(GetParam().seed));

    EXPECT_EQ(ours["seed"], golden["seed"]);
    EXPECT_EQ(ours["achromatic"], golden["achromatic"]);
    for (const char* mode : {"light", "dark"}) {
        ASSERT_EQ(ours[mode].size(), golden[mode].size()) << mode;
        for (const auto& [role, value] : golden[mode].items()) {
            ASSERT_TRUE(ours[mode].contains(role)) << mode << " " << role;
            EXPECT_LE(channel_distance(parse_colour(ours[mode][role]), parse_colour(value)), 1)
                << mode << " " << role << ": ours " << ours[mode][role] << ", reference " << value;
        }
    }
}

const GoldenCase golden_cases[] = {
    {"red", 0xFF0000},   {"green", 0x00FF00},   {"blue", 0x0000FF},    {"grey", 0x808080},  {"black", 0x000000},
    {"white", 0xFFFFFF}, {"brown", 0x8B7766},   {"magenta", 0xFF00FF}, {"yellow", 0xFFFF00}, {"teal", 0x00897B},
    {"orange", 0xFB8C00}, {"navy", 0x1A237E},   {"slate", 0x6E7479},   {"fallback", 0x5E5E62},
};

INSTANTIATE_TEST_SUITE_P(Seeds, SchemeGolden, testing::ValuesIn(golden_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorePalettes, GreySeedGivesHue260Monochrome)
{
    const CorePalettes p = core_palettes(0x808080, false);
    EXPECT_EQ(p.primary, (TonalPalette{260.0, 1.5}));
    EXPECT_EQ(p.secondary, (TonalPalette{260.0, 1.5}));
    EXPECT_EQ(p.neutral, (TonalPalette{260.0, 1.0}));
    EXPECT_EQ(p.neutral_variant, (TonalPalette{260.0, 1.5}));
    EXPECT_TRUE(scheme_from_seed(0x808080).achromatic);
}

TEST(CorePalettes, MonochromeFlagOverridesAColourfulSeed)
{
    EXPECT_EQ(core_palettes(0xFF0000, true), core_palettes(0x808080, false));
}

TEST(CorePalettes, ChromaIsClampedForVividAndMutedSeeds)
{
    // Chroma near 80 caps primary at 60 and secondary (0.45 x 60 = 27) at 26.
    const Colour vivid = colour_from_hct(330.0, 80.0, 50.0);
    const Hct vivid_hct = hct_from_colour(vivid);
    ASSERT_NEAR(vivid_hct.chroma, 80.0, 0.5);
    const CorePalettes v = core_palettes(vivid, false);
    EXPECT_DOUBLE_EQ(v.primary.chroma, 60.0);
    EXPECT_DOUBLE_EQ(v.secondary.chroma, 26.0);
    EXPECT_DOUBLE_EQ(v.neutral.chroma, 8.0);
    EXPECT_DOUBLE_EQ(v.neutral_variant.chroma, 12.0);
    EXPECT_DOUBLE_EQ(v.primary.hue, vivid_hct.hue);

    // Chroma near 20 lifts primary to 36 and secondary to 0.45 x 36 = 16.2.
    const Colour muted = colour_from_hct(60.0, 20.0, 50.0);
    ASSERT_NEAR(hct_from_colour(muted).chroma, 20.0, 1.0);
    const CorePalettes m = core_palettes(muted, false);
    EXPECT_DOUBLE_EQ(m.primary.chroma, 36.0);
    EXPECT_DOUBLE_EQ(m.secondary.chroma, 0.45 * 36.0);
    EXPECT_FALSE(scheme_from_seed(muted).achromatic);
}

TEST(ToneTargets, PrimaryAndSurfaceTonesFollowTheMode)
{
    for (const Colour seed : {0xFF0000u, 0x1A237Eu, 0x808080u, 0xFFFF00u}) {
        const AccentScheme s = scheme_from_seed(seed);
        SCOPED_TRACE(colour_text(seed));
        EXPECT_NEAR(lstar_from_colour(s.light[Role::Primary]), 40.0, 0.6);
        EXPECT_NEAR(lstar_from_colour(s.dark[Role::Primary]), 80.0, 0.6);
        EXPECT_GT(lstar_from_colour(s.light[Role::SurfaceContainerLow]),
                  lstar_from_colour(s.light[Role::SurfaceContainer]));
        EXPECT_LT(lstar_from_colour(s.dark[Role::SurfaceContainerLow]),
                  lstar_from_colour(s.dark[Role::SurfaceContainer]));
        EXPECT_EQ(s.light[Role::OnPrimary], 0xFFFFFFu);
    }
}

TEST(SchemeJson, ListsKeysSortedAndColoursUpperCase)
{
    const std::string text = scheme_json(scheme_from_seed(0x0A1B2C)).dump();
    EXPECT_TRUE(text.starts_with(R"({"achromatic":false,"dark":{"onPrimary":")")) << text;
    EXPECT_NE(text.find(R"("seed":"#0A1B2C"})"), std::string::npos) << text;
    const std::vector<std::string> order = {
        "onPrimary",           "onPrimaryContainer", "onSecondaryContainer", "onSurface",
        "onSurfaceVariant",    "outline",            "outlineVariant",       "primary",
        "primaryContainer",    "secondaryContainer", "surface",              "surfaceContainer",
        "surfaceContainerHigh", "surfaceContainerHighest", "surfaceContainerLow"};
    const std::string light = text.substr(text.find(R"("light":)"));
    std::size_t at = 0;
    for (const std::string& key : order) {
        const std::size_t found = light.find('"' + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found + 1;
    }
    const nlohmann::json parsed = nlohmann::json::parse(text);
    for (const auto& [role, value] : parsed["light"].items()) {
        const std::string colour = value;
        EXPECT_EQ(colour.size(), 7u) << role;
        EXPECT_EQ(colour.find_first_not_of("#0123456789ABCDEF"), std::string::npos) << role << " " << colour;
    }
}

TEST(RolesJson, WritesTheLowTwentyFourBits)
{
    RoleColours roles;
    roles[Role::Primary] = 0x000000FF;
    roles[Role::OnPrimary] = 0xFF0000FF;
    roles[Role::Surface] = 0x00000000;
    roles[Role::OnSurface] = 0x00FFFFFF;
    roles[Role::Outline] = 0x000A0B0C;
    const nlohmann::json json = roles_json(roles);
    EXPECT_EQ(json.size(), role_count);
    EXPECT_EQ(json["primary"], "#0000FF");
    EXPECT_EQ(json["onPrimary"], "#0000FF");
    EXPECT_EQ(json["surface"], "#000000");
    EXPECT_EQ(json["onSurface"], "#FFFFFF");
    EXPECT_EQ(json["outline"], "#0A0B0C");
}

} // namespace
} // namespace vellumtide::core::palette
