#pragma once
// What the program keeps stored, and clearing it by kind: the figures of the storage settings (counts from the
// store, the application state and the cache folders) and the clean-up operations behind its buttons. Each
// operation clears the store through the node when it runs, then the application state under its lock, then
// the files, and wakes the listeners after the lock is released. No Qt here; the controller shows the results.

#include "state/app_state.hpp"

#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::messages {
class Conversations;
}

namespace vellumtide::desktop::retention {

inline constexpr std::string_view notification_history_file_name = "notification-history.json";

/// "<data>/cache/images": pictures of notifications, messages and photos.
[[nodiscard]] std::filesystem::path image_cache_dir(const std::filesystem::path& data_dir);
/// "<data>/cache/photos-thumbs": the photo browser's thumbnails, in a folder per phone.
[[nodiscard]] std::filesystem::path photo_thumbs_dir(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path notification_history_file(const std::filesystem::path& data_dir);

/// The kinds of image cache file, by the name's start.
enum class ImageKind { Message, Photo, Notification };
/// "sms-", "mms-", "chat-": a message picture; "photo-": a photo; anything else a notification's picture.
[[nodiscard]] ImageKind image_kind(std::string_view file_name);

struct Summary {
    std::uint32_t cached_sms_messages = 0;
    std::uint32_t cached_sms_threads = 0;
    std::uint32_t chat_messages = 0;
    std::uint32_t chat_threads = 0;
    std::uint64_t clipboard_bytes = 0;
    std::uint32_t clipboard_items = 0;
    std::uint64_t message_attachment_bytes = 0;
    std::uint64_t notification_history = 0;
    bool notification_history_enabled = false;
    std::uint64_t notification_image_bytes = 0;
    std::uint64_t photo_thumb_bytes = 0;
    std::uint64_t photo_thumb_files = 0;
    std::uint64_t received_file_records = 0;
    std::uint32_t timeline_items = 0;
    std::uint32_t timeline_retention_days = 0;
    bool operator==(const Summary&) const = default;
};

/// Reads every figure; blocking (the store and the folders), so never on the GUI thread. A failed query or an
/// unreadable folder adds nothing; without a node the store's figures are 0, the age limit included. The cached
/// texts are those `conversations` holds.
[[nodiscard]] Summary compute(core_host::CoreHost& host, messages::Conversations& conversations);
/// The summary as the settings page reads it: one number per figure (the switch a bool), keys in byte order.
[[nodiscard]] QVariantMap to_map(const Summary& summary);

/// What a clean-up did: the bits it woke listeners with, and a text for the user when part of it failed.
struct Cleared {
    state::ChangeMask notified = 0;
    std::optional<std::string> failure;
};

/// The notification history in the state and its file (a missing file is fine).
Cleared clear_notification_history(core_host::CoreHost& host);
/// Stored chats (when the node runs) and the message pictures of the image cache.
Cleared clear_message_cache(core_host::CoreHost& host);
/// The thumbnail folder, the photo drag folder and the photo pictures of the image cache (the photos page's
/// record is the caller's to reset).
Cleared clear_photo_thumbnails(core_host::CoreHost& host);
/// The timeline's received files (when the node runs) and the ended transfers of the state.
Cleared clear_received_file_history(core_host::CoreHost& host);
/// All of the above with the clipboard history and the whole timeline; `failure` after a store error.
Cleared clear_everything(core_host::CoreHost& host);

/// Removes the regular files and links directly in `folder` whose names `remove` selects; folders inside stay.
/// How many went.
std::size_t remove_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& remove);

}  // namespace vellumtide::desktop::retention
