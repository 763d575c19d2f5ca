#pragma once
// Where the node can reach each device: its local route (found on the local network or through a USB tunnel), the
// tunnels' ports and USB marks, the USB link that feeds them, names of devices found nearby, the addresses the host
// gave and the failed dials. One per node; the operations that also need sessions or the endpoint stay on the node.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellumtide::core::session {
struct LocalRoutes;
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::node {

class UsbService;

/// Every lock here is a leaf: nothing else is locked, and nothing is called, while one is held.
class Routes {
public:
    Routes();
    ~Routes();
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;

    /// The routed devices and tunnel ports the sessions read for their path kind; one object for the node's life.
    [[nodiscard]] const std::shared_ptr<session::LocalRoutes>& for_sessions() const { return m_shared; }

    // Local routes and USB tunnels.
    /// Where the device was found on the local network or through a USB tunnel.
    [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> local_route(const protocol::DeviceId& peer) const;
    /// A loopback address whose port is a USB tunnel forward's.
    [[nodiscard]] bool is_usb_tunnel_address(const boost::asio::ip::udp::endpoint& address) const;
    /// Adds or removes a local port of a USB tunnel forward; `Node::set_usb_port` also tells the endpoint.
    void set_tunnel_port(std::uint16_t port, bool forwarded);
    /// Marks the device as linked through a USB tunnel, or not.
    void set_usb_linked(const protocol::DeviceId& peer, bool linked);
    /// Linked through a USB tunnel and with a local route.
    [[nodiscard]] bool has_usb_route(const protocol::DeviceId& peer) const;
    /// Takes `address` as the device's route, kept by the task `watch` belongs to; `from_usb_feed` marks a route
    /// the USB link reported without asking for pairing. The replaced route's watch when the address changed: the
    /// caller fires it, outside the lock.
    [[nodiscard]] std::optional<platform::runtime::CancellationToken> set_route(
        const protocol::DeviceId& peer, boost::asio::ip::udp::endpoint address,
        platform::runtime::CancellationToken watch, bool from_usb_feed);
    /// When the device's route is still `address`, drops it with the device's USB marks; false when a newer
    /// tunnel's route stays. The route's watch is dropped, not fired: its tunnel is ending anyway.
    [[nodiscard]] bool drop_route(const protocol::DeviceId& peer, const boost::asio::ip::udp::endpoint& address);
    /// The devices with a local route that did not come from the USB feed, with their routes.
    [[nodiscard]] std::vector<std::pair<protocol::DeviceId, boost::asio::ip::udp::endpoint>> pairable_routes() const;

    // The USB link's side (usb_service.hpp).
    /// Installs the USB link that `Node::start_elevated_usb` hands requests to; before the node accepts sessions.
    void set_usb_service(std::shared_ptr<UsbService> service);
    [[nodiscard]] std::shared_ptr<UsbService> usb_service() const;
    /// Raised by resynchronisation: each raise wakes the longest waiter among the USB device watch and the device
    /// links in their back-off, or is kept for the next one to wait.
    [[nodiscard]] platform::runtime::Notify& usb_rescan() const { return m_usb_rescan; }

    // Names, known addresses and dial outcomes.
    /// Remembers the name an unpaired device was found with.
    void set_discovered_name(const protocol::DeviceId& peer, std::string name);
    /// The name the device was found with; none when it was not.
    [[nodiscard]] std::optional<std::string> discovered_name(const protocol::DeviceId& peer) const;
    /// Addresses the host knows the device at, dialled besides the endpoint's lookups while the away-mode rule
    /// allows them (local ones and USB tunnels with it off).
    void set_known_addresses(const protocol::DeviceId& peer, std::vector<boost::asio::ip::udp::endpoint> addresses);
    /// What `set_known_addresses` gave last; empty when nothing.
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> known_addresses(const protocol::DeviceId& peer) const;
    void forget_known_addresses(const protocol::DeviceId& peer);
    /// Takes a dial's result: true for a session; a failure is counted for the peer and logged with `retry_in`.
    [[nodiscard]] bool note_dial_result(const std::expected<std::shared_ptr<session::Session>, RequestError>& result,
                                        const protocol::DeviceId& peer, std::chrono::nanoseconds retry_in);
    /// Failed dials since the peer's last admitted session.
    [[nodiscard]] std::uint32_t dial_failures(const protocol::DeviceId& peer) const;
    /// Starts the peer's count again (a session was admitted, or its reconnect switch went on).
    void clear_dial_failures(const protocol::DeviceId& peer);

private:
    struct LocalRoute {
        boost::asio::ip::udp::endpoint address;
        /// Fired when the route is replaced by one at another address: the task keeping it stops.
        platform::runtime::CancellationToken watch;
    };

    /// Its mutex also guards the routes and the USB marks below; its `peers` mirror the routes' keys.
    std::shared_ptr<session::LocalRoutes> m_shared;
    std::unordered_map<protocol::DeviceId, LocalRoute> m_local_routes;
    std::unordered_set<protocol::DeviceId> m_usb_linked;
    /// Devices whose local route came from the USB feed without a pairing request.
    std::unordered_set<protocol::DeviceId> m_usb_routed;

    mutable std::mutex m_mutex;  // guards what follows
    std::shared_ptr<UsbService> m_usb_service;
    std::unordered_map<protocol::DeviceId, std::string> m_discovered_names;
    std::unordered_map<protocol::DeviceId, std::vector<boost::asio::ip::udp::endpoint>> m_known_addresses;
    std::unordered_map<protocol::DeviceId, std::uint32_t> m_dial_failures;

    mutable platform::runtime::Notify m_usb_rescan;
};

}  // namespace vellumtide::core::node
