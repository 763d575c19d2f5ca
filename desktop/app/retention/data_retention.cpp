#include "retention/data_retention.hpp"

#include "core_host/core_host.hpp"
#include "messages/conversation_store.hpp"

#include "base/logging.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/requests/history.hpp"


#include <algorithm>
#include <limits>
#include <system_error>

namespace vellumtide::desktop::retention {
namespace {

namespace fs = std::filesystem;
using state::ChangeMask;

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// Regular files directly in `folder` (links and folders skipped) whose names `take` selects.
Totals folder_totals(const fs::path& folder, const std::function<bool(std::string_view)>& take) {
    Totals totals;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return totals;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (!take(it->path().filename().string())) continue;
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        if (size_ec) continue;
        ++totals.files;
        totals.bytes = add_saturating(totals.bytes, size);
    }
    return totals;
}

/// Regular files below `folder`, its subfolders included; links are neither counted nor followed.
Totals tree_totals(const fs::path& folder) {
    Totals totals;
    std::error_code ec;
    // A cache folder that is itself a link points at files the program never made.
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return totals;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        if (size_ec) continue;
        ++totals.files;
        totals.bytes = add_saturating(totals.bytes, size);
    }
    return totals;
}

bool is_message_image(std::string_view name) { return image_kind(name) == ImageKind::Message; }
bool is_photo_image(std::string_view name) { return image_kind(name) == ImageKind::Photo; }

/// Empties the notification history; the bits that changed.
ChangeMask drop_history(state::AppState& s) {
    if (s.history.empty()) return 0;
    s.history.clear();
    return state::mask_history | state::mask_notifications;
}

/// Removes the transfers that have ended, keeping the others in order; the bits that changed.
ChangeMask drop_ended_transfers(state::AppState& s) {
    const auto removed = std::erase_if(s.transfers, [](const state::TransferEntry& e) {
        return state::is_finished(e.transfer.state);
    });
    return removed != 0 ? state::mask_transfers : 0;
}

void delete_history_file(const fs::path& data_dir) {
    std::error_code ec;
    fs::remove(notification_history_file(data_dir), ec);  // a missing file is fine
}

void delete_message_images(const fs::path& data_dir) { remove_files(image_cache_dir(data_dir), is_message_image); }

void delete_photo_thumbnails(const fs::path& data_dir) {
    std::error_code ec;
    fs::remove_all(photo_thumbs_dir(data_dir), ec);
    // The file the latest photo drag carried is a copy of a cached one.
    fs::remove_all(data_dir / "cache" / "photos" / "drag", ec);
    remove_files(image_cache_dir(data_dir), is_photo_image);
}

std::string tr_app(std::string_view text) { return i18n::tr("App", text); }

}  // namespace

fs::path image_cache_dir(const fs::path& data_dir) { return data_dir / "cache" / "images"; }
fs::path photo_thumbs_dir(const fs::path& data_dir) { return data_dir / "cache" / "photos-thumbs"; }
fs::path notification_history_file(const fs::path& data_dir) { return data_dir / notification_history_file_name; }

ImageKind image_kind(std::string_view name) {
    if (name.starts_with("sms-") || name.starts_with("mms-") || name.starts_with("chat-")) return ImageKind::Message;
    if (name.starts_with("photo-")) return ImageKind::Photo;
    return ImageKind::Notification;
}

std::size_t remove_files(const fs::path& folder, const std::function<bool(std::string_view)>& remove) {
    std::size_t removed = 0;
    std::error_code ec;
    // Through a linked folder the clean-up would delete files the program never made.
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return 0;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec || fs::is_directory(status)) continue;
        if (!remove(it->path().filename().string())) continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec)) ++removed;
    }
    return removed;
}

Summary compute(core_host::CoreHost& host, messages::Conversations& conversations) {
    Summary summary;
    if (auto node = host.try_node()) {
        const auto stats = core::requests::history::data_retention_stats(*node, host.records());
        summary.clipboard_items = stats.clipboard_items;
        summary.clipboard_bytes = stats.clipboard_bytes;
        summary.timeline_items = stats.timeline_entries;
        summary.timeline_retention_days = stats.timeline_max_days;
        summary.chat_threads = stats.chat_threads;
        summary.chat_messages = stats.chat_messages;
        summary.received_file_records = stats.received_files;
    }
    std::uint64_t ended_transfers = 0;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        ended_transfers = static_cast<std::uint64_t>(std::ranges::count_if(
            shared.state.transfers, [](const state::TransferEntry& e) { return state::is_finished(e.transfer.state); }));
        summary.notification_history = shared.state.history.size();
        summary.notification_history_enabled = shared.state.history_enabled;
    }
    const fs::path images = image_cache_dir(host.data_dir());
    summary.notification_image_bytes =
        folder_totals(images, [](std::string_view n) { return image_kind(n) == ImageKind::Notification; }).bytes;
    summary.message_attachment_bytes = folder_totals(images, is_message_image).bytes;
    conversations.with_state([&](const messages::ConversationsState& s) {
        summary.cached_sms_threads = static_cast<std::uint32_t>(s.sms_threads.size());
        std::size_t held = s.sms_messages.size();
        for (const auto& [id, rows] : s.message_cache) held += rows.size();
        summary.cached_sms_messages = static_cast<std::uint32_t>(held);
    });
    const Totals thumbs = tree_totals(photo_thumbs_dir(host.data_dir()));
    const Totals photos = folder_totals(images, is_photo_image);
    summary.photo_thumb_files = thumbs.files + photos.files;
    summary.photo_thumb_bytes = add_saturating(thumbs.bytes, photos.bytes);
    summary.received_file_records += ended_transfers;
    return summary;
}

