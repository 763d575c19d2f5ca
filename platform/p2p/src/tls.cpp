/*
 * Turns an Ed25519 seed into GnuTLS raw-public-key credentials and makes TLS sessions for QUIC
 * from them. The public key is derived first, then both keys are wrapped in DER and loaded into
 * one of two credential sets, while the other stays keyless. A session borrows one of the sets, so
 * the identity must outlive its sessions. During the handshake GnuTLS calls back with the peer's
 * raw key, which is unpacked here and handed to accept_peer_key for the decision. The chosen
 * protocol and the exported probe key are then read from the session.
 */
#include "tls.hpp"

#include <gnutls/abstract.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace vellumtide::platform::p2p::detail {
namespace {

// DER prefixes of an Ed25519 SubjectPublicKeyInfo and of an unencrypted PKCS #8 private key;
// the 32 key bytes follow each.
constexpr std::array<unsigned char, 12> spki_prefix{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                    0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::array<unsigned char, 16> pkcs8_prefix{0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                     0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// TLS 1.3 only, raw public keys only, the ciphers and groups QUIC uses.
constexpr const char* priority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:"
    "-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:%DISABLE_TLS13_COMPAT_MODE";

// The GnuTLS code survives only as text in the message; the kind is Invalid whichever call failed.
Error tls_error(std::string_view what, int rv) {
    return Error{ErrorKind::Invalid, std::string(what) + ": " + gnutls_strerror(rv), 0};
}

// GnuTLS calls this during the handshake: 0 lets it go on, anything else aborts it. The result
// starts at -1, so a key that fails to import, has another algorithm or has an unexpected size is
// refused without further handling.
int verify_peer(gnutls_session_t session) {
    // The type is checked before the list is read, because the same list would hold X.509
    // certificates under another certificate type.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) return -1;
    unsigned int count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    // A raw-key peer has a single entry, its SubjectPublicKeyInfo; no list or another count is
    // refused.
    if (peers == nullptr || count != 1) return -1;
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) != 0) return -1;
    int result = -1;
    if (gnutls_pubkey_import(key, &peers[0], GNUTLS_X509_FMT_DER) == 0 &&
        gnutls_pubkey_get_pk_algorithm(key, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{};
        // The export allocates x, which has to be freed here whether or not the key is accepted.
        // No y is asked for, since an Ed25519 key has only the one coordinate.
        if (gnutls_pubkey_export_ecc_raw2(key, &curve, &x, nullptr, 0) == 0) {
            if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
                PublicKey peer{};
                std::memcpy(peer.data(), x.data, 32);
                result = accept_peer_key(session, peer) ? 0 : -1;
            }
            gnutls_free(x.data);
        }
    }
    gnutls_pubkey_deinit(key);
    return result;
}

}  // namespace

// GnuTLS takes the seed as a PKCS #8 structure, 16 prefix bytes and 32 seed bytes making 48, and
// computes the public half, which is read back as x.
std::optional<PublicKey> public_key_from_seed(const SecretKey& secret) {
    std::array<unsigned char, pkcs8_prefix.size() + 32> der{};
    std::copy(pkcs8_prefix.begin(), pkcs8_prefix.end(), der.begin());
    std::copy(secret.begin(), secret.end(), der.begin() + pkcs8_prefix.size());
    gnutls_privkey_t key = nullptr;
    if (gnutls_privkey_init(&key) != 0) return std::nullopt;
    std::optional<PublicKey> out;
    gnutls_datum_t datum{der.data(), static_cast<unsigned>(der.size())};
    if (gnutls_privkey_import_x509_raw(key, &datum, GNUTLS_X509_FMT_DER, nullptr, 0) == 0) {
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{};
        gnutls_datum_t k{};
        if (gnutls_privkey_export_ecc_raw2(key, &curve, &x, nullptr, &k, 0) == 0) {
            if (x.size == 32) {
                PublicKey pub{};
                std::memcpy(pub.data(), x.data, 32);
                out = pub;
            }
            // k is a fresh copy of the secret, so it is wiped before its memory is released.
            // gnutls_memset is used because a plain memset on memory about to be freed may be
            // optimised away.
            gnutls_memset(k.data, 0, k.size);
            gnutls_free(x.data);
            gnutls_free(k.data);
        }
    }
    gnutls_privkey_deinit(key);
    gnutls_memset(der.data(), 0, der.size());
    return out;
}

