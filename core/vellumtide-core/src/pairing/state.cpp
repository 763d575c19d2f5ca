/*
 * Holds the single pending code confirmation: who claimed it, for which peer, and the callback
 * awaiting the user's answer. begin claims the slot, answer fires the callback once, and release
 * or reset frees the slot.
 */
#include "vellumtide/core/pairing/state.hpp"

#include <utility>

namespace vellumtide::core::pairing {

std::optional<ConfirmationSlot::Claim> ConfirmationSlot::begin(const protocol::DeviceId& peer, Answer answer) {
    std::lock_guard lock(m_mutex);
    if (m_claim) return std::nullopt;
    m_claim = m_next++;
    m_peer = peer;
    m_answer = std::move(answer);
    return m_claim;
}

bool ConfirmationSlot::answer(bool matches) {
    Answer answer;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but called after it, so the callback may use the slot again.
        // The claim stays until release or reset.
        answer = std::exchange(m_answer, nullptr);
    }
    if (!answer) return false;
    answer(matches);
    return true;
}

void ConfirmationSlot::release(Claim claim) {
    Answer dropped;  // destroyed after the lock is released
    std::lock_guard lock(m_mutex);
    // Claim numbers grow, so a late release after a reset cannot free a newer claim.
    if (m_claim != claim) return;
    m_claim.reset();
    m_peer.reset();
    dropped = std::exchange(m_answer, nullptr);
}

void ConfirmationSlot::reset() {
    Answer waiting;
    {
        std::lock_guard lock(m_mutex);
        m_claim.reset();
        m_peer.reset();
        waiting = std::exchange(m_answer, nullptr);
    }
    if (waiting) waiting(false);
}

std::optional<protocol::DeviceId> ConfirmationSlot::peer() const {
    std::lock_guard lock(m_mutex);
    return m_peer;
}

}  // namespace vellumtide::core::pairing
