#pragma once
// What the receivers of a phone's extra streams use, and nothing more: the clock, events, PC actions and
// blocking pool, the stream registry and remote-input limits, the paired devices (the phone's session, stored
// toggles and name, this device's offer), the store (the timeline), the services slot (the clipboard history
// and asked captures) and the send queue (whose file sender knows the receive folder). The node makes one for
// each stream it hands over, with a keep-alive of what they all live in for as long as the receiver runs.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
struct Refusal;
}  // namespace vellumtide::core::session

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::remote {
class InputQueue;
class RemoteInputGate;
}  // namespace vellumtide::core::remote

namespace vellumtide::core::requests {
class AskedCaptures;
class ClipboardHistory;
class ServiceSlot;
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {
class PeerDirectory;
class SendQueue;
}  // namespace vellumtide::core::node

namespace vellumtide::core::streams {

class StreamRegistry;

class StreamHandle {
public:
    using BlockingRunner = std::function<boost::asio::awaitable<void>(std::function<void()> work)>;
    /// The sessions' shared-storage check (session/features.hpp) for a stream of the phone.
    using StorageCheck = std::function<std::optional<session::Refusal>(
        const protocol::DeviceId& peer, bool local, std::string_view capability,
        const std::function<void()>& storage_off)>;

    /// Each record is the node's; `keep_alive` keeps them, and what the functions use, alive while a copy exists.
    struct Parts {
        platform::runtime::Clock& clock;
        std::chrono::milliseconds capture_limit;
        const node::EventSender& events;
        std::shared_ptr<session::ActionParts> action_parts;
        BlockingRunner run_blocking;
        StreamRegistry& stream_registry;
        remote::RemoteInputGate& remote_input;
        node::PeerDirectory& peers;
        /// This device's hello capabilities and kind, read at each use.
        std::function<std::vector<std::string>()> local_caps;
        std::function<protocol::DeviceKind()> local_kind;
        StorageCheck check_storage_access;
        store::Store& store;
        /// Holds the clipboard history and the asked captures, read at each use.
        const requests::ServiceSlot& services;
        node::SendQueue& send_queue;
        std::shared_ptr<const void> keep_alive;
    };

    explicit StreamHandle(Parts parts) : m_parts(std::move(parts)) {}

    [[nodiscard]] platform::runtime::Clock& clock() const;
    /// How long a capture stream has to deliver its picture.
    [[nodiscard]] std::chrono::milliseconds capture_limit() const;
    /// Hands the event to every receiver of the node's broadcast.
    void emit_event(node::NodeEvent event) const;
    [[nodiscard]] const session::ActionParts& action_parts() const;
    /// Runs `work` on the blocking pool; resumes when it has ended.
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) const;
    /// Runs `task` in the node's task group, so that the node's shutdown waits for it too.
    void spawn_task(std::string name, boost::asio::awaitable<void> task) const;

    /// The phones' current media streams, clipboard-image slots and media offers.
    [[nodiscard]] StreamRegistry& stream_registry() const;
    /// Rate limits of remote input per phone.
    [[nodiscard]] remote::RemoteInputGate& remote_input() const;

    /// This device offers the capability now.
    [[nodiscard]] bool has_capability(std::string_view name) const;
    /// The capability names of this device's hello now.
    [[nodiscard]] std::vector<std::string> local_caps() const;
    [[nodiscard]] protocol::DeviceKind local_kind() const;

    [[nodiscard]] std::string device_name(const protocol::DeviceId& peer) const;
    /// The stored value of the phone's feature toggle, else its default.
    [[nodiscard]] bool toggle_on(const protocol::DeviceId& peer, std::string_view name) const;
    /// Whether the paired phone's stored capability list holds `method`.
    [[nodiscard]] std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& peer,
                                                                          std::string_view method) const;
    /// Whether the phone's toggle is stored off; unset and unreadable count as on.
    [[nodiscard]] bool toggle_stored_off(const protocol::DeviceId& peer, std::string_view name) const;
    /// The phone's live session; none when it has none.
    [[nodiscard]] std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) const;
    /// The shared-storage check of the sessions, for a stream of the phone.
    [[nodiscard]] std::optional<session::Refusal> check_storage_access(const protocol::DeviceId& peer, bool local,
                                                                       std::string_view capability,
                                                                       const std::function<void()>& storage_off) const;

    /// Stores a timeline entry and tells the desktop; the new entry's id.
    [[nodiscard]] std::expected<std::int64_t, RequestError> insert_timeline_entry(store::TimelineEntry entry) const;
    /// Sets a timeline entry's duration; true when the entry was there.
    [[nodiscard]] bool set_timeline_duration(std::int64_t id, std::uint64_t seconds) const;
    [[nodiscard]] std::shared_ptr<requests::ClipboardHistory> clipboard_history() const;
    /// The continuity-camera captures this PC asked for.
    [[nodiscard]] std::shared_ptr<requests::AskedCaptures> asked_captures() const;
    /// The folder received files land in; none while the node receives no files.
    [[nodiscard]] std::optional<std::filesystem::path> receive_folder() const;
    /// Replaces the timeline rows of clipboard items by one "clip" row (the request of the same name).
    [[nodiscard]] std::expected<std::int64_t, RequestError> replace_clip_entry(
        const protocol::DeviceId& device, std::string device_name, bool incoming, std::string detail,
        std::string ref_id, const std::vector<std::string>& dropped) const;

private:
    Parts m_parts;
};

}  // namespace vellumtide::core::streams
