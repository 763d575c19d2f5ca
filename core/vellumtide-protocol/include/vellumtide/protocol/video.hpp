#pragma once
// Media packets on the mirrored screen, sound, microphone and webcam streams (a 13-byte header:
// big-endian length, kind, timestamp; then the payload), and the envelope of input datagrams.

#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

namespace vellumtide::protocol {

/// Largest value of a packet's length field (kind, timestamp and payload).
inline constexpr std::uint64_t max_packet = 8'388'608;

struct VideoPacket {
    /// Bytes of the length field, and of kind plus timestamp that it counts.
    static constexpr std::size_t length_size = 4;
    static constexpr std::size_t header_rest = 9;

    static constexpr std::uint8_t kind_format = 0;  // the stream's format description (CBOR)
    static constexpr std::uint8_t kind_max = 2;     // kinds 1 and 2 carry coded media

    std::uint8_t kind = kind_format;
    std::uint64_t timestamp = 0;  // passed on without interpretation
    std::vector<std::uint8_t> payload;

    /// The packet in its wire layout; `FrameTooLarge` when the payload is above
    /// `max_packet - 9` bytes, `MalformedPrefix` for a kind above 2.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> encode() const;

    /// Reads one packet. None: the stream ended cleanly, before or inside the length field.
    /// `FrameTooLarge`: a length below 9 or above `max_packet` (nothing more read). `MalformedPrefix`:
    /// a kind above 2. `Io`: the stream ended inside kind, timestamp or payload, or failed.
    template <class AsyncReadStream>
    static boost::asio::awaitable<std::expected<std::optional<VideoPacket>, ProtocolError>> read(AsyncReadStream& stream);

    bool operator==(const VideoPacket&) const = default;
};

std::ostream& operator<<(std::ostream& os, const VideoPacket& packet);

namespace detail {

[[nodiscard]] std::uint64_t read_be(std::span<const std::uint8_t> bytes);

}  // namespace detail

template <class AsyncReadStream>
boost::asio::awaitable<std::expected<std::optional<VideoPacket>, ProtocolError>> VideoPacket::read(AsyncReadStream& stream) {
    using Result = std::expected<std::optional<VideoPacket>, ProtocolError>;
    const auto eof = [] { return ProtocolError::io(make_error_code(StreamErrc::UnexpectedEof)); };

    std::array<std::uint8_t, length_size> length_bytes{};
    auto got = co_await frame::detail::read_full(stream, std::span<std::uint8_t>(length_bytes));
    if (!got) co_return Result(std::unexpected(ProtocolError::io(got.error())));
    if (*got < length_bytes.size()) co_return Result(std::optional<VideoPacket>{});
    const std::uint64_t length = detail::read_be(length_bytes);
    if (length < header_rest || length > max_packet)
        co_return Result(std::unexpected(ProtocolError::frame_too_large(length, max_packet)));

    std::array<std::uint8_t, header_rest> rest{};
    got = co_await frame::detail::read_full(stream, std::span<std::uint8_t>(rest));
    if (!got) co_return Result(std::unexpected(ProtocolError::io(got.error())));
    if (*got < rest.size()) co_return Result(std::unexpected(eof()));
    if (rest[0] > kind_max) co_return Result(std::unexpected(ProtocolError::malformed_prefix()));

    VideoPacket packet;
    packet.kind = rest[0];
    packet.timestamp = detail::read_be(std::span<const std::uint8_t>(rest).subspan(1));
    // The length is checked: the payload buffer is allocated once, at its final size.
    packet.payload.resize(static_cast<std::size_t>(length - header_rest));
    got = co_await frame::detail::read_full(stream, std::span<std::uint8_t>(packet.payload));
    if (!got) co_return Result(std::unexpected(ProtocolError::io(got.error())));
    if (*got < packet.payload.size()) co_return Result(std::unexpected(eof()));
    co_return Result(std::optional<VideoPacket>(std::move(packet)));
}

namespace datagram {

/// Channel tag of remote-input datagrams; no other tag is accepted.
inline constexpr std::uint8_t channel_remote_input = 1;
/// Largest payload after the tag.
inline constexpr std::size_t max_datagram_payload = 256;

/// Checks the tag and the payload size of one received datagram and returns its payload (a view
/// into `datagram`): one CBOR remote-input event for the caller to decode and check.
/// `MalformedMessage` "unknown datagram channel tag"; `FrameTooLarge` with the payload length
/// for an empty payload or one above 256 bytes.
[[nodiscard]] std::expected<std::span<const std::uint8_t>, ProtocolError> input_payload(
    std::span<const std::uint8_t> datagram);

/// A datagram carrying `payload` on the remote-input channel; `FrameTooLarge` as above.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> encode_input(std::span<const std::uint8_t> payload);

}  // namespace datagram

}  // namespace vellumtide::protocol
