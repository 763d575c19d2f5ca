#pragma once
// The deck: pages of tiles the user arranges on the PC and a phone shows. The file form carries each tile's
// action and is what the PC runs; the layout form is what phones see: the same pages and tiles with each
// action reduced to its kind name, so a phone never learns what a tile would run.

#include "vellumtide/protocol/messages/request_checks.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::core::deck {

inline constexpr std::size_t max_pages = 8;
inline constexpr std::size_t max_tiles_per_page = 24;

enum class KeyModifier { Ctrl, Alt, Shift, Win };

struct MediaPlayPause { bool operator==(const MediaPlayPause&) const = default; };
struct MediaNext { bool operator==(const MediaNext&) const = default; };
struct MediaPrevious { bool operator==(const MediaPrevious&) const = default; };
struct VolumeUp { bool operator==(const VolumeUp&) const = default; };
struct VolumeDown { bool operator==(const VolumeDown&) const = default; };
struct VolumeMute { bool operator==(const VolumeMute&) const = default; };
struct MicMute { bool operator==(const MicMute&) const = default; };
struct LockPc { bool operator==(const LockPc&) const = default; };
struct ShowDesktop { bool operator==(const ShowDesktop&) const = default; };
struct SwitchWindow { bool operator==(const SwitchWindow&) const = default; };
struct Screenshot { bool operator==(const Screenshot&) const = default; };
struct Shortcut {
    std::string key;
    std::vector<KeyModifier> mods;
    bool operator==(const Shortcut&) const = default;
};
struct OpenUrl { std::string url; bool operator==(const OpenUrl&) const = default; };
struct TypeText { std::string text; bool operator==(const TypeText&) const = default; };
struct LaunchApp { std::string path; bool operator==(const LaunchApp&) const = default; };
struct RunCommand { std::string command; bool operator==(const RunCommand&) const = default; };

/// What running a tile does. The order is the order of the kind table.
using DeckAction = std::variant<MediaPlayPause, MediaNext, MediaPrevious, VolumeUp, VolumeDown, VolumeMute, MicMute,
                                LockPc, ShowDesktop, SwitchWindow, Screenshot, Shortcut, OpenUrl, TypeText, LaunchApp,
                                RunCommand>;

/// The tile as phones see it.
struct DeckLayoutTile {
    std::string id;
    std::string label;
    std::string icon;
    std::string color;
    std::string kind;
    bool operator==(const DeckLayoutTile&) const = default;
};

struct DeckLayoutPage {
    std::string id;
    std::string name;
    std::vector<DeckLayoutTile> tiles;
    bool operator==(const DeckLayoutPage&) const = default;
};

using DeckLayout = std::vector<DeckLayoutPage>;

/// The tile as the deck file holds it.
struct DeckTileConfig {
    std::string id;
    std::string label;
    std::string icon;
    std::string color;
    DeckAction action;
    bool operator==(const DeckTileConfig&) const = default;

    /// A tile with the kind's default label, icon and colour.
    [[nodiscard]] static DeckTileConfig with_defaults(std::string id, DeckAction action);
    [[nodiscard]] DeckLayoutTile to_layout_tile() const;
};

struct DeckPageConfig {
    std::string id;
    std::string name;
    std::vector<DeckTileConfig> tiles;
    bool operator==(const DeckPageConfig&) const = default;

    [[nodiscard]] DeckLayoutPage to_layout_page() const;
};

struct DeckConfig {
    std::vector<DeckPageConfig> pages;
    bool operator==(const DeckConfig&) const = default;

    [[nodiscard]] DeckLayout to_layout() const;
};

/// The sixteen kind names, in the order of the variants.
[[nodiscard]] const std::vector<std::string_view>& kind_names();
[[nodiscard]] std::string_view kind_name(const DeckAction& action);
[[nodiscard]] bool is_kind_name(std::string_view kind);
/// The action of a kind without fields, or of a field kind with empty fields; none for an unknown kind.
[[nodiscard]] std::optional<DeckAction> action_of_kind(std::string_view kind);

[[nodiscard]] std::string_view default_label_for(std::string_view kind);
[[nodiscard]] std::string_view default_icon_for(std::string_view kind);
[[nodiscard]] std::string_view default_color_for(std::string_view kind);
[[nodiscard]] const std::vector<std::string_view>& icon_names();
[[nodiscard]] const std::vector<std::string_view>& color_names();

/// 1 to 64 bytes of ASCII letters, digits, '.', '_' and '-'.
[[nodiscard]] bool is_valid_id(std::string_view id);
/// Whether an action may be stored and run (key names, link, text, program path and command limits).
[[nodiscard]] bool is_valid_action(const DeckAction& action);

[[nodiscard]] std::optional<DeckLayoutTile> sanitize_tile(DeckLayoutTile tile);
[[nodiscard]] std::optional<DeckTileConfig> sanitize_tile(DeckTileConfig tile);
/// The first 8 usable pages, each with its first 24 usable tiles; ids unique (tile ids across the whole
/// layout). None when no page is left.
[[nodiscard]] std::optional<DeckConfig> sanitize(DeckConfig config);
[[nodiscard]] std::optional<DeckLayout> sanitize(DeckLayout layout);

[[nodiscard]] DeckConfig default_config();
[[nodiscard]] DeckLayout default_layout();

/// The first tile with this id, pages in order.
[[nodiscard]] std::optional<DeckLayoutTile> find_tile(const DeckLayout& layout, std::string_view id);
[[nodiscard]] const DeckTileConfig* find_tile(const DeckConfig& config, std::string_view id);

/// The live status a tile of this kind shows for the PC audio state; none for kinds without one.
[[nodiscard]] std::optional<std::string> tile_status(const protocol::PcAudioState& audio, std::string_view kind);

}  // namespace vellumtide::core::deck
