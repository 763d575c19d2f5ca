#pragma once
// How a session hands a phone's notifications to this feature: the icon memory, the chat threads and this
// device's own notifications sent to the phone. The default is the answer of a device without the feature.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::notifications {

/// The phone's notifications: icon memory, chat threads, and this device's own notifications sent to it.
class NotificationHandler {
public:
    virtual ~NotificationHandler() = default;
    /// The notification icon memory: with `icon`, remembers it for (peer, key) and returns it; without, the
    /// remembered bytes, if any.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> notification_icon(
        const protocol::DeviceId& peer, std::string_view key, std::optional<std::vector<std::uint8_t>> icon) {
        (void)peer, (void)key;
        return icon;
    }
    /// Records a cleaned notification's conversation in the chat threads; the changed thread, or none (store
    /// failures included, which are dropped).
    [[nodiscard]] virtual std::optional<std::string> record_notification_chat(
        const protocol::DeviceId& peer, const protocol::Notification& notification,
        const std::optional<std::vector<std::uint8_t>>& avatar, bool from_snapshot) {
        (void)peer, (void)notification, (void)avatar, (void)from_snapshot;
        return std::nullopt;
    }
    /// Marks the chat thread of a removed notification inactive; its id, or none.
    [[nodiscard]] virtual std::optional<std::string> close_notification_chat(const protocol::DeviceId& peer,
                                                                             std::string_view key) {
        (void)peer, (void)key;
        return std::nullopt;
    }
    /// Sends this device's current notifications to the phone when it shares any.
    [[nodiscard]] virtual boost::asio::awaitable<void> send_notification_snapshot(
        std::shared_ptr<session::Session> session) {
        (void)session;
        co_return;
    }
};

}  // namespace vellumtide::core::notifications
