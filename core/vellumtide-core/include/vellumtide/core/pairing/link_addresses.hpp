#pragma once
// The few addresses written into a pairing link: the most likely reachable ones first, small enough for a QR code.

#include "vellumtide/protocol/pairing.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::core::pairing {

inline constexpr std::size_t max_link_addresses = 3;
inline constexpr std::size_t max_link_ipv6_addresses = 1;

/// Drops loopback and IPv6 link-local addresses, ranks the rest (the primary address, then private IPv4, then
/// 172.16/12, other IPv4, other IPv6, IPv4 link-local; a stable sort) and takes at most 3, of which 1 IPv6.
[[nodiscard]] std::vector<protocol::SocketAddress> link_addresses(std::span<const protocol::SocketAddress> addresses,
                                                                  const std::optional<boost::asio::ip::address>& primary);

/// This machine's primary local IP: the source address a UDP socket bound to 0.0.0.0 picks for 192.0.2.1 port 9
/// (connecting sends nothing). None when that fails or gives an unspecified or loopback address.
[[nodiscard]] std::optional<boost::asio::ip::address> primary_local_ip();

}  // namespace vellumtide::core::pairing
