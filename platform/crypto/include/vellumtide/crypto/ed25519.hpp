#pragma once
// Ed25519 (pure, as in RFC 8032): key pairs from a 32-byte seed, signing and verification.

#include <array>
#include <cstdint>
#include <expected>

#include "vellumtide/crypto/error.hpp"

namespace vellumtide::platform::crypto {

inline constexpr std::size_t ed25519_seed_size = 32;
inline constexpr std::size_t ed25519_public_key_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;

using Ed25519PublicKey = std::array<std::uint8_t, ed25519_public_key_size>;
using Ed25519Signature = std::array<std::uint8_t, ed25519_signature_size>;

/// The secret half: the 32-byte seed. Wiped when destroyed; compared in constant time.
class Ed25519Seed {
public:
    Ed25519Seed() = default;
    explicit Ed25519Seed(const std::array<std::uint8_t, ed25519_seed_size>& bytes) : m_bytes(bytes) {}
    Ed25519Seed(const Ed25519Seed&) = default;
    Ed25519Seed& operator=(const Ed25519Seed&) = default;
    ~Ed25519Seed();

    [[nodiscard]] const std::array<std::uint8_t, ed25519_seed_size>& bytes() const { return m_bytes; }
    bool operator==(const Ed25519Seed& other) const;

private:
    std::array<std::uint8_t, ed25519_seed_size> m_bytes{};
};

struct Ed25519KeyPair {
    Ed25519Seed seed;
    Ed25519PublicKey public_key{};
    bool operator==(const Ed25519KeyPair&) const = default;
};

/// A new key pair from the secure random source; `RandomUnavailable` or `Backend` on failure.
[[nodiscard]] std::expected<Ed25519KeyPair, CryptoError> ed25519_generate();
/// Whether the 32 bytes decode to a point of the curve as RFC 8032 section 5.1.3 decodes a public key (y below
/// the field's prime, a square root for x, no negative zero). Public data: not constant time.
[[nodiscard]] bool ed25519_is_public_key(const Ed25519PublicKey& public_key);
/// The key pair of an existing seed (the public key is derived).
[[nodiscard]] std::expected<Ed25519KeyPair, CryptoError> ed25519_from_seed(const Ed25519Seed& seed);
/// The 64-byte signature of `message` by the key of `seed`.
[[nodiscard]] std::expected<Ed25519Signature, CryptoError> ed25519_sign(const Ed25519Seed& seed, ByteView message);
/// Success if `signature` is valid for `message` under `public_key`; `BadSignature` if not, `InvalidInput` if the
/// public key bytes are not a curve point.
[[nodiscard]] std::expected<void, CryptoError> ed25519_verify(const Ed25519PublicKey& public_key, ByteView message,
                                                             const Ed25519Signature& signature);

}  // namespace vellumtide::platform::crypto
