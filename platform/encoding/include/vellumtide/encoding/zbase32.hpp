#pragma once
// z-base-32: alphabet "ybndrfg8ejkmcpqxot1uwisza345h769", most significant bit first, no padding.
// 32 bytes encode to 52 characters whose last is "y" or "o".

#include "vellumtide/encoding/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::encoding::zbase32 {

inline constexpr std::string_view alphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";

/// Characters needed for `byte_count` bytes: ceil(8 * byte_count / 5).
[[nodiscard]] constexpr std::size_t encoded_length(std::size_t byte_count) { return (byte_count * 8 + 4) / 5; }

/// Lower-case text; the last group is filled with zero bits.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

/// Strict: lower-case alphabet only (callers lower-case first), a length that some byte count
/// encodes to, and zero fill bits in the last character.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

/// As `decode`, but the text must be exactly `encoded_length(out.size())` characters; fills `out`.
/// On failure `out` may hold partial output.
[[nodiscard]] std::expected<void, DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out);

/// Fixed-size decode, e.g. `decode_fixed<32>(text)` for a 52-character device id.
template <std::size_t N>
[[nodiscard]] std::expected<std::array<std::uint8_t, N>, DecodeError> decode_fixed(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    if (auto r = decode_into(text, out); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

}  // namespace vellumtide::platform::encoding::zbase32
