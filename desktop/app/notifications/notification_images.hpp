#pragma once
// The pictures phone notifications carry, kept as files so that toasts and rows name a path instead of
// holding bytes: each app's icon under "cache/icons" (one PNG per app, replaced when it changes) and each
// notification's own picture under "cache/images" (named by a hash of device, key and bytes, so an unchanged
// picture is written once).

#include "state/app_state.hpp"

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vellumtide::desktop::notification_images {

/// 64-bit FNV-1a over `bytes`, continuing from `hash`.
[[nodiscard]] std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

/// "cache/icons" and "cache/images" of the data folder; nothing is created.
[[nodiscard]] std::filesystem::path icons_dir(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path images_dir(const std::filesystem::path& data_dir);

/// The icon file name of an app id: letters, digits and full stops kept, anything else one underscore, full
/// stops trimmed from both ends, "_" when nothing is left; then ".png".
[[nodiscard]] std::string icon_file_name(std::string_view app);
/// The app's icon file when it exists as a file.
[[nodiscard]] std::optional<std::filesystem::path> lookup_icon(const std::filesystem::path& data_dir,
                                                               std::string_view app);
/// Why a picture from the phone was not kept.
struct FileError {
    enum class Kind : std::uint8_t {
        NotPng,  ///< an icon without the PNG signature
        Folder,  ///< the cache folder could not be made private
        Write,   ///< the file could not be written
    };
    Kind kind;
    std::filesystem::path path;  ///< the folder or the file; empty for `NotPng`
    std::error_code error;
};

/// "not a PNG", the folder's reason, or "can't write <path>: <reason>", as the log words them.
[[nodiscard]] std::string describe(const FileError& error);

/// Keeps `png` as the app's icon; `NotPng` for anything without the PNG signature. An icon equal to the
/// one kept is not written again; a new one replaces it through "<name>.tmp" and a rename.
[[nodiscard]] std::expected<std::filesystem::path, FileError> save_icon(const std::filesystem::path& data_dir,
                                                                          std::string_view app,
                                                                          std::span<const std::uint8_t> png);
/// The picture's file name: the hash of the device's text form, the key and the bytes, as 16 hex digits, ".jpg".
[[nodiscard]] std::string picture_file_name(const protocol::DeviceId& device, std::string_view key,
                                            std::span<const std::uint8_t> bytes);

/// Saves the icons `items` carry; (app, path) for each saved, failures logged and left out.
[[nodiscard]] std::vector<std::pair<std::string, std::filesystem::path>> save_icons(
    const std::vector<protocol::Notification>& items, const std::filesystem::path& data_dir);

struct SavedPicture {
    protocol::DeviceId device;
    std::string key;
    std::optional<std::filesystem::path> path;  // none: the notification carries no picture
    bool operator==(const SavedPicture&) const = default;
};
/// Saves the pictures `items` carry into `folder` (an existing file is not written again); a notification
/// without one gives no path, one whose picture cannot be written gives nothing at all.
[[nodiscard]] std::vector<SavedPicture> save_pictures(const std::vector<protocol::Notification>& items,
                                                      const protocol::DeviceId& device,
                                                      const std::filesystem::path& folder);

/// The notifications of a device's full list that come without picture bytes yet are unchanged from the ones
/// listed now (same key, `when`, title and text): they keep the picture they have.
[[nodiscard]] std::vector<state::NotificationKey> unchanged_without_picture(
    const std::vector<protocol::Notification>& items, const protocol::DeviceId& device,
    const std::vector<state::NotificationEntry>& listed);

/// App icons kept beyond this many are forgotten (with their files) unless a listed or remembered
/// notification shows them: a phone naming new apps without end must not fill the disk.
inline constexpr std::size_t max_app_icons = 512;

/// At start, after the history and the rules are loaded (the state's lock held by the caller, before any
/// notification arrives): the icons of the apps the history, the rules sheet and the remembered apps show are
/// taken from "cache/icons", so their rows show them again; every other file there, left by an earlier run, is
/// deleted. How many were deleted.
std::size_t restore_icons(const std::filesystem::path& data_dir, state::AppState& state);

/// Records in `state` what was saved for one posting or one full list (`unchanged` kept, every other
/// notification without a picture losing its path), then forgets the pictures of notifications neither listed
/// nor in the history nor in `items`, and icons beyond `max_app_icons` of apps none of them shows; the paths
/// forgotten are returned so that their files can go.
[[nodiscard]] std::vector<std::filesystem::path> record(
    state::AppState& state, const std::vector<std::pair<std::string, std::filesystem::path>>& icons,
    const std::vector<SavedPicture>& pictures, const std::vector<state::NotificationKey>& unchanged,
    const protocol::DeviceId& device, const std::vector<protocol::Notification>& items);

}  // namespace vellumtide::desktop::notification_images
