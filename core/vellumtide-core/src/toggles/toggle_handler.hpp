#pragma once
// The node's toggle handler for its sessions: a phone's stored feature toggles, its latest phone-toggle report
// (phone_toggle_states.hpp), and this device's own toggle state sent to a phone.

#include "vellumtide/core/toggles/handler.hpp"

#include <functional>

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::toggles {

class PhoneToggleStates;

class NodeToggleHandler final : public ToggleHandler {
public:
    /// Sends the desktop's toggle choice to the session's phone when it has one and the phone's "toggles" is on.
    using Refresher = std::function<boost::asio::awaitable<void>(std::shared_ptr<session::Session>)>;

    /// `store` and `states` outlive the handler.
    NodeToggleHandler(store::Store& store, PhoneToggleStates& states, Refresher refresh);

    [[nodiscard]] std::optional<bool> stored_toggle(const protocol::DeviceId& peer, std::string_view name) override;
    void store_peer_toggles(const protocol::DeviceId& peer, const protocol::PhoneToggles& state) override;
    [[nodiscard]] boost::asio::awaitable<void> refresh_phone_toggles(
        std::shared_ptr<session::Session> session) override;

private:
    store::Store& m_store;
    PhoneToggleStates& m_states;
    Refresher m_refresh;
};

}  // namespace vellumtide::core::toggles
