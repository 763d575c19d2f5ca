/*
 * Computes SHA-256 in one call or incrementally through an OpenSSL digest context. The incremental
 * object is ready for input once created, and `finish` starts it afresh, so one object can hash
 * several messages in turn.
 */
#include "vellumtide/crypto/sha256.hpp"

#include <openssl/evp.h>

#include "openssl_error.hpp"

namespace vellumtide::platform::crypto {

struct Sha256::Impl {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

std::expected<Sha256Digest, CryptoError> sha256(ByteView data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        return std::unexpected(detail::openssl_failure("SHA-256 digest"));
    return digest;
}

// Defined where `Impl` is complete, as the owning pointer's destructor requires. A moved-from
// object has no context and must not be used for hashing.
Sha256::Sha256(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

std::expected<Sha256, CryptoError> Sha256::create() {
    auto impl = std::make_unique<Impl>();
    impl->ctx.reset(EVP_MD_CTX_new());
    if (!impl->ctx || EVP_DigestInit_ex(impl->ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(detail::openssl_failure("SHA-256 init"));
    return Sha256(std::move(impl));
}

std::expected<void, CryptoError> Sha256::update(ByteView data) {
    if (EVP_DigestUpdate(m_impl->ctx.get(), data.data(), data.size()) != 1)
        return std::unexpected(detail::openssl_failure("SHA-256 update"));
    return {};
}

std::expected<Sha256Digest, CryptoError> Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Finalizing closes the context to further input, so the restart below has to come after it.
    if (EVP_DigestFinal_ex(m_impl->ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::unexpected(detail::openssl_failure("SHA-256 final"));
    // If the restart fails, the caller gets the error and the finished digest is dropped, rather
    // than a digest with an unusable hasher behind it.
    if (EVP_DigestInit_ex(m_impl->ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(detail::openssl_failure("SHA-256 restart"));
    return digest;
}

}  // namespace vellumtide::platform::crypto