QVariantMap to_map(const Summary& s) {
    const auto n = [](std::uint64_t v) { return QVariant::fromValue(static_cast<qulonglong>(v)); };
    return QVariantMap{
        {QStringLiteral("cachedSmsMessages"), n(s.cached_sms_messages)},
        {QStringLiteral("cachedSmsThreads"), n(s.cached_sms_threads)},
        {QStringLiteral("chatMessages"), n(s.chat_messages)},
        {QStringLiteral("chatThreads"), n(s.chat_threads)},
        {QStringLiteral("clipboardBytes"), n(s.clipboard_bytes)},
        {QStringLiteral("clipboardItems"), n(s.clipboard_items)},
        {QStringLiteral("messageAttachmentBytes"), n(s.message_attachment_bytes)},
        {QStringLiteral("notificationHistory"), n(s.notification_history)},
        {QStringLiteral("notificationHistoryEnabled"), s.notification_history_enabled},
        {QStringLiteral("notificationImageBytes"), n(s.notification_image_bytes)},
        {QStringLiteral("photoThumbBytes"), n(s.photo_thumb_bytes)},
        {QStringLiteral("photoThumbFiles"), n(s.photo_thumb_files)},
        {QStringLiteral("receivedFileRecords"), n(s.received_file_records)},
        {QStringLiteral("timelineItems"), n(s.timeline_items)},
        {QStringLiteral("timelineRetentionDays"), n(s.timeline_retention_days)},
    };
}

Cleared clear_notification_history(core_host::CoreHost& host) {
    ChangeMask mask = state::mask_retention;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        mask |= drop_history(shared.state);
    }
    host.notify(mask);
    delete_history_file(host.data_dir());
    return {mask, std::nullopt};
}

Cleared clear_message_cache(core_host::CoreHost& host) {
    Cleared result;
    if (auto node = host.try_node()) {
        if (auto cleared = core::requests::history::clear_chat_history(*node); !cleared) {
            logging::log(log_target, logging::Level::Warn, "can't clear the message cache",
                         {{"error", cleared.error().message()}});
            result.failure = tr_app("Some messages couldn't be cleared. Try again.");
        }
    }
    delete_message_images(host.data_dir());
    result.notified = state::mask_retention;
    host.notify(result.notified);
    return result;
}

Cleared clear_photo_thumbnails(core_host::CoreHost& host) {
    delete_photo_thumbnails(host.data_dir());
    host.notify(state::mask_retention);
    return {state::mask_retention, std::nullopt};
}

Cleared clear_received_file_history(core_host::CoreHost& host) {
    Cleared result;
    if (auto node = host.try_node()) {
        if (auto cleared = core::requests::history::clear_received_file_history(*node); !cleared) {
            logging::log(log_target, logging::Level::Warn, "can't clear the received file history",
                         {{"error", cleared.error().message()}});
            result.failure = tr_app("The received file history couldn't be cleared. Try again.");
        }
    }
    ChangeMask mask = state::mask_retention | state::mask_timeline;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        mask |= drop_ended_transfers(shared.state);
    }
    result.notified = mask;
    host.notify(mask);
    return result;
}

Cleared clear_everything(core_host::CoreHost& host) {
    Cleared result;
    // The node's clean-up takes the clipboard history, the timeline and the chats; without a node none of
    // them is held, and the in-memory and file parts below still go.
    if (auto node = host.try_node()) {
        if (auto cleared = core::requests::history::clear_everything(*node, host.records(), *host.clipboard());
            !cleared) {
            logging::log(log_target, logging::Level::Warn, "can't clear local data",
                         {{"error", cleared.error().message()}});
            result.failure = tr_app("Some history couldn't be cleared. Try again.");
        }
    }
    ChangeMask mask = state::mask_retention | state::mask_timeline | state::mask_clipboard_history;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        mask |= drop_history(shared.state);
        mask |= drop_ended_transfers(shared.state);
    }
    host.notify(mask);
    delete_history_file(host.data_dir());
    delete_message_images(host.data_dir());
    delete_photo_thumbnails(host.data_dir());
    result.notified = mask;
    return result;
}

}  // namespace vellumtide::desktop::retention
