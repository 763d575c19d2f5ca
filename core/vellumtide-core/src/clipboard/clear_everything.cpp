// Clearing every stored history at once (requests/history.hpp), with the clipboard service's last received text.

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/requests/history.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/store/store.hpp"

#include <array>

namespace vellumtide::core::requests::history {

// Works in steps and returns at the first failure. Nothing is rolled back, so an error can come
// back after the earlier steps have already cleared their part.
std::expected<void, RequestError> clear_everything(node::Node& node, const FeatureRecords& records,
                                                   clipboard::ClipboardService& clipboard) {
    if (auto cleared = records.services->get().clipboard->clear(); !cleared) {
        return cleared;
    }
    // Forgotten only once the stored clipboard history is really cleared.
    clipboard.set_last_received(std::nullopt);
    if (auto wiped = store_of(node).clear_timeline_and_chats(); !wiped) {
        return wiped;
    }
    // Only queued sends of these four kinds are deleted; those of other kinds stay in the queue.
    constexpr std::array kinds{store::QueueKind::Clipboard, store::QueueKind::ClipboardImage, store::QueueKind::Link,
                               store::QueueKind::TaskNotify};
    if (auto deleted = store_of(node).delete_sends_of_kinds(kinds); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    // The notices wait until each deletion has succeeded, so a listener that reads again finds the
    // cleared state.
    events_of(node).send(node::event::SendQueueChanged{});
    events_of(node).send(node::event::ClipboardHistoryChanged{});
    events_of(node).send(node::event::TimelineChanged{});
    tell_chats_changed(node);
    return {};
}

}  // namespace vellumtide::core::requests::history
