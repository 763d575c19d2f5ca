#pragma once
// The desktop's seed colour for the theme: from the wallpaper picture (GNOME's picture-uri, else the program's
// registry value), else the solid background colour, else the accent colour of window frames; and the colour
// scheme of that seed as the theme reads it. The picture's seed is cached by its path, time and size.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vellumtide::desktop::wallpaper {

/// Where the reading looks; `system_sources()` gives the desktop's, tests give their own. Colours are 0xRRGGBB.
struct Sources {
    std::function<std::optional<std::filesystem::path>()> picture;  // none or empty: no wallpaper picture
    std::function<std::optional<std::uint32_t>()> solid;             // the background colour without a picture
    std::function<std::optional<std::uint32_t>()> accent;            // the window frames' accent colour
};
/// The desktop's sources; `desktop_accent` (the portal's accent colour) comes before the stand-in's accent.
[[nodiscard]] Sources system_sources(std::optional<std::uint32_t> desktop_accent = std::nullopt);

/// Reads the desktop's colours, keeping the last seed it worked out; one for each who reads them again and
/// again (the application controller holds one).
class ColorReader {
public:
    /// The scheme's JSON text ({"seed": "#RRGGBB", "achromatic", "light", "dark"}) of the desktop's seed; none
    /// without one. Blocking; from a worker thread, several at once. DEBUG "wallpaper colors" with the seed.
    [[nodiscard]] std::optional<std::string> read_colors(const Sources& sources);

    /// How many pictures this reader has decoded for their colours (each unchanged file once).
    [[nodiscard]] std::uint64_t pictures_decoded() const { return m_decoded.load(); }

private:
    struct PictureKey {
        std::filesystem::path path;
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        bool operator==(const PictureKey&) const = default;
    };
    /// A solid colour, or a picture file as it was.
    using Key = std::variant<std::uint32_t, PictureKey>;

    [[nodiscard]] std::optional<std::uint32_t> seed_of(const Key& key);

    std::mutex m_cache_mutex;
    std::optional<Key> m_cached_key;
    std::optional<std::uint32_t> m_cached_seed;
    std::atomic<std::uint64_t> m_decoded{0};
};

}  // namespace vellumtide::desktop::wallpaper
