#include "vellumtide/protocol/frame.hpp"

namespace vellumtide::protocol::frame {

std::expected<std::vector<std::uint8_t>, ProtocolError> encode(std::span<const std::uint8_t> body) {
    if (body.size() > max_frame) return std::unexpected(ProtocolError::frame_too_large(body.size()));
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + max_prefix_bytes);
    std::uint64_t value = body.size();
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace detail {

std::expected<PrefixDecoder::Step, ProtocolError> PrefixDecoder::feed(std::uint8_t byte) {
    m_length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * m_index);
    ++m_index;
    if (byte & 0x80) {
        if (m_index == max_prefix_bytes) return std::unexpected(ProtocolError::malformed_prefix());
        return Step::NeedMore;
    }
    if (m_length > max_frame) return std::unexpected(ProtocolError::frame_too_large(m_length));
    return Step::Done;
}

}  // namespace detail

}  // namespace vellumtide::protocol::frame
