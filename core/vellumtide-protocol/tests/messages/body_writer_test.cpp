#include "vellumtide/protocol/messages/body_writer.hpp"

#include "cbor_diag.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol {
namespace {

using test::diag;

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// --- device description ---------------------------------------------------------------------

TEST(DeviceInfoCbor, MinimalWritesFourEntries) {
    DeviceInfo info{"Pixel", DeviceKind::Phone, "Android", "14", {}, {}, {}, {}};
    EXPECT_EQ(diag(info.to_cbor()), R"({"name": "Pixel", "kind": "phone", "os": "Android", "os_ver": "14"})");
}

TEST(DeviceInfoCbor, FullInFixedOrder) {
    ScreenShape shape;
    shape.aspect = 2.0f;
    shape.corners = ScreenCorners{0.5f, 0.5f, 0.25f, 0.25f};
    shape.cutouts = {{0.5f, 0.0f, 0.25f, 0.125f}};
    shape.cutout_path = "M0,0Z";
    DeviceInfo info{"PC", DeviceKind::Laptop, "Windows", "11", "XPS", 0xFF0000u, shape, std::string(32, 'a')};
    EXPECT_EQ(diag(info.to_cbor()),
              R"({"name": "PC", "kind": "laptop", "os": "Windows", "os_ver": "11", "model": "XPS", )"
              R"("accent": 16711680, "screen": {"v": 1, "aspect": 2, "corners": {"tl": 0.5, "tr": 0.5, )"
              R"("br": 0.25, "bl": 0.25}, "cutouts": [{"x": 0.5, "y": 0, "w": 0.25, "h": 0.125}], )"
              R"("cutout_path": "M0,0Z"}, "install_id": ")" + std::string(32, 'a') + R"("})");
}

TEST(DeviceInfoCbor, ShapeWithoutCornersAndCutoutsIsVersionAndAspect) {
    ScreenShape shape;
    shape.aspect = 0.5f;
    DeviceInfo info{"P", DeviceKind::Unknown, "", "", {}, {}, shape, {}};
    EXPECT_EQ(diag(info.to_cbor()), R"({"name": "P", "kind": "unknown", "os": "", "os_ver": "", "screen": {"v": 1, "aspect": 0.5}})");
}

TEST(DeviceInfoCbor, FloatsKeepTheir32BitValue) {
    ScreenShape shape;
    shape.aspect = 2.1667f;
    DeviceInfo info{"P", DeviceKind::Phone, "", "", {}, {}, shape, {}};
    const auto bytes = info.to_cbor();
    cbor::Reader r(bytes);
    auto m = r.enter_map();
    ASSERT_TRUE(m);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(*r.has_next(*m));
        ASSERT_TRUE(r.read_key());
        ASSERT_TRUE(r.skip());
    }
    ASSERT_TRUE(*r.has_next(*m));
    ASSERT_TRUE(r.read_key());
    auto s = r.enter_map();
    ASSERT_TRUE(s);
    ASSERT_TRUE(*r.has_next(*s));
    ASSERT_TRUE(r.read_key());
    ASSERT_TRUE(r.skip());
    ASSERT_TRUE(*r.has_next(*s));
    ASSERT_TRUE(r.read_key());
    EXPECT_EQ(static_cast<float>(*r.read_float()), 2.1667f);
}

TEST(HelloPushDevice, AppendsDeviceEntry) {
    cbor::MapBuilder map;
    cbor::put_text(map, "t", "hello");
    hello::push_device(map, DeviceInfo{"A", DeviceKind::Desktop, "W", "1", {}, {}, {}, {}});
    EXPECT_EQ(diag(map.finish()), R"({"t": "hello", "device": {"name": "A", "kind": "desktop", "os": "W", "os_ver": "1"}})");
}

TEST(MapBuilder, PutOptTextWritesNullWhenAbsent) {
    cbor::MapBuilder map;
    cbor::put_opt_text(map, "a", std::nullopt);
    cbor::put_opt_text(map, "b", std::string("x"));
    cbor::put_bool(map, "c", false);
    EXPECT_EQ(diag(map.finish()), R"({"a": null, "b": "x", "c": false})");
}

