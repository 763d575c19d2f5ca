#pragma once
// Bytes from the secure random source (the library's generator seeded by the operating system).

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto {

/// Fills `out` with secure random bytes; `RandomUnavailable` if the source fails (then `out` is unspecified).
[[nodiscard]] std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

/// N secure random bytes as a value.
template <std::size_t N>
[[nodiscard]] std::expected<std::array<std::uint8_t, N>, CryptoError> random_array() {
    std::array<std::uint8_t, N> out{};
    if (auto r = random_bytes(out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace vellumtide::platform::crypto
