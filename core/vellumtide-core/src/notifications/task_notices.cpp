/*
 * Delivers a task's notice to one phone or to all of them, sending it live where possible and
 * queueing it otherwise. notify_task cleans and records the notice, then hands it to the path for
 * one phone or for every phone. Both paths check that a phone declares the method, put the notice
 * behind sends already queued so that order is kept, and treat a running task's notice as
 * droppable when no phone can be reached. The live exchange itself is in send_task_notify, which
 * both share.
 */
#include "vellumtide/core/notifications/task_notices.hpp"

#include "requests/phone_sends.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "deck/task_notices.hpp"
#include "vellumtide/core/store/send_queue.hpp"

namespace vellumtide::core::notifications {

namespace asio = boost::asio;
using protocol::DeviceId;
using requests::enqueue_send;
using requests::expect_reply;
using requests::FeatureRecords;
using requests::has_pending;
using requests::is_away;
using requests::request_on;

namespace {

constexpr std::string_view task_notify_method = "task.notify";

}  // namespace

asio::awaitable<std::expected<void, RequestError>> send_task_notify(std::shared_ptr<node::Node> node,
                                                                    std::shared_ptr<session::Session> session,
                                                                    protocol::TaskNotify notice) {
    // The node stays alive in this frame while the exchange runs.
    auto sending = send_task_notify(peer_directory(*node), std::move(session), std::move(notice));
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> send_task_notify(node::PeerDirectory& peers,
                                                                    std::shared_ptr<session::Session> session,
                                                                    protocol::TaskNotify notice) {
    // Asked before anything is sent, so a phone that does not declare the method gets no request
    // and the caller gets "unsupported".
    auto declares = peers.peer_declares_method(session->peer(), task_notify_method);
    if (!declares) {
        co_return std::unexpected(std::move(declares.error()));
    }
    if (!*declares) {
        co_return std::unexpected(RequestError::unsupported());
    }
    auto exchange = request_on(std::move(session), requests::bodies::task_notify(notice));
    // Only an ok reply counts as delivered; a failed exchange or another reply becomes the error.
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

namespace {

// Tries the live session first and falls back to the queue when the phone is away. An unpaired
// device and a phone that does not declare the method are refused before either.
asio::awaitable<std::expected<void, RequestError>> notify_one_phone(std::shared_ptr<node::Node> node, DeviceId device,
                                                                    protocol::TaskNotify notice) {
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    auto declares = peer_directory(*node).peer_declares_method(device, task_notify_method);
    if (!declares) {
        co_return std::unexpected(std::move(declares.error()));
    }
    if (!*declares) {
        co_return std::unexpected(RequestError::unsupported());
    }
    // With sends already waiting, a live send would overtake them, so the notice joins the queue
    // even if the phone is connected.
    const bool had_pending = has_pending(*node, device);
    auto live = peer_directory(*node).session(device);
    if (!had_pending && live) {
        auto sending = send_task_notify(node, live, notice);
        auto sent = co_await std::move(sending);
        // Success and real refusals are final. Only an error that means the phone is away goes on
        // to the queue.
        if (sent || !is_away(sent.error())) {
            co_return sent;
        }
    }
    // A running task's progress is stale by the time the phone is back, unless it must follow queued sends.
    if (notice.active && !had_pending) {
        co_return std::expected<void, RequestError>{};
    }
    co_return enqueue_send(*node, device, store::TaskNotifyPayload{std::move(notice)});
}

// Succeeds as soon as one connected phone took the notice or had it queued; failures of the others
// are then not reported, and phones without a session get nothing queued. Stored phones are
// considered only if no connected one could be served.
asio::awaitable<std::expected<void, RequestError>> notify_every_phone(std::shared_ptr<node::Node> node,
                                                                      protocol::TaskNotify notice) {
    bool handled = false;
    std::optional<RequestError> failure;
    for (const auto& live : peer_directory(*node).live_sessions()) {
        auto declares = peer_directory(*node).peer_declares_method(live->peer(), task_notify_method);
        // A phone whose declaration cannot be read is passed over like one without the method, so
        // it does not stop the others.
        if (!declares || !*declares) {
            continue;
        }
        if (has_pending(*node, live->peer())) {
            if (auto queued = enqueue_send(*node, live->peer(), store::TaskNotifyPayload{notice}); queued) {
                handled = true;
            } else {
                failure = std::move(queued.error());
            }
            continue;
        }
        auto sending = send_task_notify(node, live, notice);
        if (auto sent = co_await std::move(sending); sent) {
            handled = true;
        } else {
            // Only the latest failure is kept, and it matters only if no phone was served.
            failure = std::move(sent.error());
        }
    }
    if (handled) {
        co_return std::expected<void, RequestError>{};
    }
    // An away error is not returned, since the queue below can still deliver the notice.
    if (failure && !is_away(*failure)) {
        co_return std::unexpected(std::move(*failure));
    }
    // Progress of a running task is not queued for later, so having nobody to tell counts as
    // success.
    if (notice.active) {
        co_return std::expected<void, RequestError>{};
    }
    auto peers = store_of(*node).peers();
    if (!peers) {
        co_return std::unexpected(std::move(peers.error()));
    }
    bool queued_any = false;
    for (const auto& record : *peers) {
        // No session is needed here: the capabilities stored with the phone's record decide
        // whether it gets the notice.
        if (!record.caps.contains(std::string(task_notify_method))) {
            continue;
        }
        // The first failure to queue ends the loop with that error, while entries already queued
        // for earlier phones stay.
        if (auto queued = enqueue_send(*node, record.id, store::TaskNotifyPayload{notice}); !queued) {
            co_return std::unexpected(std::move(queued.error()));
        }
        queued_any = true;
    }
    // No stored phone supports the method, so nothing will ever deliver this notice and the caller
    // is told so.
    if (!queued_any) {
        co_return std::unexpected(RequestError::offline());
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace

asio::awaitable<std::expected<void, RequestError>> notify_task(std::shared_ptr<node::Node> node,
                                                               FeatureRecords records, std::optional<DeviceId> device,
                                                               protocol::TaskNotify notice) {
    auto clean = protocol::TaskNotify::sanitize(std::move(notice));
    if (!clean) {
        co_return std::unexpected(RequestError::internal("invalid task notification"));
    }
    // Recorded before any delivery, so the record exists even when sending fails or no phone is
    // there. It takes the sanitized notice, which is moved away only afterwards.
    records.tasks->record(device, *clean, peer_directory(*node).clock().now());
    if (device) {
        auto one = notify_one_phone(std::move(node), *device, std::move(*clean));
        co_return co_await std::move(one);
    }
    auto every = notify_every_phone(std::move(node), std::move(*clean));
    co_return co_await std::move(every);
}

}  // namespace vellumtide::core::notifications
