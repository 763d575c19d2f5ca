#include "vellumtide/protocol/messages/decode.hpp"

#include "vellumtide/protocol/messages/body_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol::messages {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

using Write = std::function<void(cbor::Writer&)>;
using Entry = std::pair<std::string, Write>;

std::vector<std::uint8_t> map_of(const std::vector<Entry>& entries) {
    cbor::Writer w;
    w.map(entries.size());
    for (const auto& [key, write] : entries) {
        w.key(key);
        write(w);
    }
    return w.take();
}
Write uns(std::uint64_t v) { return [v](cbor::Writer& w) { w.uint(v); }; }
Write sint(std::int64_t v) { return [v](cbor::Writer& w) { w.integer(v); }; }
Write flt(double v) { return [v](cbor::Writer& w) { w.float64(v); }; }
Write txt(std::string v) { return [v](cbor::Writer& w) { w.text(v); }; }
Write boo(bool v) { return [v](cbor::Writer& w) { w.boolean(v); }; }
Write null() { return [](cbor::Writer& w) { w.null(); }; }
Write texts(std::vector<std::string> v) {
    return [v](cbor::Writer& w) {
        w.array(v.size());
        for (const auto& s : v) w.text(s);
    };
}

// --- shared map rules -----------------------------------------------------------------------

TEST(DecodeRules, NullOptionalIsAbsentAndUnknownKeysAreSkipped) {
    auto d = decode_dial_request(map_of({{"sim", null()}, {"x", [](cbor::Writer& w) { w.array(2).uint(1).map(1).key("a").uint(2); }},
                                         {"number", txt("123")}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (DialRequest{"123", std::nullopt}));
}

TEST(DecodeRules, DuplicateMissingAndWrongType) {
    auto dup = decode_dial_request(map_of({{"number", txt("1")}, {"number", txt("2")}}));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, cbor::Error::Kind::DuplicateField);
    auto missing = decode_dial_request(map_of({{"sim", txt("s")}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), cbor::Error::missing_field("number"));
    cbor::Writer w;
    w.array(0);
    auto not_map = decode_dial_request(w.data());
    ASSERT_FALSE(not_map);
    EXPECT_EQ(not_map.error().kind, cbor::Error::Kind::InvalidType);
    auto too_wide = decode_phone_status(map_of({{"level", uns(300)}, {"charging", boo(true)}}));
    ASSERT_FALSE(too_wide);
    EXPECT_EQ(too_wide.error().kind, cbor::Error::Kind::IntegerOverflow);
    auto truncated = map_of({{"number", txt("12345")}});
    truncated.pop_back();
    EXPECT_FALSE(decode_dial_request(truncated));
}

TEST(DecodeRules, SimListDefaultKey) {
    auto l = decode_sim_list(map_of({{"sims", [](cbor::Writer& w) { w.array(1).map(2).key("id").text("1").key("label").text("Work"); }},
                                     {"default", txt("1")}}));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->default_sim, "1");
    EXPECT_TRUE(is_valid_sim_list(*l));
}

// --- levels and toggle values ---------------------------------------------------------------

TEST(DecodePowerLevel, UnknownTextIsFifthLevelAndNonTextFails) {
    auto read = [](Write w) {
        cbor::Writer out;
        w(out);
        cbor::Reader r(out.data());
        return decode_power_level(r);
    };
    EXPECT_EQ(read(txt("assist")), PowerLevel::Assist);
    EXPECT_EQ(read(txt("superuser")), PowerLevel::Unknown);
    EXPECT_FALSE(read(uns(1)));
}

struct ToggleCase {
    std::string name;
    Write value;
    std::optional<PhoneToggleValue> expected;
};

class DecodeToggleValue : public testing::TestWithParam<ToggleCase> {};

TEST_P(DecodeToggleValue, Read) {
    cbor::Writer w;
    GetParam().value(w);
    cbor::Reader r(w.data());
    auto v = decode_toggle_value(r);
    if (GetParam().expected) {
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, *GetParam().expected);
    } else {
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text, "value fits no form of PhoneToggleValue");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeToggleValue, testing::ValuesIn(std::vector<ToggleCase>{
    {"Bool", boo(true), PhoneToggleValue{true}},
    {"Number255", uns(255), PhoneToggleValue{std::uint8_t{255}}},
    {"Number256", uns(256), std::nullopt},
    {"Negative", sint(-1), std::nullopt},
    {"Text", txt("ring"), PhoneToggleValue{std::string("ring")}},
    {"Float", flt(1.5), std::nullopt},
    {"Null", null(), std::nullopt},
}), case_name<ToggleCase>);

