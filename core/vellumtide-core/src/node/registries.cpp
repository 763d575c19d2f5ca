#include "vellumtide/core/node/registries.hpp"

#include "vellumtide/protocol/messages/decode.hpp"

#include <algorithm>
#include <span>

namespace vellumtide::core::node {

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
    m_states.erase(peer);
}

void PendingOffers::wait(std::string id, Answer answer) {
    std::lock_guard lock(m_mutex);
    m_offers.insert_or_assign(std::move(id), std::move(answer));
}

void PendingOffers::respond(std::string_view id, bool accept) {
    Answer answer;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_offers.find(id);
        if (found == m_offers.end()) {
            return;
        }
        answer = std::move(found->second);
        m_offers.erase(found);
    }
    if (answer) {
        answer(accept);
    }
}

bool PendingOffers::waiting(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    return m_offers.find(id) != m_offers.end();
}

}  // namespace vellumtide::core::node
