/*
 * Each method takes a single one of the two mutexes for its whole body, so no lock order has to be
 * kept. The getters return copies, so a caller never holds a reference into state that another
 * thread may replace.
 */
#include "toggles/phone_toggle_states.hpp"

#include <utility>

namespace vellumtide::core::toggles {

void PhoneToggleStates::set(const protocol::DeviceId& peer, protocol::PhoneToggles state) {
    std::lock_guard lock(m_mutex);
    m_states.insert_or_assign(peer, std::move(state));
}

std::optional<protocol::PhoneToggles> PhoneToggleStates::get(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_states.find(peer);
    if (found == m_states.end()) {
        return std::nullopt;
    }
    return found->second;
}

void PhoneToggleStates::forget(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    // Erasing a phone that never reported changes nothing.
    m_states.erase(peer);
}

std::optional<protocol::PhoneToggles> PhoneToggleStates::desktop_choice() const {
    std::lock_guard lock(m_choice_mutex);
    return m_choice;
}

void PhoneToggleStates::set_desktop_choice(std::optional<protocol::PhoneToggles> toggles) {
    std::lock_guard lock(m_choice_mutex);
    m_choice = std::move(toggles);
}

}  // namespace vellumtide::core::toggles
