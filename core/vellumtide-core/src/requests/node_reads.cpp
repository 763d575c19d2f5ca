#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/host.hpp"
#include "node/feature_records.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::requests {

using node::Node;

std::shared_ptr<session::Session> live_session(const Node& node, const protocol::DeviceId& device) {
    return peer_directory(node).session(device);
}

std::vector<std::shared_ptr<session::Session>> live_sessions(const Node& node) {
    return peer_directory(node).live_sessions();
}

protocol::DeviceId own_id(const Node& node) { return own_id_of(node); }

node::Hello local_hello(const Node& node) { return local_hello_of(node); }

std::string device_name(Node& node, const protocol::DeviceId& device) {
    return peer_directory(node).device_name(device);
}

bool toggle_on(Node& node, const protocol::DeviceId& device, std::string_view name) {
    return peer_directory(node).toggle_on(device, name);
}

std::expected<bool, RequestError> peer_declares_method(Node& node, const protocol::DeviceId& device,
                                                       std::string_view method) {
    return peer_directory(node).peer_declares_method(device, method);
}

bool peer_accepts_notifications(Node& node, const protocol::DeviceId& device) {
    return accepts_notifications(node, device);
}

std::optional<protocol::PhoneToggles> peer_toggles(const Node& node, const protocol::DeviceId& device) {
    return peer_toggles_of(node, device);
}

void refresh_capabilities(Node& node, const protocol::DeviceId& device) {
    session_host(node).refresh_capabilities(device);
}

std::expected<void, RequestError> set_reconnect(Node& node, const protocol::DeviceId& device, bool on) {
    return set_reconnect_of(node, device, on);
}

boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(std::shared_ptr<Node> node,
                                                                      protocol::DeviceId device) {
    auto forgetting = session_host(*node).forget_peer(std::move(device));
    co_return co_await std::move(forgetting);
}

bool end_mic(Node& node, const protocol::DeviceId& device) {
    return session_host(node).features().phone_streams->end_mic(device);
}

void set_away_mode(Node& node, bool on) { set_away_mode_of(node, on); }

std::shared_ptr<session::PcActions> pc_actions(Node& node) { return session_host(node).pc_actions(); }

std::shared_ptr<ClipboardHistory> clipboard_history(const Node& node) {
    return feature_services_of(node).get().clipboard;
}

boost::asio::awaitable<void> run_blocking(std::shared_ptr<Node> node, std::function<void()> work) {
    auto running = session_host(*node).run_blocking(std::move(work));
    co_await std::move(running);
}

}  // namespace vellumtide::core::requests
