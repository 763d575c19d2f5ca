#include "vellumtide/protocol/video.hpp"

namespace vellumtide::protocol {

std::uint64_t detail::read_be(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (std::uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

std::expected<std::vector<std::uint8_t>, ProtocolError> VideoPacket::encode() const {
    const std::uint64_t length = header_rest + payload.size();
    if (length > max_packet) return std::unexpected(ProtocolError::frame_too_large(length, max_packet));
    if (kind > kind_max) return std::unexpected(ProtocolError::malformed_prefix());
    std::vector<std::uint8_t> out;
    out.reserve(length_size + length);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.push_back(kind);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(timestamp >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::ostream& operator<<(std::ostream& os, const VideoPacket& packet) {
    return os << "VideoPacket{kind=" << unsigned{packet.kind} << ", timestamp=" << packet.timestamp
              << ", payload=" << packet.payload.size() << " bytes}";
}

namespace datagram {

std::expected<std::span<const std::uint8_t>, ProtocolError> input_payload(std::span<const std::uint8_t> datagram) {
    if (datagram.empty() || datagram[0] != channel_remote_input)
        return std::unexpected(ProtocolError::malformed_message("unknown datagram channel tag"));
    const auto payload = datagram.subspan(1);
    if (payload.empty() || payload.size() > max_datagram_payload)
        return std::unexpected(ProtocolError::frame_too_large(payload.size(), max_datagram_payload));
    return payload;
}

std::expected<std::vector<std::uint8_t>, ProtocolError> encode_input(std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload.size() > max_datagram_payload)
        return std::unexpected(ProtocolError::frame_too_large(payload.size(), max_datagram_payload));
    std::vector<std::uint8_t> out;
    out.reserve(1 + payload.size());
    out.push_back(channel_remote_input);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace datagram

}  // namespace vellumtide::protocol
