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

/// Strict: an even length and only 0-9, a-f, A-F; no prefix, separators or white space.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace vellumtide::platform::encoding::hex
