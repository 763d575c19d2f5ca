#pragma once
// The desktop's seed colour for the theme: from the wallpaper picture (GNOME's picture-uri, else the program's
// registry value), else the solid background colour, else the accent colour of window frames; and the colour
// scheme of that seed as the theme reads it. The picture's seed is cached by its path, time and size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellumtide::desktop::wallpaper {

/// Where the reading looks; `system_sources()` gives the desktop's, tests give their own. Colours are 0xRRGGBB.
struct Sources {
    std::function<std::optional<std::filesystem::path>()> picture;  // none or empty: no wallpaper picture
    std::function<std::optional<std::uint32_t>()> solid;             // the background colour without a picture
    std::function<std::optional<std::uint32_t>()> accent;            // the window frames' accent colour
};
[[nodiscard]] Sources system_sources();

/// The scheme's JSON text ({"seed": "#RRGGBB", "achromatic", "light", "dark"}) of the desktop's seed; none
/// without one. Blocking; from a worker thread. DEBUG "wallpaper colors" with the seed.
[[nodiscard]] std::optional<std::string> read_colors(const Sources& sources);

/// How many pictures have been decoded for their colours in this process (each unchanged file once).
[[nodiscard]] std::uint64_t pictures_decoded();

}  // namespace vellumtide::desktop::wallpaper
