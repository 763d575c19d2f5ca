/*
 * Supplies QUIC packet protection through OpenSSL for the 1-RTT keys of version 1 connections, and
 * leaves other keys to ngtcp2's crypto helper. GnuTLS hands each traffic secret to a hook, which
 * derives key, IV and header key from it and installs them on the connection. The handles carry a
 * mark in their lowest bit, and the encrypt, decrypt, mask and delete callbacks test it to choose
 * between OpenSSL and ngtcp2's own callback. Both kinds live side by side on one connection, so
 * marked handles must reach these callbacks and not ngtcp2's. A key update derives the next
 * secrets and fresh AEAD contexts but keeps the header keys.
 */
#include "packet_crypto.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string_view>

namespace vellumtide::platform::p2p::detail {
namespace {

constexpr std::size_t tag_bytes = 16;
// Contexts and HpKey objects are aligned to more than one byte, so the lowest address bit is free
// to serve as the mark.
constexpr std::uintptr_t own_bit = 1;

// Header protection: AES in ECB mode over the sample, or ChaCha20 keyed by it.
struct HpKey {
    EVP_CIPHER_CTX* ctx = nullptr;
    // Decides how the sample is used: as the IV for ChaCha20, as the input block for AES.
    bool chacha = false;
};

// Check for null before tagging: a tagged null would be 1, which passes for a real handle in later
// null tests.
template <typename T>
void* tagged(T* p) {
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) | own_bit);
}
// False for a null handle, so an unset handle takes the ngtcp2 path in the callbacks.
bool is_own(const void* handle) { return (reinterpret_cast<std::uintptr_t>(handle) & own_bit) != 0; }
template <typename T>
T* untagged(const void* handle) {
    // T must be the type that was tagged: EVP_CIPHER_CTX for AEAD handles, HpKey for header
    // protection handles. Nothing in the handle tells them apart.
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(handle) & ~own_bit);
}

// The hash belongs to the TLS 1.3 cipher suite and also fixes the secret length: 48 bytes with
// SHA-384, 32 with SHA-256.
const EVP_MD* hash_of(PacketCipher cipher) { return cipher == PacketCipher::Aes256Gcm ? EVP_sha384() : EVP_sha256(); }
// Holds for the packet key and the header protection key alike.
std::size_t key_length(PacketCipher cipher) { return cipher == PacketCipher::Aes128Gcm ? 16 : 32; }

const EVP_CIPHER* aead_of(PacketCipher cipher) {
    switch (cipher) {
    case PacketCipher::Aes128Gcm: return EVP_aes_128_gcm();
    case PacketCipher::Aes256Gcm: return EVP_aes_256_gcm();
    case PacketCipher::ChaCha20Poly1305: return EVP_chacha20_poly1305();
    }
    return nullptr;
}

// No mode here authenticates anything; the cipher just turns a sample into mask bytes.
const EVP_CIPHER* hp_of(PacketCipher cipher) {
    switch (cipher) {
    case PacketCipher::Aes128Gcm: return EVP_aes_128_ecb();
    case PacketCipher::Aes256Gcm: return EVP_aes_256_ecb();
    case PacketCipher::ChaCha20Poly1305: return EVP_chacha20();
    }
    return nullptr;
}

