#pragma once
// Who opened a connection that came over loopback: the local user owning the peer's socket, as the kernel
// records it.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>

namespace vellumtide::platform::http {

/// The user id owning the socket at `peer` connected to `local` on this machine, asked of the kernel's socket
/// table by the connection's four parts (one netlink round trip, whatever the table holds); none when the
/// peer is not on loopback or its socket is gone.
[[nodiscard]] std::optional<std::uint32_t> loopback_peer_user(const boost::asio::ip::tcp::endpoint& peer,
                                                              const boost::asio::ip::tcp::endpoint& local);

}  // namespace vellumtide::platform::http
