#pragma once
// The window behind one of this PC's players. A player names itself only by its MPRIS bus name; what its window
// shows is found from the programs that may own it (a browser's tab plays under the browser), the windows the X
// server shows with the program each belongs to (_NET_WM_PID) and the session's title.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::media {

/// One top-level window: the file name of its program (lower case), its title (at most 511 characters) and its
/// X window id, good only while the window exists.
struct TopWindow {
    std::string exe;
    std::string title;
    std::uint32_t window = 0;
    bool operator==(const TopWindow&) const = default;
};

/// Whether `exe` is exactly one of the browsers' program names.
[[nodiscard]] bool is_browser_exe(std::string_view exe);

/// The program names that may own the windows of the player `app_id`, in the order found: the browsers its id
/// names, then the program the id ends with ("org.mpris.MediaPlayer2.vlc" gives "vlc"; an ".instance…" part
/// after it is passed over).
[[nodiscard]] std::vector<std::string> exe_names(std::string_view app_id);

/// The windows shown on the X server of DISPLAY that no other window owns, in the window manager's order (the
/// server's stacking order without one), with minimised ones when `include_minimised`. Empty without a display.
[[nodiscard]] std::vector<TopWindow> top_level_windows(bool include_minimised);

/// Of `windows`, the one that shows the session titled `title` of a player whose programs are `names`: the first
/// of the player's windows whose title holds the session's, else the player's only window, else the one window
/// of any other program (not this one) whose title holds a title longer than 2 characters.
[[nodiscard]] std::optional<TopWindow> pick_player_window(const std::vector<std::string>& names,
                                                          const std::vector<TopWindow>& windows,
                                                          std::string_view title);

/// The window of the player `app_id` showing `title`, minimised windows included; none when it is not found.
[[nodiscard]] std::optional<TopWindow> player_window(std::string_view app_id, std::string_view title);

}  // namespace vellumtide::desktop::media