// HKDF-Expand-Label of TLS 1.3 with an empty context. Every output here is at most one hash
// long, so the expansion is a single HMAC block.
bool expand_label(PacketCipher cipher, std::span<const std::uint8_t> secret, std::string_view label,
                  std::span<std::uint8_t> out) {
    static constexpr std::string_view prefix = "tls13 ";
    const EVP_MD* md = hash_of(cipher);
    // The info buffer has room for a label of 32 bytes, and one HMAC block cannot yield more than
    // the hash size.
    if (out.size() > static_cast<std::size_t>(EVP_MD_get_size(md)) || label.size() > 32) return false;
    std::array<std::uint8_t, 2 + 1 + 6 + 32 + 1 + 1> info{};
    std::size_t n = 0;
    // The info block is a two-byte big-endian output length, a length-prefixed label, an empty
    // context and the block counter. For "quic key" with AES-128 that is 0, 16, then 14 (6 + 8),
    // the 14 label characters, 0 and 1: 19 bytes in total.
    info[n++] = static_cast<std::uint8_t>(out.size() >> 8);
    info[n++] = static_cast<std::uint8_t>(out.size());
    info[n++] = static_cast<std::uint8_t>(prefix.size() + label.size());
    std::memcpy(info.data() + n, prefix.data(), prefix.size());
    n += prefix.size();
    std::memcpy(info.data() + n, label.data(), label.size());
    n += label.size();
    info[n++] = 0;  // no context
    info[n++] = 1;  // the first (only) block
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> block{};
    unsigned int block_len = 0;
    if (HMAC(md, secret.data(), static_cast<int>(secret.size()), info.data(), n, block.data(), &block_len) == nullptr)
        return false;
    // Shorter outputs are the leading bytes of the block. Copying from a separate buffer also lets
    // `out` overlap `secret`.
    std::memcpy(out.data(), block.data(), out.size());
    OPENSSL_cleanse(block.data(), block.size());
    return true;
}

// Sets cipher, key and direction but no nonce, so the key setup is done once and each packet
// supplies just its nonce. The caller owns the result; nullptr means failure with nothing left
// allocated.
EVP_CIPHER_CTX* new_context(const EVP_CIPHER* cipher, const std::uint8_t* key, bool seal) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    const int ok = seal ? EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr)
                        : EVP_DecryptInit_ex(ctx, cipher, nullptr, key, nullptr);
    if (ok != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void free_hp(const void* handle) {
    auto* hp = untagged<HpKey>(handle);
    EVP_CIPHER_CTX_free(hp->ctx);
    delete hp;
}

// As ngtcp2's GnuTLS helper installs keys, except that 1-RTT keys of QUIC version 1 get
// contexts of this layer.
int install_secrets(gnutls_session_t session, gnutls_record_encryption_level_t gtls_level, const void* rx_secret,
                    const void* tx_secret, std::size_t secretlen) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    ngtcp2_conn* conn = ref->get_conn(ref);
    const ngtcp2_crypto_level level = ngtcp2_crypto_gnutls_from_gnutls_record_encryption_level(gtls_level);
    const auto cipher = packet_cipher(gnutls_cipher_get(session));
    // The labels used here are those of QUIC version 1; version 2 derives its keys with different
    // ones. Handshake-level secrets and ciphers unknown to packet_cipher also go to ngtcp2, which
    // then creates unmarked handles.
    if (level != NGTCP2_CRYPTO_LEVEL_APPLICATION || !cipher ||
        ngtcp2_conn_get_negotiated_version(conn) != NGTCP2_PROTO_VER_V1) {
        if (rx_secret != nullptr && ngtcp2_crypto_derive_and_install_rx_key(conn, nullptr, nullptr, nullptr, level,
                                                                            static_cast<const std::uint8_t*>(rx_secret),
                                                                            secretlen) != 0)
            return -1;
        if (tx_secret != nullptr && ngtcp2_crypto_derive_and_install_tx_key(conn, nullptr, nullptr, nullptr, level,
                                                                            static_cast<const std::uint8_t*>(tx_secret),
                                                                            secretlen) != 0)
            return -1;
        return 0;
    }
    // The connection's AEAD description (overhead, limits) comes from the handshake keys; set it
    // here too should they ever be skipped.
    if (ngtcp2_conn_get_crypto_ctx(conn)->aead.native_handle == nullptr) {
        ngtcp2_crypto_ctx ctx{};
        if (ngtcp2_crypto_ctx_tls(&ctx, session) == nullptr) return -1;
        ngtcp2_conn_set_crypto_ctx(conn, &ctx);
    }
    // GnuTLS may deliver the two directions in separate calls, with null for the one not ready
    // yet.
    if (rx_secret != nullptr) {
        const auto* secret = static_cast<const std::uint8_t*>(rx_secret);
        auto key = make_packet_key(*cipher, false, {secret, secretlen}, true);
        if (!key) return -1;
        if (ngtcp2_conn_install_rx_key(conn, secret, secretlen, &key->aead, key->iv.data(), key->iv.size(),
                                       &key->hp) != 0) {
            // The connection takes ownership of the handles only when the install succeeds, so a
            // failure leaves them to be freed here.
            free_packet_key(*key);
            return -1;
        }
    }
    if (tx_secret != nullptr) {
        const auto* secret = static_cast<const std::uint8_t*>(tx_secret);
        auto key = make_packet_key(*cipher, true, {secret, secretlen}, true);
        if (!key) return -1;
        if (ngtcp2_conn_install_tx_key(conn, secret, secretlen, &key->aead, key->iv.data(), key->iv.size(),
                                       &key->hp) != 0) {
            free_packet_key(*key);
            return -1;
        }
    }
    return 0;
}

}  // namespace