// --- notification body ----------------------------------------------------------------------

Notification minimal() {
    Notification n;
    n.key = "k";
    n.app = "com.example";
    n.app_name = "Example";
    n.when = 5;
    return n;
}

struct BodyCase {
    std::string name;
    std::function<void(Notification&)> change;
    std::string expected;
};

class NotificationBody : public testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBody, Written) {
    Notification n = minimal();
    GetParam().change(n);
    EXPECT_EQ(diag(notify::pc_notification_body(n)), GetParam().expected);
}

const std::string head = R"({"key": "k", "app": "com.example", "app_name": "Example", )";

INSTANTIATE_TEST_SUITE_P(Table, NotificationBody, testing::ValuesIn(std::vector<BodyCase>{
    {"Minimal", [](Notification&) {}, head + R"("when": 5, "actions": [], "silent": false})"},
    {"TextsSilentOngoing",
     [](Notification& n) { n.title = "T"; n.text = "X"; n.sub = "S"; n.silent = true; n.ongoing = true; },
     head + R"("title": "T", "text": "X", "sub": "S", "when": 5, "actions": [], "silent": true, "ongoing": true})"},
    {"NegativeWhen", [](Notification& n) { n.when = -86'400'000; },
     head + R"("when": -86400000, "actions": [], "silent": false})"},
    {"ActionsAlwaysCarryReply",
     [](Notification& n) { n.actions = {{"a", "Open", false}, {"r", "Reply", true}}; },
     head + R"("when": 5, "actions": [{"id": "a", "title": "Open", "reply": false}, )"
            R"({"id": "r", "title": "Reply", "reply": true}], "silent": false})"},
    {"IconAndImage", [](Notification& n) { n.icon = std::vector<std::uint8_t>(3); n.image = std::vector<std::uint8_t>(4); },
     head + R"("when": 5, "actions": [], "silent": false, "icon": h'3', "image": h'4'})"},
    {"EmptyLive", [](Notification& n) { n.live = NotificationLive{}; },
     head + R"("when": 5, "actions": [], "silent": false, "live": {"v": 1}})"},
    {"FullLive",
     [](Notification& n) {
         NotificationLive l;
         l.progress = 3; l.max = 10; l.indeterminate = true; l.chip = "c";
         l.segments = {{4, std::nullopt}, {6, 255u}};
         l.points = {{2, 7u}};
         l.chronometer = true; l.countdown = true;
         n.live = l;
     },
     head + R"("when": 5, "actions": [], "silent": false, "live": {"v": 1, "progress": 3, "max": 10, )"
            R"("indeterminate": true, "chip": "c", "segments": [{"length": 4}, {"length": 6, "color": 255}], )"
            R"("points": [{"position": 2, "color": 7}], "chronometer": true, "countdown": true}})"},
    {"ConversationWithoutMessages",
     [](Notification& n) { n.conversation = NotificationConversation{1, "Team", false, std::nullopt, {}}; },
     head + R"("when": 5, "actions": [], "silent": false, "conversation": {"v": 1, "title": "Team"}})"},
    {"ConversationSelfSentWithoutSender",
     [](Notification& n) {
         n.conversation = NotificationConversation{1, "Team", true, std::vector<std::uint8_t>(2),
             {{"Ann", "hi", 1, false, std::nullopt}, {std::nullopt, "yo", -2, true, std::vector<std::uint8_t>(1)}}};
     },
     head + R"("when": 5, "actions": [], "silent": false, "conversation": {"v": 1, "title": "Team", "group": true, )"
            R"("avatar": h'2', "messages": [{"sender": "Ann", "text": "hi", "time": 1}, )"
            R"({"text": "yo", "time": -2, "self_sent": true, "avatar": h'1'}]}})"},
}), case_name<BodyCase>);

} // namespace
} // namespace vellumtide::protocol
