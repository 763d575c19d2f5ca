// The mirroring messages' small bodies and the phone's app list, as a peer may send them.

#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/protocol/cbor.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::mirror {
namespace {

namespace cbor = protocol::cbor;
using Bytes = std::vector<std::uint8_t>;

// Without a body, b is left as the message's constructor made it, so a test can tell a missing
// body from an empty map.
protocol::Message message(std::string_view type, std::optional<Bytes> body) {
    protocol::Message m{type};
    if (body) m.b = std::move(*body);
    return m;
}

TEST(PowerBody, AbsentFlagsAreFalseAndOnlyBooleansInAMapDecode) {
    // No body at all and 0xA0, the CBOR encoding of a map with no entries, both have to give the
    // default options, with both flags false.
    EXPECT_EQ(MirrorPowerOptions::from_message(message("mirror.power", std::nullopt)), (MirrorPowerOptions{}));
    EXPECT_EQ(MirrorPowerOptions::from_message(message("mirror.power", Bytes{0xA0})), (MirrorPowerOptions{}));
    cbor::Writer only;
    only.map(1).key("stay_awake").boolean(true);
    EXPECT_EQ(MirrorPowerOptions::from_message(message("mirror.power", only.take())), (MirrorPowerOptions{true, false}));
    cbor::Writer integer;
    // CBOR keeps integers and booleans apart, so a 1 is refused here and not read as true.
    integer.map(1).key("stay_awake").uint(1);
    auto failed = MirrorPowerOptions::from_message(message("mirror.power", integer.take()));
    ASSERT_FALSE(failed);
    // The error names the message type in front, so whoever reads it can tell which body failed to
    // decode.
    EXPECT_TRUE(failed.error().message().find("mirror.power: ") != std::string::npos) << failed.error().message();
    const MirrorPowerOptions both{true, true};
    EXPECT_EQ(MirrorPowerOptions::from_message(message("mirror.power", both.encode())), both);
}

TEST(OnOffBody, OnIsRequiredOnceAndMustBeABoolean) {
    cbor::Writer extra;
    // The unknown key holds an array, so the decoder has to step over the array's head and its
    // element together. Skipping only the head would leave the 3 to be read as the next key.
    extra.map(2).key("on").boolean(true).key("more").array(1).uint(3);
    EXPECT_EQ(OnOffBody::from_message(message("mirror.sound", extra.take())), true);
    EXPECT_EQ(OnOffBody::from_message(message("mirror.sound", OnOffBody::encode(false))), false);

    cbor::Writer twice;
    twice.map(2).key("on").boolean(true).key("on").boolean(true);
    cbor::Writer null;
    null.map(1).key("on").null();
    cbor::Writer array;
    array.array(1).boolean(true);
    cbor::Writer integer_key;
    integer_key.map(1).uint(1).boolean(true);
    // Each body breaks one rule: the key given twice, a null value, an array in place of the map,
    // an integer key, and no body. The last differs from the power body, where an absent body is
    // accepted.
    for (auto body : {std::optional<Bytes>(twice.take()), std::optional<Bytes>(null.take()),
                      std::optional<Bytes>(array.take()), std::optional<Bytes>(integer_key.take()),
                      std::optional<Bytes>()}) {
        EXPECT_FALSE(OnOffBody::from_message(message("device.ring", body)));
    }
}

TEST(ResizeBody, AllThreeValuesAreRequiredAndFitThirtyTwoBits) {
    const MirrorResizeBody resize{2, 1080, 2400};
    EXPECT_EQ(MirrorResizeBody::from_message(message("mirror.resize", resize.encode())), resize);
    cbor::Writer missing;
    missing.map(2).key("session").uint(1).key("width").uint(3);
    EXPECT_FALSE(MirrorResizeBody::from_message(message("mirror.resize", missing.take())));
    cbor::Writer wide;
    // 1ull << 32 is 4,294,967,296, one more than 32 bits can hold. The value has to be refused,
    // since cutting it down to 32 bits would turn the width into 0.
    wide.map(3).key("session").uint(1).key("width").uint(1ull << 32).key("height").uint(3);
    EXPECT_FALSE(MirrorResizeBody::from_message(message("mirror.resize", wide.take())));
}

// The result is a plain number and not an optional, so a caller sees 0 both for an absent body and
// for a session given as 0.
TEST(SessionBody, AbsentIsZero) {
    EXPECT_EQ(session_of(message("mirror.keyframe", std::nullopt)), 0u);
    cbor::Writer three;
    three.map(1).key("session").uint(3);
    EXPECT_EQ(session_of(message("mirror.keyframe", three.take())), 3u);
}

std::vector<PhoneApp> apps(std::size_t count, std::size_t icon_size) {
    std::vector<PhoneApp> out;
    for (std::size_t i = 0; i < count; ++i) {
        PhoneApp app{"org.example.app" + std::to_string(i), "App " + std::to_string(i), std::nullopt};
        // The round brackets matter: they make icon_size bytes of value 7, where braces would make
        // a vector of just two elements.
        if (icon_size > 0) app.icon = Bytes(icon_size, 7);
        out.push_back(std::move(app));
    }
    return out;
}

TEST(AppList, IsCutToItsBounds) {
    EXPECT_EQ(limit_app_list(apps(600, 0)).size(), 500u);

    // Here the bound is on the icons' total size. 98 icons of 8,000 bytes make 784,000 and are
    // kept, while a 99th would make 792,000 and goes. The apps themselves all stay, and only the
    // icons at the end of the list are lost.
    const auto icons = limit_app_list(apps(100, 8000));
    ASSERT_EQ(icons.size(), 100u);
    for (std::size_t i = 0; i < icons.size(); ++i) EXPECT_EQ(icons[i].icon.has_value(), i < 98) << i;

    // A lone icon is far below the total, so its removal shows a second bound on each icon, which
    // lies at 8,000 bytes or above and below 9,000.
    auto big = apps(1, 9000);
    EXPECT_FALSE(limit_app_list(big)[0].icon);

    std::vector<PhoneApp> mixed{{"not a package", "Bad", std::nullopt},
                                {"org.example.good", std::string(150, 'x'), std::nullopt}};
    // An entry whose package name is malformed is removed whole, while a label of 150 characters
    // is cut to 100 and its app kept.
    const auto cleaned = limit_app_list(mixed);
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0].label.size(), 100u);
}

