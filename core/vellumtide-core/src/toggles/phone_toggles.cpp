// The phone toggles the desktop chose (do not disturb, ringer, volume...), kept in the toggles' record and sent to
// phones whose "toggles" feature is on.

#include "toggles/phone_toggles.hpp"

#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

// Both senders below pass this gate: there is no message without a desktop choice or while the
// phone's "toggles" is off. The choice is copied out first, so one made meanwhile only reaches a
// later message.
std::optional<Message> toggles_message_for(node::Node& node, const FeatureRecords& records, const DeviceId& peer) {
    const auto toggles = records.toggles->desktop_choice();
    if (!toggles || !peer_directory(node).toggle_on(peer, "toggles")) {
        return std::nullopt;
    }
    return phone_toggles_message(*toggles);
}

}  // namespace

// Stores and sends nothing itself; phones get the choice with the next refresh or resync.
// `std::nullopt` takes it back, and `toggles_message_for` then yields no message.
void choose_phone_toggles(const FeatureRecords& records, std::optional<protocol::PhoneToggles> toggles) {
    records.toggles->set_desktop_choice(std::move(toggles));
}

Message phone_toggles_message(const protocol::PhoneToggles& toggles) {
    cbor::MapBuilder map;
    cbor::put_bool(map, "dnd", toggles.dnd);
    cbor::put_text(map, "ringer", toggles.ringer);
    // An unset flashlight leaves the key out instead of writing false, so "has none" stays
    // distinct from "is off".
    if (toggles.flashlight) {
        cbor::put_bool(map, "flashlight", *toggles.flashlight);
    }
    map.entry("volume").uint(toggles.volume);
    map.entry("brightness").uint(toggles.brightness);
    cbor::put_bool(map, "wifi", toggles.wifi);
    cbor::put_bool(map, "bluetooth", toggles.bluetooth);
    return notice("phone.toggles", map.finish());
}

// Node and records come by value because this may run as a task of its own, as
// `set_feature_toggle` starts it, and must keep them past the caller's return. The result of the
// send is dropped.
asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<node::Node> node, FeatureRecords records,
                                            SessionPtr session) {
    if (auto toggles = toggles_message_for(*node, records, session->peer())) {
        auto sending = send_among_many(std::move(session), std::move(*toggles));
        (void)co_await std::move(sending);
    }
}

}  // namespace vellumtide::core::requests

namespace vellumtide::core::toggles {

boost::asio::awaitable<void> resync_phone_toggles(std::shared_ptr<node::Node> node,
                                                  const requests::FeatureRecords& records,
                                                  requests::ResyncVisit& visit) {
    const auto peer = visit.session->peer();
    // Only a phone that declared it shows them is sent the toggles.
    auto record = store_of(*node).peer(peer);
    // A store error, a missing record and a missing capability all end the step quietly. The order
    // matters: each test dereferences what the one before it proved present.
    if (!record || !*record || !(*record)->caps.contains("toggles.show")) {
        co_return;
    }
    if (auto toggles = requests::toggles_message_for(*node, records, peer)) {
        auto sending = visit.send(std::move(*toggles));
        co_await std::move(sending);
    }
}

}  // namespace vellumtide::core::toggles
