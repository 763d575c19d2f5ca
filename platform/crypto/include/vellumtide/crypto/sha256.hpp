#pragma once
// SHA-256, one-shot and incremental.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto {

inline constexpr std::size_t sha256_size = 32;
using Sha256Digest = std::array<std::uint8_t, sha256_size>;

/// SHA-256 of `data`; `Backend` only if the library cannot run the digest.
[[nodiscard]] std::expected<Sha256Digest, CryptoError> sha256(ByteView data);

/// Incremental SHA-256. Move-only; a moved-from hasher must not be used.
class Sha256 {
public:
    /// A fresh hasher; `Backend` if the library cannot make one.
    [[nodiscard]] static std::expected<Sha256, CryptoError> create();

    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    /// Appends `data`; pieces of any size give the same digest as one call with their concatenation.
    [[nodiscard]] std::expected<void, CryptoError> update(ByteView data);
    /// The digest of everything appended so far; the hasher then starts over, empty.
    [[nodiscard]] std::expected<Sha256Digest, CryptoError> finish();

private:
    struct Impl;
    explicit Sha256(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::platform::crypto
