#pragma once
// Protection of 1-RTT packets, where nearly all bytes go, through OpenSSL's libcrypto: one EVP
// context per key, made once. GnuTLS keeps the handshake and the short-lived early keys.
//
// An ngtcp2 context made here carries its pointer with the lowest bit set; GnuTLS handles are
// ordinary heap pointers (bit clear). Each callback below serves its own contexts and hands the
// others to ngtcp2's GnuTLS helper, so both kinds can live in one connection.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vellumtide::platform::p2p::detail {

/// The AEADs TLS 1.3 may choose for QUIC.
enum class PacketCipher { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

/// The cipher for a GnuTLS cipher id; none for one this layer does not serve.
[[nodiscard]] std::optional<PacketCipher> packet_cipher(gnutls_cipher_algorithm_t cipher);

/// The contexts of one direction's key, derived from a QUIC version 1 traffic secret.
struct PacketKey {
    ngtcp2_crypto_aead_ctx aead{};
    ngtcp2_crypto_cipher_ctx hp{};  // empty when made for a key update, which keeps the old one
    std::array<std::uint8_t, 12> iv{};
};

/// Contexts for sealing (`seal`) or opening packets with `secret`; none when OpenSSL fails. The
/// caller owns them until ngtcp2 takes them; `free_packet_key` releases them.
[[nodiscard]] std::optional<PacketKey> make_packet_key(PacketCipher cipher, bool seal,
                                                       std::span<const std::uint8_t> secret, bool with_hp);
void free_packet_key(PacketKey& key);

/// The next generation of a traffic secret (the "quic ku" step of a key update).
[[nodiscard]] bool next_traffic_secret(PacketCipher cipher, std::span<const std::uint8_t> secret,
                                       std::span<std::uint8_t> out);

/// Replaces the key installation of a session set up by ngtcp2's GnuTLS helper, so that 1-RTT
/// keys get contexts of this layer.
void install_packet_keys_on(gnutls_session_t session);

// ngtcp2 callbacks.
int encrypt_packet(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                   const std::uint8_t* plaintext, std::size_t plaintextlen, const std::uint8_t* nonce,
                   std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen);
int decrypt_packet(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                   const std::uint8_t* ciphertext, std::size_t ciphertextlen, const std::uint8_t* nonce,
                   std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen);
int header_mask(std::uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,
                const std::uint8_t* sample);
int update_packet_key(ngtcp2_conn* conn, std::uint8_t* rx_secret, std::uint8_t* tx_secret,
                      ngtcp2_crypto_aead_ctx* rx_aead_ctx, std::uint8_t* rx_iv, ngtcp2_crypto_aead_ctx* tx_aead_ctx,
                      std::uint8_t* tx_iv, const std::uint8_t* current_rx_secret,
                      const std::uint8_t* current_tx_secret, std::size_t secretlen, void* user_data);
void delete_aead_ctx(ngtcp2_conn* conn, ngtcp2_crypto_aead_ctx* aead_ctx, void* user_data);
void delete_cipher_ctx(ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* cipher_ctx, void* user_data);

}  // namespace vellumtide::platform::p2p::detail
