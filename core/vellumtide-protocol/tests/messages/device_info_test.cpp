#include "vellumtide/protocol/messages/device_info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vellumtide::protocol {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

ScreenShape base_shape() {
    ScreenShape s;
    s.aspect = 2.0f;
    return s;
}

// --- ScreenShape::sanitize ------------------------------------------------------------------

struct ShapeCase {
    std::string name;
    std::function<ScreenShape()> make;
    std::function<void(const std::optional<ScreenShape>&)> check;
};

class SanitizeShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(SanitizeShape, Result) { GetParam().check(ScreenShape::sanitize(GetParam().make())); }

auto refused = [](const std::optional<ScreenShape>& s) { EXPECT_FALSE(s.has_value()); };

ShapeCase aspect_case(std::string name, float aspect, bool kept) {
    return {std::move(name), [aspect] { auto s = base_shape(); s.aspect = aspect; return s; },
            [kept](const std::optional<ScreenShape>& s) { EXPECT_EQ(s.has_value(), kept); }};
}

ShapeCase path_case(std::string name, std::string path, std::optional<std::string> expected) {
    return {std::move(name),
            [path] { auto s = base_shape(); s.cutout_path = path; s.corners = ScreenCorners{0.1f, 0.1f, 0.1f, 0.1f}; return s; },
            [expected](const std::optional<ScreenShape>& s) {
                ASSERT_TRUE(s);
                EXPECT_EQ(s->cutout_path, expected);
                EXPECT_TRUE(s->corners.has_value());
            }};
}

ShapeCase cutout_case(std::string name, ScreenRect in, std::optional<ScreenRect> out) {
    return {std::move(name), [in] { auto s = base_shape(); s.cutouts = {in}; return s; },
            [out](const std::optional<ScreenShape>& s) {
                ASSERT_TRUE(s);
                if (out) {
                    ASSERT_EQ(s->cutouts.size(), 1u);
                    EXPECT_EQ(s->cutouts[0], *out);
                } else {
                    EXPECT_TRUE(s->cutouts.empty());
                }
            }};
}

INSTANTIATE_TEST_SUITE_P(Table, SanitizeShape, testing::ValuesIn(std::vector<ShapeCase>{
    {"Version2", [] { auto s = base_shape(); s.v = 2; return s; }, refused},
    aspect_case("Aspect0_19", 0.19f, false),
    aspect_case("Aspect0_2", 0.2f, true),
    aspect_case("Aspect5", 5.0f, true),
    aspect_case("Aspect5_01", 5.01f, false),
    aspect_case("AspectInfinite", inf, false),
    aspect_case("AspectNaN", nan, false),
    path_case("PathValid", " M0,0 L1,1 Z ", "M0,0 L1,1 Z"),
    path_case("PathScientific", "M1e-3,0", std::nullopt),
    path_case("PathOtherLetter", "M0,0 X1", std::nullopt),
    path_case("PathBlank", "   ", std::nullopt),
    path_case("Path4096", std::string(4096, '1'), std::string(4096, '1')),
    path_case("Path4097", std::string(4097, '1'), std::nullopt),
    cutout_case("CutoutClampedPastRightEdge", {1.2f, 0.0f, 0.1f, 0.1f}, std::nullopt),
    cutout_case("CutoutZeroHeight", {0.1f, 0.1f, 0.1f, 0.0f}, std::nullopt),
    cutout_case("CutoutNegativeHeight", {0.1f, 0.1f, 0.1f, -0.1f}, std::nullopt),
    cutout_case("CutoutNaNWidth", {0.1f, 0.1f, nan, 0.1f}, std::nullopt),
    cutout_case("CutoutWidthCut", {0.9f, 0.0f, 0.5f, 0.05f}, ScreenRect{0.9f, 0.0f, 0.1f, 0.05f}),
    cutout_case("CutoutRounded", {0.12344f, 0.12345f, 0.1f, 0.1f}, ScreenRect{0.1234f, 0.1235f, 0.1f, 0.1f}),
    {"TenCutoutsKeepEight",
     [] { auto s = base_shape(); for (int i = 0; i < 10; ++i) s.cutouts.push_back({0.05f * i, 0, 0.01f, 0.01f}); return s; },
     [](const std::optional<ScreenShape>& s) {
         ASSERT_TRUE(s);
         ASSERT_EQ(s->cutouts.size(), 8u);
         EXPECT_FLOAT_EQ(s->cutouts[7].x, 0.35f);
     }},
    {"InvalidCutoutsDoNotCount",
     [] { auto s = base_shape(); s.cutouts.push_back({nan, 0, 1, 1}); for (int i = 0; i < 8; ++i) s.cutouts.push_back({0.1f, 0, 0.1f, 0.1f}); return s; },
     [](const std::optional<ScreenShape>& s) { ASSERT_TRUE(s); EXPECT_EQ(s->cutouts.size(), 8u); }},
    {"CornersClamped",
     [] { auto s = base_shape(); s.corners = ScreenCorners{0.7f, -0.1f, 0.5f, 0.25f}; return s; },
     [](const std::optional<ScreenShape>& s) {
         ASSERT_TRUE(s);
         EXPECT_EQ(s->corners, (ScreenCorners{0.5f, 0.0f, 0.5f, 0.25f}));
     }},
    {"CornerNaNRemovesCornersOnly",
     [] { auto s = base_shape(); s.corners = ScreenCorners{nan, 0.1f, 0.1f, 0.1f}; s.cutouts = {{0.1f, 0.1f, 0.1f, 0.1f}}; return s; },
     [](const std::optional<ScreenShape>& s) {
         ASSERT_TRUE(s);
         EXPECT_FALSE(s->corners);
         EXPECT_EQ(s->cutouts.size(), 1u);
     }},
    {"AspectRounded",
     [] { auto s = base_shape(); s.aspect = 2.16667f; return s; },
     [](const std::optional<ScreenShape>& s) { ASSERT_TRUE(s); EXPECT_EQ(s->aspect, 2.1667f); }},
}), case_name<ShapeCase>);