// nullopt tells callers to leave the keys to ngtcp2, as with the CCM suites.
std::optional<PacketCipher> packet_cipher(gnutls_cipher_algorithm_t cipher) {
    switch (cipher) {
    case GNUTLS_CIPHER_AES_128_GCM: return PacketCipher::Aes128Gcm;
    case GNUTLS_CIPHER_AES_256_GCM: return PacketCipher::Aes256Gcm;
    case GNUTLS_CIPHER_CHACHA20_POLY1305: return PacketCipher::ChaCha20Poly1305;
    default: return std::nullopt;
    }
}

// Derives the key material from one traffic secret and wraps it in marked handles. `seal` fixes
// the AEAD direction for the life of the context. `with_hp` is false for key updates, since QUIC
// keeps its header protection keys across them. The caller owns the handles until a connection
// accepts them.
std::optional<PacketKey> make_packet_key(PacketCipher cipher, bool seal, std::span<const std::uint8_t> secret,
                                         bool with_hp) {
    std::array<std::uint8_t, 32> key_bytes{};
    std::array<std::uint8_t, 32> hp_bytes{};
    PacketKey key;
    const std::size_t key_len = key_length(cipher);
    bool ok = expand_label(cipher, secret, "quic key", {key_bytes.data(), key_len}) &&
              expand_label(cipher, secret, "quic iv", key.iv) &&
              (!with_hp || expand_label(cipher, secret, "quic hp", {hp_bytes.data(), key_len}));
    EVP_CIPHER_CTX* aead = ok ? new_context(aead_of(cipher), key_bytes.data(), seal) : nullptr;
    // Opened for encryption in both directions: sender and receiver compute the same mask from the
    // sample.
    EVP_CIPHER_CTX* hp = ok && with_hp ? new_context(hp_of(cipher), hp_bytes.data(), true) : nullptr;
    // The contexts hold their own copy of the keys by now. Wiping before the check below covers
    // the failure path too.
    OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
    OPENSSL_cleanse(hp_bytes.data(), hp_bytes.size());
    if (aead == nullptr || (with_hp && hp == nullptr)) {
        // Freeing a null context does nothing, so one branch serves whichever of the two is
        // missing.
        EVP_CIPHER_CTX_free(aead);
        EVP_CIPHER_CTX_free(hp);
        return std::nullopt;
    }
    key.aead.native_handle = tagged(aead);
    if (hp != nullptr) {
        // A sample is exactly one AES block, so no padding is needed.
        EVP_CIPHER_CTX_set_padding(hp, 0);
        key.hp.native_handle = tagged(new HpKey{hp, cipher == PacketCipher::ChaCha20Poly1305});
    }
    return key;
}

// Clearing the handles makes a second call harmless. The header handle is null for keys made
// without header protection.
void free_packet_key(PacketKey& key) {
    if (key.aead.native_handle != nullptr) EVP_CIPHER_CTX_free(untagged<EVP_CIPHER_CTX>(key.aead.native_handle));
    if (key.hp.native_handle != nullptr) free_hp(key.hp.native_handle);
    key.aead.native_handle = nullptr;
    key.hp.native_handle = nullptr;
}

