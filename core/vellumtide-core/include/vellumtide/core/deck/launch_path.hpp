#pragma once
// Which programs a deck tile may start on this PC. The text check looks only at the path's text, never at the
// file system; the launch rule adds where the tile came from and where phones' files land.

#include <filesystem>
#include <string_view>

namespace vellumtide::core::deck {

/// A program or shortcut by its ending (".exe", ".lnk", ".desktop", ".appimage", any case, with a name before
/// it), or an absolute path ("/..." or "~/...") to a program outside the system folders that is not a shell.
/// No ".." piece, no control character, 1 to 1024 bytes after trimming.
[[nodiscard]] bool is_app_path(std::string_view path);

/// Where a deck tile's action comes from.
enum class TileSource {
    /// The user's own deck file on this PC.
    OwnDeck,
    /// A layout a phone sent: it may be shown, never launch anything here.
    PhoneLayout,
};

struct LaunchContext {
    /// The folder that receives files from phones (the incoming folders of every phone lie below it).
    std::filesystem::path receive_dir;
    /// What "~/" stands for.
    std::filesystem::path home_dir;
};

/// Whether a "launch_app" tile may start `path`: only from the user's own deck, only a path `is_app_path`
/// accepts, and never one inside the receive folder, where a phone could have put the program itself.
[[nodiscard]] bool launch_allowed(std::string_view path, TileSource source, const LaunchContext& context);

}  // namespace vellumtide::core::deck
