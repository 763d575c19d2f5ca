#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/media/media_state.hpp"

#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "deck/task_notices.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

constexpr std::string_view task_notify_method = "task.notify";

/// One phone's part of the pass. Once a send could not even be queued in time the phone is stuck: the rest of
/// its messages are skipped so the phones after it are not held up again and again.
struct Visit {
    SessionPtr session;
    bool stuck = false;

    asio::awaitable<void> send(Message message) {
        if (stuck) {
            co_return;
        }
        auto sending = send_among_many(session, std::move(message));
        auto sent = co_await std::move(sending);
        stuck = !sent && sent.error().kind() == RequestError::Kind::TimedOut;
    }
};

bool declares(node::Node& node, const DeviceId& peer, std::string_view name) {
    auto record = store_of(node).peer(peer);
    return record && *record && (*record)->caps.contains(std::string(name));
}

/// The notification service's record of this PC's notifications once the desktop forwarded one; before that, the
/// sharing service's.
std::optional<Message> snapshot_message(node::Node& node, const FeatureRecords& records, const SessionPtr& session) {
    const auto peer = session->peer();
    const auto services = records.services->get();
    const auto& shared = services.shared;
    const bool own = services.notifications->forwarding_used();
    if ((!own && !shared->notifications_shared()) || !peer_accepts_notifications(node, peer)) {
        return std::nullopt;
    }
    auto stored = store_of(node).peer_toggle(peer, "notifications");
    const bool stored_off = stored && *stored && !**stored;
    std::vector<protocol::Notification> items;
    if (!stored_off) {
        items = own ? services.notifications->snapshot(session) : shared->current_notifications();
    }
    cbor::MapBuilder map;
    auto& list = map.entry("items").array(items.size());
    for (const auto& item : items) {
        list.raw(protocol::notify::pc_notification_body(item));
    }
    return notice("notify.snapshot", map.finish());
}

std::optional<Message> toggles_message_for(node::Node& node, const FeatureRecords& records, const DeviceId& peer) {
    const auto toggles = records.toggles->desktop_choice();
    if (!toggles || !peer_directory(node).toggle_on(peer, "toggles")) {
        return std::nullopt;
    }
    return phone_toggles_message(*toggles);
}

}  // namespace

void choose_phone_toggles(const FeatureRecords& records, std::optional<protocol::PhoneToggles> toggles) {
    records.toggles->set_desktop_choice(std::move(toggles));
}

Message phone_toggles_message(const protocol::PhoneToggles& toggles) {
    cbor::MapBuilder map;
    cbor::put_bool(map, "dnd", toggles.dnd);
    cbor::put_text(map, "ringer", toggles.ringer);
    if (toggles.flashlight) {
        cbor::put_bool(map, "flashlight", *toggles.flashlight);
    }
    map.entry("volume").uint(toggles.volume);
    map.entry("brightness").uint(toggles.brightness);
    cbor::put_bool(map, "wifi", toggles.wifi);
    cbor::put_bool(map, "bluetooth", toggles.bluetooth);
    return notice("phone.toggles", map.finish());
}

asio::awaitable<void> send_notification_snapshot(std::shared_ptr<node::Node> node, FeatureRecords records,
                                                 SessionPtr session) {
    if (auto snapshot = snapshot_message(*node, records, session)) {
        auto sending = send_among_many(std::move(session), std::move(*snapshot));
        (void)co_await std::move(sending);
    }
}

asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<node::Node> node, FeatureRecords records,
                                            SessionPtr session) {
    if (auto toggles = toggles_message_for(*node, records, session->peer())) {
        auto sending = send_among_many(std::move(session), std::move(*toggles));
        (void)co_await std::move(sending);
    }
}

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
        const auto peer = live->peer();
        Visit visit{live};
        // Each awaited operation is named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto hello = visit.send(update);
        co_await std::move(hello);
        auto notify_sync = visit.send(Message("notify.sync"));
        co_await std::move(notify_sync);
        auto media_sync = visit.send(Message("media.sync"));
        co_await std::move(media_sync);
        if (auto snapshot = snapshot_message(*node, records, live)) {
            auto sending = visit.send(std::move(*snapshot));
            co_await std::move(sending);
        }
        if (!visit.stuck) {
            auto own_media = media::send_own_state(node, records, live);
            co_await std::move(own_media);
        }
        if (declares(*node, peer, "toggles.show")) {
            if (auto toggles = toggles_message_for(*node, records, peer)) {
                auto sending = visit.send(std::move(*toggles));
                co_await std::move(sending);
            }
        }
        if (!visit.stuck) {
            auto wake = send_wake_info_now(node, records, live);
            co_await std::move(wake);
        }
        if (auto takes = peer_directory(*node).peer_declares_method(peer, task_notify_method); takes && *takes) {
            for (const auto& task : records.tasks->for_device(peer, peer_directory(*node).clock().now())) {
                auto sending = visit.send(requests::bodies::task_notify(task));
                co_await std::move(sending);
            }
        }
        if (!visit.stuck) {
            auto deck = push_deck(node, live);
            co_await std::move(deck);
        }
    }
}

}  // namespace vellumtide::core::requests
