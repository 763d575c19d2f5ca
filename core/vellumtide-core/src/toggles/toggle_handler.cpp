/*
 * Joins the sessions to the node's toggle data: feature switches are read from the store, phone
 * reports go to the shared states, and sending the desktop's choice is left to the refresher given
 * at construction.
 */
#include "toggles/toggle_handler.hpp"

#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/store/store.hpp"

namespace vellumtide::core::toggles {

NodeToggleHandler::NodeToggleHandler(store::Store& store, PhoneToggleStates& states, Refresher refresh)
    : m_store(store), m_states(states), m_refresh(std::move(refresh)) {}

std::optional<bool> NodeToggleHandler::stored_toggle(const protocol::DeviceId& peer, std::string_view name) {
    auto stored = m_store.peer_toggle(peer, name);
    // A failed read comes out as no value; the store's error is not passed on.
    if (!stored) return std::nullopt;
    return *stored;
}

void NodeToggleHandler::store_peer_toggles(const protocol::DeviceId& peer, const protocol::PhoneToggles& state) {
    m_states.set(peer, state);
}

boost::asio::awaitable<void> NodeToggleHandler::refresh_phone_toggles(std::shared_ptr<session::Session> session) {
    auto refreshing = m_refresh(std::move(session));
    co_await std::move(refreshing);
}

}  // namespace vellumtide::core::toggles
