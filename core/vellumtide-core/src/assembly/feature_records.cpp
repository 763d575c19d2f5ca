/*
 * Builds the records the node's features share, together with the list of steps that send this
 * PC's state to a phone on a resync. make_feature_records fills the struct with fresh objects held
 * by shared pointer, so a copy of the struct still leads to the same records. The steps keep no
 * state of their own: they read from the node and the records and send over the session in the
 * ResyncVisit, whose stuck flag makes the media, wake and deck steps return at once.
 */
#include "vellumtide/core/assembly/feature_records.hpp"

#include "deck/deck_share.hpp"
#include "deck/task_notices.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "wake/own_wake_info.hpp"

#include "notifications/snapshot.hpp"
#include "toggles/phone_toggles.hpp"

#include "vellumtide/core/media/media_state.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/wake/wake_info.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/pending_offers.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"

namespace vellumtide::core::node {

namespace asio = boost::asio;
using requests::FeatureRecords;
using requests::ResyncVisit;
using requests::ServiceSlot;

namespace {

// The features' steps of a resync that send through their own requests, skipped once the phone is stuck.

asio::awaitable<void> resync_media(std::shared_ptr<Node> node, const FeatureRecords& records, ResyncVisit& visit) {
    if (visit.stuck) co_return;
    auto own_media = media::send_own_state(std::move(node), records, visit.session);
    co_await std::move(own_media);
}

asio::awaitable<void> resync_wake(std::shared_ptr<Node> node, const FeatureRecords& records, ResyncVisit& visit) {
    if (visit.stuck) co_return;
    auto wake = requests::send_wake_info_now(std::move(node), records, visit.session);
    co_await std::move(wake);
}

// Sends the peer's tasks one after another: a send is awaited before the next notice is built, so
// three tasks mean three sends in the order for_device gives them.
asio::awaitable<void> resync_tasks(std::shared_ptr<Node> node, const FeatureRecords& records, ResyncVisit& visit) {
    const auto peer = visit.session->peer();
    // An answer without a value and a plain false both end the step with nothing sent; the phone
    // must have declared the method.
    if (auto takes = peer_directory(*node).peer_declares_method(peer, "task.notify"); takes && *takes) {
        for (const auto& task : records.tasks->for_device(peer, peer_directory(*node).clock().now())) {
            auto sending = visit.send(requests::bodies::task_notify(task));
            co_await std::move(sending);
        }
    }
}

asio::awaitable<void> resync_deck(std::shared_ptr<Node> node, const FeatureRecords&, ResyncVisit& visit) {
    if (visit.stuck) co_return;
    auto deck = requests::push_deck(std::move(node), visit.session);
    co_await std::move(deck);
}

/// The services slot with the records the requests reach through it from the start: the notifications record (the
/// node puts its own in its place) and the offers waiting for an answer.
std::shared_ptr<ServiceSlot> service_slot() {
    auto slot = std::make_shared<ServiceSlot>();
    // The services are edited as a local object, and the two new records reach the slot only when
    // set puts it back.
    auto services = slot->get();
    services.notifications = std::make_shared<notifications::NotificationService>();
    services.offers = std::make_shared<transfer::PendingOffers>();
    slot->set(std::move(services));
    return slot;
}

/// The steps in the order phones are sent them.
std::shared_ptr<requests::ResyncSteps> resync_steps() {
    // Steps are plain function pointers sharing one signature, so a new one takes the node, the
    // records and the visit even if it ignores one, as resync_deck does the records.
    auto steps = std::make_shared<requests::ResyncSteps>();
    steps->add(&notifications::resync_snapshot);
    steps->add(&resync_media);
    steps->add(&toggles::resync_phone_toggles);
    steps->add(&resync_wake);
    steps->add(&resync_tasks);
    steps->add(&resync_deck);
    return steps;
}

}  // namespace

// The send queue and live transfers are built on the caller's clock; Node::create and start_node
// pass the one the node gets too, so they agree on the time. Designated initialisers must follow
// the order in which FeatureRecords declares its fields.
FeatureRecords make_feature_records(platform::runtime::Clock& clock) {
    return FeatureRecords{
        .services = service_slot(),
        .send_queue = std::make_shared<SendQueue>(clock),
        .live_transfers = std::make_shared<LiveTransfers>(clock),
        .deck = std::make_shared<deck::DeckShare>(),
        .tasks = std::make_shared<deck::TaskNotices>(),
        .wake = std::make_shared<wake::OwnWakeInfo>(),
        .pc_mirror = std::make_shared<pc_screen::MirrorAllowance>(),
        .toggles = std::make_shared<toggles::PhoneToggleStates>(),
        .resync = resync_steps(),
    };
}

}  // namespace vellumtide::core::node
