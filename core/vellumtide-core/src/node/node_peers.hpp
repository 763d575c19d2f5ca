#pragma once
// The node as its feature services see it (PeerDirectory): one object the node owns and hands them, over what the
// node keeps. Only the node's own implementation files read this header.

#include "node/node_impl.hpp"

#include "vellumtide/core/node/peer_directory.hpp"

namespace vellumtide::core::node {

class Node::Impl::Peers final : public PeerDirectory {
public:
    explicit Peers(Impl& impl) : m_impl(impl) {}

    [[nodiscard]] std::vector<std::shared_ptr<session::Session>> live_sessions() const override;
    [[nodiscard]] std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) const override;
    [[nodiscard]] std::string device_name(const protocol::DeviceId& peer) override;
    [[nodiscard]] bool toggle_on(const protocol::DeviceId& peer, std::string_view name) override;
    [[nodiscard]] std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& peer,
                                                                          std::string_view method) override;
    [[nodiscard]] bool has_capability(std::string_view name) override;
    [[nodiscard]] protocol::DeviceInfo local_device_info() const override;
    [[nodiscard]] bool peer_shows_calls(const protocol::DeviceId& peer) override;
    [[nodiscard]] platform::runtime::Clock& clock() const override;
    void spawn_task(std::string name, boost::asio::awaitable<void> task) override;

private:
    Impl& m_impl;
};

}  // namespace vellumtide::core::node
