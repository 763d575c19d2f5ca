/*
 * Exercises the hello message in both directions and the version rule applied to a pair of hellos.
 * Round trips go through hello_body() and decode_hello(), while the refusal cases build CBOR maps
 * by hand, because the encoder can't produce missing, repeated or mistyped fields. Required fields
 * are proto, min, app, device and power; the rest may be absent. The version cases then compare
 * the proto and min of both sides and name the side that is too old.
 */
#include "vellumtide/core/node/hello.hpp"

#include "vellumtide/protocol/messages/decode.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

namespace cbor = protocol::cbor;

Hello sample() {
    Hello hello;
    hello.app = "1.2.3";
    hello.device.name = "Desk";
    hello.device.kind = protocol::DeviceKind::Desktop;
    hello.device.os = "linux";
    hello.device.os_ver = "6.1";
    hello.caps = {"core.ping", "link.open"};
    hello.power = protocol::PowerLevel::NotApplicable;
    return hello;
}

/// A hello map written field by field, so a case can leave out, repeat or add entries.
std::vector<std::uint8_t> body_of(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
    cbor::Writer w;
    // The header states the number of pairs up front, so it has to equal the number of entries the
    // loop writes.
    w.map(entries.size());
    for (const auto& [key, value] : entries) {
        // The value is spliced in already encoded, which lets a case put an item of a wrong type
        // under a known key.
        w.key(key).raw(value);
    }
    return w.take();
}
std::vector<std::uint8_t> uint_item(std::uint64_t v) { return cbor::Writer().uint(v).take(); }
std::vector<std::uint8_t> text_item(std::string_view v) { return cbor::Writer().text(v).take(); }
std::vector<std::uint8_t> null_item() { return cbor::Writer().null().take(); }

// The order matters to callers: UnknownPowerTextReadsAsUnknownAndIsWrittenBack replaces entries[4]
// and relies on it being power.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> required_entries() {
    return {{"proto", uint_item(0)},
            {"min", uint_item(0)},
            {"app", text_item("1.0")},
            {"device", sample().device.to_cbor()},
            {"power", text_item("basic")}};
}

TEST(Hello, RoundTripsWithAndWithoutFingerprint) {
    auto hello = sample();
    auto decoded = decode_hello(hello_body(hello));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, hello);
    hello.localsend = "abcdef0123456789";
    decoded = decode_hello(hello_body(hello));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, hello);
}

TEST(Hello, AbsentFingerprintIsNotWritten) {
    const auto body = hello_body(sample());
    cbor::Reader r(body);
    auto map = r.enter_map();
    ASSERT_TRUE(map.has_value());
    ASSERT_TRUE(map->remaining.has_value());
    // The five required fields plus caps make six; a localsend entry written as null would make
    // seven.
    EXPECT_EQ(*map->remaining, 6U);
}

TEST(Hello, UnknownPowerTextReadsAsUnknownAndIsWrittenBack) {
    auto entries = required_entries();
    entries[4].second = text_item("standard");
    auto decoded = decode_hello(body_of(entries));
    ASSERT_TRUE(decoded.has_value());
    // An unrecognised level is a value of its own and not a decoding error, so the rest of the
    // hello stays usable.
    EXPECT_EQ(decoded->power, protocol::PowerLevel::Unknown);
    auto again = decode_hello(hello_body(*decoded));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->power, protocol::PowerLevel::Unknown);
}

struct DecodeCase {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    bool ok;
};

class HelloDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(HelloDecode, AcceptsOrRefuses) {
    auto decoded = decode_hello(body_of(GetParam().entries));
    EXPECT_EQ(decoded.has_value(), GetParam().ok);
}

