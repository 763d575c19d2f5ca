#pragma once
// DNS messages: names with compression, the record types of service discovery (PTR, SRV, TXT, A, AAAA;
// others kept as raw bytes) and TXT attributes. Multicast discovery and the addressing records both use it.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::dns {

/// A domain name as its labels, without the empty root label. Labels are raw bytes.
using Name = std::vector<std::string>;

inline constexpr std::size_t max_label_bytes = 63;
/// Wire length of a whole name, length bytes and root included.
inline constexpr std::size_t max_name_bytes = 255;
/// Largest message this codec writes or reads (RFC 6762 section 17).
inline constexpr std::size_t max_message_bytes = 9000;
/// Length limit of one TXT string.
inline constexpr std::size_t max_txt_string_bytes = 255;

namespace type {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t ptr = 12;
inline constexpr std::uint16_t txt = 16;
inline constexpr std::uint16_t aaaa = 28;
inline constexpr std::uint16_t srv = 33;
inline constexpr std::uint16_t nsec = 47;
inline constexpr std::uint16_t any = 255;
}  // namespace type

inline constexpr std::uint16_t class_in = 1;
/// Top bit of a question's class: unicast response wanted; of a record's class: cache flush.
inline constexpr std::uint16_t class_top_bit = 0x8000;
/// Header flags of an authoritative response.
inline constexpr std::uint16_t flags_response = 0x8400;

struct Srv {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
    bool operator==(const Srv&) const = default;
};

/// Record data of a type this codec does not interpret.
struct RawData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const RawData&) const = default;
};

/// TXT data: its strings in order.
struct Txt {
    std::vector<std::string> strings;
    bool operator==(const Txt&) const = default;
};

/// PTR data is a Name.
using RecordData = std::variant<RawData, boost::asio::ip::address_v4, boost::asio::ip::address_v6, Name, Srv, Txt>;

struct Question {
    Name name;
    std::uint16_t type = type::ptr;
    std::uint16_t rclass = class_in;  ///< without the top bit
    bool unicast_response = false;
    bool operator==(const Question&) const = default;
};

struct Record {
    Name name;
    std::uint16_t type = type::a;
    std::uint16_t rclass = class_in;  ///< without the top bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    RecordData data;
    bool operator==(const Record&) const = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;
    [[nodiscard]] bool is_response() const { return (flags & 0x8000) != 0; }
    bool operator==(const Message&) const = default;
};

struct DnsError {
    enum class Kind : std::uint8_t {
        Truncated,    ///< the bytes end inside a header, name or record
        BadPointer,   ///< a compression pointer that does not point strictly backwards
        BadLabel,     ///< an empty label inside a name, a label over 63 bytes or a reserved label type
        NameTooLong,  ///< a name over 255 bytes on the wire
        BadRecord,    ///< record data whose length does not fit its type
        TooLarge,     ///< a message over the size this codec handles
        TxtTooLong,   ///< a TXT string over 255 bytes
        BadTxtAttribute,  ///< a TXT attribute with an empty name
    };
    Kind kind = Kind::Truncated;
    std::string text;
    bool operator==(const DnsError&) const = default;
};

/// The wire form of the message, names compressed against every earlier name.
/// Fails with BadLabel, NameTooLong, TxtTooLong or TooLarge.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DnsError> encode(const Message& message);
/// The message in `bytes`; never reads outside them and fails on the first malformed part.
[[nodiscard]] std::expected<Message, DnsError> decode(std::span<const std::uint8_t> bytes);

/// "a.b.local." or "a.b.local" as labels (dots separate labels; no escapes).
[[nodiscard]] Name name_from_text(std::string_view text);
/// Labels joined by dots, with a trailing dot.
[[nodiscard]] std::string name_to_text(const Name& name);
/// Names compare without regard to ASCII letter case.
[[nodiscard]] bool same_name(const Name& a, const Name& b);

/// TXT attributes: name to value; a name without a value is present with no value.
using TxtAttributes = std::map<std::string, std::optional<std::string>>;

/// The attributes of TXT strings: a string without "=" is a name without value, "name=" an empty
/// value; the first occurrence of a name wins (names compare case-insensitively); strings with an
/// empty name are skipped.
[[nodiscard]] TxtAttributes txt_attributes(const std::vector<std::string>& strings);
/// One TXT string for an attribute; BadTxtAttribute for an empty name, TxtTooLong over 255 bytes.
[[nodiscard]] std::expected<std::string, DnsError> txt_string(std::string_view name,
                                                              const std::optional<std::string>& value);
/// TXT strings of the attributes in name order; a single empty string when there are none.
[[nodiscard]] std::vector<std::string> txt_strings(const TxtAttributes& attributes);

}  // namespace vellumtide::dns
