/*
 * Checks how a LocalConfig becomes an ordered capability list, that has_capability() agrees with
 * that list by exact name, and which default belongs to each toggle name. Expected lists start
 * from builtin_capabilities itself, so the comparisons pin what is appended and in which order.
 */
#include "vellumtide/core/node/capabilities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::core::node {
namespace {

std::vector<std::string> builtins() { return {std::begin(builtin_capabilities), std::end(builtin_capabilities)}; }

TEST(LocalCapabilities, LevelOneWithoutExtrasIsTheBuiltInList) {
    LocalConfig config;
    config.continuity_camera_level = 1;
    EXPECT_EQ(local_capabilities(config), builtins());
    EXPECT_FALSE(has_capability(config, "camera.continuity"));
}

TEST(LocalCapabilities, OrderIsBuiltinsCameraExtrasThenElevatedUsb) {
    LocalConfig config;
    config.continuity_camera_level = 2;
    // The repeated pc.audio yields one entry, at its first position, and link.open adds none after
    // the built-ins, so the expected tail has two extras from four.
    config.extra_capabilities = {"pc.audio", "link.open", "photos.show", "pc.audio"};
    config.elevated_usb = true;
    auto expected = builtins();
    expected.insert(expected.end(), {"camera.continuity", "pc.audio", "photos.show", "elevated.usb"});
    EXPECT_EQ(local_capabilities(config), expected);
}

TEST(LocalCapabilities, TestMatchesTheListExactly) {
    LocalConfig config;
    config.extra_capabilities = {"photos.show"};
    EXPECT_TRUE(has_capability(config, "core.ping"));
    EXPECT_TRUE(has_capability(config, "photos.show"));
    EXPECT_FALSE(has_capability(config, "Photos.show"));
    EXPECT_FALSE(has_capability(config, "elevated.usb"));
    // A prefix of core.ping must not match, which rules out a substring search.
    EXPECT_FALSE(has_capability(config, "core.pin"));
    config.elevated_usb = true;
    EXPECT_TRUE(has_capability(config, "elevated.usb"));
}

struct ToggleCase {
    const char* name;
    // nullopt means the name is not a known toggle, as distinct from false, a known toggle that is
    // off by default.
    std::optional<bool> expected;
};

class ToggleDefault : public testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleDefault, GivesTheDefault) { EXPECT_EQ(toggle_default(GetParam().name), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Toggles, ToggleDefault,
                         testing::Values(ToggleCase{"mic", true}, ToggleCase{"notifications", true},
                                         ToggleCase{"storage", false}, ToggleCase{"remote_files", false},
                                         ToggleCase{"pc_mirror", false}, ToggleCase{"unknown", std::nullopt},
                                         ToggleCase{"Mic", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::core::node
