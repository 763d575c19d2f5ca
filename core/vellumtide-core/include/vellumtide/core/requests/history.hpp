#pragma once
// Wiping stored history by category from the data-retention settings (chats, received-file history, clipboard
// history, or everything at once) and the figures shown beside those actions. Each operation tells the desktop
// what changed through the node's events.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::clipboard {
struct ReceivedClipboard;  // clipboard/service.hpp
class ClipboardService;  // clipboard/service.hpp
}  // namespace vellumtide::core::clipboard

namespace vellumtide::core::requests {

struct DataRetentionStats {
    std::uint64_t clipboard_bytes = 0;
    std::uint32_t clipboard_items = 0;
    std::uint32_t timeline_entries = 0;
    std::uint32_t timeline_max_days = 0;
    std::uint32_t chat_threads = 0;
    std::uint32_t chat_messages = 0;
    std::uint32_t received_files = 0;
    bool operator==(const DataRetentionStats&) const = default;
};

/// The clipboard text most recently received from a phone, kept by the clipboard service.
using ReceivedClipboard = clipboard::ReceivedClipboard;

namespace history {

/// Every chat message and thread of every device, all or nothing; `ChatChanged` for each paired device when a
/// thread went.
[[nodiscard]] std::expected<void, RequestError> clear_chat_history(node::Node& node);
/// The timeline's "file" entries (the files stay on disk); `TimelineChanged` when one went.
[[nodiscard]] std::expected<void, RequestError> clear_received_file_history(node::Node& node);
/// The clipboard history (its failure is returned and nothing else happens), then, best effort, the timeline's
/// clipboard entries and queued clipboard sends; `SendQueueChanged`, `ClipboardHistoryChanged`,
/// `TimelineChanged`. The history is the one in `records`' services.
[[nodiscard]] std::expected<void, RequestError> clear_clipboard_history(node::Node& node,
                                                                        const FeatureRecords& records);
/// The clipboard history, the last received clipboard text, the whole timeline and all chats (one transaction,
/// then the database log truncated) and queued clipboard, image, link and task-notice sends. Paired devices,
/// their toggles and queued files and camera requests stay. Stops at the first failure. The history is the one in
/// `records`' services; `clipboard` is the node's clipboard service (`NodeServices::clipboard`).
[[nodiscard]] std::expected<void, RequestError> clear_everything(node::Node& node, const FeatureRecords& records,
                                                                 clipboard::ClipboardService& clipboard);
/// Each figure on its own; a failure gives 0 (and 90 days). The clipboard's from `records`' services.
[[nodiscard]] DataRetentionStats data_retention_stats(node::Node& node, const FeatureRecords& records);
/// Puts the clipboard-history entry back on this PC's clipboard through the PC actions: `Gone` when the history
/// has no such entry (or its picture cannot be read), `Internal` with the actions' text when the write fails.
/// The history is the one in `records`' services.
[[nodiscard]] std::expected<void, RequestError> copy_clipboard_history_entry(node::Node& node,
                                                                             const FeatureRecords& records,
                                                                             std::string_view id);
/// `ChatChanged` without a thread for every paired device; nothing when they cannot be listed.
void tell_chats_changed(node::Node& node);
/// The device's newest queued send still waiting or sending; none also when the queue cannot be read.
[[nodiscard]] std::optional<std::string> newest_pending_send(node::Node& node, const protocol::DeviceId& device);

}  // namespace history
}  // namespace vellumtide::core::requests