std::expected<TlsIdentity, Error> TlsIdentity::create(const SecretKey& secret) {
    // The credentials call does not check that a public key belongs to the private key, so the
    // public key is always derived from the seed here.
    auto pub = public_key_from_seed(secret);
    if (!pub) return std::unexpected(Error{ErrorKind::Invalid, "the secret key is not a usable Ed25519 seed", 0});
    TlsIdentity identity;
    identity.m_public = *pub;
    // An early return from here on needs no cleanup: the handles start as null and the destructor
    // frees those already allocated.
    if (int rv = gnutls_certificate_allocate_credentials(&identity.m_with_key); rv != 0)
        return std::unexpected(tls_error("credentials", rv));
    if (int rv = gnutls_certificate_allocate_credentials(&identity.m_without_key); rv != 0)
        return std::unexpected(tls_error("credentials", rv));
    std::array<unsigned char, spki_prefix.size() + 32> spki{};
    std::copy(spki_prefix.begin(), spki_prefix.end(), spki.begin());
    std::copy(pub->begin(), pub->end(), spki.begin() + spki_prefix.size());
    std::array<unsigned char, pkcs8_prefix.size() + 32> pkcs8{};
    std::copy(pkcs8_prefix.begin(), pkcs8_prefix.end(), pkcs8.begin());
    std::copy(secret.begin(), secret.end(), pkcs8.begin() + pkcs8_prefix.size());
    gnutls_datum_t spki_datum{spki.data(), static_cast<unsigned>(spki.size())};
    gnutls_datum_t key_datum{pkcs8.data(), static_cast<unsigned>(pkcs8.size())};
    int rv = gnutls_certificate_set_rawpk_key_mem(identity.m_with_key, &spki_datum, &key_datum, GNUTLS_X509_FMT_DER,
                                                  nullptr, 0, nullptr, 0, 0);
    // Wiped before rv is examined, so this copy of the seed goes on failure as well as on success.
    gnutls_memset(pkcs8.data(), 0, pkcs8.size());
    if (rv < 0) return std::unexpected(tls_error("key", rv));
    // Both sets get the same check: a session that presents no key of its own still verifies its
    // peer.
    gnutls_certificate_set_verify_function(identity.m_with_key, verify_peer);
    gnutls_certificate_set_verify_function(identity.m_without_key, verify_peer);
    return identity;
}

// The source's handles become null so that each credential set is freed once; create itself relies
// on this move to return the identity.
TlsIdentity::TlsIdentity(TlsIdentity&& other) noexcept
    : m_with_key(std::exchange(other.m_with_key, nullptr)),
      m_without_key(std::exchange(other.m_without_key, nullptr)),
      m_public(other.m_public) {}

TlsIdentity::~TlsIdentity() {
    if (m_with_key != nullptr) gnutls_certificate_free_credentials(m_with_key);
    if (m_without_key != nullptr) gnutls_certificate_free_credentials(m_without_key);
}

// On success the caller owns the session and must deinitialise it.
std::expected<gnutls_session_t, Error> TlsIdentity::new_session(bool server, void* user_ptr,
                                                                const std::vector<std::string>& alpns,
                                                                bool with_key) const {
    gnutls_session_t session = nullptr;
    // Raw public keys are off in GnuTLS unless enabled at init. QUIC does not use the
    // EndOfEarlyData message, hence the last flag.
    unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_RAWPK | GNUTLS_NO_END_OF_EARLY_DATA;
    if (int rv = gnutls_init(&session, flags); rv != 0) return std::unexpected(tls_error("session", rv));
    // Once gnutls_init has succeeded, errors leave through here so that the half-configured
    // session is released.
    auto fail = [&](std::string_view what, int rv) {
        gnutls_deinit(session);
        return std::unexpected(tls_error(what, rv));
    };
    int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                    : ngtcp2_crypto_gnutls_configure_client_session(session);
    // The ngtcp2 helper reports failure without a GnuTLS code, so a general one supplies the
    // message text.
    if (rv != 0) return fail("quic", GNUTLS_E_INTERNAL_ERROR);
    if (rv = gnutls_priority_set_direct(session, priority, nullptr); rv != 0) return fail("priority", rv);
    if (rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, with_key ? m_with_key : m_without_key); rv != 0)
        return fail("credentials", rv);
    // A TLS server does not ask for the client's key by default; requiring it makes authentication
    // mutual and fails a client that presents none.
    if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    std::vector<gnutls_datum_t> protos;
    for (const auto& alpn : alpns) {
        // The entries only point at the caller's strings, which GnuTLS copies in the call below;
        // the const_cast merely satisfies the datum type.
        protos.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                                        static_cast<unsigned>(alpn.size())});
    }
    // A server fails the handshake when no protocol is shared, and its own order decides between
    // several.
    unsigned alpn_flags = server ? (GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE) : 0U;
    if (rv = gnutls_alpn_set_protocols(session, protos.data(), static_cast<unsigned>(protos.size()), alpn_flags);
        rv != 0)
        return fail("alpn", rv);
    gnutls_session_set_ptr(session, user_ptr);
    return session;
}

// GnuTLS keeps ownership of the name, so it is copied out and stays valid after the session is
// gone.
std::string selected_alpn(gnutls_session_t session) {
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) return {};
    return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

std::optional<std::array<std::uint8_t, 32>> export_path_key(gnutls_session_t session) {
    // Both ends must use this exact label, the same empty context and the same length, or their
    // keys differ.
    static constexpr std::string_view label = "EXPORTER-vellumtide path probe";
    std::array<std::uint8_t, 32> key{};
    if (gnutls_prf_rfc5705(session, label.size(), label.data(), 0, nullptr, key.size(),
                           reinterpret_cast<char*>(key.data())) != 0) {
        return std::nullopt;
    }
    return key;
}

}  // namespace vellumtide::platform::p2p::detail
