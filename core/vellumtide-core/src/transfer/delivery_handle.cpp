/*
 * Gives delivery code a narrow view of a node by passing each call on to one of the parts the
 * handle holds: the peer directory, the send queue, the services record, or the store together
 * with its events. Nothing is remembered between calls, so an answer is that of the moment of
 * asking. A timeline entry takes two steps, one call to build it and another to store it.
 */
#include "vellumtide/core/transfer/delivery_handle.hpp"

#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"

namespace vellumtide::core::node {

std::shared_ptr<session::Session> DeliveryHandle::session(const protocol::DeviceId& peer) const {
    return m_parts.peers.session(peer);
}

// Asks the queue for the time, so that delivery code works with the same time from which the
// queue's retries are planned.
std::int64_t DeliveryHandle::unix_ms_now() const { return m_parts.send_queue.unix_ms_now(); }

bool DeliveryHandle::toggle_on(const protocol::DeviceId& peer, std::string_view name) const {
    return m_parts.peers.toggle_on(peer, name);
}

std::string DeliveryHandle::device_name(const protocol::DeviceId& peer) const {
    return m_parts.peers.device_name(peer);
}

std::shared_ptr<requests::ClipboardHistory> DeliveryHandle::clipboard_history() const {
    return m_parts.services.get().clipboard;
}

std::shared_ptr<requests::LinkPreviews> DeliveryHandle::link_previews() const {
    return m_parts.services.get().link_previews;
}

std::shared_ptr<requests::AskedCaptures> DeliveryHandle::captures() const { return m_parts.services.get().captures; }

std::expected<std::int64_t, RequestError> DeliveryHandle::replace_clip_entry(
    const protocol::DeviceId& device, std::string device_name, bool incoming, std::string detail, std::string ref_id,
    const std::vector<std::string>& dropped) const {
    return requests::replace_clip_entry(m_parts.store, m_parts.events, device, std::move(device_name), incoming,
                                        std::move(detail), std::move(ref_id), dropped);
}

store::TimelineEntry DeliveryHandle::timeline_entry(store::TimelineKind kind, const protocol::DeviceId& device,
                                                    std::string device_name, bool incoming, std::string title,
                                                    std::string detail, std::string target) const {
    // Only builds the entry; it is not given the store, so nothing is recorded until
    // insert_timeline_entry gets the result. The fixed last arguments are ones a caller of this
    // method can't set.
    return requests::named_timeline_entry(kind, device, std::move(device_name), incoming, std::move(title),
                                          std::move(detail), std::move(target), 0, 0, std::nullopt);
}

std::expected<std::int64_t, RequestError> DeliveryHandle::insert_timeline_entry(store::TimelineEntry entry) const {
    return requests::insert_timeline_entry(m_parts.store, m_parts.events, std::move(entry));
}

std::int64_t DeliveryHandle::timeline_seconds_now() const { return requests::timeline_seconds_now(); }

boost::asio::awaitable<std::expected<void, RequestError>> DeliveryHandle::send_task_notify(
    std::shared_ptr<session::Session> session, protocol::TaskNotify notice) const {
    return m_parts.send_task_notify(std::move(session), std::move(notice));
}

}  // namespace vellumtide::core::node
