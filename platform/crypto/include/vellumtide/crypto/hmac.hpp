#pragma once
// HMAC-SHA256, one-shot and incremental.

#include <expected>
#include <memory>

#include "vellumtide/crypto/error.hpp"
#include "vellumtide/crypto/sha256.hpp"

namespace vellumtide::platform::crypto {

using HmacSha256Tag = Sha256Digest;

/// HMAC-SHA256 of `data` under `key` (any length, empty included).
[[nodiscard]] std::expected<HmacSha256Tag, CryptoError> hmac_sha256(ByteView key, ByteView data);

/// Incremental HMAC-SHA256 under one key. Move-only; a moved-from object must not be used.
class HmacSha256 {
public:
    /// Keyed with a copy of `key`; `Backend` if the library cannot set it up.
    [[nodiscard]] static std::expected<HmacSha256, CryptoError> create(ByteView key);

    HmacSha256(HmacSha256&&) noexcept;
    HmacSha256& operator=(HmacSha256&&) noexcept;
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    ~HmacSha256();

    [[nodiscard]] std::expected<void, CryptoError> update(ByteView data);
    /// The tag over everything appended; afterwards the object is spent and only destruction is valid.
    [[nodiscard]] std::expected<HmacSha256Tag, CryptoError> finish();

private:
    struct Impl;
    explicit HmacSha256(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::platform::crypto
