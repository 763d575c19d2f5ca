/*
 * Carries out commands on transfers and queued sends, and looks up wake details for a paired PC.
 * Pausing is purely local, while resuming may also send the phone a files.resume notice from a
 * spawned task. Retrying a queued send changes the store first, then announces the change and
 * wakes the queue of the peer concerned.
 */
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/requests/resync.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::DeviceId;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

std::int64_t unix_millis_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 would give a negative time; it is raised to 0.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Both parameters are taken by value, so the coroutine owns them after resume_transfer has
// returned. The result of the send is dropped, since no caller is waiting for it.
asio::awaitable<void> send_notice(SessionPtr session, Message message) {
    auto sending = session->send(std::move(message));
    (void)co_await std::move(sending);
}

}  // namespace

void pause_transfer(const FeatureRecords& records, std::string_view id) {
    records.services->get().transfers->pause(id);
}

void resume_transfer(std::shared_ptr<node::Node> node, const FeatureRecords& records, std::string id) {
    const auto resumed = records.services->get().transfers->resume(id);
    // A notice is needed just for files coming from the phone, and it needs a device to go to. In
    // the other cases the local resume above is all that happens.
    if (!resumed || !resumed->received_from_phone || resumed->device == DeviceId{}) {
        return;
    }
    const auto live = peer_directory(*node).session(resumed->device);
    if (!live) {
        return;
    }
    protocol::cbor::Writer body;
    body.map(1).key("id").text(id);
    peer_directory(*node).spawn_task("resume transfer", send_notice(live, notice("files.resume", body.take())));
}

std::expected<bool, RequestError> retry_queued_send(node::Node& node, std::string_view id) {
    auto retried = store_of(node).retry_send(id, unix_millis_now());
    if (!retried) {
        return std::unexpected(std::move(retried.error()));
    }
    // False means the store retried nothing, so no event is sent. After a retry the row is read
    // back to learn which peer's queue to wake; if that read fails or finds no row, the event has
    // still gone out and the result is still true.
    if (*retried) {
        events_of(node).send(node::event::SendQueueChanged{});
        if (auto row = store_of(node).queued_send(id); row && *row) {
            session_host(node).wake_send_queue((*row)->info.peer);
        }
    }
    return *retried;
}

std::optional<protocol::PcWakeInfo> paired_pc_wake_info(store::Store& store, const std::array<std::uint8_t, 6>& mac) {
    // Six two-digit bytes and five colons make 17 characters, and the 18th place holds the
    // terminating null. The bytes 0a 1b 2c 3d 4e 5f become "0a:1b:2c:3d:4e:5f".
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    const std::string_view wanted(text, 17);
    auto peers = store.peers();
    if (!peers) {
        return std::nullopt;
    }
    // Stored addresses may use capital hex digits, so ASCII letters are compared without case:
    // "0A:1B:2C:3D:4E:5F" matches the example above. Separators must agree, so an address written
    // with dashes does not match.
    const auto same = [](std::string_view a, std::string_view b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
                   return lower(x) == lower(y);
               });
    };
    for (const auto& record : *peers) {
        if (!record.wake_info) {
            continue;
        }
        for (const auto& stored : record.wake_info->macs) {
            if (same(stored, wanted)) {
                return record.wake_info;
            }
        }
    }
    return std::nullopt;
}

}  // namespace vellumtide::core::requests
