#include "vellumtide/core/requests/phone_request.hpp"

#include "phone_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using protocol::ErrorCode;
using protocol::Message;

class RingPhone : public PhoneOnLoopback {};

TEST_F(RingPhone, PutsTheRingRequestOnTheWireAndTakesTheOk) {
    auto rang = run(ring_phone(node(), phone_id(), true));
    ASSERT_TRUE(rang.has_value()) << rang.error().message();

    const auto got = m_phone->received();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].t, "device.ring");
    ASSERT_TRUE(got[0].id.has_value());
    EXPECT_FALSE(got[0].re.has_value());
    EXPECT_EQ(body_of(got[0]), R"({"on": true})");
    // The whole envelope, byte for byte: {t, id, b} in that order.
    protocol::cbor::Writer expected;
    expected.map(3).key("t").text("device.ring").key("id").uint(*got[0].id).key("b").map(1).key("on").boolean(true);
    EXPECT_EQ(got[0].encode(), expected.take());
}

TEST_F(RingPhone, StopsWithOnFalseAndIgnoresTheOkBody) {
    m_phone->on("device.ring", [](const Message& request) {
        protocol::cbor::Writer body;
        body.map(1).key("extra").uint(1);
        return test_support::reply_to(request, "ok", body.take());
    });
    auto stopped = run(ring_phone(node(), phone_id(), false));
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
    ASSERT_EQ(m_phone->received().size(), 1U);
    EXPECT_EQ(body_of(m_phone->received()[0]), R"({"on": false})");
}

TEST_F(RingPhone, UnpairedDeviceIsNotPairedAndNothingIsSent) {
    auto stranger = test_support::ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(stranger.has_value());
    auto rang = run(ring_phone(node(), (*stranger)->id(), true));
    ASSERT_FALSE(rang.has_value());
    EXPECT_EQ(rang.error(), RequestError::not_paired());
    EXPECT_EQ(rang.error().message(), "device is not paired");
    EXPECT_TRUE(m_phone->received().empty());
}

TEST_F(RingPhone, PairedDeviceWithoutSessionIsOffline) {
    auto away = test_support::ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(away.has_value());
    ASSERT_TRUE((*away)->pair_with(*m_pc).has_value());
    auto rang = run(ring_phone(node(), (*away)->id(), true));
    ASSERT_FALSE(rang.has_value());
    EXPECT_EQ(rang.error().message(), "device is offline");
}

struct ReplyCase {
    std::string name;
    Message reply;
    RequestError expected;
    std::string text;
};

Message error_reply(ErrorCode::Kind kind, std::string_view msg) { return Message::error(ErrorCode(kind), msg); }

const std::vector<ReplyCase> reply_cases = {
    {"Busy", error_reply(ErrorCode::Kind::Busy, "ringing already"), RequestError::denied(), "the operation was denied"},
    {"Denied", error_reply(ErrorCode::Kind::Denied, "no"), RequestError::denied(), "the operation was denied"},
    {"NotFound", error_reply(ErrorCode::Kind::NotFound, "gone"), RequestError::gone(), "it no longer exists"},
    {"Internal", error_reply(ErrorCode::Kind::Internal, "boom"), RequestError::protocol("INTERNAL: boom"),
     "protocol error: INTERNAL: boom"},
    {"Unsupported", error_reply(ErrorCode::Kind::Unsupported, "no ringer"), RequestError::unsupported(),
     "not supported by the other device"},
    {"VersionTooOld", error_reply(ErrorCode::Kind::VersionTooOld, "update"), RequestError::version_too_old(Side::Local),
     "the Local app is too old for this connection"},
    {"Unpaired", error_reply(ErrorCode::Kind::Unpaired, "who?"), RequestError::not_paired(), "device is not paired"},
};

class RingReplies : public PhoneOnLoopback, public testing::WithParamInterface<ReplyCase> {};

TEST_P(RingReplies, MapOntoTheDesktopsKinds) {
    const auto& c = GetParam();
    m_phone->on("device.ring", [reply = c.reply](const Message& request) {
        Message answer = reply;
        answer.re = request.id;
        return answer;
    });
    auto rang = run(ring_phone(node(), phone_id(), true));
    ASSERT_FALSE(rang.has_value());
    EXPECT_EQ(rang.error(), c.expected);
    EXPECT_EQ(rang.error().message(), c.text);
    EXPECT_EQ(m_phone->received().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(ErrorReplies, RingReplies, testing::ValuesIn(reply_cases), case_name<ReplyCase>);

TEST_F(RingPhone, ReplyOfAnotherTypeIsAProtocolErrorNamingBothTypes) {
    m_phone->on("device.ring", [](const Message& request) { return test_support::reply_to(request, "call.log"); });
    auto rang = run(ring_phone(node(), phone_id(), true));
    ASSERT_FALSE(rang.has_value());
    EXPECT_EQ(rang.error().kind(), RequestError::Kind::Protocol);
    EXPECT_THAT(rang.error().message(), testing::StartsWith("protocol error: unexpected message type "));
    EXPECT_THAT(rang.error().message(), testing::HasSubstr("call.log"));
    EXPECT_THAT(rang.error().message(), testing::HasSubstr("expected"));
}

class SilentPhone : public PhoneOnLoopback {
protected:
    bool virtual_time() const override { return true; }
};

TEST_F(SilentPhone, RequestTimesOutAfterTenSeconds) {
    m_phone->on("device.ring", [](const Message&) { return std::nullopt; });
    auto ringing = start(ring_phone(node(), phone_id(), true));
    ASSERT_TRUE(m_phone->wait_received(1, wait_limit));
    await_timer(request_limit);
    m_clock.advance(request_limit - 1ms);
    EXPECT_EQ(ringing.wait_for(100ms), std::future_status::timeout);
    m_clock.advance(1ms);
    ASSERT_EQ(ringing.wait_for(wait_limit), std::future_status::ready);
    auto rang = ringing.get();
    ASSERT_FALSE(rang.has_value());
    EXPECT_EQ(rang.error().message(), "the operation timed out");
}

}  // namespace
}  // namespace vellumtide::core::requests
