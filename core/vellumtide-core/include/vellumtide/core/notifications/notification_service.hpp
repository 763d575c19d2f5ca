#pragma once
// The notifications feature's record: this PC's own notifications that it offers to phones with their app
// icons, and the icons phones sent with theirs. An app's icon travels at most once per app and session; a
// session's snapshot is bounded in count and bytes; the phones' icons are bounded too. Made beside the node and
// given to it at its making; the desktop keeps it to post this PC's notifications.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::session {
class NotificationIcons;
}  // namespace vellumtide::core::session

namespace vellumtide::core::notifications {

inline constexpr std::size_t snapshot_max_items = 100;
inline constexpr std::size_t snapshot_budget_bytes = 786'432;
/// PC notifications kept for phones; storing one more drops the one stored first, and its app's icon with the
/// app's last notification.
inline constexpr std::size_t max_pc_notifications = 256;

/// Keys a phone's listing holds: what it listed after its last snapshot, and what it took back since its session
/// began; each bounded, the oldest going first.
inline constexpr std::size_t max_listed_keys = 1'024;
inline constexpr std::size_t max_taken_back_keys = 4'096;

/// What the node heard of a phone's notification list this session, for a reader that may have missed some of it.
struct PhoneListing {
    /// Every key the phone lists, when a snapshot said so and each post and take-back since was followed; none
    /// before its first snapshot, or once it listed more than `max_listed_keys`.
    std::optional<std::set<std::string>> listed;
    /// Keys taken back and not posted again since.
    std::set<std::string> taken_back;
    /// Whether the phone no longer lists `key`, as far as it told.
    [[nodiscard]] bool gone(const std::string& key) const {
        return listed ? !listed->contains(key) : taken_back.contains(key);
    }
    bool operator==(const PhoneListing&) const = default;
};

/// What a notification costs in a snapshot's budget (its icon not counted).
[[nodiscard]] std::size_t snapshot_size_estimate(const protocol::Notification& n);

/// One lock for this PC's notifications, another for the phones' icons; a session is named by its handle (held
/// weakly: a closed session's icon set goes with it).
class NotificationService {
public:
    using SessionKey = std::weak_ptr<const void>;

    NotificationService();
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    /// Cleans and stores a PC notification (its icon kept apart under its app); none when it is refused, which
    /// changes nothing.
    [[nodiscard]] std::optional<protocol::Notification> upsert(protocol::Notification n);
    /// Whether a PC notification was ever stored: until then no snapshot is sent.
    [[nodiscard]] bool forwarding_used() const;
    /// The copy to send on the session: with its app's icon the first time that app goes out on it.
    [[nodiscard]] protocol::Notification for_session(protocol::Notification n, const SessionKey& session);
    /// At most 100 notifications within 786,432 bytes: live ones first, then newest first, then by key.
    /// An image that does not fit is dropped; the first notification that does not fit even without it ends
    /// the list. Icons go along once per app and session, within the budget.
    [[nodiscard]] std::vector<protocol::Notification> snapshot(const SessionKey& session);
    /// Drops the session's sent-icon set (the session ended).
    void forget_session(const SessionKey& session);

    /// The icon memory of phones' notifications per (phone, key), so one posted again without its icon keeps the
    /// avatar: with `icon`, remembers it and returns it; without, the remembered bytes, if any.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> phone_icon(const protocol::DeviceId& peer,
                                                                      std::string_view key,
                                                                      std::optional<std::vector<std::uint8_t>> icon);
    /// Follows a phone's list as its messages come, before they are announced: posted, taken back, or replaced
    /// by a snapshot's keys.
    void phone_posted(const protocol::DeviceId& peer, const std::string& key);
    void phone_taken_back(const protocol::DeviceId& peer, const std::string& key);
    void phone_replaced(const protocol::DeviceId& peer, const std::vector<protocol::Notification>& items);
    /// What the phone's messages said of its list since its session began; none when it sent none.
    [[nodiscard]] std::optional<PhoneListing> phone_listing(const protocol::DeviceId& peer) const;
    /// Drops every icon of the phone and its listing (it was forgotten, or its session ended).
    void forget_phone(const protocol::DeviceId& peer);
    /// The phones' icons remembered now.
    [[nodiscard]] std::size_t phone_icon_count() const;

private:
    /// The session's sent-icon set; drops the sets of sessions that are gone. Called with the lock held.
    std::set<std::string>& sent_icons(const SessionKey& session);

    mutable std::mutex m_mutex;
    bool m_forwarding_used = false;
    std::map<std::string, protocol::Notification> m_pc;
    /// The keys of `m_pc` in the order they were first stored.
    std::deque<std::string> m_pc_order;
    std::map<std::string, std::vector<std::uint8_t>> m_pc_icons;
    std::map<SessionKey, std::set<std::string>, std::owner_less<SessionKey>> m_sent;
    /// With a lock of its own.
    std::unique_ptr<session::NotificationIcons> m_phone_icons;
    struct Listing {
        PhoneListing now;
        /// `now.taken_back` in the order taken back.
        std::deque<std::string> taken_back_order;
    };
    /// Under `m_mutex`; only phones with a session (`forget_phone` drops the others).
    std::map<protocol::DeviceId, Listing> m_listings;
};

}  // namespace vellumtide::core::notifications