TEST(AppList, DecodesWhatItEncodesAndRefusesJunk) {
    auto list = apps(3, 10);
    list[1].icon.reset();
    EXPECT_EQ(decode_app_list(encode_app_list(list)), list);
    cbor::Writer no_label;
    no_label.map(1).key("apps").array(1).map(1).key("pkg").text("org.example.a");
    EXPECT_FALSE(decode_app_list(no_label.take()));
    // A null icon is no icon; an icon given as text, or twice, spoils the reply.
    cbor::Writer null_icon;
    // The map announces four pairs but only two are written here. The next statement adds the
    // other two to the same writer, and the body is complete only after it.
    null_icon.map(1).key("apps").array(1).map(4).key("pkg").text("org.example.a").key("label").text("A");
    null_icon.key("icon").null().key("extra").uint(1);
    const auto read = decode_app_list(null_icon.take());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, (std::vector<PhoneApp>{{"org.example.a", "A", std::nullopt}}));
    cbor::Writer text_icon;
    text_icon.map(1).key("apps").array(1).map(3).key("pkg").text("org.example.a").key("label").text("A");
    text_icon.key("icon").text("icon.png");
    EXPECT_FALSE(decode_app_list(text_icon.take()));
    cbor::Writer twice;
    twice.map(1).key("apps").array(1).map(4).key("pkg").text("org.example.a").key("label").text("A");
    // The first icon is null and so sets nothing, yet the second must still count as a duplicate.
    // A decoder that only looked for an icon already set would miss it.
    twice.key("icon").null().key("icon").bytes(Bytes{1});
    EXPECT_FALSE(decode_app_list(twice.take()));
    // An empty map has no app list in it, and 0x81 0x01 is an array holding the integer 1, not a
    // map. Both are refused and not read as an empty list.
    EXPECT_FALSE(decode_app_list(Bytes{0xA0}));
    EXPECT_FALSE(decode_app_list(Bytes{0x81, 0x01}));
}

}  // namespace
}  // namespace vellumtide::core::mirror
