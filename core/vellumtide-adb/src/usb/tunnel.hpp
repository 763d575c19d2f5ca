#pragma once
// What both ends of the USB link share, and the tasks the link service starts.

#include "vellumtide/adb/client.hpp"
#include "vellumtide/adb/usb/link.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::adb::usb {

/// How long a tunnel may take to connect, and to exchange its hellos.
inline constexpr std::chrono::seconds tunnel_step_limit{3};
/// How long removing a forward may take. It is clean-up, sent also when the link ends because the node shuts
/// down, so no token cuts it short: this limit is what a silent server can cost the shutdown.
inline constexpr std::chrono::seconds forward_removal_limit{1};

/// `task` within `limit` on `clock`, ended at once when `token` fires: a step with the ADB server or through
/// one of its forwards, which a server that accepts and never answers must not hold.
template <typename T>
[[nodiscard]] boost::asio::awaitable<std::expected<T, platform::runtime::RuntimeError>> bounded_step(
    platform::runtime::Clock& clock, platform::runtime::Clock::duration limit,
    platform::runtime::CancellationToken token, boost::asio::awaitable<T> task) {
    std::vector<boost::asio::awaitable<T>> tasks;
    tasks.push_back(std::move(task));
    platform::runtime::FirstOfOptions options;
    options.time_limit = limit;
    options.clock = &clock;
    options.token = std::move(token);
    auto raced = co_await platform::runtime::first_of(std::move(tasks), std::move(options));
    if (!raced) {
        co_return std::unexpected(std::move(raced.error()));
    }
    co_return std::move(raced->value);
}

/// A relay socket on 127.0.0.1 and its address, the tunnel's address on this node.
struct RelaySocket {
    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::endpoint address;
};

/// The port of the endpoint's first IPv4 socket with a port; the relay sends to 127.0.0.1 there.
[[nodiscard]] std::optional<std::uint16_t> endpoint_port(core::node::UsbHost& node);
/// A UDP socket bound to 127.0.0.1 at a port the system picks.
[[nodiscard]] std::optional<RelaySocket> bind_relay_socket(const boost::asio::any_io_executor& executor);

/// Per ready device: which paired node answered on which of its ports, shared by its four links.
struct DeviceTunnelTable {
    std::mutex mutex;
    std::map<std::uint16_t, protocol::DeviceId> answered;
};

/// The device watch: a tracker per cycle, a poll per rescan, every list reconciled; 2 s between cycles.
[[nodiscard]] boost::asio::awaitable<void> watch_devices(std::shared_ptr<UsbLink> link,
                                                        boost::asio::ip::tcp::endpoint server,
                                                        platform::runtime::CancellationToken token,
                                                        std::weak_ptr<core::node::UsbHost> node);
/// Starts a link set for every ready device that has none and cancels those of devices no longer ready.
void sync_device_links(const std::shared_ptr<UsbLink>& link, const std::shared_ptr<core::node::UsbHost>& node,
                       const boost::asio::ip::tcp::endpoint& server, const DeviceList& devices,
                       std::map<std::string, platform::runtime::CancellationToken>& table);
/// The accept loop of the listening end.
[[nodiscard]] boost::asio::awaitable<void> accept_tunnels(std::shared_ptr<UsbLink> link,
                                                         boost::asio::ip::tcp::acceptor listener,
                                                         std::weak_ptr<core::node::UsbHost> node,
                                                         platform::runtime::CancellationToken token);

}  // namespace vellumtide::adb::usb

namespace vellumtide::adb::elevated_usb {

/// What a start needs, all taken when the request passed its checks.
struct StartInputs {
    std::optional<std::uint64_t> request_id;
    protocol::ElevatedUsbRequest request;
    std::shared_ptr<core::session::Session> session;
    std::shared_ptr<core::node::UsbHost> node;
    std::shared_ptr<usb::UsbLink> link;
    usb::UsbLinkEntry entry;
};

/// Runs the grants, starts the helper, waits for its port and answers the phone; detached.
[[nodiscard]] boost::asio::awaitable<void> start(StartInputs inputs);

}  // namespace vellumtide::adb::elevated_usb