// The next secret must be as long as the current one, because it feeds the same derivation again
// at the following update.
bool next_traffic_secret(PacketCipher cipher, std::span<const std::uint8_t> secret, std::span<std::uint8_t> out) {
    return out.size() == secret.size() && expand_label(cipher, secret, "quic ku", out);
}

// A session holds one secret hook, and ngtcp2's GnuTLS session setup installs its own. Call this
// after that setup and before the handshake produces the 1-RTT secrets.
void install_packet_keys_on(gnutls_session_t session) {
    gnutls_handshake_set_secret_function(session, install_secrets);
}

// Writes the ciphertext followed by the tag, so `dest` needs 16 bytes more than the plaintext: 100
// bytes in give 116 out.
int encrypt_packet(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                   const std::uint8_t* plaintext, std::size_t plaintextlen, const std::uint8_t* nonce,
                   std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen) {
    if (!is_own(aead_ctx->native_handle)) {
        return ngtcp2_crypto_encrypt_cb(dest, aead, aead_ctx, plaintext, plaintextlen, nonce, noncelen, aad, aadlen);
    }
    auto* ctx = untagged<EVP_CIPHER_CTX>(aead_ctx->native_handle);
    int len = 0;
    // Null cipher and key keep those set at creation and change just the nonce. The null output
    // marks the update as associated data, which must come before any plaintext.
    if (noncelen != 12 || EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &len, aad, static_cast<int>(aadlen)) != 1) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    int written = 0;
    // With an empty plaintext the tag covers the associated data alone.
    if (plaintextlen > 0 && EVP_EncryptUpdate(ctx, dest, &written, plaintext, static_cast<int>(plaintextlen)) != 1)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    if (EVP_EncryptFinal_ex(ctx, dest + written, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_bytes), dest + plaintextlen) != 1) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

// Failures on marked handles return NGTCP2_ERR_DECRYPT, which lets ngtcp2 discard the one packet,
// whereas a callback failure would end the connection.
int decrypt_packet(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                   const std::uint8_t* ciphertext, std::size_t ciphertextlen, const std::uint8_t* nonce,
                   std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen) {
    if (!is_own(aead_ctx->native_handle)) {
        return ngtcp2_crypto_decrypt_cb(dest, aead, aead_ctx, ciphertext, ciphertextlen, nonce, noncelen, aad, aadlen);
    }
    // The input includes the tag, and this check keeps the subtraction below from wrapping. 16
    // bytes are accepted and mean an empty payload.
    if (ciphertextlen < tag_bytes || noncelen != 12) return NGTCP2_ERR_DECRYPT;
    auto* ctx = untagged<EVP_CIPHER_CTX>(aead_ctx->native_handle);
    const std::size_t len = ciphertextlen - tag_bytes;
    // The tag is read before any output lands: decrypting in place must not overwrite it.
    std::array<std::uint8_t, tag_bytes> tag{};
    std::memcpy(tag.data(), ciphertext + len, tag_bytes);
    int out = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1 ||
        EVP_DecryptUpdate(ctx, nullptr, &out, aad, static_cast<int>(aadlen)) != 1) {
        return NGTCP2_ERR_DECRYPT;
    }
    int written = 0;
    if (len > 0 && EVP_DecryptUpdate(ctx, dest, &written, ciphertext, static_cast<int>(len)) != 1)
        return NGTCP2_ERR_DECRYPT;
    // The tag is verified here. Until this succeeds, `dest` may already hold plaintext that is not
    // authenticated and must not be used.
    if (EVP_DecryptFinal_ex(ctx, dest + written, &out) != 1) return NGTCP2_ERR_DECRYPT;
    return 0;
}

