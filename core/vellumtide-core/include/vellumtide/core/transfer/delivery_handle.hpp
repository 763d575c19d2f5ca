#pragma once
// What the delivery of a queued message-like send uses, and nothing more: the store holding the queue (and the
// timeline), the paired devices (the device's live session, its stored toggles, name and methods), the queue's
// clock, the services slot (clipboard history, link previews and asked captures) and the events. The drain
// takes one from its context (`QueueContext::delivery`) for each send, with a keep-alive of what they all live in
// for as long as the send is carried.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::requests {
class AskedCaptures;
class ClipboardHistory;
class LinkPreviews;
class ServiceSlot;
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {

class PeerDirectory;
class SendQueue;

/// The records a delivery uses; each is the queue owner's and lives as long as it.
struct DeliveryParts {
    store::Store& store;
    const EventSender& events;
    PeerDirectory& peers;
    /// The queue's clock.
    SendQueue& send_queue;
    /// Holds the clipboard history, link previews and asked captures, read at each use.
    const requests::ServiceSlot& services;
    /// Sends a queued task notice to a phone's session; the notices' feature, handed over at assembly, so the
    /// queue that holds them need not know it.
    std::function<boost::asio::awaitable<std::expected<void, RequestError>>(std::shared_ptr<session::Session>,
                                                                            protocol::TaskNotify)>
        send_task_notify;
    /// The request that puts a queued clip (text, HTML when present, RTF when present) on a phone's clipboard; the
    /// clipboard's, handed over at assembly like the notices.
    std::function<protocol::Message(const std::string&, const std::optional<std::string>&,
                                    const std::optional<std::string>&)>
        clip_message;
};

class DeliveryHandle {
public:
    /// `keep_alive` keeps the records of `parts` alive while a copy of the handle exists.
    DeliveryHandle(DeliveryParts parts, std::shared_ptr<const void> keep_alive)
        : m_parts(parts), m_keep_alive(std::move(keep_alive)) {}

    [[nodiscard]] store::Store& store() const { return m_parts.store; }
    void emit_event(NodeEvent event) const { m_parts.events.send(std::move(event)); }
    /// The device's live session; none when it has none.
    [[nodiscard]] std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) const;
    /// Unix milliseconds now, on the send queue's clock.
    [[nodiscard]] std::int64_t unix_ms_now() const;

    /// The stored value of the device's feature toggle, else its default.
    [[nodiscard]] bool toggle_on(const protocol::DeviceId& peer, std::string_view name) const;
    [[nodiscard]] std::string device_name(const protocol::DeviceId& peer) const;

    [[nodiscard]] std::shared_ptr<requests::ClipboardHistory> clipboard_history() const;
    [[nodiscard]] std::shared_ptr<requests::LinkPreviews> link_previews() const;
    [[nodiscard]] std::shared_ptr<requests::AskedCaptures> captures() const;

    /// The timeline request of the same name.
    [[nodiscard]] std::expected<std::int64_t, RequestError> replace_clip_entry(
        const protocol::DeviceId& device, std::string device_name, bool incoming, std::string detail,
        std::string ref_id, const std::vector<std::string>& dropped) const;
    /// The entry `log_timeline` would store under `device_name` (the device's name as `device_name` reads it), to
    /// be stored with the send's settling.
    [[nodiscard]] store::TimelineEntry timeline_entry(store::TimelineKind kind, const protocol::DeviceId& device,
                                                      std::string device_name, bool incoming, std::string title,
                                                      std::string detail, std::string target) const;
    /// Stores an entry made by `timeline_entry` and emits the timeline event.
    [[nodiscard]] std::expected<std::int64_t, RequestError> insert_timeline_entry(store::TimelineEntry entry) const;
    /// Unix seconds now, on the timeline's clock.
    [[nodiscard]] std::int64_t timeline_seconds_now() const;
    /// "task.notify" on the session (the request of the same name).
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_task_notify(
        std::shared_ptr<session::Session> session, protocol::TaskNotify notice) const;
    /// "clip.set" of the clip (the clipboard's request of the same name).
    [[nodiscard]] protocol::Message clip_message(const std::string& text, const std::optional<std::string>& html,
                                                 const std::optional<std::string>& rtf) const {
        return m_parts.clip_message(text, html, rtf);
    }

private:
    DeliveryParts m_parts;
    std::shared_ptr<const void> m_keep_alive;
};

}  // namespace vellumtide::core::node
