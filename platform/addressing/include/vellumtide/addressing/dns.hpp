#pragma once
// Unicast DNS for addressing records: TXT queries over UDP (TCP when the answer is truncated),
// the same question as DNS over HTTPS messages, and RFC 2136 updates signed with TSIG
// (HMAC-SHA256, RFC 8945).

#include "vellumtide/addressing/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::addressing {

/// A DNS server: a host name or IP address and a port.
struct DnsServer {
    std::string host;
    std::uint16_t port = 53;
    bool operator==(const DnsServer&) const = default;
};

/// A TSIG key for HMAC-SHA256. The secret never appears in texts or logs.
struct TsigKey {
    std::string name;
    std::vector<std::uint8_t> secret;
    bool operator==(const TsigKey&) const = default;
};

/// "host", "host:port", "1.2.3.4:53", "[::1]:53" or a bare IPv6 address. Settings when empty or unusable.
[[nodiscard]] std::expected<DnsServer, Error> parse_server(std::string_view text);
/// A key name and its base64 secret, as DNS servers' key files write them. Settings when unusable.
[[nodiscard]] std::expected<TsigKey, Error> parse_tsig_key(std::string_view name, std::string_view secret_base64);
/// A host name of letters, digits, hyphens and underscores, dot-separated, without a trailing dot;
/// upper case is folded. Settings when unusable.
[[nodiscard]] std::expected<std::string, Error> normalise_domain(std::string_view text);

/// The TXT records (each as its strings) at `name`; none when the name or the type does not exist.
/// Network, TimedOut, Refused (server error code) or BadResponse.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> query_txt(
    DnsServer server, std::string name, std::chrono::milliseconds limit);

/// Replaces the TXT records at `name` (inside `zone`) with one record of `strings`, in one update
/// signed with `key`; the server's signed answer is checked. Refused (with the TSIG error when the
/// server refused the key) or the errors of `query_txt`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> update_txt(
    DnsServer server, std::string zone, std::string name, std::vector<std::string> strings, std::uint32_t ttl,
    TsigKey key, std::chrono::milliseconds limit);

/// Removes every TXT record at `name` (inside `zone`) in one update signed with `key`; success also when there
/// was none. The errors of `update_txt`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> remove_txt(
    DnsServer server, std::string zone, std::string name, TsigKey key, std::chrono::milliseconds limit);
/// The wire form of a TXT question for `name` with message id 0 (as DNS over HTTPS asks).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> txt_question(std::string_view name);
/// The TXT records of an answer to `txt_question(name)` (message id 0).
[[nodiscard]] std::expected<std::vector<std::vector<std::string>>, Error> txt_answer(
    std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace vellumtide::platform::addressing