// Each helper changes a copy of base, so cases don't affect one another. with() appends without
// looking for the key, which is how min_twice gets its duplicate.
std::vector<DecodeCase> decode_cases() {
    auto base = required_entries();
    auto with = [&](std::string key, std::vector<std::uint8_t> value) {
        auto e = base;
        e.emplace_back(std::move(key), std::move(value));
        return e;
    };
    auto without = [&](std::string_view key) {
        auto e = base;
        std::erase_if(e, [&](const auto& entry) { return entry.first == key; });
        return e;
    };
    auto replaced = [&](std::string_view key, std::vector<std::uint8_t> value) {
        auto e = base;
        for (auto& entry : e) {
            if (entry.first == key) entry.second = value;
        }
        return e;
    };
    // The version fields hold 32 bits: 4294967295 is accepted and one more is refused instead of
    // being cut down. Null is treated per field: it is accepted for localsend, but caps must be an
    // array of texts or be left out entirely.
    return {
        {"minimal_without_caps", base, true},
        {"unknown_key_skipped", with("extra", cbor::Writer().map(1).key("x").uint(1).take()), true},
        {"null_fingerprint", with("localsend", null_item()), true},
        {"power_as_map", replaced("power", cbor::Writer().map(1).key("elevated").null().take()), true},
        {"proto_max", replaced("proto", uint_item(4294967295ULL)), true},
        {"proto_over_32_bits", replaced("proto", uint_item(4294967296ULL)), false},
        {"missing_power", without("power"), false},
        {"missing_proto", without("proto"), false},
        {"min_twice", with("min", uint_item(0)), false},
        {"caps_null", with("caps", null_item()), false},
        {"caps_with_number", with("caps", cbor::Writer().array(1).uint(3).take()), false},
    };
}

INSTANTIATE_TEST_SUITE_P(Bodies, HelloDecode, testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hello, IntegerKeyFails) {
    // Encodes {1: 2}. An unknown text key is skipped, but a key that isn't text fails the whole
    // message.
    auto body = cbor::Writer().map(1).uint(1).uint(2).take();
    EXPECT_FALSE(decode_hello(body).has_value());
}

struct VersionCase {
    const char* name;
    std::uint32_t own_proto, own_min, peer_proto, peer_min;
    // nullopt means the two can talk; otherwise this is the side whose protocol is too old for the
    // other.
    std::optional<Side> refused;
};

class VersionRule : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionRule, DecidesTheSide) {
    const auto& c = GetParam();
    Hello own, peer;
    own.proto = c.own_proto;
    own.min = c.own_min;
    peer.proto = c.peer_proto;
    peer.min = c.peer_min;
    // The outcomes fit one rule: the lower proto has to reach both minimums. With 5/3 against 4/4
    // the common version is 4 and passes. Against 2/0 it is 2, below the own minimum of 3, so
    // Remote is refused. Against 9/6 it is 5, below the peer's 6, so Local is refused.
    EXPECT_EQ(check_version(own, peer), c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionRule,
                         testing::Values(VersionCase{"newer_peer", 0, 0, 3, 0, std::nullopt},
                                         VersionCase{"peer_needs_newer", 0, 0, 3, 1, Side::Local},
                                         VersionCase{"peer_too_old", 5, 3, 2, 0, Side::Remote},
                                         VersionCase{"common_four", 5, 3, 4, 4, std::nullopt},
                                         VersionCase{"peer_min_above_own", 5, 3, 9, 6, Side::Local}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hello, RefusalNamesBothVersions) {
    Hello own, peer;
    peer.proto = 3;
    peer.min = 1;
    auto message = version_refusal(own, peer);
    // The refusal travels as an error message, so a peer waiting for a hello gets it as a
    // PeerError carrying the code and text. The text puts the peer's version first, then the own
    // one, left at its default here.
    auto checked = message.expect_type("hello");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), protocol::ProtocolError::Kind::PeerError);
    ASSERT_TRUE(checked.error().code().has_value());
    EXPECT_EQ(checked.error().code()->text(), "VERSION_TOO_OLD");
    EXPECT_EQ(checked.error().text(), "protocol 3 is not compatible with 0");
}

}  // namespace
}  // namespace vellumtide::core::node
