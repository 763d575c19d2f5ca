#include "vellumtide/crypto/ed25519.hpp"

#include <memory>

#include <openssl/evp.h>

#include "openssl_error.hpp"
#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/crypto/random.hpp"

namespace vellumtide::platform::crypto {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::expected<Pkey, CryptoError> private_key(const Ed25519Seed& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.bytes().data(), seed.bytes().size()));
    if (!key) return std::unexpected(detail::openssl_failure("Ed25519 private key"));
    return key;
}

}  // namespace

Ed25519Seed::~Ed25519Seed() { secure_wipe(m_bytes); }

bool Ed25519Seed::operator==(const Ed25519Seed& other) const { return constant_time_equal(m_bytes, other.m_bytes); }

std::expected<Ed25519KeyPair, CryptoError> ed25519_generate() {
    auto bytes = random_array<ed25519_seed_size>();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Ed25519Seed seed(*bytes);
    secure_wipe(*bytes);
    return ed25519_from_seed(seed);
}

std::expected<Ed25519KeyPair, CryptoError> ed25519_from_seed(const Ed25519Seed& seed) {
    auto key = private_key(seed);
    if (!key) return std::unexpected(std::move(key.error()));
    Ed25519KeyPair pair{seed, {}};
    std::size_t length = pair.public_key.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), pair.public_key.data(), &length) != 1 ||
        length != pair.public_key.size())
        return std::unexpected(detail::openssl_failure("Ed25519 public key"));
    return pair;
}

std::expected<Ed25519Signature, CryptoError> ed25519_sign(const Ed25519Seed& seed, ByteView message) {
    auto key = private_key(seed);
    if (!key) return std::unexpected(std::move(key.error()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key->get(), nullptr) != 1)
        return std::unexpected(detail::openssl_failure("Ed25519 sign init"));
    Ed25519Signature signature{};
    std::size_t length = signature.size();
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        return std::unexpected(detail::openssl_failure("Ed25519 sign"));
    return signature;
}

std::expected<void, CryptoError> ed25519_verify(const Ed25519PublicKey& public_key, ByteView message,
                                                const Ed25519Signature& signature) {
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    if (!key) return std::unexpected(detail::openssl_failure(CryptoError::Kind::InvalidInput, "Ed25519 public key"));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
        return std::unexpected(detail::openssl_failure("Ed25519 verify init"));
    const int result = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
    if (result == 1) return {};
    // 0 is a plain mismatch; a negative result is a malformed signature or public key. Either way the message is
    // not authenticated, and callers treat both the same.
    return std::unexpected(detail::openssl_failure(CryptoError::Kind::BadSignature, "Ed25519 signature does not verify"));
}

}  // namespace vellumtide::platform::crypto
