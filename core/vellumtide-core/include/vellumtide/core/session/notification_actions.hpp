#pragma once
// Acting on this device's own notifications that a peer shows: dismissing one, running one of its actions.

#include <expected>
#include <optional>
#include <string>

namespace vellumtide::core::session {

/// Why a notification action did not complete.
struct NotificationActionFailure {
    enum class Kind {
        Gone,          // the notification no longer exists
        NotAvailable,  // this PC does not act on notifications
        Failed,        // acting failed; `text` says why (logged, never sent)
    };
    Kind kind = Kind::NotAvailable;
    std::string text;
    bool operator==(const NotificationActionFailure&) const = default;
};

class NotificationActions {
public:
    virtual ~NotificationActions() = default;
    /// Blocking: dismisses a notification of this device shown on the peer.
    [[nodiscard]] virtual std::expected<void, NotificationActionFailure> dismiss_notification(std::string key) {
        (void)key;
        return std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::NotAvailable, {}});
    }
    /// Blocking: runs an action of a notification of this device, with the typed reply of a reply action.
    [[nodiscard]] virtual std::expected<void, NotificationActionFailure> notification_action(
        std::string key, std::string action, std::optional<std::string> reply) {
        (void)key, (void)action, (void)reply;
        return std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::NotAvailable, {}});
    }
};

}  // namespace vellumtide::core::session
