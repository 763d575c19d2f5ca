#pragma once
// This PC's LocalSend identity: an ECDSA P-256 key and a self-signed certificate whose SHA-256 is the
// fingerprint we announce, kept sealed in "localsend.enc" with the on/off switch; and the peer key under
// which every other LocalSend device is known.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/request_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace vellumtide::core::localsend {

using PeerKey = std::array<std::uint8_t, 32>;

struct LocalSendIdentity {
    std::vector<std::uint8_t> certificate;  // DER
    std::vector<std::uint8_t> private_key;  // PKCS#8 DER
    std::string fingerprint;                // 64 lower-case hex digits

    struct Loaded;
    /// Reads the sealed identity or makes (and saves) a new one; fails only when no identity can be made.
    [[nodiscard]] static std::expected<Loaded, RequestError> load_or_create(const std::filesystem::path& folder,
                                                                           const KeyProtector& protector);
    /// Writes the identity and the switch, sealed, through a temporary file.
    [[nodiscard]] static std::expected<void, RequestError> save(const std::filesystem::path& folder,
                                                               const KeyProtector& protector, bool enabled,
                                                               const LocalSendIdentity& identity);
    /// A fresh key and certificate.
    [[nodiscard]] static std::expected<LocalSendIdentity, RequestError> create();
};

struct LocalSendIdentity::Loaded {
    LocalSendIdentity identity;
    bool enabled = false;
    std::shared_ptr<boost::asio::ssl::context> tls;
};

/// SHA-256 of the bytes as 64 lower-case hex digits.
[[nodiscard]] std::string cert_fingerprint(std::span<const std::uint8_t> der);
/// The 32-byte key of a device: its trimmed fingerprint, or "address:port" when it announces none.
[[nodiscard]] PeerKey peer_key(std::string_view fingerprint, std::string_view address, std::uint16_t port);
/// A TLS server context presenting this certificate with this key, or the TLS library's text.
[[nodiscard]] std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> server_tls_config(
    std::span<const std::uint8_t> certificate, std::span<const std::uint8_t> pkcs8_key);

/// Lower-case hex, and its strict reader (lower-case digits only, even length).
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_lower_hex(std::string_view text);

}  // namespace vellumtide::core::localsend
