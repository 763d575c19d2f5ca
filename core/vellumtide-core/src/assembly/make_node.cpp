// The node's making: the features' records the host left out, then the node, then its features wired to it.

#include "assembly/assembly.hpp"
#include "vellumtide/core/assembly/feature_records.hpp"
#include "assembly/node_queue.hpp"
#include "assembly/session_handlers.hpp"
#include "node/node_impl.hpp"
#include "vellumtide/core/requests/records.hpp"

#include "remote/gate.hpp"
#include "storage/watches.hpp"
#include "streams/stream_registry.hpp"
#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/pairing/acceptor.hpp"
#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::node {

std::shared_ptr<Node> Node::create(NodeSettings settings, store::Store store, platform::p2p::Endpoint endpoint,
                                   boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
                                   platform::runtime::Clock& clock) {
    // Each record the host keeps too comes in the settings; the others are the node's own.
    auto& services = settings.services;
    if (!services.remote_input) services.remote_input = std::make_shared<remote::RemoteInputGate>();
    if (!services.records) {
        services.records = std::make_shared<const requests::FeatureRecords>(make_feature_records(clock));
    }
    if (!services.catch_up) services.catch_up = std::make_shared<catch_up::CatchUpState>();
    if (!services.clipboard) services.clipboard = std::make_shared<clipboard::ClipboardService>();
    if (!services.notifications) services.notifications = std::make_shared<notifications::NotificationService>();
    if (!services.stream_registry) services.stream_registry = std::make_shared<streams::StreamRegistry>();
    if (!services.pairing) services.pairing = std::make_shared<pairing::PairingState>();
    auto node = std::shared_ptr<Node>(new Node(std::move(settings), std::move(store), std::move(endpoint),
                                               std::move(executor), std::move(blocking), clock));
    auto& impl = impl_of(*node);
    impl.send_queue = impl.records->send_queue;
    impl.live_transfers = impl.records->live_transfers;
    impl.pairing_mode = std::make_shared<pairing::PairingMode>(
        impl.pairing, impl.events, impl.clock,
        [&impl](std::string name, boost::asio::awaitable<void> task) { impl.spawn(std::move(name), std::move(task)); },
        impl.shutdown);
    impl.pairing_runs.accept = [&impl](std::weak_ptr<Node> made, platform::p2p::Connection connection) {
        return pairing::accept_pairing(std::move(made), impl.pairing, std::move(connection));
    };
    impl.pairing_runs.connect = [&impl](std::shared_ptr<Node> made, protocol::DeviceId peer,
                                        std::vector<boost::asio::ip::udp::endpoint> direct) {
        return pairing::connect(std::move(made), impl.pairing, peer, std::move(direct));
    };
    impl.storage_watches = std::make_shared<storage::StorageWatches>();
    impl.input_queue = std::make_shared<remote::InputQueue>();
    impl.queue_context = make_queue_context(*node, *impl.send_queue, *impl.records->services);
    // The requests that read or post this PC's notifications, and those on its shared storage, are handed the
    // same records.
    auto slot = impl.records->services->get();
    slot.notifications = impl.notifications;
    slot.storage_watches = impl.storage_watches;
    impl.records->services->set(std::move(slot));
    impl.handlers = make_session_handlers(*node);
    impl.features = impl.handlers->table();
    impl.features.streams = &impl.stream_routes;
    // The offline send queue's scheduler shares the node's lifetime: it stops once the node is gone.
    impl.send_queue_scheduler = [](Node& made) {
        auto& parts = impl_of(made);
        std::weak_ptr<QueueContext> context =
            std::shared_ptr<QueueContext>(made.shared_from_this(), parts.queue_context.get());
        return SendQueue::run_scheduler(std::move(context), parts.shutdown.child());
    };
    // After the shutdown token: LocalSend's tasks end with it, then its server and discovery close.
    impl.closing.push_back([&impl] { impl.records->services->get().localsend->shutdown(); });
    add_feature_blocks(*node);
    add_stream_routes(*node);
    add_catch_up(*node);
    return node;
}

}  // namespace vellumtide::core::node
