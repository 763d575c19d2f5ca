// The node's feature handlers for its sessions, made over the node's records; the few parts that read much of
// the node (a snapshot of this PC's notifications, its toggle choice, the timeline, a transfer's view) are handed
// in as narrow functions.

#include "assembly/session_handlers.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"

#include "assembly/node_handles.hpp"
#include "remote/gate.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "assembly/assembly.hpp"
#include "node/node_impl.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "deck/deck_share.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/notifications/notification_snapshot.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"

namespace vellumtide::core::node {

using protocol::DeviceId;
using SessionPtr = std::shared_ptr<session::Session>;

std::unique_ptr<SessionHandlers> make_session_handlers(Node& node) {
    auto& kept = impl_of(node);
    // The handlers die with the node; each function runs on a live node, from a session it admitted.
    auto send_snapshot = [self = &node](SessionPtr session) {
        return requests::send_notification_snapshot(self->shared_from_this(), *impl_of(*self).records,
                                                    std::move(session));
    };
    auto refresh_toggles = [self = &node](SessionPtr session) {
        return requests::refresh_phone_toggles(self->shared_from_this(), *impl_of(*self).records, std::move(session));
    };
    auto own_kind = [self = &node] { return self->local_device_info().kind; };
    auto name_of = [self = &node](const DeviceId& peer) { return peer_directory(*self).device_name(peer); };
    auto log_clip = [self = &node](const DeviceId& peer, const std::string& name, const requests::ClipAdded& added) {
        (void)requests::replace_clip_entry(*self, peer, name, true, "text", added.id, added.dropped);
    };
    auto transfer_view = [self = &node] { return make_transfer_control_handle(self->shared_from_this()); };
    return std::make_unique<SessionHandlers>(SessionHandlers{
        notifications::NodeNotificationHandler(kept.store, kept.notifications, std::move(send_snapshot)),
        remote::NodeRemoteInputHandler(*kept.remote_input, kept.input_queue, kept.blocking, kept.clock),
        pc_screen::NodeScreenHandler(kept.store, *kept.records->pc_mirror, *kept.stream_registry, kept.clock,
                                     std::move(own_kind)),
        media::NodePhoneStreamHandler(*kept.stream_registry, kept.events),
        toggles::NodeToggleHandler(kept.store, *kept.records->toggles, std::move(refresh_toggles)),
        transfer::NodeTransferHandler(std::move(transfer_view)),
        clipboard::NodeClipboardHandler(*kept.clipboard, *kept.records->services, std::move(name_of),
                                        std::move(log_clip)),
        deck::NodeDeckHandler(*kept.records->deck),
        wake::NodeWakeHandler(kept.store),
        telephony::NodeCallHandler(kept.calls),
        NodeFamilyHandler(node),
        streams::AllowedPhoneAudio(*kept.stream_registry, kept.clock, *kept.action_parts),
    });
}

}  // namespace vellumtide::core::node
