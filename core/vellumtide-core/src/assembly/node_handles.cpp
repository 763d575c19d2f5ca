/*
 * Packs parts of a node into the narrow handles that streams and transfers work through, so that
 * those features needn't know the node itself. The records go in by reference and a few questions
 * about the node go in as functions, and both are valid only while the node lives. The keep_alive
 * pointer in the handle sees to that, so a reference or function taken out of a handle must not
 * outlast it.
 */
#include "assembly/node_handles.hpp"

#include "node/node_impl.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "node/node_peers.hpp"
#include "node/node_sessions.hpp"
#include "vellumtide/core/session/features.hpp"

namespace vellumtide::core::node {

namespace {

// The functions below capture the node bare: each handle's keep-alive holds it for as long as they can run.

TransferControlHandle::BlockingRunner blocking_runner(Node& node) {
    // The host is looked up when work is run, not when the runner is made.
    return [node = &node](std::function<void()> work) { return impl_of(*node).host->run_blocking(std::move(work)); };
}

}  // namespace

streams::StreamHandle make_stream_handle(const std::shared_ptr<Node>& node) {
    // The functions below capture this pointer by value, while the reference serves only to fill
    // the parts now.
    Node* self_ptr = node.get();
    Node& self = *node;
    return streams::StreamHandle(streams::StreamHandle::Parts{
        .clock = self.clock(),
        .capture_limit = impl_of(self).settings.capture_limit,
        .events = self.events(),
        .action_parts = impl_of(self).action_parts,
        .run_blocking = blocking_runner(self),
        .stream_registry = *impl_of(self).stream_registry,
        .remote_input = *impl_of(self).remote_input,
        .peers = *impl_of(self).peers,
        .local_caps = [self_ptr] { return self_ptr->local_hello().caps; },
        .local_kind = [self_ptr] { return self_ptr->local_device_info().kind; },
        .check_storage_access =
            [self_ptr](const protocol::DeviceId& peer, bool local, std::string_view capability,
                       const std::function<void()>& storage_off) {
                // Peer, capability and the storage_off callback pass straight through; the node
                // adds only its host to the check.
                return session::check_storage_access(*impl_of(*self_ptr).host, peer, local, capability, storage_off);
            },
        .store = self.store(),
        .services = *impl_of(self).records->services,
        .send_queue = *impl_of(self).send_queue,
        .keep_alive = node,
    });
}

TransferHandle make_transfer_handle(const std::shared_ptr<Node>& node) {
    Node& self = *node;
    // No functions are needed here, so the handle is just references and the node that keeps them
    // valid.
    return TransferHandle(TransferHandle::Parts{
        .send_queue = *impl_of(self).send_queue,
        .peers = *impl_of(self).peers,
        .live_transfers = *impl_of(self).live_transfers,
        .store = self.store(),
        .clock = self.clock(),
        .events = self.events(),
        .keep_alive = node,
    });
}

TransferControlHandle make_transfer_control_handle(const std::shared_ptr<Node>& node) {
    Node& self = *node;
    // The data folder comes from the node's store, so the handle works in the same folder the
    // store was opened on.
    return TransferControlHandle(TransferControlHandle::Parts{
        .live_transfers = *impl_of(self).live_transfers,
        .data_dir = self.store().data_dir(),
        .run_blocking = blocking_runner(self),
        .events = self.events(),
        .keep_alive = node,
    });
}

}  // namespace vellumtide::core::node