// --- ScreenShape::eq ------------------------------------------------------------------------

struct EqCase {
    std::string name;
    std::function<ScreenShape()> other;
    bool equal;
};

class ShapeEq : public testing::TestWithParam<EqCase> {};

TEST_P(ShapeEq, Compare) {
    ScreenShape a = base_shape();
    a.corners = ScreenCorners{0.1f, 0.1f, 0.1f, 0.1f};
    a.cutouts = {{0.4f, 0.0f, 0.2f, 0.05f}};
    EXPECT_EQ(ScreenShape::eq(a, GetParam().other()), GetParam().equal);
}

ScreenShape eq_base() {
    ScreenShape s = base_shape();
    s.corners = ScreenCorners{0.1f, 0.1f, 0.1f, 0.1f};
    s.cutouts = {{0.4f, 0.0f, 0.2f, 0.05f}};
    return s;
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeEq, testing::ValuesIn(std::vector<EqCase>{
    {"Same", eq_base, true},
    {"AspectWithinTolerance", [] { auto s = eq_base(); s.aspect = 2.000009f; return s; }, true},
    {"AspectBeyondTolerance", [] { auto s = eq_base(); s.aspect = 2.00002f; return s; }, false},
    {"PathAgainstNone", [] { auto s = eq_base(); s.cutout_path = "M0,0"; return s; }, false},
    {"NoCorners", [] { auto s = eq_base(); s.corners.reset(); return s; }, false},
    {"CornerOff", [] { auto s = eq_base(); s.corners->bl = 0.2f; return s; }, false},
    {"ExtraCutout", [] { auto s = eq_base(); s.cutouts.push_back(s.cutouts[0]); return s; }, false},
    {"CutoutHeightOff", [] { auto s = eq_base(); s.cutouts[0].h = 0.06f; return s; }, false},
    {"OtherVersion", [] { auto s = eq_base(); s.v = 2; return s; }, false},
    {"NaNAspect", [] { auto s = eq_base(); s.aspect = nan; return s; }, false},
}), case_name<EqCase>);

TEST(ShapeEq, NaNEqualsSameNaN) {
    ScreenShape a = base_shape();
    a.aspect = nan;
    EXPECT_TRUE(ScreenShape::eq(a, a));
}

