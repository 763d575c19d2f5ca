/*
 * Applies a peer's resume or cancel to the live transfers, by two routes. One starts from a
 * control message, whose body must first yield a transfer id, and returns whether the message was
 * acted on. The other starts from an id already in hand and returns no outcome. Both pass the peer
 * along with the id. The cancel coroutine first tries to take a parked receive and finishes that
 * one itself.
 */
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "transfer/transfer_control_handle.hpp"

#include "vellumtide/core/transfer/events.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/core/transfer/receiver.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::node {

bool transfer_control_from_peer(LiveTransfers& transfers, const protocol::DeviceId& sender,
                                const protocol::Message& message) {
    // A message without a body reaches the decoder as an empty optional, not as zero bytes.
    std::optional<std::span<const std::uint8_t>> body;
    if (message.b) {
        body = std::span<const std::uint8_t>(*message.b);
    }
    auto id = transfer::decode_transfer_ref(body);
    if (!id) {
        spdlog::debug("ignoring a malformed transfer control peer={} type={}", sender.short_form(), message.t);
        return false;
    }
    if (message.t == transfer::type_resume) {
        return transfers.resume_transfer(*id, sender);
    }
    if (message.t == transfer::type_cancel) {
        return transfers.cancel_from_peer(*id, sender);
    }
    // A well-formed reference under any other message type changes nothing and counts as not
    // handled.
    return false;
}

void resume_transfer_from_peer(const TransferControlHandle& node, std::string_view id, const protocol::DeviceId& peer) {
    (void)node.live_transfers().resume_transfer(id, peer);
}

// The arguments are taken by value because the coroutine can outlive the caller's own. The handle
// copy also holds the keep-alive across the suspension.
boost::asio::awaitable<void> cancel_transfer_from_peer(TransferControlHandle node, std::string id,
                                                       protocol::DeviceId peer) {
    // A receive parked as paused has no task left to see the stop: its part files and record end here.
    if (auto parked = node.live_transfers().take_parked_from_peer(id, peer)) {
        auto staging = transfer::staging_folder(node.data_dir(), peer, id);
        // The job owns its copy of the path, since it runs on another thread while this coroutine
        // waits.
        auto removing =
            node.run_blocking([staging = std::move(staging)] { transfer::remove_staging_folder(staging); });
        co_await std::move(removing);
        // Cancelled is announced only after the removal job has ended, so listeners do not hear of
        // it while the job is still deleting.
        parked->state = transfer::TransferState::of(transfer::TransferState::Kind::Cancelled);
        node.emit_event(transfer::TransferUpdated{std::move(*parked)});
        co_return;
    }
    (void)node.live_transfers().cancel_from_peer(id, peer);
}

}  // namespace vellumtide::core::node
