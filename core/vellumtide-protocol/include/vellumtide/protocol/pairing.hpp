#pragma once
// The pairing link shown as a QR code ("vellumtide://pair?v=0&id=..&s=..&n=..&a=..") and the
// pairing handshake's proofs: the secret proof, the nonce commitment check and the six-digit code.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/pairing_link_error.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

/// An address where a device can be reached directly.
struct SocketAddress {
    boost::asio::ip::address ip;
    std::uint16_t port = 0;

    /// "a.b.c.d:port" or "[v6 address]:port".
    [[nodiscard]] std::string to_string() const;

    bool operator==(const SocketAddress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SocketAddress& address);

struct PairingLink {
    /// The link format version this program writes and reads.
    static constexpr std::string_view version = "0";
    using Secret = std::array<std::uint8_t, 16>;

    DeviceId id;                       // the device that shows the link
    Secret secret{};                   // fresh random secret of this pairing offer
    std::string name;                  // the showing device's name
    std::vector<SocketAddress> addrs;  // may be empty

    /// "vellumtide://pair?v=0&id=<id>&s=<secret>&n=<name>[&a=<addrs>]", values form-encoded,
    /// the secret in base64url without padding, addresses joined with ",".
    [[nodiscard]] std::string to_url() const;

    /// Reads a link back. Requires v (only "0"), id and s; n and a may be absent; unknown
    /// parameters are ignored, a repeated known one is invalid.
    [[nodiscard]] static std::expected<PairingLink, PairingLinkError> parse(std::string_view url);

    bool operator==(const PairingLink&) const = default;
};

namespace pairing {

using Proof = std::array<std::uint8_t, 32>;

/// The fixed labels mixed into the MACs; both ends use these exact bytes.
inline constexpr std::string_view proof_label = "vellumtide/proof/0";
inline constexpr std::string_view code_label = "vellumtide/code/0";
static_assert(proof_label.size() == 18 && code_label.size() == 17);

/// HMAC-SHA256 under the link secret over proof label, initiator id, responder id.
/// The crypto backend failing (it only does when memory runs out) ends the program.
[[nodiscard]] Proof proof(const PairingLink::Secret& secret, const DeviceId& initiator, const DeviceId& responder);

/// Whether `received` is exactly 32 bytes and equal to `proof` of the same inputs (constant time).
[[nodiscard]] bool verify_proof(const PairingLink::Secret& secret, const DeviceId& initiator, const DeviceId& responder,
                                std::span<const std::uint8_t> received);

/// Whether `commitment` is exactly 32 bytes and equal to SHA-256 of `nonce`.
[[nodiscard]] bool verify_commitment(std::span<const std::uint8_t> commitment, std::span<const std::uint8_t> nonce);

/// Six decimal digits from HMAC-SHA256 keyed with the initiator's then the responder's nonce over
/// code label, initiator id, responder id.
[[nodiscard]] std::string short_code(std::span<const std::uint8_t> initiator_nonce,
                                     std::span<const std::uint8_t> responder_nonce, const DeviceId& initiator,
                                     const DeviceId& responder);

/// The six digits for a MAC: its first four bytes, big-endian, modulo 1,000,000, zero-padded.
[[nodiscard]] std::string code_from_mac(std::span<const std::uint8_t, 32> mac);

}  // namespace pairing

}  // namespace vellumtide::protocol
