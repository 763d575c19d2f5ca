#pragma once
// The node as its sessions see it (session::SessionHost): one object the node owns and hands its sessions, over
// what the node keeps. Only the node's own implementation files read this header.

#include "node/node_impl.hpp"

#include "vellumtide/core/session/host.hpp"

namespace vellumtide::core::node {

class Node::Impl::Sessions final : public session::SessionHost {
public:
    explicit Sessions(Impl& impl) : m_impl(impl) {}

    [[nodiscard]] bool connection_allowed(const session::Session& session) override;
    void publish_session_link(const session::Session& session) override;
    [[nodiscard]] bool is_paired(const protocol::DeviceId& peer) override;
    [[nodiscard]] bool retire_session(const session::Session& session,
                                      std::optional<session::PeerStatus> offline) override;
    void wake_send_queue(const protocol::DeviceId& peer) override;
    void emit(session::SessionEvent event) override;
    [[nodiscard]] bool has_capability(std::string_view name) override;
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(
        protocol::DeviceId peer) override;
    [[nodiscard]] const session::ActionParts& action_parts() override;
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) override;
    void post_blocking(std::function<void()> work) override;
    [[nodiscard]] std::expected<void, RequestError> update_peer_info(const protocol::DeviceId& peer,
                                                                     const protocol::DeviceInfo& info) override;
    [[nodiscard]] std::optional<protocol::DeviceInfo> stored_peer_info(const protocol::DeviceId& peer) override;
    [[nodiscard]] std::expected<void, RequestError> set_peer_caps(const protocol::DeviceId& peer,
                                                                  const std::optional<std::set<std::string>>& caps,
                                                                  std::optional<protocol::PowerLevel> power) override;
    void refresh_capabilities(const protocol::DeviceId& peer) override;
    [[nodiscard]] bool start_elevated_usb(std::shared_ptr<session::Session> session,
                                          std::optional<std::uint64_t> request_id,
                                          protocol::ElevatedUsbRequest request) override;
    /// The sessions' feature handlers (session_features.cpp), which the node owns over its records.
    [[nodiscard]] const session::FeatureHandlers& features() override;

    [[nodiscard]] Node& node() const { return m_impl.self; }

private:
    Impl& m_impl;
};

/// The node's host of its sessions, sharing the node's ownership.
[[nodiscard]] inline std::shared_ptr<session::SessionHost> shared_host_of(const std::shared_ptr<Node>& node) {
    return std::shared_ptr<session::SessionHost>(node, impl_of(*node).host.get());
}

/// The node behind a host the node handed its sessions (it shares the node's ownership); none for another host.
[[nodiscard]] std::shared_ptr<Node> node_of(std::shared_ptr<session::SessionHost> host);

}  // namespace vellumtide::core::node
