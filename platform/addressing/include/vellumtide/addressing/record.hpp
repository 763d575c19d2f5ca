#pragma once
// The addressing record: where a device can be reached (its relay servers and direct candidates),
// with a sequence number and an expiry, signed with the device's Ed25519 identity key so readers
// trust the signature and not whoever served the record.
//
// Text form (ASCII, fields in this order, each at most once except r and d):
//   v=vt1;k=<key, z-base-32>;s=<sequence>;x=<expiry, Unix seconds>;r=<relay URL>...;a=<relayed address>...;
//   d=<address>...;g=<signature>
// A relayed address is the device's allocation on one of its relays: a peer sends there through a
// relay of its own when no direct path works.
// The signature (base64url) covers a fixed context text followed by everything before ";g=".

#include "vellumtide/addressing/error.hpp"
#include "vellumtide/crypto/ed25519.hpp"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::addressing {

using PublicKey = std::array<std::uint8_t, 32>;

/// Longest record text; a DNS answer with it stays well inside one UDP datagram with EDNS.
inline constexpr std::size_t max_record_bytes = 1000;
inline constexpr std::size_t max_relays = 4;
inline constexpr std::size_t max_relayed = 4;
inline constexpr std::size_t max_direct = 16;
inline constexpr std::size_t max_relay_url_bytes = 200;
/// Length limit of one TXT string.
inline constexpr std::size_t max_txt_string_bytes = 255;

struct AddressRecord {
    PublicKey key{};
    std::uint64_t sequence = 0;
    /// Unix time in seconds after which the record is not used.
    std::uint64_t expires = 0;
    /// "turn:" or "turns:" URLs without credentials.
    std::vector<std::string> relays;
    /// The device's addresses on its relays.
    std::vector<boost::asio::ip::udp::endpoint> relayed;
    std::vector<boost::asio::ip::udp::endpoint> direct;
    bool operator==(const AddressRecord&) const = default;
};

/// The signed text of the record. The seed must belong to `record.key` (Settings otherwise);
/// TooLarge or Malformed when a list, a URL or the whole text is over its limit or unusable.
[[nodiscard]] std::expected<std::string, Error> encode_record(const AddressRecord& record,
                                                              const crypto::Ed25519Seed& seed);
/// The record of a text, its signature checked under the key it names. Strict: any deviation
/// from the form `encode_record` writes is Malformed; BadSignature when the signature fails.
[[nodiscard]] std::expected<AddressRecord, Error> decode_record(std::string_view text);

/// The text cut into TXT strings of at most 255 bytes; readers join a record's strings again.
[[nodiscard]] std::vector<std::string> split_txt(std::string_view text);
/// The strings of one TXT record joined.
[[nodiscard]] std::string join_txt(const std::vector<std::string>& strings);

/// Unix seconds of a wall-clock time.
[[nodiscard]] std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

/// The newest checked record of each key. Thread-safe.
class RecordBook {
public:
    /// Takes the record text found under `key`: decoded, its key, expiry and sequence checked.
    /// Returns the record when it replaced what was held; WrongKey, Expired, Stale or the decode
    /// error when it was ignored (what was held stays).
    std::expected<AddressRecord, Error> offer(const PublicKey& key, std::string_view text,
                                              std::chrono::system_clock::time_point now);
    /// The held record of the key unless it has expired.
    [[nodiscard]] std::optional<AddressRecord> find(const PublicKey& key,
                                                    std::chrono::system_clock::time_point now) const;

private:
    mutable std::mutex m_mutex;
    std::map<PublicKey, AddressRecord> m_records;
};

}  // namespace vellumtide::platform::addressing
