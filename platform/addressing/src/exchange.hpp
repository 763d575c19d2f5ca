#pragma once
// One DNS question and its answer over UDP or TCP, within a time limit.

#include "vellumtide/addressing/dns.hpp"

namespace vellumtide::platform::addressing::detail {

enum class Transport : std::uint8_t { Udp, Tcp };

/// The answer carrying the question's id. Network or TimedOut.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> exchange(
    DnsServer server, Transport transport, std::vector<std::uint8_t> question, std::chrono::milliseconds limit);

}  // namespace vellumtide::platform::addressing::detail
