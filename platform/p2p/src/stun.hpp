#pragma once
// STUN messages (RFC 8489) with the TURN methods and attributes (RFC 8656): building, parsing,
// the message-integrity and fingerprint checks, and TURN channel data framing.

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::p2p::detail::stun {

inline constexpr std::uint32_t magic_cookie = 0x2112'A442;
inline constexpr std::size_t header_bytes = 20;

enum class Method : std::uint16_t {
    Binding = 0x001,
    Allocate = 0x003,
    Refresh = 0x004,
    Send = 0x006,
    Data = 0x007,
    CreatePermission = 0x008,
    ChannelBind = 0x009,
};

enum class Class : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

namespace attr {
inline constexpr std::uint16_t mapped_address = 0x0001;
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t message_integrity = 0x0008;
inline constexpr std::uint16_t error_code = 0x0009;
inline constexpr std::uint16_t channel_number = 0x000C;
inline constexpr std::uint16_t lifetime = 0x000D;
inline constexpr std::uint16_t xor_peer_address = 0x0012;
inline constexpr std::uint16_t data = 0x0013;
inline constexpr std::uint16_t realm = 0x0014;
inline constexpr std::uint16_t nonce = 0x0015;
inline constexpr std::uint16_t xor_relayed_address = 0x0016;
inline constexpr std::uint16_t requested_transport = 0x0019;
inline constexpr std::uint16_t xor_mapped_address = 0x0020;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t fingerprint = 0x8028;
}  // namespace attr

using TransactionId = std::array<std::uint8_t, 12>;

/// One attribute of a parsed message; `value` points into the parsed bytes.
struct Attribute {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> value;
};

/// A parsed message. Spans point into the bytes given to `parse`, valid while they are.
struct Message {
    Method method = Method::Binding;
    Class kind = Class::Request;
    TransactionId id{};
    std::vector<Attribute> attributes;
    std::span<const std::uint8_t> bytes;  // the whole message
    /// Offset of the MESSAGE-INTEGRITY attribute within `bytes`, when there is one.
    std::optional<std::size_t> integrity_at;

    [[nodiscard]] const Attribute* find(std::uint16_t type) const;
    /// An XOR-encoded address attribute; none when absent or malformed.
    [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> xor_address(std::uint16_t type) const;
    [[nodiscard]] std::optional<std::string> text(std::uint16_t type) const;
    [[nodiscard]] std::optional<std::uint32_t> u32(std::uint16_t type) const;
    /// The error code (e.g. 401) and reason phrase of an error response.
    [[nodiscard]] std::optional<std::pair<int, std::string>> error() const;
    /// True when MESSAGE-INTEGRITY is present and matches the key.
    [[nodiscard]] bool integrity_ok(std::span<const std::uint8_t> key) const;
};

/// True when the bytes look like a STUN message: the two top bits clear and the magic cookie.
[[nodiscard]] bool looks_like_stun(std::span<const std::uint8_t> bytes);
/// Parses one message; none when it is malformed (lengths, padding, a fingerprint that fails).
[[nodiscard]] std::optional<Message> parse(std::span<const std::uint8_t> bytes);

/// Builds a message attribute by attribute.
class Builder {
public:
    Builder(Method method, Class kind, const TransactionId& id);
    Builder& add(std::uint16_t type, std::span<const std::uint8_t> value);
    Builder& add_text(std::uint16_t type, std::string_view value);
    Builder& add_u32(std::uint16_t type, std::uint32_t value);
    Builder& add_xor_address(std::uint16_t type, const boost::asio::ip::udp::endpoint& address);
    /// Appends MESSAGE-INTEGRITY keyed with `key`; nothing but FINGERPRINT may follow it.
    Builder& add_integrity(std::span<const std::uint8_t> key);
    Builder& add_fingerprint();
    [[nodiscard]] std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    void set_length(std::size_t body);
    std::vector<std::uint8_t> m_bytes;
};

/// The long-term credential key: MD5 of "username:realm:password".
[[nodiscard]] std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                                         std::string_view password);

// TURN channel data: a 4-byte header (channel number, length), then the payload padded to 4 bytes
// on the wire only over stream transports; over UDP it may or may not be padded.
inline constexpr std::uint16_t first_channel = 0x4000;
inline constexpr std::uint16_t last_channel = 0x4FFF;
/// True when the first byte marks channel data (channel numbers 0x4000 to 0x4FFF).
[[nodiscard]] bool looks_like_channel_data(std::span<const std::uint8_t> bytes);
/// Appends the header and payload for the channel to `out` (cleared first).
void write_channel_data(std::uint16_t channel, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

}  // namespace vellumtide::platform::p2p::detail::stun
