/*
 * Holds the PC's own notifications and what is known of each phone's list, both guarded by one
 * mutex. An upserted notification loses its icon to a store kept per app; for_session and snapshot
 * put the icon back on the first copy a session gets, and both consult m_sent to tell which copy
 * that is. Phone posts, take-backs and snapshots update m_listings, which phone_listing hands out
 * as a copy. The phones' icons sit in a separate object that is reached without taking the mutex.
 */
#include "vellumtide/core/notifications/notification_service.hpp"

#include "vellumtide/core/session/features.hpp"

#include <algorithm>

namespace vellumtide::core::notifications {

namespace {

template <typename T>
std::size_t length_of(const std::optional<T>& value) {
    return value ? value->size() : 0;
}

/// Live parts first, then newest first, then by key.
bool sends_before(const protocol::Notification* a, const protocol::Notification* b) {
    if (a->live.has_value() != b->live.has_value()) {
        return a->live.has_value();
    }
    if (a->when != b->when) {
        return a->when > b->when;
    }
    // The key settles equal times, so the order does not depend on how the map iterates.
    return a->key < b->key;
}

}  // namespace

// Rough size in bytes, with fixed allowances for the encoding around the strings. A notification
// with 21 bytes of key, app, name and text counts 21 + 64 = 85, and an action with a 3-byte id and
// a 5-byte title adds 16 + 8, giving 109. The icon is left out because snapshot charges it
// separately.
std::size_t snapshot_size_estimate(const protocol::Notification& n) {
    std::size_t size = n.key.size() + n.app.size() + n.app_name.size() + length_of(n.title) + length_of(n.text) +
                       length_of(n.sub) + length_of(n.image) + 64;
    for (const auto& action : n.actions) {
        size += 16 + action.id.size() + action.title.size();
    }
    if (n.live) {
        size += 32 + length_of(n.live->chip) + 16 * (n.live->segments.size() + n.live->points.size());
    }
    if (n.conversation) {
        size += 32 + n.conversation->title.size() + length_of(n.conversation->avatar);
        for (const auto& message : n.conversation->messages) {
            size += 32 + length_of(message.sender) + message.text.size() + length_of(message.avatar);
        }
    }
    return size;
}

NotificationService::NotificationService() : m_phone_icons(std::make_unique<session::NotificationIcons>()) {}

NotificationService::~NotificationService() = default;

// Returns the sanitized notification without its icon, or nothing when sanitizing rejects it, in
// which case no state changes. The icon has to be added per session through for_session.
std::optional<protocol::Notification> NotificationService::upsert(protocol::Notification n) {
    auto clean = protocol::messages::sanitize_notification(std::move(n));
    if (!clean) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    m_forwarding_used = true;
    if (clean->icon) {
        m_pc_icons.insert_or_assign(clean->app, std::move(*clean->icon));
        clean->icon.reset();
    }
    // Updating a known key keeps its place in m_pc_order, so eviction goes by first arrival and
    // not by latest update.
    if (m_pc.insert_or_assign(clean->key, *clean).second) {
        m_pc_order.push_back(clean->key);
    }
    while (m_pc.size() > max_pc_notifications) {
        const auto oldest = m_pc.find(m_pc_order.front());
        m_pc_order.pop_front();
        if (oldest == m_pc.end()) continue;
        const auto app = oldest->second.app;
        m_pc.erase(oldest);
        // The icon is shared by all of the app's notifications, so it goes only with the last of
        // them.
        if (std::ranges::none_of(m_pc, [&](const auto& entry) { return entry.second.app == app; })) {
            m_pc_icons.erase(app);
        }
    }
    return clean;
}

bool NotificationService::forwarding_used() const {
    std::lock_guard lock(m_mutex);
    return m_forwarding_used;
}

// The caller must hold m_mutex, since this takes no lock itself. Entries of ended sessions are
// dropped on each call, and a session seen for the first time gets an empty set.
std::set<std::string>& NotificationService::sent_icons(const SessionKey& session) {
    std::erase_if(m_sent, [](const auto& entry) { return entry.first.expired(); });
    return m_sent[session];
}

protocol::Notification NotificationService::for_session(protocol::Notification n, const SessionKey& session) {
    std::lock_guard lock(m_mutex);
    const auto icon = m_pc_icons.find(n.app);
    // The order of the two tests matters: an app without a stored icon is not marked as sent, so
    // an icon that arrives later can still go out to this session.
    if (icon != m_pc_icons.end() && sent_icons(session).insert(n.app).second) {
        n.icon = icon->second;
    }
    return n;
}

void NotificationService::forget_session(const SessionKey& session) {
    std::lock_guard lock(m_mutex);
    m_sent.erase(session);
}

std::vector<protocol::Notification> NotificationService::snapshot(const SessionKey& session) {
    std::lock_guard lock(m_mutex);
    // The pointers refer into m_pc and stay valid because the lock is held until the copies are
    // made.
    std::vector<const protocol::Notification*> order;
    order.reserve(m_pc.size());
    for (const auto& [key, n] : m_pc) {
        order.push_back(&n);
    }
    std::ranges::sort(order, sends_before);

    auto& sent = sent_icons(session);
    std::size_t budget = snapshot_budget_bytes;
    std::vector<protocol::Notification> items;
    for (const auto* stored : order) {
        if (items.size() == snapshot_max_items) {
            break;
        }
        // The image is the first thing given up for space. With 1000 bytes left, an item estimated
        // at 1200 of which 900 are image goes out without it, costs 300 and leaves 700.
        auto copy = *stored;
        const auto with_image = snapshot_size_estimate(copy);
        if (copy.image && with_image <= budget) {
            budget -= with_image;
        } else {
            copy.image.reset();
            const auto without = snapshot_size_estimate(copy);
            // The first item that does not fit even without its image ends the list; smaller ones
            // after it are not tried, so what is sent is an unbroken run from the top of the
            // order.
            if (without > budget) {
                break;
            }
            budget -= without;
        }
        if (!sent.contains(copy.app)) {
            // An icon too big for the remaining budget is skipped without being marked, so
            // for_session can still attach it to a later notification.
            if (const auto icon = m_pc_icons.find(copy.app); icon != m_pc_icons.end() && icon->second.size() <= budget) {
                budget -= icon->second.size();
                sent.insert(copy.app);
                copy.icon = icon->second;
            }
        }
        items.push_back(std::move(copy));
    }
    return items;
}

std::optional<std::vector<std::uint8_t>> NotificationService::phone_icon(
    const protocol::DeviceId& peer, std::string_view key, std::optional<std::vector<std::uint8_t>> icon) {
    return m_phone_icons->use(peer, key, std::move(icon));
}

void NotificationService::phone_posted(const protocol::DeviceId& peer, const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto& listing = m_listings[peer];
    // The set and its order list must hold the same keys, or the bound in phone_taken_back would
    // drop the wrong one.
    if (listing.now.taken_back.erase(key) > 0) std::erase(listing.taken_back_order, key);
    if (auto& listed = listing.now.listed) {
        listed->insert(key);
        // Past the bound the list is no longer known whole; the take-backs still are.
        if (listed->size() > max_listed_keys) listed.reset();
    }
}

void NotificationService::phone_taken_back(const protocol::DeviceId& peer, const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto& listing = m_listings[peer];
    if (listing.now.listed) listing.now.listed->erase(key);
    // A repeated take-back keeps its first place in the order. Past the bound the oldest key is
    // forgotten.
    if (!listing.now.taken_back.insert(key).second) return;
    listing.taken_back_order.push_back(key);
    if (listing.taken_back_order.size() > max_taken_back_keys) {
        listing.now.taken_back.erase(listing.taken_back_order.front());
        listing.taken_back_order.pop_front();
    }
}

void NotificationService::phone_replaced(const protocol::DeviceId& peer,
                                         const std::vector<protocol::Notification>& items) {
    // The keys are gathered before locking to keep the copying out of the locked section.
    std::set<std::string> keys;
    for (const auto& n : items) keys.insert(n.key);
    std::lock_guard lock(m_mutex);
    auto& listing = m_listings[peer];
    // The snapshot says it all: what it lacks is gone, and what it holds is no longer taken back.
    for (const auto& key : keys) {
        if (listing.now.taken_back.erase(key) > 0) std::erase(listing.taken_back_order, key);
    }
    listing.now.listed = std::move(keys);
    if (listing.now.listed->size() > max_listed_keys) listing.now.listed.reset();
}

std::optional<PhoneListing> NotificationService::phone_listing(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_listings.find(peer);
    // Nothing means the phone has reported nothing yet, which differs from a listing whose
    // `listed` is unset: there the take-backs are known but the whole list is not.
    if (found == m_listings.end()) return std::nullopt;
    return found->second.now;
}

void NotificationService::forget_phone(const protocol::DeviceId& peer) {
    m_phone_icons->forget(peer);
    std::lock_guard lock(m_mutex);
    m_listings.erase(peer);
}

std::size_t NotificationService::phone_icon_count() const { return m_phone_icons->size(); }

}  // namespace vellumtide::core::notifications
