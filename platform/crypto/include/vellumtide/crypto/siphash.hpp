#pragma once
// SipHash-1-3 with 64-bit output: a fast keyed hash for names and tables (not a MAC for untrusted parties).

#include <array>
#include <cstdint>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto {

/// The 128-bit key as 16 bytes: k0 is bytes 0-7 little-endian, k1 bytes 8-15.
using SipKey = std::array<std::uint8_t, 16>;

/// Incremental SipHash-1-3. The result is a number; its standard byte form is the little-endian encoding, while
/// text forms such as staging file names print the number itself (most significant hex digit first).
class SipHasher13 {
public:
    /// The all-zero key unless given.
    explicit SipHasher13(const SipKey& key = {});

    SipHasher13& update(ByteView data);
    SipHasher13& update_u8(std::uint8_t value);
    /// Appends `value` as 8 little-endian bytes.
    SipHasher13& update_u64_le(std::uint64_t value);
    /// The hash of everything appended so far; the hasher is unchanged.
    [[nodiscard]] std::uint64_t finish() const;

private:
    std::uint64_t m_v0, m_v1, m_v2, m_v3;
    std::uint64_t m_tail = 0;    // pending bytes, little-endian
    std::uint64_t m_length = 0;  // total bytes appended
};

/// SipHash-1-3 of `data` under `key`.
[[nodiscard]] std::uint64_t siphash13(const SipKey& key, ByteView data);

}  // namespace vellumtide::platform::crypto
