/*
 * Creates Ed25519 key pairs, signs and verifies through OpenSSL, and checks with big-number
 * arithmetic whether 32 bytes encode a curve point. The seed is the stored form of a private key:
 * signing and public key derivation each rebuild a short-lived OpenSSL key from it. Generation
 * draws a random seed and then follows the same path as a caller-supplied one. Library handles sit
 * in owning pointers, so an early error return frees them.
 */
#include "vellumtide/crypto/ed25519.hpp"

#include <memory>

#include <openssl/bn.h>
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

// Expands the seed into an OpenSSL key object that the caller owns. The seed goes in as raw bytes,
// with no encoding around it.
std::expected<Pkey, CryptoError> private_key(const Ed25519Seed& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.bytes().data(), seed.bytes().size()));
    if (!key) return std::unexpected(detail::openssl_failure("Ed25519 private key"));
    return key;
}

}  // namespace

// Each seed object wipes its own bytes, so copies are erased as they go out of scope.
Ed25519Seed::~Ed25519Seed() { secure_wipe(m_bytes); }

// Returns true when the bytes are the canonical encoding of a point on the curve. An allocation or
// arithmetic failure also returns false, so false does not prove that the key is malformed.
bool ed25519_is_public_key(const Ed25519PublicKey& public_key) {
    struct BnFree {
        void operator()(BIGNUM* n) const { BN_free(n); }
    };
    struct CtxFree {
        void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnFree>;
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn p(BN_new()), d(BN_new()), y(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()), e(BN_new()),
        t(BN_new());
    if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !t) return false;
    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
    // Division modulo p is multiplication by the inverse, so t becomes 1/121666 here and is reused
    // for the final power below.
    if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
    if (!BN_set_word(d.get(), 121665) || !BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
    // d still holds +121665/121666, which lies between 0 and p, so subtracting it from p negates
    // it.
    if (!BN_sub(d.get(), p.get(), d.get())) return false;

    auto bytes = public_key;
    // The top bit of the last byte is the sign of x and the other 255 bits are y. The bit must be
    // cleared before the conversion, or it would add 2^255 to y.
    const bool x_negative = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7f;
    if (!BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get())) return false;
    // Refuses a second spelling of the same y: p + 1 fits in 255 bits but means y = 1.
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    // x^2 = (y^2 - 1) / (d y^2 + 1): a point exists when that is a square (Euler's criterion).
    if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get())) return false;
    // The inverse exists for every y: -1 is a square modulo p and d is not, so d y^2 + 1 cannot be
    // zero.
    if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get())) return false;
    if (BN_is_zero(w.get())) return !x_negative;  // x = 0 has no negative form
    // p - 1 is even, so the shift gives (p - 1) / 2 exactly. Raising a nonzero w to it yields 1
    // for a square and p - 1 otherwise.
    if (!BN_sub(e.get(), p.get(), BN_value_one()) || !BN_rshift1(e.get(), e.get())) return false;
    if (!BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get())) return false;
    return BN_is_one(t.get());
}

bool Ed25519Seed::operator==(const Ed25519Seed& other) const { return constant_time_equal(m_bytes, other.m_bytes); }

std::expected<Ed25519KeyPair, CryptoError> ed25519_generate() {
    auto bytes = random_array<ed25519_seed_size>();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Ed25519Seed seed(*bytes);
    // `seed` was built from these bytes, so this array is a second copy of the secret and is wiped
    // before the key derivation can return early.
    secure_wipe(*bytes);
    return ed25519_from_seed(seed);
}

std::expected<Ed25519KeyPair, CryptoError> ed25519_from_seed(const Ed25519Seed& seed) {
    auto key = private_key(seed);
    if (!key) return std::unexpected(std::move(key.error()));
    Ed25519KeyPair pair{seed, {}};
    // `length` passes the buffer's capacity in and brings the written size back, hence the check
    // after the call.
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
    // The digest name stays null because Ed25519 fixes its own hash; naming one makes the
    // initialization fail.
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key->get(), nullptr) != 1)
        return std::unexpected(detail::openssl_failure("Ed25519 sign init"));
    Ed25519Signature signature{};
    std::size_t length = signature.size();
    // The whole message goes in one call, since Ed25519 signing passes over it twice and cannot be
    // fed in pieces.
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        return std::unexpected(detail::openssl_failure("Ed25519 sign"));
    return signature;
}

std::expected<void, CryptoError> ed25519_verify(const Ed25519PublicKey& public_key, ByteView message,
                                                const Ed25519Signature& signature) {
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    // A key that cannot be loaded is reported as invalid input, which keeps it apart from a
    // signature that does not match.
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
