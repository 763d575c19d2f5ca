// The node's feature handlers for its sessions, made over the node's records; the few parts that read much of
// the node (a snapshot of this PC's notifications, its toggle choice, the timeline, a transfer's view) are handed
// in as narrow functions.

#include "node/session_handlers.hpp"

#include "node/node_handles.hpp"
#include "remote/gate.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/queries.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/core/node/requests/resync.hpp"

namespace vellumtide::core::node {

using protocol::DeviceId;
using SessionPtr = std::shared_ptr<session::Session>;

std::unique_ptr<SessionHandlers> Node::make_session_handlers() {
    // The handlers die with the node; each function runs on a live node, from a session it admitted.
    auto send_snapshot = [this](SessionPtr session) {
        return requests::send_notification_snapshot(shared_from_this(), std::move(session));
    };
    auto refresh_toggles = [this](SessionPtr session) {
        return requests::refresh_phone_toggles(shared_from_this(), std::move(session));
    };
    auto own_kind = [this] { return local_device_info().kind; };
    auto name_of = [this](const DeviceId& peer) { return device_name(peer); };
    auto log_clip = [this](const DeviceId& peer, const std::string& name, const requests::ClipAdded& added) {
        (void)requests::replace_clip_entry(*this, peer, name, true, "text", added.id, added.dropped);
    };
    auto transfer_view = [this] { return make_transfer_control_handle(shared_from_this()); };
    return std::make_unique<SessionHandlers>(SessionHandlers{
        notifications::NodeNotificationHandler(m_store, m_notifications, std::move(send_snapshot)),
        remote::NodeRemoteInputHandler(*m_remote_input, m_input_queue, m_blocking, m_clock),
        pc_screen::NodeScreenHandler(m_store, *m_request_state, *m_stream_registry, m_clock, std::move(own_kind)),
        media::NodePhoneStreamHandler(*m_stream_registry, m_events),
        toggles::NodeToggleHandler(m_store, *m_phone_toggle_states, std::move(refresh_toggles)),
        transfer::NodeTransferHandler(std::move(transfer_view)),
        clipboard::NodeClipboardHandler(*m_clipboard, *m_request_state, std::move(name_of), std::move(log_clip)),
        deck::NodeDeckHandler(*m_request_state),
    });
}

std::optional<protocol::PhoneToggles> Node::peer_toggles(const DeviceId& peer) const {
    return m_phone_toggle_states->get(peer);
}

void Node::forget_peer_toggles(const DeviceId& peer) { m_phone_toggle_states->forget(peer); }

}  // namespace vellumtide::core::node
