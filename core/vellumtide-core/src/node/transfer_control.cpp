/*
 * Passes resume and cancel requests for a transfer on to the live transfers, both those decoded
 * from a peer's message and those made directly on the node. The peer goes along with the id each
 * time.
 */
#include "vellumtide/core/node/live_transfers.hpp"
#include "vellumtide/core/node/node.hpp"

#include "vellumtide/core/transfer/messages.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::node {

// Returns what the live transfers answer; a body that can't be decoded or a message of another
// type gives false and changes nothing.
bool transfer_control_from_peer(LiveTransfers& transfers, const protocol::DeviceId& sender,
                                const protocol::Message& message) {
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
    return false;
}

void Node::resume_transfer(std::string_view id, const protocol::DeviceId& peer) {
    (void)live_transfers().resume_transfer(id, peer);
}

// The arguments are taken by value because the body first runs when awaited, perhaps after the
// caller's own strings are gone.
boost::asio::awaitable<void> Node::cancel_transfer(std::string id, protocol::DeviceId peer) {
    (void)live_transfers().cancel_from_peer(id, peer);
    co_return;
}

}  // namespace vellumtide::core::node