// --- JSON form ------------------------------------------------------------------------------

TEST(ShapeJson, WritesFixedKeyOrderAndFractions) {
    ScreenShape s = base_shape();
    s.corners = ScreenCorners{0.05f, 0.05f, 0.0f, 0.0f};
    s.cutouts = {{0.45f, 0.0f, 0.1f, 0.03f}};
    s.cutout_path = "M0,0\tZ";
    EXPECT_EQ(ScreenShape::to_json(s),
              "{\"v\":1,\"aspect\":2.0,\"corners\":{\"tl\":0.05,\"tr\":0.05,\"br\":0.0,\"bl\":0.0},"
              "\"cutouts\":[{\"x\":0.45,\"y\":0.0,\"w\":0.1,\"h\":0.03}],\"cutout_path\":\"M0,0\\tZ\"}");
}

TEST(ShapeJson, WritesOnlyPresentParts) {
    EXPECT_EQ(ScreenShape::to_json(base_shape()), "{\"v\":1,\"aspect\":2.0}");
    EXPECT_EQ(ScreenShape::to_json(std::nullopt), "");
    ScreenShape bad = base_shape();
    bad.v = 2;
    EXPECT_EQ(ScreenShape::to_json(bad), "");
}

TEST(ShapeJson, RoundTrips) {
    ScreenShape s = base_shape();
    s.aspect = 2.1667f;
    s.corners = ScreenCorners{0.0123f, 0.5f, 0.0f, 0.3333f};
    s.cutouts = {{0.45f, 0.0f, 0.1f, 0.03f}, {0.0f, 0.9f, 1.0f, 0.1f}};
    s.cutout_path = "M 0.5,0 a 1,1 0 0 0 1,1 Z";
    auto back = ScreenShape::from_json(ScreenShape::to_json(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

struct JsonCase {
    std::string name;
    std::string text;
    bool readable;
};

class ShapeFromJson : public testing::TestWithParam<JsonCase> {};

TEST_P(ShapeFromJson, Read) { EXPECT_EQ(ScreenShape::from_json(GetParam().text).has_value(), GetParam().readable); }

INSTANTIATE_TEST_SUITE_P(Table, ShapeFromJson, testing::ValuesIn(std::vector<JsonCase>{
    {"Empty", "", false},
    {"Minimal", "{\"v\":1,\"aspect\":2}", true},
    {"SurroundingSpace", "  {\"aspect\":2,\"v\":1}\n", true},
    {"TrailingComma", "{\"v\":1,\"aspect\":2},", false},
    {"NoAspect", "{\"v\":1}", false},
    {"VersionAsFloat", "{\"v\":1.0,\"aspect\":2}", false},
    {"NegativeVersion", "{\"v\":-1,\"aspect\":2}", false},
    {"ExtraKey", "{\"v\":1,\"aspect\":2,\"anything\":[1,{\"a\":2}]}", true},
    {"ExtraKeyNestedTooDeep", "{\"v\":1,\"aspect\":2,\"anything\":" + std::string(64, '[') + std::string(64, ']') + "}", false},
    {"DuplicateKey", "{\"v\":1,\"aspect\":2,\"aspect\":3}", false},
    {"DuplicateNestedKey", "{\"v\":1,\"aspect\":2,\"corners\":{\"tl\":0,\"tl\":0,\"tr\":0,\"br\":0,\"bl\":0}}", false},
    {"NullCorners", "{\"v\":1,\"aspect\":2,\"corners\":null,\"cutout_path\":null}", true},
    {"CornersAsArray", "{\"v\":1,\"aspect\":2,\"corners\":[0.1,0.1,0.1,0.1]}", true},
    {"CornersMissingOne", "{\"v\":1,\"aspect\":2,\"corners\":{\"tl\":0,\"tr\":0,\"br\":0}}", false},
    {"CutoutAsArray", "{\"v\":1,\"aspect\":2,\"cutouts\":[[0.1,0,0.1,0.1]]}", true},
    {"CutoutThreeNumbers", "{\"v\":1,\"aspect\":2,\"cutouts\":[[0.1,0,0.1]]}", false},
    {"RefusedBySanitize", "{\"v\":2,\"aspect\":2}", false},
    {"NotAnObject", "[1,2]", false},
}), case_name<JsonCase>);

// --- DeviceInfo::sanitize -------------------------------------------------------------------

struct InfoCase {
    std::string name;
    std::function<void(DeviceInfo&)> change;
    std::function<void(const DeviceInfo&)> check;
};

class SanitizeInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(SanitizeInfo, Result) {
    DeviceInfo info;
    info.name = "Phone";
    info.kind = DeviceKind::Phone;
    info.os = "Android";
    info.os_ver = "14";
    GetParam().change(info);
    GetParam().check(DeviceInfo::sanitize(info));
}

INSTANTIATE_TEST_SUITE_P(Table, SanitizeInfo, testing::ValuesIn(std::vector<InfoCase>{
    {"Name70Keeps64", [](DeviceInfo& i) { i.name = std::string(70, 'n'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.name, std::string(64, 'n')); }},
    {"Name64", [](DeviceInfo& i) { i.name = std::string(64, 'n'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.name, std::string(64, 'n')); }},
    {"LeadingSpacesCount", [](DeviceInfo& i) { i.name = "   " + std::string(64, 'n'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.name, std::string(61, 'n')); }},
    {"NameOnlyControls", [](DeviceInfo& i) { i.name = "\x01\x02\x7f"; },
     [](const DeviceInfo& i) { EXPECT_EQ(i.name, ""); EXPECT_EQ(i.os, "Android"); }},
    {"ModelSpacesBecomesAbsent", [](DeviceInfo& i) { i.model = "   "; },
     [](const DeviceInfo& i) { EXPECT_FALSE(i.model); }},
    {"Model65Keeps64", [](DeviceInfo& i) { i.model = std::string(65, 'm'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.model, std::string(64, 'm')); }},
    {"Os40Keeps32", [](DeviceInfo& i) { i.os = std::string(40, 'o'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.os, std::string(32, 'o')); }},
    {"Os32", [](DeviceInfo& i) { i.os_ver = std::string(32, 'o'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.os_ver, std::string(32, 'o')); }},
    {"InstallIdUpper", [](DeviceInfo& i) { i.install_id = std::string(32, 'A'); },
     [](const DeviceInfo& i) { EXPECT_FALSE(i.install_id); }},
    {"InstallId31", [](DeviceInfo& i) { i.install_id = std::string(31, 'a'); },
     [](const DeviceInfo& i) { EXPECT_FALSE(i.install_id); }},
    {"InstallId33", [](DeviceInfo& i) { i.install_id = std::string(33, 'a'); },
     [](const DeviceInfo& i) { EXPECT_FALSE(i.install_id); }},
    {"InstallId32", [](DeviceInfo& i) { i.install_id = std::string(32, 'a'); },
     [](const DeviceInfo& i) { EXPECT_EQ(i.install_id, std::string(32, 'a')); }},
    {"RefusedScreenDropped", [](DeviceInfo& i) { i.screen = base_shape(); i.screen->aspect = 0.19f; },
     [](const DeviceInfo& i) { EXPECT_FALSE(i.screen); EXPECT_EQ(i.name, "Phone"); }},
    {"KindAndAccentUnchanged", [](DeviceInfo& i) { i.kind = DeviceKind::Tablet; i.accent = 0xFF112233; },
     [](const DeviceInfo& i) { EXPECT_EQ(i.kind, DeviceKind::Tablet); EXPECT_EQ(i.accent, 0xFF112233u); }},
}), case_name<InfoCase>);

TEST(PowerLevel, UnknownTextReadsAsFifthLevel) {
    EXPECT_EQ(parse_power_level("elevated"), PowerLevel::Elevated);
    EXPECT_EQ(parse_power_level("n/a"), PowerLevel::NotApplicable);
    EXPECT_EQ(parse_power_level("Elevated"), PowerLevel::Unknown);
    EXPECT_EQ(to_string(PowerLevel::Unknown), "unknown");
    EXPECT_EQ(parse_device_kind("watch"), DeviceKind::Unknown);
}

} // namespace
} // namespace vellumtide::protocol
