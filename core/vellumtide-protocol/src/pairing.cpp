/*
 * Writes and reads the pairing link, which carries a device id, a shared secret, a name and
 * addresses, and computes the keyed hashes two devices use while pairing. The initiator's id goes
 * into each hash before the responder's, so both sides must agree on who has which role. Received
 * proofs and commitments are compared in constant time after a length check. An HMAC failure ends
 * the process, while a SHA-256 failure in the commitment check counts as a refusal.
 */
#include "vellumtide/protocol/pairing.hpp"

#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/crypto/hmac.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/form.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vellumtide::protocol {
namespace {

namespace crypto = vellumtide::platform::crypto;
namespace form = vellumtide::platform::encoding::form;
namespace base64url = vellumtide::platform::encoding::base64url;

constexpr std::string_view link_prefix = "vellumtide://pair";

// The functions that reach this return plain tags and codes and have no way to report an error.
// Stopping keeps a missing tag from being used as if it were a real one.
[[noreturn]] void crypto_failed(const crypto::CryptoError& error) {
    std::fprintf(stderr, "pairing: crypto backend failed: %s\n", error.message().c_str());
    std::abort();
}

// HMAC-SHA256 under `key` over label, initiator id, responder id.
crypto::HmacSha256Tag mac_over_ids(std::span<const std::uint8_t> key, std::string_view label, const DeviceId& initiator,
                                   const DeviceId& responder) {
    // Room for a label of up to 18 bytes and both ids. The loops below write without a bounds
    // check, so a longer label needs a larger array.
    std::array<std::uint8_t, 18 + 2 * DeviceId::size> message{};
    std::size_t n = 0;
    for (char c : label) message[n++] = static_cast<std::uint8_t>(c);
    for (std::uint8_t b : initiator.bytes()) message[n++] = b;
    for (std::uint8_t b : responder.bytes()) message[n++] = b;
    // Only the `n` bytes written are hashed, so a shorter label does not bring trailing zeros into
    // the message. Both devices have to hash the same bytes to get the same tag.
    auto tag = crypto::hmac_sha256(key, std::span<const std::uint8_t>(message.data(), n));
    if (!tag) crypto_failed(tag.error());
    return *tag;
}

// Splits the text into host and port, in brackets for IPv6 and bare for IPv4, and gives nothing if
// either part is malformed. Host names are not looked up, because make_address() takes only
// numeric addresses.
std::optional<SocketAddress> parse_address(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The size is tested before the index, so text that ends with the bracket is not read past
        // its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // Splits at the last colon. An IPv6 host without brackets keeps its other colons and is
        // refused below, since a bare host must be IPv4.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t port_value = 0;
    if (port.empty() || port.front() == '+' || port.front() == '-') return std::nullopt;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_value);
    // A port above 65535 is reported through `ec`, and characters left behind the digits show in
    // `end`. So "70000" and "80x" are both refused.
    if (ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
    boost::system::error_code parse_error;
    const auto ip = boost::asio::ip::make_address(std::string(host), parse_error);
    if (parse_error) return std::nullopt;
    // A bracketed host is IPv6 and only IPv6; a bare one is only IPv4.
    if (text.front() == '[' ? !ip.is_v6() : !ip.is_v4()) return std::nullopt;
    return SocketAddress{ip, port_value};
}

}  // namespace

// The brackets keep the colons of an IPv6 host apart from the one before the port. parse_address()
// expects exactly this form.
std::string SocketAddress::to_string() const {
    std::string out;
    if (ip.is_v6()) out += '[';
    out += ip.to_string();
    if (ip.is_v6()) out += ']';
    out += ':';
    out += std::to_string(port);
    return out;
}

std::ostream& operator<<(std::ostream& os, const SocketAddress& address) { return os << address.to_string(); }

// The name is written even when empty, but the address field is left out when there are no
// addresses; parse() accepts a link without either. The returned text contains the pairing secret,
// so it must be handled as a secret itself.
std::string PairingLink::to_url() const {
    const std::string id_text = id.to_string();
    const std::string secret_text = base64url::encode(secret);
    std::string joined;
    for (const auto& addr : addrs) {
        if (!joined.empty()) joined += ',';
        joined += addr.to_string();
    }
    std::vector<form::Field> fields = {{"v", version}, {"id", id_text}, {"s", secret_text}, {"n", name}};
    if (!addrs.empty()) fields.push_back({"a", joined});
    return std::string(link_prefix) + "?" + form::encode_fields(fields);
}

