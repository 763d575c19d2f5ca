#include "streams/stream_handle.hpp"

#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/store/store.hpp"

namespace vellumtide::core::streams {

platform::runtime::Clock& StreamHandle::clock() const { return m_parts.clock; }

std::chrono::milliseconds StreamHandle::capture_limit() const { return m_parts.capture_limit; }

void StreamHandle::emit_event(node::NodeEvent event) const { m_parts.events.send(std::move(event)); }

const session::ActionParts& StreamHandle::action_parts() const { return *m_parts.action_parts; }

boost::asio::awaitable<void> StreamHandle::run_blocking(std::function<void()> work) const {
    return m_parts.run_blocking(std::move(work));
}

void StreamHandle::spawn_task(std::string name, boost::asio::awaitable<void> task) const {
    m_parts.peers.spawn_task(std::move(name), std::move(task));
}

StreamRegistry& StreamHandle::stream_registry() const { return m_parts.stream_registry; }

remote::RemoteInputGate& StreamHandle::remote_input() const { return m_parts.remote_input; }

bool StreamHandle::has_capability(std::string_view name) const { return m_parts.peers.has_capability(name); }

std::vector<std::string> StreamHandle::local_caps() const { return m_parts.local_caps(); }

protocol::DeviceKind StreamHandle::local_kind() const { return m_parts.local_kind(); }

std::string StreamHandle::device_name(const protocol::DeviceId& peer) const { return m_parts.peers.device_name(peer); }

bool StreamHandle::toggle_on(const protocol::DeviceId& peer, std::string_view name) const {
    return m_parts.peers.toggle_on(peer, name);
}

std::expected<bool, RequestError> StreamHandle::peer_declares_method(const protocol::DeviceId& peer,
                                                                     std::string_view method) const {
    return m_parts.peers.peer_declares_method(peer, method);
}

bool StreamHandle::toggle_stored_off(const protocol::DeviceId& peer, std::string_view name) const {
    auto stored = m_parts.store.peer_toggle(peer, name);
    return stored && *stored && !**stored;
}

std::shared_ptr<session::Session> StreamHandle::session(const protocol::DeviceId& peer) const {
    return m_parts.peers.session(peer);
}

std::optional<session::Refusal> StreamHandle::check_storage_access(const protocol::DeviceId& peer, bool local,
                                                                   std::string_view capability,
                                                                   const std::function<void()>& storage_off) const {
    return m_parts.check_storage_access(peer, local, capability, storage_off);
}

std::expected<std::int64_t, RequestError> StreamHandle::insert_timeline_entry(store::TimelineEntry entry) const {
    return requests::insert_timeline_entry(m_parts.store, m_parts.events, std::move(entry));
}

bool StreamHandle::set_timeline_duration(std::int64_t id, std::uint64_t seconds) const {
    auto set = m_parts.store.set_timeline_duration(id, seconds);
    return set && *set;
}

std::shared_ptr<requests::ClipboardHistory> StreamHandle::clipboard_history() const {
    return m_parts.services.get().clipboard;
}

std::shared_ptr<requests::AskedCaptures> StreamHandle::asked_captures() const {
    return m_parts.services.get().captures;
}

std::optional<std::filesystem::path> StreamHandle::receive_folder() const {
    auto files = std::dynamic_pointer_cast<node::FileTransfer>(m_parts.send_queue.file_sender());
    if (!files) return std::nullopt;
    return files->receive_folder();
}

std::expected<std::int64_t, RequestError> StreamHandle::replace_clip_entry(
    const protocol::DeviceId& device, std::string device_name, bool incoming, std::string detail, std::string ref_id,
    const std::vector<std::string>& dropped) const {
    return requests::replace_clip_entry(m_parts.store, m_parts.events, device, std::move(device_name), incoming,
                                              std::move(detail), std::move(ref_id), dropped);
}

}  // namespace vellumtide::core::streams
