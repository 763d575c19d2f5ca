#pragma once
// Comparison and wiping of secret bytes, safe against timing and dead-store elimination.

#include <cstdint>
#include <span>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto {

/// True if `a` and `b` hold the same bytes. The time taken depends on the lengths only, never on the contents;
/// different lengths are unequal (lengths are not treated as secret).
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b);

/// Overwrites `bytes` with zeros in a way the compiler cannot drop.
void secure_wipe(std::span<std::uint8_t> bytes);

}  // namespace vellumtide::platform::crypto
