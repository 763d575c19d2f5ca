/*
 * Keeps at most one watch offer for each peer and answers whether it is still recent enough to
 * use. Offers age from their last use, and successful lookups of a file or acceptances renew them.
 * Expired entries are not swept out; they count as absent in the freshness tests until replaced or
 * removed. One mutex guards the map, and is_fresh takes no lock, so it can be called with that
 * mutex held.
 */
#include "vellumtide/core/node/watch_offers.hpp"

namespace vellumtide::core::node {

bool WatchOffers::is_fresh(const WatchOffer& offer, time_point now) {
    // A last use in the future cannot be measured from; it counts as fresh.
    if (now < offer.last_use) {
        return true;
    }
    // The age is cut to whole seconds and must be below the window: 9.9 seconds counts as 9, and
    // an age equal to the window has expired.
    return std::chrono::duration_cast<std::chrono::seconds>(now - offer.last_use) < watch_offer_window;
}

void WatchOffers::offer(const protocol::DeviceId& peer, WatchOffer offer) {
    std::lock_guard lock(m_mutex);
    m_offers.insert_or_assign(peer, std::move(offer));
}

void WatchOffers::remove(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_offers.erase(peer);
}

bool WatchOffers::fresh(const protocol::DeviceId& peer, time_point now) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_offers.find(peer);
    return found != m_offers.end() && is_fresh(found->second, now);
}

// Renews an existing offer without testing its age; an unknown peer is left without one.
void WatchOffers::touch(const protocol::DeviceId& peer, time_point now) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_offers.find(peer); found != m_offers.end()) {
        found->second.last_use = now;
    }
}

std::optional<std::pair<std::string, std::uint8_t>> WatchOffers::offered_file(const protocol::DeviceId& peer,
                                                                               time_point now) {
    std::lock_guard lock(m_mutex);
    const auto found = m_offers.find(peer);
    if (found == m_offers.end() || !is_fresh(found->second, now)) {
        return std::nullopt;
    }
    // The offer is renewed even when it has no file, in which case the caller still gets nothing.
    found->second.last_use = now;
    if (!found->second.file) {
        return std::nullopt;
    }
    return std::make_pair(*found->second.file, found->second.file_flag);
}

bool WatchOffers::accept(const protocol::DeviceId& peer, std::string_view player, time_point now) {
    std::lock_guard lock(m_mutex);
    const auto found = m_offers.find(peer);
    // The player must match the one in the offer. A mismatch returns false and does not extend the
    // offer's life.
    if (found == m_offers.end() || found->second.player != player || !is_fresh(found->second, now)) {
        return false;
    }
    found->second.last_use = now;
    return true;
}

}  // namespace vellumtide::core::node
