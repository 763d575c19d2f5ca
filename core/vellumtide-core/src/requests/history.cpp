/*
 * Clears stored history, counts what is kept, copies an old clipboard entry back to the clipboard
 * and finds a device's latest unfinished send. The clearing functions change the data first and
 * send their events afterwards, so a listener that reads on an event finds the new state. Chat and
 * file clearing stay silent when nothing was removed. The clipboard's entries live in the
 * clipboard service, while its timeline rows and queued sends live in the store, so clearing it
 * touches both.
 */
#include "vellumtide/core/requests/history.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>

namespace vellumtide::core::requests {

namespace {

constexpr std::string_view file_kind = "file";
constexpr std::string_view clip_kind = "clip";
// Reported by data_retention_stats when the store cannot give its timeline limits.
constexpr std::uint32_t default_max_days = 90;

// Fits a signed count into 32 bits without wrapping: -1 becomes 0, and 5,000,000,000 becomes
// 4,294,967,295.
std::uint32_t clamp_count(std::int64_t count) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

namespace history {

// Sends one event per stored peer, with the first field left empty, whether or not that peer had
// chats. If the peers cannot be read, no event goes out and the caller is not told.
void tell_chats_changed(node::Node& node) {
    auto peers = store_of(node).peers();
    if (!peers) {
        return;
    }
    for (const auto& peer : *peers) {
        events_of(node).send(node::event::ChatChanged{std::nullopt, peer.id});
    }
}

std::expected<void, RequestError> clear_chat_history(node::Node& node) {
    auto threads = store_of(node).clear_chats();
    if (!threads) {
        return std::unexpected(std::move(threads.error()));
    }
    if (*threads != 0) {
        tell_chats_changed(node);
    }
    return {};
}

std::expected<void, RequestError> clear_received_file_history(node::Node& node) {
    auto deleted = store_of(node).delete_timeline_kind(file_kind);
    if (!deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    if (*deleted != 0) {
        events_of(node).send(node::event::TimelineChanged{});
    }
    return {};
}

std::expected<void, RequestError> clear_clipboard_history(node::Node& node, const FeatureRecords& records) {
    // On failure the function returns before touching the store, so the timeline rows and queued
    // clipboard sends remain alongside the history.
    if (auto cleared = records.services->get().clipboard->clear(); !cleared) {
        return cleared;
    }
    // The history itself is gone; what the store still holds of it is removed as far as it can be.
    (void)store_of(node).delete_timeline_kind(clip_kind);
    constexpr std::array kinds{store::QueueKind::Clipboard, store::QueueKind::ClipboardImage};
    (void)store_of(node).delete_sends_of_kinds(kinds);
    // The two deletions above ignore their results, so these events go out even if no row was
    // removed; listeners must cope with finding nothing changed.
    events_of(node).send(node::event::SendQueueChanged{});
    events_of(node).send(node::event::ClipboardHistoryChanged{});
    events_of(node).send(node::event::TimelineChanged{});
    return {};
}


DataRetentionStats data_retention_stats(node::Node& node, const FeatureRecords& records) {
    // A failed store read does not fail the whole call: the counts concerned keep the value they
    // have in a new DataRetentionStats, and the caller cannot tell this from a real count.
    DataRetentionStats stats;
    const auto clipboard = records.services->get().clipboard->stats();
    stats.clipboard_items = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(clipboard.items, std::numeric_limits<std::uint32_t>::max()));
    stats.clipboard_bytes = clipboard.bytes;
    if (auto entries = store_of(node).count_timeline(std::nullopt)) {
        stats.timeline_entries = clamp_count(*entries);
    }
    auto limits = store_of(node).timeline_limits();
    stats.timeline_max_days = limits ? limits->max_days : default_max_days;
    if (auto chats = store_of(node).count_chats()) {
        stats.chat_threads = clamp_count(chats->first);
        stats.chat_messages = clamp_count(chats->second);
    }
    if (auto files = store_of(node).count_timeline(file_kind)) {
        stats.received_files = clamp_count(*files);
    }
    return stats;
}

std::expected<void, RequestError> copy_clipboard_history_entry(node::Node& node, const FeatureRecords& records,
                                                               std::string_view id) {
    const auto history = records.services->get().clipboard;
    // The entry can be missing if it was removed since the caller got its id, which is reported as
    // gone. For an image the bytes are fetched separately by the same id, so that second lookup
    // needs its own check.
    const auto entry = history->entry(id);
    if (!entry) {
        return std::unexpected(RequestError::gone());
    }
    const auto actions = session_host(node).action_parts().get<session::ClipboardWriter>();
    std::expected<void, std::string> written;
    if (entry->kind == requests::ClipEntry::Kind::Image) {
        auto image = history->image(id);
        if (!image) {
            return std::unexpected(RequestError::gone());
        }
        written = actions->write_clipboard_image(image->mime, image->bytes);
    } else {
        written = actions->write_clipboard_text(entry->text, std::nullopt, std::nullopt);
    }
    if (!written) {
        return std::unexpected(RequestError::internal(written.error()));
    }
    return {};
}

std::optional<std::string> newest_pending_send(node::Node& node, const protocol::DeviceId& device) {
    auto items = store_of(node).send_queue_items(device);
    if (!items) {
        return std::nullopt;
    }
    // Walks the store's list from its end, so "newest" depends on the store returning items oldest
    // first. With a waiting, b sending and c in some other state, c is passed over and b is
    // returned.
    for (const auto& item : std::ranges::reverse_view(*items)) {
        if (item.status.state == store::SendStatus::State::Waiting ||
            item.status.state == store::SendStatus::State::Sending) {
            return item.id;
        }
    }
    return std::nullopt;
}

}  // namespace history
}  // namespace vellumtide::core::requests
