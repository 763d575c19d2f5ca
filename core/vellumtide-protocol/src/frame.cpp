/*
 * Frames a body by putting its length in front, seven bits to a byte, lowest group first. The body
 * is either copied, taken over as a vector, or framed in place behind room the caller left. These
 * three check max_frame before calling put_prefix, which has no bound of its own.
 */
#include "vellumtide/protocol/frame.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vellumtide::protocol::frame {

namespace {

// The shortest prefix of `length` (at most `max_frame`) into `out`; returns its size.
std::size_t put_prefix(std::uint64_t length, std::uint8_t* out) {
    std::size_t size = 0;
    // The high bit marks that another byte follows: 300 becomes AC 02, and 0 skips the loop to
    // give a single 00.
    while (length >= 0x80) {
        out[size++] = static_cast<std::uint8_t>((length & 0x7F) | 0x80);
        length >>= 7;
    }
    out[size++] = static_cast<std::uint8_t>(length);
    return size;
}

}  // namespace

void write_prefix(std::uint64_t length, std::span<std::uint8_t> out) {
    // Asserts vanish under NDEBUG, so the caller must ensure both conditions itself.
    assert(length <= max_frame && out.size() >= prefix_size(length));
    put_prefix(length, out.data());
}

std::expected<std::vector<std::uint8_t>, ProtocolError> encode(std::span<const std::uint8_t> body) {
    if (body.size() > max_frame) return std::unexpected(ProtocolError::frame_too_large(body.size()));
    std::uint8_t prefix[max_prefix_bytes];
    const std::size_t used = put_prefix(body.size(), prefix);
    std::vector<std::uint8_t> out;
    out.reserve(used + body.size());
    out.insert(out.end(), prefix, prefix + used);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::expected<std::vector<std::uint8_t>, ProtocolError> encode(std::vector<std::uint8_t>&& body) {
    if (body.size() > max_frame) return std::unexpected(ProtocolError::frame_too_large(body.size()));
    std::uint8_t prefix[max_prefix_bytes];
    const std::size_t used = put_prefix(body.size(), prefix);
    std::vector<std::uint8_t> out = std::move(body);
    const std::size_t length = out.size();
    // Allocates nothing when the vector has spare capacity for the prefix, as Message::encode
    // reserves.
    out.resize(used + length);
    // The ranges can overlap, hence memmove; it must precede the prefix copy, which overwrites the
    // body's first bytes.
    std::memmove(out.data() + used, out.data(), length);
    std::memcpy(out.data(), prefix, used);
    return out;
}

std::expected<std::span<std::uint8_t>, ProtocolError> seal(std::span<std::uint8_t> buffer) {
    assert(buffer.size() >= max_prefix_bytes);
    const std::size_t length = buffer.size() - max_prefix_bytes;
    if (length > max_frame) return std::unexpected(ProtocolError::frame_too_large(length));
    std::uint8_t prefix[max_prefix_bytes];
    const std::size_t used = put_prefix(length, prefix);
    // The prefix is right-aligned to touch the body, which must start at max_prefix_bytes. The
    // returned span skips the unused front bytes and views the caller's buffer, so it must not
    // outlive it.
    const std::size_t start = max_prefix_bytes - used;
    std::copy(prefix, prefix + used, buffer.begin() + static_cast<std::ptrdiff_t>(start));
    return buffer.subspan(start);
}

namespace detail {

std::unexpected<ProtocolError> PrefixDecoder::refuse(bool continues, std::uint64_t length) {
    // An unfinished prefix has no final length, so `length` is ignored here.
    if (continues) return std::unexpected(ProtocolError::malformed_prefix());
    return std::unexpected(ProtocolError::frame_too_large(length));
}

}  // namespace detail

}  // namespace vellumtide::protocol::frame
