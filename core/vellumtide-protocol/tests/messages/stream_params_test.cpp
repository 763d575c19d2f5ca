#include "vellumtide/protocol/messages/stream_params.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Writes a map from (key, writer) pairs so tests can build any parameter map.
using Entry = std::pair<std::string, std::function<void(cbor::Writer&)>>;
std::vector<std::uint8_t> map_of(const std::vector<Entry>& entries) {
    cbor::Writer w;
    w.map(entries.size());
    for (const auto& [key, write] : entries) {
        w.key(key);
        write(w);
    }
    return w.take();
}
auto u(std::uint64_t v) { return [v](cbor::Writer& w) { w.uint(v); }; }
auto t(std::string v) { return [v](cbor::Writer& w) { w.text(v); }; }

// Reads back a map's keys in order, for checking written bodies.
std::vector<std::string> keys_of(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    std::vector<std::string> keys;
    auto map = r.enter_map();
    EXPECT_TRUE(map);
    while (true) {
        auto more = r.has_next(*map);
        EXPECT_TRUE(more);
        if (!more || !*more) break;
        keys.emplace_back(*r.read_key());
        EXPECT_TRUE(r.skip());
    }
    return keys;
}

// --- parameter maps -------------------------------------------------------------------------

TEST(VideoParams, EncodesFourEntriesWithSessionZero) {
    const VideoParams p{"h264", 1080, 2400, 0};
    const auto bytes = p.encode();
    EXPECT_EQ(keys_of(bytes), (std::vector<std::string>{"codec", "width", "height", "session"}));
    auto back = VideoParams::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(VideoParams, DecodeDefaultsAndFailures) {
    auto no_session = VideoParams::decode(map_of({{"codec", t("h265")}, {"width", u(1)}, {"height", u(2)}, {"extra", u(9)}}));
    ASSERT_TRUE(no_session);
    EXPECT_EQ(no_session->session, 0u);
    auto no_height = VideoParams::decode(map_of({{"codec", t("h265")}, {"width", u(1)}}));
    ASSERT_FALSE(no_height);
    EXPECT_EQ(no_height.error().kind, cbor::Error::Kind::MissingField);
    auto twice = VideoParams::decode(map_of({{"codec", t("h265")}, {"width", u(1)}, {"width", u(1)}, {"height", u(2)}}));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, cbor::Error::Kind::DuplicateField);
    auto too_wide = VideoParams::decode(map_of({{"codec", t("h265")}, {"width", u(1ull << 32)}, {"height", u(2)}}));
    ASSERT_FALSE(too_wide);
    EXPECT_EQ(too_wide.error().kind, cbor::Error::Kind::IntegerOverflow);
}

TEST(WebcamParams, DecodeAppliesDefaults) {
    auto p = WebcamParams::decode(map_of({{"codec", t("h264")}, {"width", u(1280)}, {"height", u(720)}}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->camera, "back");
    EXPECT_EQ(p->fps, 30u);
    EXPECT_EQ(p->max_height, 2160u);
}

TEST(AudioParams, ChannelsBeyondEightBitsFailDecoding) {
    auto p = AudioParams::decode(map_of({{"codec", t("pcm_s16le")}, {"rate", u(48000)}, {"channels", u(300)}}));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, cbor::Error::Kind::IntegerOverflow);
}

struct AudioCase {
    std::string name;
    AudioParams params;
    bool supported;
};

class Audio : public testing::TestWithParam<AudioCase> {};

TEST_P(Audio, Supported) { EXPECT_EQ(GetParam().params.is_supported(), GetParam().supported); }

