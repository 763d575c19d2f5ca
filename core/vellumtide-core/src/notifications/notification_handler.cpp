/*
 * Connects a session's notification traffic to the notification service for icons, to the store
 * for chat threads and to an injected function for snapshots. The store is held by reference and
 * must outlive the handler, while the service is shared.
 */
#include "notifications/notification_handler.hpp"

#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/store/store.hpp"

#include <algorithm>
#include <chrono>

namespace vellumtide::core::notifications {

namespace {

std::int64_t unix_millis_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock before 1970 gives 0 instead of a negative time.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

NodeNotificationHandler::NodeNotificationHandler(store::Store& store, std::shared_ptr<NotificationService> service,
                                                 SnapshotSender send_snapshot)
    : m_store(store), m_service(std::move(service)), m_send_snapshot(std::move(send_snapshot)) {}

std::optional<std::vector<std::uint8_t>> NodeNotificationHandler::notification_icon(
    const protocol::DeviceId& peer, std::string_view key, std::optional<std::vector<std::uint8_t>> icon) {
    // The icon is moved on as an optional, so the service also sees the case where the phone sent
    // none.
    return m_service->phone_icon(peer, key, std::move(icon));
}

std::optional<std::string> NodeNotificationHandler::record_notification_chat(
    const protocol::DeviceId& peer, const protocol::Notification& notification,
    const std::optional<std::vector<std::uint8_t>>& avatar, bool from_snapshot) {
    // The time recorded is this PC's clock at the moment of the call.
    auto recorded = m_store.record_chat_notification(peer, notification, avatar, from_snapshot, unix_millis_now());
    // A store error is turned into an empty result here, so the caller can't tell it from having
    // nothing to report.
    if (!recorded) return std::nullopt;
    return std::move(*recorded);
}

std::optional<std::string> NodeNotificationHandler::close_notification_chat(const protocol::DeviceId& peer,
                                                                            std::string_view key) {
    // The thread is found by peer and key together, and a failure ends in the same empty result as
    // when recording.
    auto closed = m_store.deactivate_chat_thread(peer, key);
    if (!closed) return std::nullopt;
    return std::move(*closed);
}

boost::asio::awaitable<void> NodeNotificationHandler::send_notification_snapshot(
    std::shared_ptr<session::Session> session) {
    auto sending = m_send_snapshot(std::move(session));
    // An awaitable can only be moved, so the local is handed over with std::move. This coroutine
    // ends when the snapshot's sending does, and an exception from it passes through to the
    // caller.
    co_await std::move(sending);
}

}  // namespace vellumtide::core::notifications
