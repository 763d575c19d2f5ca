#pragma once
// base64 (standard alphabet, "=" padding) and base64url ("-" and "_", never padded).

#include "vellumtide/encoding/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::encoding {

namespace base64 {

/// Padded length: 4 * ceil(byte_count / 3).
[[nodiscard]] constexpr std::size_t encoded_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

/// Strict: only the standard alphabet, exactly the padding the length needs (none or one or two
/// "=" at the end), and zero bits beyond the last byte. No white space is skipped.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace base64

namespace base64url {

/// Unpadded length: ceil(8 * byte_count / 6); 16 bytes give 22 characters.
[[nodiscard]] constexpr std::size_t encoded_length(std::size_t byte_count) { return (byte_count * 4 + 2) / 3; }

/// Never contains "=", "+" or "/".
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

/// Strict: only the URL-safe alphabet, no "=" at all, a length that some byte count encodes to,
/// and zero bits beyond the last byte.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

/// As `decode`, but the text must be exactly `encoded_length(out.size())` characters; fills `out`.
/// On failure `out` may hold partial output.
[[nodiscard]] std::expected<void, DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out);

/// Fixed-size decode, e.g. `decode_fixed<16>(text)` for a pairing secret.
template <std::size_t N>
[[nodiscard]] std::expected<std::array<std::uint8_t, N>, DecodeError> decode_fixed(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    if (auto r = decode_into(text, out); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

}  // namespace base64url

}  // namespace vellumtide::platform::encoding
