/*
 * Lets the USB link query the node for its identity, clock, executor and shutdown token, and
 * report port and route changes back through the same interface. The adapter keeps no state of its
 * own besides a reference to the node's Impl, so a route reported here lands in the tables the
 * rest of the node reads.
 */
#pragma once
// The node as its USB link sees it (UsbHost): one object the node owns and hands the link, over what the node
// keeps. Only the node's own implementation files read this header.

#include "node/node_impl.hpp"

#include "vellumtide/core/node/usb_service.hpp"

namespace vellumtide::core::node {

class Node::Impl::Usb final : public UsbHost {
public:
    explicit Usb(Impl& impl) : m_impl(impl) {}

    [[nodiscard]] const protocol::DeviceId& own_id() const override;
    [[nodiscard]] protocol::DeviceInfo local_device_info() const override;
    [[nodiscard]] bool is_paired(const protocol::DeviceId& peer) override;
    [[nodiscard]] platform::runtime::Clock& clock() const override;
    [[nodiscard]] const boost::asio::any_io_executor& executor() const override;
    [[nodiscard]] const platform::runtime::CancellationToken& shutdown_token() const override;
    void spawn_task(std::string name, boost::asio::awaitable<void> task) override;
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> local_addresses() const override;
    [[nodiscard]] platform::runtime::Notify& usb_rescan() const override;
    void set_usb_linked(const protocol::DeviceId& peer, bool linked) override;
    // Goes to both the route table and the endpoint, which must agree on which port is the tunnel.
    void set_usb_port(std::uint16_t port, bool forwarded) override;
    [[nodiscard]] bool usb_route_held(const protocol::DeviceId& peer,
                                      const boost::asio::ip::udp::endpoint& address) const override;
    // Replacing a route cancels the `watch` token stored with the old one. With `try_pairing` a
    // pairing is also started after a short delay, and dropped if the device is paired by then.
    void usb_route_changed(const protocol::DeviceId& peer, std::optional<std::string> label,
                           boost::asio::ip::udp::endpoint address, platform::runtime::CancellationToken watch,
                           bool try_pairing) override;
    void drop_usb_route(const protocol::DeviceId& peer, const boost::asio::ip::udp::endpoint& address) override;

    [[nodiscard]] Node& node() const { return m_impl.self; }

private:
    Impl& m_impl;
};

}  // namespace vellumtide::core::node
