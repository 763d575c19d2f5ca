/*
 * Checks which source a ColorReader takes its seed colour from, and when it decodes a picture
 * again. Each test wraps fixed values as the reader's three sources, calls read_colors and looks
 * into the JSON it returns. A usable picture decides the seed; without one a background colour
 * with a hue does, then the accent. When no source gives anything there is no JSON at all.
 */
#include "wallpaper/wallpaper_colors.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vellumtide::desktop::wallpaper {
namespace {

namespace fs = std::filesystem;

// Keeps "no colours" apart from a wrong colour: a missing result stays empty, while JSON without a
// seed throws and fails the test.
std::optional<std::string> seed_of(const std::optional<std::string>& json) {
    if (!json) return std::nullopt;
    return nlohmann::json::parse(*json).at("seed").get<std::string>();
}

// The lambdas capture by value, so the returned Sources stays valid after the arguments are gone.
// An empty optional stands for a source that has nothing.
Sources with(std::optional<fs::path> picture, std::optional<std::uint32_t> solid, std::optional<std::uint32_t> accent) {
    return Sources{[picture] { return picture; }, [solid] { return solid; }, [accent] { return accent; }};
}

struct Case {
    const char* name;
    std::optional<std::uint32_t> solid;
    std::optional<std::uint32_t> accent;
    std::optional<std::string> seed;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
class WithoutAPicture : public testing::TestWithParam<Case> {};

TEST_P(WithoutAPicture, TheBackgroundColourThenTheAccentGiveTheSeed) {
    const auto& c = GetParam();
    ColorReader reader;
    EXPECT_EQ(seed_of(reader.read_colors(with(std::nullopt, c.solid, c.accent))), c.seed);
}

// Black, white and grey have three equal channels and so no hue, which is why they give way to the
// accent. The first case has a green accent to show that a coloured background wins over it. The
// names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Colours, WithoutAPicture,
    testing::Values(Case{"a_coloured_background_is_the_seed", 0x3A6EA5, 0x00FF00, "#3A6EA5"},
                    Case{"black_falls_to_the_accent", 0x000000, 0xC42B1C, "#C42B1C"},
                    Case{"white_falls_to_the_accent", 0xFFFFFF, 0xC42B1C, "#C42B1C"},
                    Case{"grey_falls_to_the_accent", 0x808080, 0xC42B1C, "#C42B1C"},
                    Case{"nothing_at_all", std::nullopt, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(WithAPicture, ItsSeedIsCachedUntilTheFileChanges) {
    TempDir dir;
    const fs::path file = dir.path() / "wall.png";
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(qRgb(30, 90, 200));
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));

    ColorReader reader;
    const auto first = seed_of(reader.read_colors(with(file, std::nullopt, 0xC42B1C)));
    ASSERT_TRUE(first);
    // The accent is the fallback, so a different seed shows the picture itself was used.
    EXPECT_NE(*first, "#C42B1C");
    // Later counts are compared with this one, so the test doesn't depend on how many decodes the
    // first read took.
    const auto decoded = reader.pictures_decoded();
    EXPECT_EQ(seed_of(reader.read_colors(with(file, std::nullopt, 0xC42B1C))), first);
    EXPECT_EQ(reader.pictures_decoded(), decoded) << "an unchanged file is not decoded again";

    // Another picture at the same path (another size): read again.
    QImage other(200, 100, QImage::Format_RGB32);
    other.fill(qRgb(200, 40, 40));
    ASSERT_TRUE(other.save(QString::fromStdString(file.string())));
    const auto second = seed_of(reader.read_colors(with(file, std::nullopt, 0xC42B1C)));
    EXPECT_EQ(reader.pictures_decoded(), decoded + 1);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
}

TEST(WithAPicture, AFolderOrAnUnreadableFileGivesTheAccent) {
    TempDir dir;
    ColorReader reader;
    // The background colour is offered here too, yet the accent is expected: a picture path that
    // can't be read skips the background colour.
    EXPECT_EQ(seed_of(reader.read_colors(with(dir.path(), 0x3A6EA5, 0xC42B1C))), "#C42B1C");
    const fs::path junk = dir.path() / "junk.png";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream(junk) << "not a picture";
    EXPECT_EQ(seed_of(reader.read_colors(with(junk, std::nullopt, 0xC42B1C))), "#C42B1C");
    EXPECT_EQ(reader.read_colors(with(junk, std::nullopt, std::nullopt)), std::nullopt);
}

TEST(Scheme, AGreySeedIsAchromatic) {
    ColorReader reader;
    // A grey accent is still accepted, unlike a grey background, since no source comes after it.
    // The flag marks the result as having no hue.
    const auto json = reader.read_colors(with(std::nullopt, std::nullopt, 0x777777));
    ASSERT_TRUE(json);
    EXPECT_TRUE(nlohmann::json::parse(*json).at("achromatic").get<bool>());
    const auto coloured = reader.read_colors(with(std::nullopt, std::nullopt, 0x3A6EA5));
    ASSERT_TRUE(coloured);
    EXPECT_FALSE(nlohmann::json::parse(*coloured).at("achromatic").get<bool>());
}

}  // namespace
}  // namespace vellumtide::desktop::wallpaper
