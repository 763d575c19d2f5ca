#pragma once
// Which IP addresses count as this machine or the local network, and the text form in which the store keeps
// socket addresses. Unless away mode is on, a phone may only be reached at addresses that pass these tests.

#include "vellumtide/core/store/peers.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <span>

namespace vellumtide::core::node::net {

/// Private, loopback, link-local and shared-address (100.64.0.0/10) IPv4 ranges; IPv6 ::1, fe80::/10 and
/// fc00::/7; an IPv4-mapped IPv6 address by its IPv4 part. The unspecified addresses are not local.
[[nodiscard]] bool is_local_ip(const boost::asio::ip::address& ip);
/// IPv4 127.0.0.0/8, IPv6 ::1, or an IPv4-mapped 127.x address.
[[nodiscard]] bool is_loopback_ip(const boost::asio::ip::address& ip);
/// The IPv4 address inside an IPv4-mapped IPv6 address; any other address unchanged.
[[nodiscard]] boost::asio::ip::address unmapped(const boost::asio::ip::address& ip);
/// Whether `ip` is one of the `announced` addresses, ports aside: an IPv4 address (plain or mapped) matches a
/// plain or mapped entry with the same IPv4 part; other IPv6 addresses match a non-mapped entry with equal bytes.
[[nodiscard]] bool matches_announced(const boost::asio::ip::address& ip,
                                     std::span<const boost::asio::ip::udp::endpoint> announced);

/// "10.0.0.2:4000" or "[fe80::1]:5000".
[[nodiscard]] store::SocketAddress to_stored(const boost::asio::ip::udp::endpoint& address);
/// The stored text read back; none when it is not an IP address with a port from 1 to 65535.
[[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> from_stored(const store::SocketAddress& address);

}  // namespace vellumtide::core::node::net
