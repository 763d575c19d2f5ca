#pragma once
// Who opened a connection that came over loopback: the local user owning the peer's socket, as the kernel
// records it.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>

namespace vellumtide::platform::http {

/// Asks the kernel's socket table who owns a loopback peer's socket, over one netlink socket kept open from
/// the first ask on, so that a connection costs one round trip and not a socket of its own. One thread at a
/// time.
class SocketOwners {
public:
    SocketOwners() = default;
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;
    SocketOwners(SocketOwners&&) = delete;
    SocketOwners& operator=(SocketOwners&&) = delete;

    /// The user id owning the socket at `peer` connected to `local` on this machine, asked by the
    /// connection's four parts (whatever the table holds); none when the peer is not on loopback, its socket
    /// is gone or the kernel does not answer within 200 ms.
    [[nodiscard]] std::optional<std::uint32_t> owner(const boost::asio::ip::tcp::endpoint& peer,
                                                     const boost::asio::ip::tcp::endpoint& local);

private:
    int m_fd = -1;
    std::uint32_t m_sequence = 0;
};

}  // namespace vellumtide::platform::http