// --- round trips through this side's writers -------------------------------------------------

TEST(DecodeDeviceInfo, RoundTripsAndReadsUnknownKind) {
    ScreenShape shape;
    shape.aspect = 2.1667f;
    shape.corners = ScreenCorners{0.1f, 0.1f, 0.2f, 0.2f};
    shape.cutouts = {{0.45f, 0.0f, 0.1f, 0.03f}};
    shape.cutout_path = "M0,0Z";
    const DeviceInfo info{"PC", DeviceKind::Desktop, "Windows", "11", "Box", 7u, shape, std::string(32, 'f')};
    auto back = decode_device_info(info.to_cbor());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, info);

    auto watch = decode_device_info(map_of({{"name", txt("W")}, {"kind", txt("watch")}, {"os", txt("")}, {"os_ver", txt("")}}));
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->kind, DeviceKind::Unknown);
    EXPECT_FALSE(decode_device_info(map_of({{"name", txt("W")}, {"kind", uns(1)}, {"os", txt("")}, {"os_ver", txt("")}})));
}

struct KindCase {
    std::string name;
    Write kind;
    std::optional<DeviceKind> expected;  // none: the description fails with an invalid-type error
};

class DecodeDeviceKind : public testing::TestWithParam<KindCase> {};

TEST_P(DecodeDeviceKind, Read) {
    auto info = decode_device_info(map_of({{"name", txt("W")}, {"kind", GetParam().kind}, {"os", txt("android")},
                                           {"os_ver", txt("16")}}));
    if (GetParam().expected) {
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->kind, *GetParam().expected);
    } else {
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().kind, cbor::Error::Kind::InvalidType) << info.error();
    }
}

Write one_entry(Write key, Write value) {
    return [key, value](cbor::Writer& w) {
        w.map(1);
        key(w);
        value(w);
    };
}
Write raw(std::vector<std::uint8_t> bytes) { return [bytes](cbor::Writer& w) { w.raw(bytes); }; }

INSTANTIATE_TEST_SUITE_P(Table, DecodeDeviceKind, testing::ValuesIn(std::vector<KindCase>{
    {"Text", txt("laptop"), DeviceKind::Laptop},
    {"OtherText", txt("watch"), DeviceKind::Unknown},
    {"OneEntryMap", one_entry(txt("tablet"), null()), DeviceKind::Tablet},
    {"OneEntryMapOtherText", one_entry(txt("watch"), null()), DeviceKind::Unknown},
    // {_ "phone": null} with a break
    {"OneEntryIndefiniteMap", raw({0xbf, 0x65, 'p', 'h', 'o', 'n', 'e', 0xf6, 0xff}), DeviceKind::Phone},
    {"EmptyMap", [](cbor::Writer& w) { w.map(0); }, std::nullopt},
    {"TwoEntryMap", [](cbor::Writer& w) { w.map(2).key("phone").null().key("tablet").null(); }, std::nullopt},
    {"MapValueNotNull", one_entry(txt("phone"), uns(0)), std::nullopt},
    // undefined (f7) is not null
    {"MapValueUndefined", one_entry(txt("phone"), raw({0xf7})), std::nullopt},
    {"MapByteKey", one_entry([](cbor::Writer& w) { w.bytes(std::vector<std::uint8_t>{'p', 'h', 'o', 'n', 'e'}); }, null()),
     std::nullopt},
    {"MapNumberKey", one_entry(uns(0), null()), std::nullopt},
    {"Number", uns(1), std::nullopt},
    {"Array", [](cbor::Writer& w) { w.array(1).text("phone"); }, std::nullopt},
}), case_name<KindCase>);

