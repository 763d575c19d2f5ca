#pragma once
// What mirroring remembers between runs, in "app-windows.json" of the data folder: the place and size of each
// phone app's window (keyed by the phone's id, a slash and the package) and the apps last opened from each
// phone, newest first. The file is written whole through a temporary file and a rename; a file that is not
// exactly what this writes (a member twice, a width that is not a 32-bit count, text after the object) is
// read as nothing saved, so one bad edit never leaves half of it in use.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::mirror {

struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

struct SavedWindows {
    std::map<std::string, WindowGeometry> geometry;
    std::map<std::string, std::vector<std::string>> recent;
    bool operator==(const SavedWindows&) const = default;
};

inline constexpr const char* saved_windows_file = "app-windows.json";
/// Apps remembered per phone.
inline constexpr std::size_t max_recent_apps = 12;
/// A saved app window is at least this wide and high; smaller sizes are not kept.
inline constexpr std::uint32_t min_saved_side = 200;

/// The file's text: pretty-printed with two blanks per level, "geometry" then "recent", no final line break.
[[nodiscard]] std::string write_saved_windows(const SavedWindows& saved);
/// The file's content; both maps empty for anything that is not a valid file.
[[nodiscard]] SavedWindows read_saved_windows(std::string_view text);

/// Reads the file in `data_dir`; empty maps when it is missing or unreadable.
[[nodiscard]] SavedWindows load_saved_windows(const std::filesystem::path& data_dir);
/// Writes the file in `data_dir` through "app-windows.json.tmp"; false when either step failed (the old file
/// then stays).
bool save_saved_windows(const std::filesystem::path& data_dir, const SavedWindows& saved);

/// Moves `pkg` to the front of `list` without a repeat, keeping at most 12.
void remember_recent(std::vector<std::string>& list, const std::string& pkg);

}  // namespace vellumtide::desktop::mirror
