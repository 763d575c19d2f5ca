/*
 * Stops a transfer by its id, whether it is an offer awaiting an answer, a live transfer or a row
 * of the send queue. `cancel_queued_send` goes through all three, as one id may be both live and
 * queued, and then reports the cancelled records. Removing received files and telling the peer is
 * left to a spawned task, so the caller does not wait for the disk or the network.
 * `cancel_all_queued` repeats this for the queue's unfinished items.
 */
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/node/node_views.hpp"

#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/pending_offers.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <variant>

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;

namespace {

/// The transfer list's record of a queued send cancelled before it ran.
transfer::Transfer cancelled_send_record(const store::QueuedSend& send) {
    transfer::Transfer record;
    record.id = send.info.id;
    record.peer = send.info.peer;
    record.state = transfer::TransferState::of(transfer::TransferState::Kind::Cancelled);
    record.names = send_item_names(send.payload);
    record.incoming = false;
    if (const auto* recording = std::get_if<store::RecordingPayload>(&send.payload)) {
        record.recording = true;
        for (const auto& marker : recording->markers) {
            record.markers.push_back(transfer::RecordingMarker{marker.at_ms, marker.label});
        }
    }
    for (const auto& file : store::payload_files(send.payload)) {
        ++record.files_total;
        // A sum smaller than the old total has wrapped round, so the total sticks at the maximum:
        // UINT64_MAX - 5 plus a file of 10 would give 4.
        record.bytes_total = record.bytes_total + file.size < record.bytes_total ? UINT64_MAX
                                                                                : record.bytes_total + file.size;
    }
    return record;
}

/// After a cancel: removes what a transfer from the phone had received so far, then tells the phone.
asio::awaitable<void> cancel_clean_up(std::shared_ptr<Node> node, std::string id, DeviceId peer, bool remove_received) {
    // The id names a folder: only one of the protocol's form may, so it cannot reach outside the phone's folder.
    if (remove_received && protocol::messages::is_valid_transfer_id(id)) {
        const auto phone_dir = transfer::incoming_dir(node->store().data_dir()) / peer.to_string();
        std::function<void()> work = [phone_dir, id] {
            std::error_code ec;
            std::filesystem::remove_all(phone_dir / id, ec);
            // The phone's folder goes only once it is empty, as other transfers may have files in
            // it. `remove` fails on a folder that is not empty, so one filled just after the test
            // is kept.
            if (std::filesystem::is_empty(phone_dir, ec) && !ec) {
                std::filesystem::remove(phone_dir, ec);
            }
        };
        auto removing = session_host(*node).run_blocking(std::move(work));
        co_await std::move(removing);
    }
    // Looked up after the removal, so a phone that disconnected meanwhile is simply not told.
    if (auto session = node->session(peer)) {
        auto sending = session->send(transfer::control_message(transfer::type_cancel, id));
        (void)co_await std::move(sending);
    }
}

}  // namespace

std::expected<bool, RequestError> cancel_queued_send(Node& node, const requests::FeatureRecords& records,
                                                     std::string_view id) {
    // An incoming offer still waiting for the user's answer is declined.
    records.services->get().offers->respond(id, false);
    const auto entry = records.live_transfers->cancel(id);
    auto taken = node.store().take_queued_send(id);
    // A failed queue removal is the caller's error only when nothing live was cancelled. Otherwise
    // the cancel did take effect, and the failure is just logged.
    if (!taken) {
        if (!entry) {
            return std::unexpected(std::move(taken.error()));
        }
        spdlog::warn("can't remove a cancelled send from the queue error=\"{}\" id={}", taken.error().message(), id);
    }
    const auto files = records.send_queue->file_sender();
    const bool took_row = taken && *taken;
    if (took_row) {
        const auto& send = **taken;
        node.emit_event(event::SendQueueChanged{});
        node.send_queue_wake().notify_waiters();
        // A file send that no live entry had claimed gets its record built from the queue row. For
        // a claimed one, the entry's pending record below is reported, if it has one.
        if (store::is_file_kind(store::kind_of(send.payload)) && !(entry && entry->claimed)) {
            files->transfer_updated(cancelled_send_record(send));
        }
    }
    if (entry) {
        if (entry->pending) {
            auto record = *entry->pending;
            record.state = transfer::TransferState::of(transfer::TransferState::Kind::Cancelled);
            files->transfer_updated(record);
        }
        // An entry with the default id names no peer to tell and no folder to clean.
        if (entry->peer != DeviceId{}) {
            // The task may outlive this call, so it gets a shared pointer to the node and its own
            // copy of the id, which is only a view here.
            peer_directory(node).spawn_task("cancel clean-up",
                                            cancel_clean_up(node.shared_from_this(), std::string(id), entry->peer,
                                                            entry->incoming && entry->pending.has_value()));
        }
    }
    // The answer to the offer does not count: without a live entry or a queue row the result is
    // false.
    return entry.has_value() || took_row;
}

void accept_offer(const requests::FeatureRecords& records, std::string_view id) {
    records.services->get().offers->respond(id, true);
}

std::expected<std::uint32_t, RequestError> cancel_all_queued(Node& node, const requests::FeatureRecords& records,
                                                           const std::optional<DeviceId>& device) {
    auto items = node.store().send_queue_items(device);
    if (!items) {
        return std::unexpected(std::move(items.error()));
    }
    std::uint32_t cancelled = 0;
    // The list was read beforehand, so an item may be gone by its turn; its cancel then gives
    // false and is not counted. A failure on one item does not stop the rest: of three waiting
    // items with one failing, the result is 2.
    for (const auto& item : *items) {
        const auto state = item.status.state;
        if (state != store::SendStatus::State::Waiting && state != store::SendStatus::State::Sending) {
            continue;
        }
        if (auto done = cancel_queued_send(node, records, item.id); done && *done && cancelled < UINT32_MAX) {
            ++cancelled;
        }
    }
    return cancelled;
}

}  // namespace vellumtide::core::node
