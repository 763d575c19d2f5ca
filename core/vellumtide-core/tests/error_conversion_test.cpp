/*
 * Checks how an error from the protocol layer becomes the kind and text of a request error. Each
 * table row holds a protocol error with the expected result, and one parameterized test converts
 * and compares them. Errors with a meaning of their own get a fixed text, while the rest become
 * the Protocol kind and keep their details. A separate test covers invalid pairing links, which
 * are built directly and not converted.
 */
#include "error_conversion.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace vellumtide::core {
namespace {

using protocol::ErrorCode;
using protocol::ProtocolError;

struct ConversionCase {
    const char* name;
    ProtocolError from;
    RequestError::Kind kind;
    const char* text;
};

// Kind and text are checked separately, because several protocol errors share one kind and differ
// only in their text.
class ErrorConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(ErrorConversion, MapsKindAndText) {
    const RequestError e = error::from_protocol_error(GetParam().from);
    EXPECT_EQ(e.kind(), GetParam().kind);
    EXPECT_EQ(e.message(), GetParam().text);
}

// The default message is a marker: rows that expect a fixed text use it, so if the peer's words
// leaked into the result, the comparison would fail. It has to stand above the table, whose rows
// call it while they are being initialised.
ProtocolError peer(ErrorCode::Kind kind, std::string msg = "ignored") { return ProtocolError::peer_error(ErrorCode(kind), std::move(msg)); }

// Busy shares kind and text with Denied, and its message "any" is lost on the way. Internal,
// BadMessage, FrameTooLarge and free codes such as E42 keep the code and the peer's message. A
// FrameTooLarge code sent by the peer differs from the local error of that name, which reports the
// sizes: 2000000 bytes against a limit of 1048576. The wording of the Io row comes from the
// standard library.
const ConversionCase conversion_cases[] = {
    {"Unsupported", peer(ErrorCode::Kind::Unsupported), RequestError::Kind::Unsupported, "not supported by the other device"},
    {"Unpaired", peer(ErrorCode::Kind::Unpaired), RequestError::Kind::NotPaired, "device is not paired"},
    {"VersionTooOld", peer(ErrorCode::Kind::VersionTooOld), RequestError::Kind::VersionTooOld,
     "the Local app is too old for this connection"},
    {"Denied", peer(ErrorCode::Kind::Denied), RequestError::Kind::Denied, "the operation was denied"},
    {"Busy", peer(ErrorCode::Kind::Busy, "any"), RequestError::Kind::Denied, "the operation was denied"},
    {"NotFound", peer(ErrorCode::Kind::NotFound), RequestError::Kind::Gone, "it no longer exists"},
    {"Internal", peer(ErrorCode::Kind::Internal, "can't show it"), RequestError::Kind::Protocol,
     "protocol error: INTERNAL: can't show it"},
    {"BadMessage", peer(ErrorCode::Kind::BadMessage, "invalid offer"), RequestError::Kind::Protocol,
     "protocol error: BAD_MESSAGE: invalid offer"},
    {"FrameTooLargeCode", peer(ErrorCode::Kind::FrameTooLarge, "x"), RequestError::Kind::Protocol,
     "protocol error: FRAME_TOO_LARGE: x"},
    {"FreeText", ProtocolError::peer_error(ErrorCode::parse("E42"), "x"), RequestError::Kind::Protocol,
     "protocol error: E42: x"},
    {"StreamClosed", ProtocolError::stream_closed(), RequestError::Kind::Offline, "device is offline"},
    {"Io", ProtocolError::io(std::make_error_code(std::errc::connection_reset)), RequestError::Kind::Network,
     "network error: Connection reset by peer"},
    {"UnexpectedType", ProtocolError::unexpected_type("pong", "ok"), RequestError::Kind::Protocol,
     "protocol error: unexpected message type pong, expected ok"},
    {"FrameTooLarge", ProtocolError::frame_too_large(2'000'000), RequestError::Kind::Protocol,
     "protocol error: frame of 2000000 bytes exceeds the 1048576 byte limit"},
    {"MalformedPrefix", ProtocolError::malformed_prefix(), RequestError::Kind::Protocol,
     "protocol error: malformed frame length prefix"},
    {"MalformedMessage", ProtocolError::malformed_message("missing field `t`"), RequestError::Kind::Protocol,
     "protocol error: malformed message: missing field `t`"},
};

INSTANTIATE_TEST_SUITE_P(Table, ErrorConversion, testing::ValuesIn(conversion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InvalidLink, CarriesTheLinkError) {
    const RequestError e = RequestError::invalid_link(protocol::PairingLinkError::unsupported_version("7"));
    // The link error is optional on a request error, so its presence is asserted before the next
    // line reads through it. The message then joins a fixed prefix with the link error's own text.
    ASSERT_TRUE(e.link_error());
    EXPECT_EQ(e.link_error()->kind(), protocol::PairingLinkError::Kind::UnsupportedVersion);
    EXPECT_EQ(e.message(), "invalid pairing link: pairing link version 7 is not supported; please update Vellumtide");
}

}  // namespace
}  // namespace vellumtide::core