TEST(DecodeNotification, RoundTripsThroughTheBodyWriter) {
    Notification n;
    n.key = "0|com.chat|7";
    n.app = "com.chat";
    n.app_name = "Chat";
    n.title = "Team";
    n.text = "hi";
    n.when = -5;
    n.actions = {{"reply", "Reply", true}};
    n.silent = true;
    n.ongoing = true;
    n.icon = std::vector<std::uint8_t>{1, 2};
    n.live = NotificationLive{1, 3u, 10u, false, true, true, std::string("chip"), {{4, 9u}}, {{2, std::nullopt}}};
    n.conversation = NotificationConversation{1, "Team", true, std::nullopt,
                                              {{"Ann", "hi", 1, false, std::nullopt}, {std::nullopt, "yo", 2, true, std::nullopt}}};
    auto back = decode_notification(notify::pc_notification_body(n));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, n);
}

TEST(DecodeNotification, PartsWithoutVersionReadVersionOne) {
    auto n = decode_notification(map_of({{"key", txt("k")}, {"app", txt("a")}, {"app_name", txt("A")}, {"when", sint(0)},
                                         {"live", [](cbor::Writer& w) { w.map(1).key("chronometer").boolean(true); }},
                                         {"conversation", [](cbor::Writer& w) { w.map(1).key("title").text("T"); }}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->live->v, 1u);
    EXPECT_EQ(n->conversation->v, 1u);
    EXPECT_TRUE(n->conversation->messages.empty());
    EXPECT_FALSE(decode_notification(map_of({{"app", txt("a")}, {"app_name", txt("A")}, {"when", sint(0)}})));
}

// The texts a phone gets back for a record it sent wrong: the value found, then the kind the field takes.
TEST(DecodeNotification, ErrorsNameTheValueFoundAndTheKindWanted) {
    const auto base = [](std::vector<Entry> more) {
        std::vector<Entry> entries{{"key", txt("k")}, {"app", txt("a")}, {"app_name", txt("A")}};
        entries.insert(entries.end(), more.begin(), more.end());
        return map_of(entries);
    };
    const auto with_when = [&base](Write when) { return base({{"when", when}}); };
    const auto raw = [](std::vector<std::uint8_t> bytes) { return Write([bytes](cbor::Writer& w) { w.raw(bytes); }); };
    const auto live = [&base](Write progress) {
        return base({{"when", sint(0)}, {"live", [progress](cbor::Writer& w) {
                          w.map(1).key("progress");
                          progress(w);
                      }}});
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> body;
        std::string text;
    } cases[] = {
        {"empty map", map_of({}), "missing field `key`"},
        {"key tested first", map_of({{"app", txt("a")}}), "missing field `key`"},
        {"when missing", base({}), "missing field `when`"},
        {"when a float", with_when(flt(1.5)), "invalid type: floating point `1.5`, expected (big)int"},
        {"when a whole float", with_when(flt(256)), "invalid type: floating point `256.0`, expected (big)int"},
        {"when a text", with_when(txt("so\"on\n")), "invalid type: string \"so\\\"on\\n\", expected (big)int"},
        {"when under tag 1", with_when([](cbor::Writer& w) { w.tag(1).integer(5); }), "invalid type: tag, expected (big)int"},
        {"when below the 64-bit range", with_when(raw({0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
         "invalid type: large integer, expected i64"},
        {"when above the signed range", with_when(uns(9223372036854775808ull)),
         "invalid type: integer `9223372036854775808`, expected i64"},
        {"when a bignum of 17 bytes",
         with_when(raw({0xC2, 0x51, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "bigint too large"},
        {"when a bignum around a text", with_when(raw({0xC2, 0x61, 'x'})), "invalid type: string \"x\", expected bytes"},
        {"when under tag 55799", with_when([](cbor::Writer& w) { w.tag(55799).integer(5); }),
         "invalid type: tag, expected (big)int"},
        {"when a bignum past 64 bits", with_when(raw({0xC2, 0x49, 1, 0, 0, 0, 0, 0, 0, 0, 0})),
         "invalid type: large integer, expected i64"},
        {"progress negative", live(sint(-1)), "invalid type: integer `-1`, expected u32"},
        {"progress a bignum beyond 32 bits", live(raw({0xC2, 0x45, 1, 0, 0, 0, 0})),
         "invalid type: integer `4294967296`, expected u32"},
        {"progress a negative bignum", live(raw({0xC3, 0x41, 0x04})), "invalid type: integer `-5`, expected u32"},
        {"progress beyond 32 bits", live(uns(4294967296ull)), "invalid type: integer `4294967296`, expected u32"},
        {"an integer key", [] {
             cbor::Writer w;
             w.map(1).uint(1).text("x");
             return w.take();
         }(), "invalid type: integer `1`, expected str"},
        {"silent null", base({{"when", sint(0)}, {"silent", null()}}), "invalid type: null, expected bool"},
        {"title a boolean", base({{"when", sint(0)}, {"title", boo(true)}}), "invalid type: boolean `true`, expected str"},
        {"actions null", base({{"when", sint(0)}, {"actions", null()}}), "invalid type: null, expected array"},
        {"an action a number", base({{"when", sint(0)}, {"actions", [](cbor::Writer& w) { w.array(1).uint(5); }}}),
         "invalid type: integer `5`, expected map"},
        {"an action without title",
         base({{"when", sint(0)}, {"actions", [](cbor::Writer& w) { w.array(1).map(1).key("id").text("r"); }}}),
         "missing field `title`"},
        {"icon as numbers", base({{"when", sint(0)}, {"icon", [](cbor::Writer& w) { w.array(2).uint(1).uint(2); }}}),
         "invalid type: sequence, expected bytes"},
        {"a repeat after null", base({{"when", sint(0)}, {"title", null()}, {"title", txt("t")}}),
         "duplicate field `title`"},
        {"a chat message without time",
         base({{"when", sint(0)}, {"conversation", [](cbor::Writer& w) {
                   w.map(2).key("title").text("T").key("messages").array(1).map(1).key("text").text("hi");
               }}}),
         "missing field `time`"},
        {"a chat message without text or time",
         base({{"when", sint(0)}, {"conversation", [](cbor::Writer& w) {
                   w.map(2).key("title").text("T").key("messages").array(1).map(1).key("self_sent").boolean(true);
               }}}),
         "missing field `text`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = decode_notification(Body(c.body));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text, c.text);
    }
    // A bignum that fits is the number itself; keys nobody knows are skipped whatever they hold.
    const auto big = decode_notification(base({{"when", raw({0xC2, 0x42, 0x01, 0x00})},
                                               {"future", [](cbor::Writer& w) { w.map(1).key("m").map(0); }}}));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->when, 256);
    // Everything but an integer is read past its tags: the record itself, texts and booleans.
    std::vector<std::uint8_t> tagged{0xD9, 0xD9, 0xF7};
    const auto record = base({{"when", sint(7)}, {"title", [](cbor::Writer& w) { w.tag(32).text("t"); }},
                              {"silent", [](cbor::Writer& w) { w.tag(55799).boolean(true); }}});
    tagged.insert(tagged.end(), record.begin(), record.end());
    const auto read = decode_notification(Body(tagged));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->title, "t");
    EXPECT_TRUE(read->silent);
    EXPECT_EQ(read->when, 7);
}

TEST(DecodeMirrorInput, RoundTripsEveryVariantOfTheMessage) {
    const std::vector<MirrorInput> events{
        MirrorInput{MirrorInput::Touch{MirrorInput::TouchAction::Up, 0.25f, 0.75f}},
        MirrorInput{MirrorInput::Scroll{0.5f, 0.5f, -3.0f, 4.5f}},
        MirrorInput{MirrorInput::Key{"back"}},
        MirrorInput{MirrorInput::Text{"hello"}},
        MirrorInput{MirrorInput::Gamepad{0x8001, -32768, 32767, -1, 1, 0, 255}},
    };
    for (const MirrorInput& e : events) {
        const Message m = mirror_input_message(e, 9);
        auto back = decode_mirror_input(*m.b);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, e);
    }
}

// --- remote input ---------------------------------------------------------------------------

struct RemoteCase {
    std::string name;
    std::vector<Entry> entries;
    std::optional<RemoteInput> expected;  // nothing: decoding fails
};

class DecodeRemote : public testing::TestWithParam<RemoteCase> {};

TEST_P(DecodeRemote, Read) {
    auto r = decode_remote_input(map_of(GetParam().entries));
    if (GetParam().expected) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, *GetParam().expected);
    } else {
        EXPECT_FALSE(r);
    }
}

using R = RemoteInput;

INSTANTIATE_TEST_SUITE_P(Table, DecodeRemote, testing::ValuesIn(std::vector<RemoteCase>{
    {"MoveIntAndFloat", {{"type", txt("move")}, {"dx", sint(-3)}, {"dy", flt(2.5)}}, R{R::Move{-3, 2.5f}}},
    {"TypeLast", {{"dx", uns(1)}, {"dy", uns(2)}, {"type", txt("scroll")}}, R{R::Scroll{1, 2}}},
    {"UnknownKeyIgnored", {{"type", txt("text")}, {"text", txt("hi")}, {"dx", uns(1)}}, R{R::Text{"hi"}}},
    {"KeyWithoutMods", {{"type", txt("key")}, {"key", txt("tab")}}, R{R::Key{"tab", {}}}},
    {"KeyWithMods", {{"type", txt("key")}, {"key", txt("c")}, {"mods", texts({"ctrl", "shift"})}},
     R{R::Key{"c", {R::Modifier::Ctrl, R::Modifier::Shift}}}},
    {"KeyBadMod", {{"type", txt("key")}, {"key", txt("c")}, {"mods", texts({"meta"})}}, std::nullopt},
    {"Button", {{"type", txt("button")}, {"button", txt("right")}, {"action", txt("down")}},
     R{R::Press{R::Button::Right, R::ButtonAction::Down}}},
    {"ButtonBadAction", {{"type", txt("button")}, {"button", txt("right")}, {"action", txt("hold")}}, std::nullopt},
    {"Slide", {{"type", txt("slide")}, {"action", txt("black")}}, R{R::Slide{R::SlideAction::Black}}},
    {"LaserDefaults", {{"type", txt("laser")}, {"on", boo(true)}}, R{R::Laser{true, 0, 0}}},
    {"LaserMissingOn", {{"type", txt("laser")}, {"x", uns(1)}}, std::nullopt},
    {"UnknownType", {{"type", txt("jump")}}, std::nullopt},
    {"NoType", {{"dx", uns(1)}, {"dy", uns(1)}}, std::nullopt},
    {"TypeTwice", {{"type", txt("move")}, {"type", txt("move")}, {"dx", uns(1)}, {"dy", uns(1)}}, std::nullopt},
    {"FieldTwice", {{"type", txt("move")}, {"dx", uns(1)}, {"dx", uns(1)}, {"dy", uns(1)}}, std::nullopt},
    {"MissingDy", {{"type", txt("move")}, {"dx", uns(1)}}, std::nullopt},
    {"TextNotText", {{"type", txt("text")}, {"text", uns(1)}}, std::nullopt},
    // Enumerated values by their position in the lists, the kind's included.
    {"ButtonByPosition", {{"type", txt("button")}, {"button", uns(0)}, {"action", uns(2)}},
     R{R::Press{R::Button::Left, R::ButtonAction::Click}}},
    {"KindByPosition", {{"type", uns(5)}, {"action", uns(4)}}, R{R::Slide{R::SlideAction::Black}}},
    {"ModifierByPosition", {{"type", txt("key")}, {"key", txt("v")}, {"mods", [](cbor::Writer& w) { w.array(2).uint(0).uint(3); }}},
     R{R::Key{"v", {R::Modifier::Ctrl, R::Modifier::Win}}}},
    {"PositionPastTheList", {{"type", txt("button")}, {"button", uns(3)}, {"action", uns(0)}}, std::nullopt},
    {"KindPastTheList", {{"type", uns(7)}}, std::nullopt},
}), case_name<RemoteCase>);

// The compact form: an array of the kind, then the kind's fields in their order.
TEST(DecodeRemoteArray, ReadsTheKindAndItsFieldsInOrder) {
    const auto array_of = [](const std::function<void(cbor::Writer&)>& write) {
        cbor::Writer w;
        write(w);
        return w.take();
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        std::optional<RemoteInput> expected;
    };
    const std::vector<Case> cases{
        {"move", array_of([](cbor::Writer& w) { w.array(3).uint(0).integer(-3).uint(2); }), R{R::Move{-3, 2}}},
        {"button by names", array_of([](cbor::Writer& w) { w.array(3).text("button").text("middle").text("click"); }),
         R{R::Press{R::Button::Middle, R::ButtonAction::Click}}},
        {"key without its optional mods", array_of([](cbor::Writer& w) { w.array(2).uint(4).text("tab"); }),
         R{R::Key{"tab", {}}}},
        {"laser with only on", array_of([](cbor::Writer& w) { w.array(2).text("laser").boolean(false); }),
         R{R::Laser{false, 0, 0}}},
        {"a required field left out", array_of([](cbor::Writer& w) { w.array(2).uint(0).uint(1); }), std::nullopt},
        {"one element too many", array_of([](cbor::Writer& w) { w.array(3).text("text").text("a").text("b"); }),
         std::nullopt},
        {"empty", array_of([](cbor::Writer& w) { w.array(0); }), std::nullopt},
        {"a kind there is none of", array_of([](cbor::Writer& w) { w.array(1).uint(9); }), std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = decode_remote_input(c.body);
        const std::optional<RemoteInput> got = read ? std::optional<RemoteInput>(*read) : std::nullopt;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// --- other bodies ---------------------------------------------------------------------------

TEST(DecodePhoneToggles, FlashlightOptionalOthersRequired) {
    std::vector<Entry> all{{"dnd", boo(true)}, {"ringer", txt("ring")}, {"volume", uns(50)}, {"brightness", uns(60)},
                           {"wifi", boo(true)}, {"bluetooth", boo(false)}};
    auto ok = decode_phone_toggles(map_of(all));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->flashlight);
    EXPECT_EQ(ok->volume, 50);
    all.erase(all.begin() + 2);
    auto missing = decode_phone_toggles(map_of(all));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), cbor::Error::missing_field("volume"));
}

TEST(DecodeFilesOffer, ReadsNestedEntries) {
    auto o = decode_files_offer(map_of({
        {"id", txt("0123456789abcdef")},
        {"files", [](cbor::Writer& w) { w.array(1).map(3).key("name").text("a.mp4").key("size").uint(10).key("blake3").text(std::string(64, 'a')); }},
        {"markers", [](cbor::Writer& w) { w.array(2).map(1).key("at_ms").uint(5).map(2).key("at_ms").uint(9).key("label").text("x"); }},
        {"recording", boo(true)},
    }));
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->files[0].blake3, std::string(64, 'a'));
    EXPECT_EQ(o->markers[1].label, "x");
    EXPECT_FALSE(o->open_on_arrival);
    EXPECT_TRUE(is_valid_files_offer(*o));
}

TEST(DecodeWebcamStart, CameraDefaultsToBack) {
    auto s = decode_webcam_start(map_of({{"width", uns(1280)}, {"height", uns(720)}, {"fps", uns(30)}, {"bitrate", uns(4'000'000)}}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->camera, default_camera());
    EXPECT_FALSE(decode_webcam_start(map_of({{"width", uns(1280)}, {"height", uns(720)}, {"fps", uns(30)}})));
}

TEST(DecodeBodies, SmallRecords) {
    auto task = decode_task_notify(map_of({{"id", txt("b")}, {"title", txt("T")}, {"active", boo(false)},
                                           {"elapsed_ms", uns(5)}, {"exit_code", sint(-2)}}));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->exit_code, -2);
    auto wake = decode_wake_info(map_of({{"macs", texts({"00:11:22:33:44:55"})}, {"broadcasts", texts({})}}));
    ASSERT_TRUE(wake);
    EXPECT_EQ(wake->macs.size(), 1u);
    auto usb = decode_elevated_usb(map_of({{"apk", txt("/data/app/app.vellumtide-1/base.apk")}, {"token", txt(std::string(32, 'a'))}}));
    ASSERT_TRUE(usb);
    EXPECT_TRUE(is_valid_elevated_usb(*usb));
    auto mirror = decode_mirror_start(map_of({{"max_size", uns(1920)}, {"fps", uns(60)}, {"bitrate", uns(8000000)},
                                              {"app", txt("com.example.app")}, {"session", uns(4)}}));
    ASSERT_TRUE(mirror);
    EXPECT_TRUE(is_valid_mirror_start(*mirror));
    // The picture's bounds are required, each of them.
    for (const char* left_out : {"max_size", "fps", "bitrate"}) {
        std::vector<Entry> fields;
        for (const char* key : {"max_size", "fps", "bitrate"})
            if (std::string_view(key) != left_out) fields.push_back({key, uns(30)});
        EXPECT_FALSE(decode_mirror_start(map_of(fields))) << left_out;
    }
    auto call = decode_call_state(map_of({{"id", txt("c")}, {"state", txt("ringing")}, {"photo", [](cbor::Writer& w) { w.bytes(std::vector<std::uint8_t>(3)); }}}));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->photo->size(), 3u);
}

} // namespace
} // namespace vellumtide::protocol::messages

