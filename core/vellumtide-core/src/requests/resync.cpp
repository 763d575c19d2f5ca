/*
 * Brings the desktop and its connected phones back in step. Local state comes first (USB, local
 * pairing, network, peer list, LocalSend), then each live session in turn gets a hello update, the
 * sync requests and any registered extra steps. A ResyncVisit carries one session through all of
 * these.
 */
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"

#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

asio::awaitable<void> ResyncVisit::send(Message message) {
    if (stuck) {
        co_return;
    }
    auto sending = send_among_many(session, std::move(message));
    auto sent = co_await std::move(sending);
    // Only a timeout marks the phone as stuck, and its remaining sends are then skipped, so it
    // costs one wait instead of one per message. After other errors the next send is still tried.
    stuck = !sent && sent.error().kind() == RequestError::Kind::TimedOut;
}

// The node and records are taken by value, so the coroutine keeps them alive across its awaits.
asio::awaitable<void> resync(std::shared_ptr<node::Node> node, FeatureRecords records) {
    const auto services = records.services->get();
    rescan_usb(*node);
    requests::pair_local_devices(*node);
    auto changing = network_changed(node);
    co_await std::move(changing);
    publish_peers(*node);
    services.localsend->refresh();
    const Message update = hello_update_message(std::nullopt, std::nullopt, peer_directory(*node).local_device_info());

    for (const auto& live : peer_directory(*node).live_sessions()) {
        ResyncVisit visit{live};
        // Each awaited operation is named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto hello = visit.send(update);
        co_await std::move(hello);
        auto notify_sync = visit.send(Message("notify.sync"));
        co_await std::move(notify_sync);
        auto media_sync = visit.send(Message("media.sync"));
        co_await std::move(media_sync);
        if (records.resync) {
            for (const auto& step : records.resync->steps()) {
                auto stepping = step(node, records, visit);
                co_await std::move(stepping);
            }
        }
    }
}

}  // namespace vellumtide::core::requests
