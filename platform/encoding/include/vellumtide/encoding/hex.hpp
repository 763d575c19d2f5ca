#pragma once
// Hexadecimal: lower-case out, either case in.

#include "vellumtide/encoding/error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::encoding::hex {

/// Two lower-case digits per byte.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

/// One digit's value, 0-15, of either case; -1 for anything else.
[[nodiscard]] constexpr int digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Strict: an even length and only 0-9, a-f, A-F; no prefix, separators or white space.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace vellumtide::platform::encoding::hex