int header_mask(std::uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,
                const std::uint8_t* sample) {
    if (!is_own(hp_ctx->native_handle)) return ngtcp2_crypto_hp_mask_cb(dest, hp, hp_ctx, sample);
    const auto* key = untagged<HpKey>(hp_ctx->native_handle);
    int len = 0;
    if (key->chacha) {
        // The sample is ChaCha20's counter and nonce, as OpenSSL takes them: 4 + 12 bytes.
        static constexpr std::array<std::uint8_t, NGTCP2_HP_MASKLEN> zeros{};
        // Setting the sample as IV restarts the keystream for each packet, and encrypting zeros
        // yields the keystream itself as the mask.
        if (EVP_EncryptInit_ex(key->ctx, nullptr, nullptr, nullptr, sample) != 1 ||
            EVP_EncryptUpdate(key->ctx, dest, &len, zeros.data(), static_cast<int>(zeros.size())) != 1) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }
    // ngtcp2 leaves room for a whole block in `dest`.
    if (EVP_EncryptUpdate(key->ctx, dest, &len, sample, NGTCP2_HP_SAMPLELEN) != 1) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
}

// Computes the next secret and AEAD key for both directions and hands them to ngtcp2, which later
// releases the contexts through its delete callback.
int update_packet_key(ngtcp2_conn* conn, std::uint8_t* rx_secret, std::uint8_t* tx_secret,
                      ngtcp2_crypto_aead_ctx* rx_aead_ctx, std::uint8_t* rx_iv, ngtcp2_crypto_aead_ctx* tx_aead_ctx,
                      std::uint8_t* tx_iv, const std::uint8_t* current_rx_secret,
                      const std::uint8_t* current_tx_secret, std::size_t secretlen, void* user_data) {
    auto* session = static_cast<gnutls_session_t>(ngtcp2_conn_get_tls_native_handle(conn));
    const auto cipher = packet_cipher(gnutls_cipher_get(session));
    // The same cipher and version test as in install_secrets, so updated keys stay with the
    // implementation that made the first ones.
    if (!cipher || ngtcp2_conn_get_negotiated_version(conn) != NGTCP2_PROTO_VER_V1) {
        return ngtcp2_crypto_update_key_cb(conn, rx_secret, tx_secret, rx_aead_ctx, rx_iv, tx_aead_ctx, tx_iv,
                                           current_rx_secret, current_tx_secret, secretlen, user_data);
    }
    if (!next_traffic_secret(*cipher, {current_rx_secret, secretlen}, {rx_secret, secretlen}) ||
        !next_traffic_secret(*cipher, {current_tx_secret, secretlen}, {tx_secret, secretlen})) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    auto rx = make_packet_key(*cipher, false, {rx_secret, secretlen}, false);
    if (!rx) return NGTCP2_ERR_CALLBACK_FAILURE;
    auto tx = make_packet_key(*cipher, true, {tx_secret, secretlen}, false);
    if (!tx) {
        // The outputs have not received any handle yet, so the receive key still belongs to this
        // function.
        free_packet_key(*rx);
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    *rx_aead_ctx = rx->aead;
    *tx_aead_ctx = tx->aead;
    std::memcpy(rx_iv, rx->iv.data(), rx->iv.size());
    std::memcpy(tx_iv, tx->iv.data(), tx->iv.size());
    return 0;
}

// ngtcp2 calls this for AEAD contexts of every level, so both marked and unmarked handles arrive
// here.
void delete_aead_ctx(ngtcp2_conn* conn, ngtcp2_crypto_aead_ctx* aead_ctx, void* user_data) {
    if (!is_own(aead_ctx->native_handle)) {
        ngtcp2_crypto_delete_crypto_aead_ctx_cb(conn, aead_ctx, user_data);
        return;
    }
    EVP_CIPHER_CTX_free(untagged<EVP_CIPHER_CTX>(aead_ctx->native_handle));
    aead_ctx->native_handle = nullptr;
}

void delete_cipher_ctx(ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* cipher_ctx, void* user_data) {
    if (!is_own(cipher_ctx->native_handle)) {
        ngtcp2_crypto_delete_crypto_cipher_ctx_cb(conn, cipher_ctx, user_data);
        return;
    }
    // Needs free_hp and not a plain context free, because the handle points to an HpKey that wraps
    // the context.
    free_hp(cipher_ctx->native_handle);
    cipher_ctx->native_handle = nullptr;
}

}  // namespace vellumtide::platform::p2p::detail
