// The node's side of the sessions' feature blocks: stored toggles, the notification icon memory, chat threads,
// the clipboard history, phone streams, remote-input limits and the input thread, phone toggle reports, a phone's
// resume and cancel of its transfers.

#include "vellumtide/core/clipboard/clip_kind.hpp"
#include "vellumtide/core/node/history.hpp"
#include "vellumtide/core/node/node.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "node/remote_input.hpp"
#include "remote/gate.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "node/stream_registry.hpp"
#include "node/transfer_control_handle.hpp"
#include "vellumtide/core/node/requests/queries.hpp"
#include "vellumtide/core/node/requests/resync.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/session/features.hpp"

#include <boost/asio/post.hpp>

#include <spdlog/spdlog.h>

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;

namespace {

std::int64_t unix_millis_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

std::optional<bool> Node::stored_toggle(const DeviceId& peer, std::string_view name) {
    auto stored = m_store.peer_toggle(peer, name);
    if (!stored) return std::nullopt;
    return *stored;
}

bool Node::shares_own_screen() {
    const auto kind = local_device_info().kind;
    return kind == protocol::DeviceKind::Desktop || kind == protocol::DeviceKind::Laptop;
}

bool Node::pc_screen_allowed(const DeviceId& peer) {
    if (auto stored = m_store.peer_toggle(peer, "pc_mirror"); stored && *stored && **stored) return true;
    return m_request_state->pc_mirror_allowed(peer);
}

void Node::forget_pc_screen_permission(const DeviceId& peer) { m_request_state->allow_pc_mirror(peer, false); }

bool Node::accept_watch_offer(const DeviceId& peer, std::string_view player) {
    return m_stream_registry->accept_watch_offer(peer, player, clock().now());
}

void Node::refresh_watch_offer(const DeviceId& peer) { m_stream_registry->touch_media_offer(peer, clock().now()); }

std::optional<std::vector<std::uint8_t>> Node::notification_icon(const DeviceId& peer, std::string_view key,
                                                                 std::optional<std::vector<std::uint8_t>> icon) {
    return m_notifications->phone_icon(peer, key, std::move(icon));
}

std::optional<std::string> Node::record_notification_chat(const DeviceId& peer,
                                                          const protocol::Notification& notification,
                                                          const std::optional<std::vector<std::uint8_t>>& avatar,
                                                          bool from_snapshot) {
    auto recorded = m_store.record_chat_notification(peer, notification, avatar, from_snapshot, unix_millis_now());
    if (!recorded) return std::nullopt;
    return std::move(*recorded);
}

std::optional<std::string> Node::close_notification_chat(const DeviceId& peer, std::string_view key) {
    auto closed = m_store.deactivate_chat_thread(peer, key);
    if (!closed) return std::nullopt;
    return std::move(*closed);
}

asio::awaitable<void> Node::send_notification_snapshot(std::shared_ptr<session::Session> session) {
    auto sending = requests::send_notification_snapshot(shared_from_this(), std::move(session));
    co_await std::move(sending);
}

bool Node::clipboard_text_received(const DeviceId& peer, const std::string& text) {
    // Remembered whatever the history does with it: the history may be off, the text may be a one-time code.
    // Its kind is what the desktop's suggestion acts on.
    std::optional<std::string> kind;
    if (const auto classified = clip_kind::classify(text)) kind = std::string(clip_kind::kind_name(classified->kind));
    m_clipboard->set_last_received(ReceivedClipboard{peer, text, std::move(kind)});
    const auto name = device_name(peer);
    auto added = m_request_state->services().clipboard->add_text(text, name, true);
    if (!added) return false;
    (void)requests::replace_clip_entry(*this, peer, name, true, "text", added->id, added->dropped);
    return true;
}

// A phone's webcam or microphone stream ended from elsewhere ("webcam.stop", the toggle switched off, unpairing):
// the inactive event, when one was running.
bool Node::end_webcam(const DeviceId& peer) {
    if (!m_stream_registry->end_single(StreamRegistry::Single::Webcam, peer)) return false;
    emit_event(event::WebcamStream{false, peer});
    return true;
}

bool Node::end_mic(const DeviceId& peer) {
    if (!m_stream_registry->end_single(StreamRegistry::Single::Mic, peer)) return false;
    emit_event(event::PhoneMicStream{false, peer});
    return true;
}

bool Node::first_remote_input_refusal(const DeviceId& peer) {
    return m_remote_input->first_prompt(peer);
}

bool Node::allow_remote_request(const DeviceId& peer, std::chrono::steady_clock::time_point now) {
    return m_remote_input->allow_request(peer, now);
}

bool Node::allow_remote_motion(const DeviceId& peer, std::chrono::steady_clock::time_point now) {
    return m_remote_input->allow_motion(peer, now);
}

void Node::post_input(const DeviceId& peer, std::function<void()> work) {
    auto queue = m_input_queue;
    if (!queue->push(peer, std::move(work)).start_drain) return;
    asio::post(m_blocking, [queue] {
        while (auto next = queue->next()) (*next)();
    });
}

void Node::store_peer_toggles(const DeviceId& peer, const protocol::PhoneToggles& state) {
    m_phone_toggle_states->set(peer, state);
}

std::optional<protocol::PhoneToggles> Node::peer_toggles(const DeviceId& peer) const {
    return m_phone_toggle_states->get(peer);
}

void Node::forget_peer_toggles(const DeviceId& peer) { m_phone_toggle_states->forget(peer); }

void Node::resume_transfer(std::string_view id, const DeviceId& peer) {
    resume_transfer_from_peer(TransferControlHandle(shared_from_this()), id, peer);
}

boost::asio::awaitable<void> Node::cancel_transfer(std::string id, DeviceId peer) {
    return cancel_transfer_from_peer(TransferControlHandle(shared_from_this()), std::move(id), std::move(peer));
}

void Node::handle_remote_datagram(const DeviceId& peer, std::span<const std::uint8_t> bytes) {
    session::serve_remote_datagram(*this, peer, bytes, m_clock.now());
}

}  // namespace vellumtide::core::node
