#pragma once
// The USB link and its node, each as the other sees it. The node starts the link and asks it to start a phone's
// elevated input server; the link reports the routes its tunnels open and close. The link lives in its own
// library, which sees only `UsbHost` of the node.

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::node {

/// What the USB link uses of its node: who it is, where its tasks run and end, the addresses its endpoint is
/// bound to, and the USB routes of the devices its tunnels reach.
class UsbHost {
public:
    virtual ~UsbHost() = default;

    [[nodiscard]] virtual const protocol::DeviceId& own_id() const = 0;
    /// This device's description as its hello carries it.
    [[nodiscard]] virtual protocol::DeviceInfo local_device_info() const = 0;
    [[nodiscard]] virtual bool is_paired(const protocol::DeviceId& peer) = 0;
    [[nodiscard]] virtual platform::runtime::Clock& clock() const = 0;
    /// The executor of the node's tasks, for the sockets they own.
    [[nodiscard]] virtual const boost::asio::any_io_executor& executor() const = 0;
    /// Cancelled first by the node's shutdown; the link's tasks watch it or children of it.
    [[nodiscard]] virtual const platform::runtime::CancellationToken& shutdown_token() const = 0;
    /// Runs `task` in the node's task group, so that its shutdown waits for it too.
    virtual void spawn_task(std::string name, boost::asio::awaitable<void> task) = 0;
    /// The addresses the node's endpoint is bound to.
    [[nodiscard]] virtual std::vector<boost::asio::ip::udp::endpoint> local_addresses() const = 0;
    /// Raised when the devices seen over USB should be looked at again now.
    [[nodiscard]] virtual platform::runtime::Notify& usb_rescan() const = 0;
    /// Marks the device as linked over USB (or no longer).
    virtual void set_usb_linked(const protocol::DeviceId& peer, bool linked) = 0;
    /// Adds or removes a local port of a USB tunnel forward, in the routes and on the endpoint.
    virtual void set_usb_port(std::uint16_t port, bool forwarded) = 0;
    /// Whether a new tunnel claiming to reach `peer` at `address` is refused: the device has a live session, whose
    /// proof outweighs a tunnel hello, and the session does not run through that tunnel.
    [[nodiscard]] virtual bool usb_route_held(const protocol::DeviceId& peer,
                                              const boost::asio::ip::udp::endpoint& address) const = 0;
    /// What the link reports for a device it sees through a tunnel: its route (a new address fires the old
    /// route's `watch`), its label and addresses; a paired device is woken and re-evaluated.
    virtual void usb_route_changed(const protocol::DeviceId& peer, std::optional<std::string> label,
                                   boost::asio::ip::udp::endpoint address, platform::runtime::CancellationToken watch,
                                   bool try_pairing) = 0;
    /// A tunnel to the device ended. When the device's route is still that tunnel's `address`, drops the route and
    /// the device's USB marks; then a paired device (or one known on the local network) is re-evaluated on its
    /// other addresses and woken, and any other one leaves the nearby list.
    virtual void drop_usb_route(const protocol::DeviceId& peer, const boost::asio::ip::udp::endpoint& address) = 0;

protected:
    UsbHost() = default;
    UsbHost(const UsbHost&) = default;
    UsbHost& operator=(const UsbHost&) = default;
};

class UsbService {
public:
    virtual ~UsbService() = default;

    /// Starts the ends the service was configured with: the tunnel listener, then the device watch. Called once
    /// by node start-up after the endpoint is bound and before the reconnect loops start; returns at once.
    virtual void start(const std::shared_ptr<UsbHost>& node) = 0;
    /// "elevated.usb.start" from `session`'s phone, past its checks: starts the phone's elevated input server
    /// and answers the request. False, with nothing started, when the phone is not linked over USB through a
    /// tunnel that this session proved to be the phone's.
    [[nodiscard]] virtual bool start_elevated(const std::shared_ptr<UsbHost>& node,
                                              std::shared_ptr<session::Session> session,
                                              std::optional<std::uint64_t> request_id,
                                              protocol::ElevatedUsbRequest request) = 0;
};

}  // namespace vellumtide::core::node