INSTANTIATE_TEST_SUITE_P(Table, Audio, testing::ValuesIn(std::vector<AudioCase>{
    {"Rate96000Stereo", {"pcm_s16le", 96'000, 2}, true},
    {"Rate95999", {"pcm_s16le", 95'999, 1}, true},
    {"Rate96001", {"pcm_s16le", 96'001, 2}, false},
    {"Rate8000", {"pcm_s16le", 8000, 1}, true},
    {"Rate7999", {"pcm_s16le", 7999, 1}, false},
    {"ThreeChannels", {"pcm_s16le", 48'000, 3}, false},
    {"ZeroChannels", {"pcm_s16le", 48'000, 0}, false},
    {"OtherCodec", {"opus", 48'000, 2}, false},
}), case_name<AudioCase>);

struct WebcamParamsCase {
    std::string name;
    WebcamParams params;
    bool accepted;
};

WebcamParams wp(std::string codec, std::uint32_t w, std::uint32_t h, std::string camera, std::uint32_t fps) {
    return WebcamParams{std::move(codec), w, h, std::move(camera), fps, 2160};
}

class WebcamParamsCheck : public testing::TestWithParam<WebcamParamsCase> {};

TEST_P(WebcamParamsCheck, Check) { EXPECT_EQ(messages::is_valid_webcam_params(GetParam().params), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, WebcamParamsCheck, testing::ValuesIn(std::vector<WebcamParamsCase>{
    {"H265Back120", wp("h265", 1920, 1080, "back", 120), true},
    {"Fps121", wp("h265", 1920, 1080, "back", 121), false},
    {"Fps1", wp("h264", 1920, 1080, "front", 1), true},
    {"Fps0", wp("h264", 1920, 1080, "front", 0), false},
    {"Width0", wp("h264", 0, 1080, "front", 30), false},
    {"Width1", wp("h264", 1, 1080, "front", 30), true},
    {"Height8192", wp("h264", 640, 8192, "front", 30), true},
    {"Height8193", wp("h264", 640, 8193, "front", 30), false},
    {"OtherCamera", wp("h264", 640, 480, "wide", 30), false},
    {"Av1", wp("av1", 640, 480, "back", 30), false},
}), case_name<WebcamParamsCase>);

struct WebcamStartCase {
    std::string name;
    WebcamStart start;
    bool accepted;
};

class WebcamStartCheck : public testing::TestWithParam<WebcamStartCase> {};

TEST_P(WebcamStartCheck, Check) { EXPECT_EQ(messages::is_valid_webcam_start(GetParam().start), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, WebcamStartCheck, testing::ValuesIn(std::vector<WebcamStartCase>{
    {"AllAtUpperLimits", {"front", 3840, 2160, 60, 50'000'000}, true},
    {"AllAtLowerLimits", {"back", 320, 240, 1, 100'000}, true},
    {"Width3841", {"front", 3841, 2160, 60, 50'000'000}, false},
    {"Width319", {"front", 319, 240, 30, 1'000'000}, false},
    {"Height2161", {"front", 1280, 2161, 30, 1'000'000}, false},
    {"Height239", {"front", 1280, 239, 30, 1'000'000}, false},
    {"Fps0", {"front", 1280, 720, 0, 1'000'000}, false},
    {"Fps61", {"front", 1280, 720, 61, 1'000'000}, false},
    {"Bitrate99999", {"front", 1280, 720, 30, 99'999}, false},
    {"Bitrate50000001", {"front", 1280, 720, 30, 50'000'001}, false},
    {"CameraUpper", {"FRONT", 1280, 720, 30, 1'000'000}, false},
}), case_name<WebcamStartCase>);

TEST(CaptureMode, ParsesTrimmedAnyCase) {
    EXPECT_EQ(parse_capture_mode(" Scan "), CaptureMode::Scan);
    EXPECT_EQ(parse_capture_mode("PHOTO"), CaptureMode::Photo);
    EXPECT_EQ(parse_capture_mode(""), std::nullopt);
    EXPECT_EQ(parse_capture_mode("scans"), std::nullopt);
    EXPECT_EQ(messages::default_camera(), "back");
}

// --- mirror start ---------------------------------------------------------------------------

struct MirrorStartCase {
    std::string name;
    std::function<void(MirrorStart&)> change;
    bool accepted;
};

class MirrorStartCheck : public testing::TestWithParam<MirrorStartCase> {};

TEST_P(MirrorStartCheck, Check) {
    MirrorStart s;
    GetParam().change(s);
    EXPECT_EQ(messages::is_valid_mirror_start(s), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, MirrorStartCheck, testing::ValuesIn(std::vector<MirrorStartCase>{
    {"WholeScreen", [](MirrorStart&) {}, true},
    {"WholeScreenWithSession", [](MirrorStart& s) { s.session = 5; }, false},
    {"WholeScreenStayAwake", [](MirrorStart& s) { s.stay_awake = true; s.screen_off = true; }, true},
    {"AppWithSession", [](MirrorStart& s) { s.app = "com.example.app"; s.session = 3; }, true},
    {"AppWithoutSession", [](MirrorStart& s) { s.app = "com.example.app"; }, false},
    {"AppStayAwake", [](MirrorStart& s) { s.app = "com.example.app"; s.session = 3; s.stay_awake = true; }, false},
    {"AppBadPackage", [](MirrorStart& s) { s.app = "example"; s.session = 3; }, false},
    {"Watch256", [](MirrorStart& s) { s.watch = std::string(256, 'w'); }, true},
    {"Watch257", [](MirrorStart& s) { s.watch = std::string(257, 'w'); }, false},
    {"WatchEmpty", [](MirrorStart& s) { s.watch = ""; }, false},
    {"WatchWithApp", [](MirrorStart& s) { s.watch = "w"; s.app = "com.example.app"; }, false},
    {"WatchWithSession", [](MirrorStart& s) { s.watch = "w"; s.session = 1; }, false},
    {"SoundOnly", [](MirrorStart& s) { s.sound_only = true; s.audio = true; }, true},
    {"SoundOnlyWithoutAudio", [](MirrorStart& s) { s.sound_only = true; }, false},
    {"SoundOnlyScreenOff", [](MirrorStart& s) { s.sound_only = true; s.audio = true; s.screen_off = true; }, false},
    {"SoundOnlyWithWatch", [](MirrorStart& s) { s.sound_only = true; s.audio = true; s.watch = "w"; }, false},
}), case_name<MirrorStartCase>);

// --- mirror input message -------------------------------------------------------------------

TEST(MirrorInputMessage, TouchWithoutSession) {
    const Message m = messages::mirror_input_message(MirrorInput{MirrorInput::Touch{MirrorInput::TouchAction::Move, 0.25f, 0.5f}}, 0);
    EXPECT_EQ(m.t, "mirror.input");
    EXPECT_FALSE(m.id);
    EXPECT_FALSE(m.re);
    ASSERT_TRUE(m.b);
    EXPECT_EQ(keys_of(*m.b), (std::vector<std::string>{"type", "action", "x", "y"}));
    cbor::Reader r(*m.b);
    auto map = r.enter_map();
    ASSERT_TRUE(map);
    ASSERT_TRUE(r.has_next(*map));
    ASSERT_TRUE(r.read_key());
    EXPECT_EQ(r.read_text(), "touch");
    ASSERT_TRUE(r.has_next(*map));
    ASSERT_TRUE(r.read_key());
    EXPECT_EQ(r.read_text(), "move");
    ASSERT_TRUE(r.has_next(*map));
    ASSERT_TRUE(r.read_key());
    EXPECT_EQ(r.read_float(), 0.25);
}

TEST(MirrorInputMessage, GamepadWithSessionAppendsSession) {
    const Message m = messages::mirror_input_message(MirrorInput{MirrorInput::Gamepad{1, -5, 0, 0, 0, 0, 255}}, 7);
    ASSERT_TRUE(m.b);
    EXPECT_EQ(keys_of(*m.b),
              (std::vector<std::string>{"type", "buttons", "lx", "ly", "rx", "ry", "lt", "rt", "session"}));
    cbor::Reader r(*m.b);
    auto map = r.enter_map();
    ASSERT_TRUE(map);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(r.has_next(*map));
        ASSERT_TRUE(r.read_key());
        ASSERT_TRUE(r.skip());
    }
    ASSERT_TRUE(r.has_next(*map));
    ASSERT_TRUE(r.read_key());
    EXPECT_EQ(r.read_int(), -5);
}

TEST(MirrorInputMessage, KeyAndText) {
    EXPECT_EQ(keys_of(*messages::mirror_input_message(MirrorInput{MirrorInput::Key{"back"}}, 0).b),
              (std::vector<std::string>{"type", "key"}));
    EXPECT_EQ(keys_of(*messages::mirror_input_message(MirrorInput{MirrorInput::Scroll{0, 0, 1, 1}}, 2).b),
              (std::vector<std::string>{"type", "x", "y", "dx", "dy", "session"}));
}

// --- elevated over USB ----------------------------------------------------------------------

const std::string good_apk = "/data/app/~~Xb3kQ==/app.vellumtide-9aZ_x==/base.apk";
const std::string good_token(32, 'a');

struct ApkCase {
    std::string name;
    std::string path;
    bool accepted;
};

class ApkPath : public testing::TestWithParam<ApkCase> {};

TEST_P(ApkPath, Check) { EXPECT_EQ(messages::is_valid_apk_path(GetParam().path), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, ApkPath, testing::ValuesIn(std::vector<ApkCase>{
    {"WithRandomLevel", good_apk, true},
    {"WithoutRandomLevel", "/data/app/app.vellumtide-1/base.apk", true},
    {"OtherPackage", "/data/app/com.other-1/base.apk", false},
    {"PackageIdElsewhere", "/data/app/com.other-1/app.vellumtide/base.apk", false},
    {"PackageWithoutDash", "/data/app/app.vellumtidex/base.apk", false},
    {"BarePackage", "/data/app/app.vellumtide/base.apk", false},
    {"TwoDotsAnywhere", "/data/app/app.vellumtide-1/../base.apk", false},
    {"DotSegment", "/data/app/~~x/./app.vellumtide-1/base.apk", false},
    {"ExtraLevel", "/data/app/~~x/y/app.vellumtide-1/base.apk", false},
    {"EmptyRandomLevel", "/data/app/~~/app.vellumtide-1/base.apk", false},
    {"NotUnderDataApp", "/sdcard/app.vellumtide-1/base.apk", false},
    {"OtherFile", "/data/app/app.vellumtide-1/split.apk", false},
    {"Space", "/data/app/app.vellumtide-1 x/base.apk", false},
    {"Bytes512", "/data/app/app.vellumtide-" + std::string(512 - 34, 'x') + "/base.apk", true},
    {"Bytes513", "/data/app/app.vellumtide-" + std::string(513 - 34, 'x') + "/base.apk", false},
}), case_name<ApkCase>);

struct GrantCase {
    std::string name;
    std::string command;
    bool accepted;
};

class Grant : public testing::TestWithParam<GrantCase> {};

TEST_P(Grant, Check) { EXPECT_EQ(messages::is_allowed_grant(GetParam().command), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, Grant, testing::ValuesIn(std::vector<GrantCase>{
    {"Listener", "cmd notification allow_listener app.vellumtide/app.vellumtide.Listener", true},
    {"ListenerBarePackage", "cmd notification allow_listener app.vellumtide", false},
    {"ListenerSlashOnly", "cmd notification allow_listener app.vellumtide/", false},
    {"Dnd", "cmd notification allow_dnd app.vellumtide", true},
    {"DndOtherPackage", "cmd notification allow_dnd com.other", false},
    {"Permission", "pm grant app.vellumtide android.permission.READ_SMS", true},
    {"PermissionExactPrefix", "pm grant app.vellumtide android.permission.", true},
    {"PermissionShort", "pm grant app.vellumtide android.permission", false},
    {"Appops", "appops set app.vellumtide SYSTEM_ALERT_WINDOW allow", true},
    {"AppopsLowerCase", "appops set app.vellumtide System_ALERT allow", false},
    {"AppopsDeny", "appops set app.vellumtide SYSTEM_ALERT_WINDOW deny", false},
    {"DoubleSpace", "pm grant  app.vellumtide android.permission.READ_SMS", false},
    {"TrailingSpace", "cmd notification allow_dnd app.vellumtide ", false},
    {"ShellChars", "pm grant app.vellumtide android.permission.X;reboot", false},
    {"Other", "reboot", false},
}), case_name<GrantCase>);

struct UsbCase {
    std::string name;
    std::function<void(ElevatedUsbRequest&)> change;
    bool accepted;
};

class ElevatedUsb : public testing::TestWithParam<UsbCase> {};

TEST_P(ElevatedUsb, Check) {
    ElevatedUsbRequest request{good_apk, good_token, {"cmd notification allow_dnd app.vellumtide"}};
    GetParam().change(request);
    EXPECT_EQ(messages::is_valid_elevated_usb(request), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, ElevatedUsb, testing::ValuesIn(std::vector<UsbCase>{
    {"Good", [](ElevatedUsbRequest&) {}, true},
    {"Token31", [](ElevatedUsbRequest& r) { r.token = std::string(31, 'a'); }, false},
    {"Token64Upper", [](ElevatedUsbRequest& r) { r.token = std::string(64, 'F'); }, true},
    {"Token65", [](ElevatedUsbRequest& r) { r.token = std::string(65, 'a'); }, false},
    {"TokenNonHex", [](ElevatedUsbRequest& r) { r.token = std::string(31, 'a') + "g"; }, false},
    {"NoGrants", [](ElevatedUsbRequest& r) { r.grants.clear(); }, true},
    {"EightGrants", [](ElevatedUsbRequest& r) { r.grants.assign(8, r.grants[0]); }, true},
    {"NineGrants", [](ElevatedUsbRequest& r) { r.grants.assign(9, r.grants[0]); }, false},
    {"BadGrant", [](ElevatedUsbRequest& r) { r.grants.push_back("rm -rf x"); }, false},
    {"BadApk", [](ElevatedUsbRequest& r) { r.apk = "/data/local/tmp/app.vellumtide-1/base.apk"; }, false},
}), case_name<UsbCase>);

} // namespace
} // namespace vellumtide::protocol
