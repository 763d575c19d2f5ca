/*
 * Computes HMAC-SHA256 in one call or piece by piece through OpenSSL's MAC interface. `create`
 * keys a context, `update` adds data to it and `finish` extracts the tag; the one-call function
 * runs the same three steps. The context lives behind a private implementation pointer, which
 * keeps OpenSSL types in this source.
 */
#include "vellumtide/crypto/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "openssl_error.hpp"

namespace vellumtide::platform::crypto {

namespace {

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

struct HmacSha256::Impl {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx;
};

std::expected<HmacSha256Tag, CryptoError> hmac_sha256(ByteView key, ByteView data) {
    auto mac = HmacSha256::create(key);
    if (!mac) return std::unexpected(std::move(mac.error()));
    if (auto r = mac->update(data); !r) return std::unexpected(std::move(r.error()));
    return mac->finish();
}

// The special members are defined here because destroying the pointer needs the complete `Impl`.
// After a move the source holds no context, so it must not be updated or finished.
HmacSha256::HmacSha256(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

std::expected<HmacSha256, CryptoError> HmacSha256::create(ByteView key) {
    // The fetched algorithm is released when this function returns; the context keeps its own
    // reference to it.
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!mac) return std::unexpected(detail::openssl_failure("HMAC fetch"));
    auto impl = std::make_unique<Impl>();
    impl->ctx.reset(EVP_MAC_CTX_new(mac.get()));
    if (!impl->ctx) return std::unexpected(detail::openssl_failure("HMAC context"));
    // A writable array, because the parameter constructor takes a non-const pointer. The length 0
    // passed with it means "measure the string".
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    // A non-null pointer even for an empty key: the library treats null as "keep the previous key".
    static const unsigned char empty_key = 0;
    const unsigned char* key_data = key.empty() ? &empty_key : key.data();
    if (EVP_MAC_init(impl->ctx.get(), key_data, key.size(), params) != 1)
        return std::unexpected(detail::openssl_failure("HMAC init"));
    return HmacSha256(std::move(impl));
}

std::expected<void, CryptoError> HmacSha256::update(ByteView data) {
    if (EVP_MAC_update(m_impl->ctx.get(), data.data(), data.size()) != 1)
        return std::unexpected(detail::openssl_failure("HMAC update"));
    return {};
}

// The context is not keyed again here, so another message needs a new object.
std::expected<HmacSha256Tag, CryptoError> HmacSha256::finish() {
    HmacSha256Tag tag{};
    std::size_t length = 0;
    if (EVP_MAC_final(m_impl->ctx.get(), tag.data(), &length, tag.size()) != 1 || length != tag.size())
        return std::unexpected(detail::openssl_failure("HMAC final"));
    return tag;
}

}  // namespace vellumtide::platform::crypto
