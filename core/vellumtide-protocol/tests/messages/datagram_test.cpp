#include "vellumtide/protocol/messages/datagram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellumtide/protocol/cbor.hpp"

namespace vellumtide::protocol::datagram {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes tagged(std::uint8_t tag, const Bytes& payload) {
    Bytes out{tag};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes move_event(double dx, double dy) {
    cbor::Writer w;
    w.map(3).key("type").text("move").key("dx").float64(dx).key("dy").float64(dy);
    return w.data();
}

Bytes text_event() {
    cbor::Writer w;
    w.map(2).key("type").text("text").key("text").text("hi");
    return w.data();
}

Bytes laser_event() {
    cbor::Writer w;
    w.map(4).key("x").float64(0.5).key("type").text("laser").key("on").boolean(true).key("y").float64(0.25);
    return w.data();
}

TEST(DecodeInputDatagram, AcceptsPointerLikeEventsInRange) {
    auto moved = decode_input(tagged(1, move_event(3, -4)));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->event, (RemoteInput{RemoteInput::Move{3, -4}}.event));

    auto laser = decode_input(tagged(1, laser_event()));
    ASSERT_TRUE(laser) << laser.error().message();
    EXPECT_EQ(laser->event, (RemoteInput{RemoteInput::Laser{true, 0.5f, 0.25f}}.event));
}

struct RefusedCase {
    const char* name;
    Bytes datagram;
    ProtocolError::Kind kind;
    std::string text;         // reason of a MalformedMessage, empty to skip
    std::uint64_t length = 0; // length of a FrameTooLarge
};

class DecodeInputRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(DecodeInputRefuses, WithItsError) {
    const auto& c = GetParam();
    auto got = decode_input(c.datagram);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().message();
    if (!c.text.empty()) {
        EXPECT_EQ(got.error().text(), c.text);
    }
    if (c.kind == ProtocolError::Kind::FrameTooLarge) {
        EXPECT_EQ(got.error().length(), c.length);
    }
}

const RefusedCase refused_cases[] = {
    {"Empty", {}, ProtocolError::Kind::MalformedMessage, "unknown datagram channel tag"},
    {"OtherTag", tagged(2, move_event(3, 4)), ProtocolError::Kind::MalformedMessage, "unknown datagram channel tag"},
    {"TagOnly", {1}, ProtocolError::Kind::FrameTooLarge, "", 0},
    {"PayloadOver256", tagged(1, Bytes(257, 0xA0)), ProtocolError::Kind::FrameTooLarge, "", 257},
    {"TextEvent", tagged(1, text_event()), ProtocolError::Kind::MalformedMessage, "invalid remote input datagram"},
    {"MoveOutOfRange", tagged(1, move_event(1e9, 0)), ProtocolError::Kind::MalformedMessage,
     "invalid remote input datagram"},
    {"NotCbor", tagged(1, Bytes{0xFF}), ProtocolError::Kind::MalformedMessage, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, DecodeInputRefuses, testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::protocol::datagram
