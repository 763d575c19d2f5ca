#pragma once
// TLS 1.3 with raw Ed25519 public keys (RFC 7250) on GnuTLS, for QUIC through ngtcp2's helper.

#include "vellumtide/p2p/types.hpp"

#include <gnutls/gnutls.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::platform::p2p::detail {

/// Called by the handshake with the peer's Ed25519 key; false refuses the key. Defined by the
/// endpoint, which finds its connection through the session pointer.
bool accept_peer_key(gnutls_session_t session, const PublicKey& peer_key);

/// This endpoint's credentials: one set with its key, one without (for the test hook).
class TlsIdentity {
public:
    [[nodiscard]] static std::expected<TlsIdentity, Error> create(const SecretKey& secret);
    TlsIdentity(TlsIdentity&& other) noexcept;
    TlsIdentity& operator=(TlsIdentity&&) = delete;
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;
    ~TlsIdentity();

    [[nodiscard]] const PublicKey& public_key() const { return m_public; }
    /// A session for one connection; `user_ptr` goes to gnutls_session_set_ptr (ngtcp2's conn ref).
    [[nodiscard]] std::expected<gnutls_session_t, Error> new_session(
        bool server, void* user_ptr, const std::vector<std::string>& alpns, bool with_key) const;

private:
    TlsIdentity() = default;
    gnutls_certificate_credentials_t m_with_key = nullptr;
    gnutls_certificate_credentials_t m_without_key = nullptr;
    PublicKey m_public{};
};

/// The Ed25519 public key derived from a seed, or none when GnuTLS refuses it.
[[nodiscard]] std::optional<PublicKey> public_key_from_seed(const SecretKey& secret);

/// The protocol identifier chosen by the handshake, empty when none.
[[nodiscard]] std::string selected_alpn(gnutls_session_t session);

/// A key both ends of a finished handshake derive alike (a TLS exporter), for keying the path
/// layer's probes; none when the handshake has not finished.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> export_path_key(gnutls_session_t session);

}  // namespace vellumtide::platform::p2p::detail
