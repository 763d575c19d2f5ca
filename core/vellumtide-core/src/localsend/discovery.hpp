#pragma once
// LocalSend multicast discovery: announces this PC to the group every 10 s (and on request), reads other
// devices' announcements into the server's nearby list, and answers a device that asks by registering
// with it over HTTPS. When this PC's LocalSend port is not the group's, a second socket listens on it too,
// and each announcement also goes to that port, on the group and on loopback.

#include "vellumtide/core/localsend/server.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vellumtide::core::localsend {

inline constexpr std::string_view multicast_group = "224.0.0.167";

/// Register answers running at one time; an announcement that comes while all run is listed, not answered.
inline constexpr std::size_t max_registers_at_once = 16;
/// Of them, at most this many answer devices of one address.
inline constexpr std::size_t max_registers_per_host = 2;

struct DiscoverySettings {
    std::uint16_t discovery_port = k_default_port;  // UDP port of the group
    std::chrono::milliseconds period{10'000};
    /// A device not heard for this long is dropped from the nearby list while this PC receives: each
    /// announcement asks every device to answer, so one that is there is heard once a period; three periods
    /// let a lost datagram or a slow answer pass.
    std::chrono::milliseconds peer_lifetime{30'000};
    /// The TCP port this PC announces: the server's, or the configured one when it could not bind; 0 takes
    /// the server's.
    std::uint16_t advertised_port = 0;
    /// The receiving server runs: announcements ask for answers, and a device that asks is answered.
    bool receiving = true;
};

/// A UDP socket for the group on `port` (0: any), joined on the default interface, on loopback and on the
/// interface of this PC's primary address.
[[nodiscard]] std::expected<boost::asio::ip::udp::socket, boost::system::error_code> bind_discovery_socket(
    const boost::asio::any_io_executor& executor, std::uint16_t port);

class Discovery {
public:
    /// `server` gives this PC's record and keeps the nearby list; it must outlive the discovery.
    Discovery(boost::asio::io_context& io, Server& server, DiscoverySettings settings = {});
    Discovery(const boost::asio::any_io_executor& executor, Server& server, DiscoverySettings settings = {});
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    /// Binds the group's port (any port when it is taken, and the group's again at the first round it is
    /// free) and starts announcing and listening; fails only when no socket could be bound.
    [[nodiscard]] std::expected<void, std::string> start();
    /// Announces at once.
    void refresh();
    void stop();
    /// The most register answers that ran at one time.
    [[nodiscard]] std::size_t registers_peak() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

/// This PC's announcement record.
[[nodiscard]] MulticastDto own_multicast_dto(const InfoDto& own, bool announce);

}  // namespace vellumtide::core::localsend
