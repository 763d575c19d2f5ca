#pragma once
// The error of the frame and message layer: frames, envelopes, error replies, media packets and
// datagrams all fail with one of these kinds.

#include "vellumtide/protocol/error_code.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

namespace vellumtide::protocol {

/// Largest frame body written or accepted, in bytes.
inline constexpr std::uint64_t max_frame = 1'048'576;

class ProtocolError {
public:
    // Declaration order is fixed.
    enum class Kind {
        FrameTooLarge,     // a length above its limit; carries the length
        MalformedPrefix,   // a frame prefix longer than four bytes, or an unknown packet kind
        MalformedMessage,  // a body that does not decode; carries the reader's reason
        UnexpectedType,    // a reply of another type; carries the type received and the one expected
        PeerError,         // the peer answered with an error reply; carries its code and message
        StreamClosed,      // the stream ended inside a frame
        Io,                // the stream failed; carries its error
    };

    /// `limit` is the bound that was broken: `max_frame` for frames, another for packets and datagrams.
    [[nodiscard]] static ProtocolError frame_too_large(std::uint64_t length, std::uint64_t limit = max_frame);
    [[nodiscard]] static ProtocolError malformed_prefix();
    [[nodiscard]] static ProtocolError malformed_message(std::string reason);
    [[nodiscard]] static ProtocolError unexpected_type(std::string received, std::string expected);
    [[nodiscard]] static ProtocolError peer_error(ErrorCode code, std::string message);
    [[nodiscard]] static ProtocolError stream_closed();
    [[nodiscard]] static ProtocolError io(std::error_code error);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The length of a `FrameTooLarge`; 0 otherwise.
    [[nodiscard]] std::uint64_t length() const { return m_length; }
    /// The bound a `FrameTooLarge` broke; 0 otherwise.
    [[nodiscard]] std::uint64_t limit() const { return m_limit; }
    /// The reason of a `MalformedMessage`, the received type of an `UnexpectedType`, the message of
    /// a `PeerError`; empty otherwise.
    [[nodiscard]] const std::string& text() const { return m_text; }
    /// The expected type of an `UnexpectedType`; empty otherwise.
    [[nodiscard]] const std::string& expected_type() const { return m_expected; }
    /// The code of a `PeerError`.
    [[nodiscard]] const std::optional<ErrorCode>& code() const { return m_code; }
    /// The I/O error of an `Io`.
    [[nodiscard]] std::error_code io_error() const { return m_io; }

    /// The display text, e.g. "frame of 1048577 bytes exceeds the 1048576 byte limit".
    [[nodiscard]] std::string message() const;

    bool operator==(const ProtocolError&) const = default;

private:
    explicit ProtocolError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::uint64_t m_length = 0;
    std::uint64_t m_limit = 0;
    std::string m_text;
    std::string m_expected;
    std::optional<ErrorCode> m_code;
    std::error_code m_io;
};

std::ostream& operator<<(std::ostream& os, const ProtocolError& error);

/// I/O errors the frame layer makes itself.
enum class StreamErrc {
    WriteZero = 1,      // the stream accepted zero bytes of a write
    UnexpectedEof = 2,  // the stream ended inside a fixed-size field
};

[[nodiscard]] const std::error_category& stream_category();
[[nodiscard]] std::error_code make_error_code(StreamErrc e);

}  // namespace vellumtide::protocol

template <>
struct std::is_error_code_enum<vellumtide::protocol::StreamErrc> : std::true_type {};