// Stops at the first problem and names the field it lies in. The version, id and secret are
// required. A missing name becomes empty text, and missing addresses leave the list empty.
std::expected<PairingLink, PairingLinkError> PairingLink::parse(std::string_view url) {
    if (!url.starts_with(link_prefix)) return std::unexpected(PairingLinkError::not_a_link());
    std::string_view rest = url.substr(link_prefix.size());
    // Only a query may follow the prefix, so a longer word that merely begins with it, such as
    // "pairing", is not taken for a link.
    if (!rest.empty() && rest.front() != '?') return std::unexpected(PairingLinkError::not_a_link());
    if (!rest.empty()) rest.remove_prefix(1);
    // A fragment is not part of the query. Left in place, it would end up in the last field's
    // value.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto fields = form::decode_fields(rest);
    if (!fields) return std::unexpected(PairingLinkError::invalid("query"));

    std::optional<std::string> v, id_text, s, n, a;
    for (auto& field : *fields) {
        std::optional<std::string>* slot = nullptr;
        if (field.name == "v") slot = &v;
        else if (field.name == "id") slot = &id_text;
        else if (field.name == "s") slot = &s;
        else if (field.name == "n") slot = &n;
        else if (field.name == "a") slot = &a;
        if (!slot) continue;  // a newer writer's extra parameter
        // A repeated known field is refused even if both values are equal, so there is never a
        // choice between the first and the last one.
        if (*slot) return std::unexpected(PairingLinkError::invalid(field.name));
        *slot = std::move(field.value);
    }
    // The version is judged before the other fields, so a link of another version is reported as
    // unsupported and not as lacking something.
    if (!v) return std::unexpected(PairingLinkError::missing("v"));
    if (*v != version) return std::unexpected(PairingLinkError::unsupported_version(*v));
    if (!id_text) return std::unexpected(PairingLinkError::missing("id"));
    if (!s) return std::unexpected(PairingLinkError::missing("s"));

    PairingLink link;
    auto id_value = DeviceId::from_str(*id_text);
    if (!id_value) return std::unexpected(PairingLinkError::invalid("id"));
    link.id = *id_value;
    auto secret_value = base64url::decode_fixed<16>(*s);
    if (!secret_value) return std::unexpected(PairingLinkError::invalid("s"));
    link.secret = *secret_value;
    link.name = n.value_or(std::string());
    if (a) {
        std::string_view list = *a;
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view piece = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            // Empty pieces from doubled or leading commas are passed over, but a single malformed
            // address refuses the whole link.
            if (piece.empty()) continue;
            auto addr = parse_address(piece);
            if (!addr) return std::unexpected(PairingLinkError::invalid("a"));
            link.addrs.push_back(*addr);
        }
    }
    return link;
}

namespace pairing {

// The ids are not interchangeable: swapping two different devices changes the message and so the
// tag. A proof made for one assignment of roles does not hold for the other.
Proof proof(const PairingLink::Secret& secret, const DeviceId& initiator, const DeviceId& responder) {
    return mac_over_ids(secret, proof_label, initiator, responder);
}

// Computes the expected tag again from the same inputs and compares. The length test may return
// early since the length is no secret; the constant-time compare keeps the timing from showing how
// many bytes matched.
bool verify_proof(const PairingLink::Secret& secret, const DeviceId& initiator, const DeviceId& responder,
                  std::span<const std::uint8_t> received) {
    if (received.size() != std::tuple_size_v<Proof>) return false;
    const Proof expected = proof(secret, initiator, responder);
    return crypto::constant_time_equal(expected, received);
}

// Hashes the revealed nonce and compares it with the commitment, so a nonce changed after the
// commitment was made is noticed. A commitment of the wrong length is refused before any hashing.
bool verify_commitment(std::span<const std::uint8_t> commitment, std::span<const std::uint8_t> nonce) {
    if (commitment.size() != crypto::sha256_size) return false;
    auto digest = crypto::sha256(nonce);
    if (!digest) return false;  // cannot confirm: refuse
    return crypto::constant_time_equal(*digest, commitment);
}

std::string short_code(std::span<const std::uint8_t> initiator_nonce, std::span<const std::uint8_t> responder_nonce,
                       const DeviceId& initiator, const DeviceId& responder) {
    // HMAC itself hashes a key longer than its 64-byte block, as the code requires.
    std::vector<std::uint8_t> key(initiator_nonce.begin(), initiator_nonce.end());
    // The initiator's nonce comes first. Both devices must join the nonces in this order, or they
    // will show different codes.
    key.insert(key.end(), responder_nonce.begin(), responder_nonce.end());
    const auto mac = mac_over_ids(key, code_label, initiator, responder);
    return code_from_mac(mac);
}

// Reads the first four bytes as a big-endian number and keeps its last six decimal digits. The
// bytes 00 0F 42 41 make 1000001, the remainder is 1, and the code is "000001".
std::string code_from_mac(std::span<const std::uint8_t, 32> mac) {
    const std::uint32_t prefix = (std::uint32_t{mac[0]} << 24) | (std::uint32_t{mac[1]} << 16) |
                                 (std::uint32_t{mac[2]} << 8) | std::uint32_t{mac[3]};
    // Six digits and the terminating zero. The remainder stays below a million, so it cannot need
    // a seventh digit, and the format pads smaller numbers with zeros.
    char digits[7];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(prefix % 1'000'000u));
    return std::string(digits, 6);
}

}  // namespace pairing

}  // namespace vellumtide::protocol
