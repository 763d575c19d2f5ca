#include "vellumtide/adb/usb/elevated.hpp"

#include <gtest/gtest.h>

namespace vellumtide::adb::elevated_usb {
namespace {

struct LineCase {
    std::string name;
    std::string line;
    std::optional<std::uint16_t> port;
};

class ReadyLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadyLine, AnnouncesAPortFromOneTo65535) { EXPECT_EQ(parse_ready_line(GetParam().line), GetParam().port); }

INSTANTIATE_TEST_SUITE_P(Elevated, ReadyLine, ::testing::ValuesIn(std::vector<LineCase>{
    {"Padded", "  ready 40123  \n", 40123},
    {"Plus", "ready +1", 1},
    {"Highest", "ready 65535", 65535},
    {"Zero", "ready 0", std::nullopt},
    {"TooHigh", "ready 70000", std::nullopt},
    {"Alone", "ready", std::nullopt},
    {"OtherWord", "listening 40123", std::nullopt},
    {"TwoBlanks", "ready  40123", std::nullopt},
    {"Trailing", "ready 40123x", std::nullopt},
    {"Empty", "", std::nullopt},
}), [](const auto& info) { return info.param.name; });

TEST(HelperCommand, QuotesThePackagePath) {
    EXPECT_EQ(helper_command("/data/app/app.vellumtide-A==/base.apk", "00ff"),
              "CLASSPATH='/data/app/app.vellumtide-A==/base.apk' app_process /system/bin "
              "app.vellumtide.android.elevated.InputServer 00ff");
}

TEST(HelperCommand, RefusesAPathThatWouldAddToTheClassPathOrEndTheQuote) {
    EXPECT_FALSE(helper_command("/data/app/app.vellumtide-A:/sdcard/x.jar:/base.apk", "00").has_value());
    EXPECT_FALSE(helper_command("/data/app/app.vellumtide-A'/base.apk", "00").has_value());
}

}  // namespace
}  // namespace vellumtide::adb::elevated_usb
