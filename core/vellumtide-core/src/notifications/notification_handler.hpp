#pragma once
// The node's notification handler for its sessions: the phone's icon memory, its chat threads in the store, and
// this device's own notifications sent to a phone that connects.

#include "vellumtide/core/notifications/handler.hpp"

#include <functional>
#include <memory>

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::notifications {

class NotificationService;

class NodeNotificationHandler final : public NotificationHandler {
public:
    /// Builds and sends this device's snapshot to the session's phone; the requests' snapshot, which reads the
    /// node's sharing state.
    using SnapshotSender = std::function<boost::asio::awaitable<void>(std::shared_ptr<session::Session>)>;

    /// `store` outlives the handler.
    NodeNotificationHandler(store::Store& store, std::shared_ptr<NotificationService> service,
                            SnapshotSender send_snapshot);

    [[nodiscard]] std::optional<std::vector<std::uint8_t>> notification_icon(
        const protocol::DeviceId& peer, std::string_view key, std::optional<std::vector<std::uint8_t>> icon) override;
    [[nodiscard]] std::optional<std::string> record_notification_chat(
        const protocol::DeviceId& peer, const protocol::Notification& notification,
        const std::optional<std::vector<std::uint8_t>>& avatar, bool from_snapshot) override;
    [[nodiscard]] std::optional<std::string> close_notification_chat(const protocol::DeviceId& peer,
                                                                     std::string_view key) override;
    [[nodiscard]] boost::asio::awaitable<void> send_notification_snapshot(
        std::shared_ptr<session::Session> session) override;

private:
    store::Store& m_store;
    std::shared_ptr<NotificationService> m_service;
    SnapshotSender m_send_snapshot;
};

}  // namespace vellumtide::core::notifications
