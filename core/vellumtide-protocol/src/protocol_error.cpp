#include "vellumtide/protocol/protocol_error.hpp"

#include <array>

namespace vellumtide::protocol {
namespace {

constexpr std::array<std::string_view, 9> known_codes = {
    "UNSUPPORTED", "UNPAIRED", "VERSION_TOO_OLD", "FRAME_TOO_LARGE", "BAD_MESSAGE",
    "DENIED",      "BUSY",     "INTERNAL",        "NOT_FOUND",
};

class StreamCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vellumtide.stream"; }
    std::string message(int value) const override {
        switch (static_cast<StreamErrc>(value)) {
        case StreamErrc::WriteZero: return "write zero";
        case StreamErrc::UnexpectedEof: return "unexpected end of stream";
        }
        return "unknown stream error";
    }
};

}  // namespace

ErrorCode::ErrorCode(Kind kind) : m_kind(kind) {}

ErrorCode ErrorCode::parse(std::string_view text) {
    for (std::size_t i = 0; i < known_codes.size(); ++i) {
        if (known_codes[i] == text) return ErrorCode(static_cast<Kind>(i));
    }
    return ErrorCode(Kind::Other, std::string(text));
}

std::string_view ErrorCode::text() const {
    if (m_kind == Kind::Other) return m_text;
    return known_codes[static_cast<std::size_t>(m_kind)];
}

std::ostream& operator<<(std::ostream& os, const ErrorCode& code) { return os << code.text(); }

ProtocolError ProtocolError::frame_too_large(std::uint64_t length, std::uint64_t limit) {
    ProtocolError e(Kind::FrameTooLarge);
    e.m_length = length;
    e.m_limit = limit;
    return e;
}

ProtocolError ProtocolError::malformed_prefix() { return ProtocolError(Kind::MalformedPrefix); }

ProtocolError ProtocolError::malformed_message(std::string reason) {
    ProtocolError e(Kind::MalformedMessage);
    e.m_text = std::move(reason);
    return e;
}

ProtocolError ProtocolError::unexpected_type(std::string received, std::string expected) {
    ProtocolError e(Kind::UnexpectedType);
    e.m_text = std::move(received);
    e.m_expected = std::move(expected);
    return e;
}

ProtocolError ProtocolError::peer_error(ErrorCode code, std::string message) {
    ProtocolError e(Kind::PeerError);
    e.m_code = std::move(code);
    e.m_text = std::move(message);
    return e;
}

ProtocolError ProtocolError::stream_closed() { return ProtocolError(Kind::StreamClosed); }

ProtocolError ProtocolError::io(std::error_code error) {
    ProtocolError e(Kind::Io);
    e.m_io = error;
    return e;
}

std::string ProtocolError::message() const {
    switch (m_kind) {
    case Kind::FrameTooLarge:
        return "frame of " + std::to_string(m_length) + " bytes exceeds the " + std::to_string(m_limit) +
               " byte limit";
    case Kind::MalformedPrefix: return "malformed frame length prefix";
    case Kind::MalformedMessage: return "malformed message: " + m_text;
    case Kind::UnexpectedType: return "unexpected message type " + m_text + ", expected " + m_expected;
    case Kind::PeerError: return "peer returned error " + std::string(m_code ? m_code->text() : "") + ": " + m_text;
    case Kind::StreamClosed: return "stream closed";
    case Kind::Io: return "i/o error: " + m_io.message();
    }
    return "unknown protocol error";
}

std::ostream& operator<<(std::ostream& os, const ProtocolError& error) { return os << error.message(); }

const std::error_category& stream_category() {
    static const StreamCategory category;
    return category;
}

std::error_code make_error_code(StreamErrc e) { return {static_cast<int>(e), stream_category()}; }

}  // namespace vellumtide::protocol