namespace vellumtide::protocol::messages {
namespace {

// Every proper prefix of a body ends inside the map, so every reader must refuse it cleanly.
TEST(DecodeRobustness, EveryTruncationIsRefused) {
    Notification n;
    n.key = "k";
    n.app = "a";
    n.app_name = "A";
    n.title = "T";
    n.actions = {{"x", "X", false}};
    n.live = NotificationLive{1, 1u, 2u, false, true, false, std::string("c"), {{1, 2u}}, {{1, std::nullopt}}};
    n.conversation = NotificationConversation{1, "C", false, std::vector<std::uint8_t>{1}, {{"s", "m", 1, false, std::nullopt}}};
    const auto notification = notify::pc_notification_body(n);
    for (std::size_t cut = 0; cut < notification.size(); ++cut) {
        EXPECT_FALSE(decode_notification(Body(notification.data(), cut))) << "cut at " << cut;
    }
    const auto remote = map_of({{"type", txt("key")}, {"key", txt("c")}, {"mods", texts({"ctrl", "alt"})}});
    for (std::size_t cut = 0; cut < remote.size(); ++cut) {
        EXPECT_FALSE(decode_remote_input(Body(remote.data(), cut))) << "cut at " << cut;
    }
}

} // namespace
} // namespace vellumtide::protocol::messages
