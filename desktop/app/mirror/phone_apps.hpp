#pragma once
// A phone's launchable apps as the PC keeps them: in display order (by label, lower-cased, ties in the phone's
// order), their icons in the app icon cache the notifications share, and the list saved per phone under
// "cache/apps/<device id>.json" so the next visit shows it before the phone answers.

#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumtide::desktop::mirror {

struct AppEntry {
    std::string pkg;
    std::string label;
    /// The icon's file in the app icon cache; none when the phone sent none or it was not kept.
    std::optional<std::filesystem::path> icon;
    bool operator==(const AppEntry&) const = default;
};

/// Where a phone's app list stands: asked for with nothing to show yet, shown, or failed with the text to show.
struct AppsLoading {
    bool operator==(const AppsLoading&) const = default;
};
struct AppsLoaded {
    std::vector<AppEntry> apps;
    bool operator==(const AppsLoaded&) const = default;
};
struct AppsFailed {
    std::string text;
    bool operator==(const AppsFailed&) const = default;
};
using AppsState = std::variant<AppsLoading, AppsLoaded, AppsFailed>;

/// "cache/apps/<device id>.json" in the data folder.
[[nodiscard]] std::filesystem::path apps_cache_path(const std::filesystem::path& data_dir,
                                                    const protocol::DeviceId& phone);

/// The apps in display order: by label lower-cased (Unicode), a stable sort.
void sort_apps(std::vector<core::mirror::PhoneApp>& apps);

/// Keeps the icons in the app icon cache and the list (without icons) as the phone's saved list, through
/// "<device id>.json.tmp"; the entries with their icons' paths, whatever became of the files. Blocking.
[[nodiscard]] std::vector<AppEntry> store_phone_apps(const std::filesystem::path& data_dir,
                                                     const protocol::DeviceId& phone,
                                                     const std::vector<core::mirror::PhoneApp>& apps);

/// The saved list with the icons the cache holds; none when there is none or it is not a list of
/// {"pkg", "label"} objects. Entries whose package is not a valid package name are left out.
[[nodiscard]] std::optional<std::vector<AppEntry>> read_saved_apps(const std::filesystem::path& data_dir,
                                                                   const protocol::DeviceId& phone);

}  // namespace vellumtide::desktop::mirror
