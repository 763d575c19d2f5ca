/*
 * Holds one answer callback per offer id until a decision arrives, with a mutex guarding the map.
 */
#include "vellumtide/core/transfer/pending_offers.hpp"

#include <utility>

namespace vellumtide::core::transfer {

void PendingOffers::wait(std::string id, Answer answer) {
    std::lock_guard lock(m_mutex);
    // A second wait for the same id drops the earlier callback uncalled.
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
    // Called after the lock is released, so the callback may use this object again without a
    // deadlock.
    if (answer) {
        answer(accept);
    }
}

bool PendingOffers::waiting(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    return m_offers.find(id) != m_offers.end();
}

}  // namespace vellumtide::core::transfer
