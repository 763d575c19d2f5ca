#include "vellumtide/core/deck/deck.hpp"

#include "vellumtide/core/deck/launch_path.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace vellumtide::core::deck {

namespace {

namespace utf8 = platform::encoding::utf8;

struct KindRow {
    std::string_view kind;
    std::string_view label;
    std::string_view icon;
    std::string_view color;
};

// In the order of the DeckAction variants.
constexpr std::array<KindRow, 16> kinds{{
    {"media_play_pause", "Play / pause", "play", "amber"},
    {"media_next", "Next", "skip_next", "slate"},
    {"media_previous", "Previous", "skip_previous", "slate"},
    {"volume_up", "Volume up", "volume_up", "teal"},
    {"volume_down", "Volume down", "volume_down", "teal"},
    {"volume_mute", "Mute audio", "volume_off", "teal"},
    {"mic_mute", "Mic mute", "mic", "coral"},
    {"lock_pc", "Lock PC", "lock", "red"},
    {"show_desktop", "Show desktop", "desktop", "blue"},
    {"switch_window", "Switch window", "switch_window", "blue"},
    {"screenshot", "Screenshot", "screenshot", "violet"},
    {"shortcut", "Shortcut", "shortcut", "amber"},
    {"open_url", "Open website", "globe", "blue"},
    {"type_text", "Type text", "text", "green"},
    {"launch_app", "Launch app", "app", "teal"},
    {"run_command", "Run command", "terminal", "coral"},
}};
static_assert(kinds.size() == std::variant_size_v<DeckAction>);

constexpr KindRow unknown_kind{"", "Action", "sparkle", "amber"};

// Labels earlier versions wrote as defaults, brought up to date when a layout is cleaned.
constexpr std::array<std::array<std::string_view, 3>, 11> old_labels{{
    {"mic_mute", "Mic Mute", "Mic mute"},
    {"open_url", "Open Website", "Open website"},
    {"volume_up", "Volume Up", "Volume up"},
    {"type_text", "Type Text", "Type text"},
    {"launch_app", "Launch App", "Launch app"},
    {"volume_down", "Volume Down", "Volume down"},
    {"volume_mute", "Mute Audio", "Mute audio"},
    {"run_command", "Run Command", "Run command"},
    {"show_desktop", "Show Desktop", "Show desktop"},
    {"switch_window", "Switch Window", "Switch window"},
    {"media_play_pause", "Play / Pause", "Play / pause"},
}};

const KindRow& row_of(std::string_view kind) {
    for (const auto& row : kinds) {
        if (row.kind == kind) return row;
    }
    return unknown_kind;
}

constexpr std::size_t max_url_bytes = 2048;
constexpr std::size_t max_type_text_bytes = 256;
constexpr std::size_t max_command_bytes = 1024;

bool shortcut_is_valid(const Shortcut& shortcut) {
    if (shortcut.mods.empty() && shortcut.key.size() == 1) {
        const char c = shortcut.key.front();
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    }
    protocol::RemoteInput::Key key{shortcut.key, {}};
    for (const auto mod : shortcut.mods) {
        key.mods.push_back(static_cast<protocol::RemoteInput::Modifier>(static_cast<int>(mod)));
    }
    return protocol::RemoteInput{key}.is_valid();
}

bool type_text_is_valid(std::string_view text) {
    if (text.empty() || text.size() > max_type_text_bytes || !utf8::is_valid(text)) return false;
    return std::ranges::none_of(utf8::Scalars(text),
                                [](char32_t c) { return utf8::is_control(c) && c != U'\t' && c != U'\n'; });
}

bool command_is_valid(std::string_view command) {
    const auto text = utf8::trim(command);
    if (text.empty() || text.size() > max_command_bytes || !utf8::is_valid(text)) return false;
    return std::ranges::none_of(utf8::Scalars(text), [](char32_t c) { return utf8::is_control(c); });
}

/// The shared cleaning walk of both forms: page limits, id claims, names, tiles.
template <class Page, class CleanTile>
std::vector<Page> clean_pages(std::vector<Page> pages, CleanTile clean_tile) {
    std::set<std::string, std::less<>> page_ids;
    std::set<std::string, std::less<>> tile_ids;
    std::vector<Page> kept;
    for (auto& page : pages) {
        if (kept.size() == max_pages) break;
        if (!is_valid_id(page.id) || !page_ids.insert(page.id).second) continue;
        // The id stays claimed even when the name drops the page.
        auto name = protocol::messages::strip_control_chars(page.name);
        if (!name) continue;
        Page clean{page.id, std::move(*name), {}};
        for (auto& tile : page.tiles) {
            if (clean.tiles.size() == max_tiles_per_page) break;
            auto cleaned = clean_tile(std::move(tile));
            if (!cleaned || tile_ids.contains(cleaned->id)) continue;
            tile_ids.insert(cleaned->id);
            clean.tiles.push_back(std::move(*cleaned));
        }
        kept.push_back(std::move(clean));
    }
    return kept;
}

}  // namespace

const std::vector<std::string_view>& kind_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& row : kinds) out.push_back(row.kind);
        return out;
    }();
    return names;
}

std::string_view kind_name(const DeckAction& action) { return kinds.at(action.index()).kind; }

bool is_kind_name(std::string_view kind) {
    return std::ranges::any_of(kinds, [&](const KindRow& row) { return row.kind == kind; });
}

std::optional<DeckAction> action_of_kind(std::string_view kind) {
    static const std::array<DeckAction, 16> blanks{MediaPlayPause{}, MediaNext{},  MediaPrevious{}, VolumeUp{},
                                                   VolumeDown{},     VolumeMute{}, MicMute{},       LockPc{},
                                                   ShowDesktop{},    SwitchWindow{}, Screenshot{},  Shortcut{},
                                                   OpenUrl{},        TypeText{},   LaunchApp{},     RunCommand{}};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].kind == kind) return blanks[i];
    }
    return std::nullopt;
}

std::string_view default_label_for(std::string_view kind) { return row_of(kind).label; }
std::string_view default_icon_for(std::string_view kind) { return row_of(kind).icon; }
std::string_view default_color_for(std::string_view kind) { return row_of(kind).color; }

const std::vector<std::string_view>& icon_names() {
    static const std::vector<std::string_view> names{
        "play",    "pause",         "skip_next",  "skip_previous", "volume_up", "volume_down", "volume_off",
        "mic",     "mic_off",       "lock",       "desktop",       "switch_window", "screenshot", "shortcut",
        "globe",   "text",          "app",        "terminal",      "sparkle",   "star"};
    return names;
}

const std::vector<std::string_view>& color_names() {
    static const std::vector<std::string_view> names{"amber", "coral", "red",    "teal",
                                                     "green", "blue",  "violet", "slate"};
    return names;
}

bool is_valid_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

bool is_valid_action(const DeckAction& action) {
    if (const auto* shortcut = std::get_if<Shortcut>(&action)) return shortcut_is_valid(*shortcut);
    if (const auto* open = std::get_if<OpenUrl>(&action)) {
        const auto url = utf8::trim(open->url);
        return url.size() <= max_url_bytes && protocol::messages::is_web_link(url);
    }
    if (const auto* type = std::get_if<TypeText>(&action)) return type_text_is_valid(type->text);
    if (const auto* launch = std::get_if<LaunchApp>(&action)) return is_app_path(launch->path);
    if (const auto* run = std::get_if<RunCommand>(&action)) return command_is_valid(run->command);
    return true;
}

DeckTileConfig DeckTileConfig::with_defaults(std::string id, DeckAction action) {
    const auto& row = row_of(kind_name(action));
    return DeckTileConfig{std::move(id), std::string(row.label), std::string(row.icon), std::string(row.color),
                          std::move(action)};
}

DeckLayoutTile DeckTileConfig::to_layout_tile() const {
    return DeckLayoutTile{id, label, icon, color, std::string(kind_name(action))};
}

DeckLayoutPage DeckPageConfig::to_layout_page() const {
    DeckLayoutPage page{id, name, {}};
    for (const auto& tile : tiles) page.tiles.push_back(tile.to_layout_tile());
    return page;
}

DeckLayout DeckConfig::to_layout() const {
    DeckLayout layout;
    for (const auto& page : pages) layout.push_back(page.to_layout_page());
    return layout;
}

std::optional<DeckLayoutTile> sanitize_tile(DeckLayoutTile tile) {
    if (!is_valid_id(tile.id) || !is_kind_name(tile.kind)) return std::nullopt;
    auto label = protocol::messages::strip_control_chars(tile.label);
    if (!label) return std::nullopt;
    tile.label = std::move(*label);
    for (const auto& [kind, old_label, new_label] : old_labels) {
        if (kind == tile.kind && old_label == tile.label) tile.label = std::string(new_label);
    }
    if (std::ranges::find(icon_names(), tile.icon) == icon_names().end()) tile.icon = default_icon_for(tile.kind);
    if (std::ranges::find(color_names(), tile.color) == color_names().end()) {
        tile.color = default_color_for(tile.kind);
    }
    return tile;
}

std::optional<DeckTileConfig> sanitize_tile(DeckTileConfig tile) {
    if (!is_valid_action(tile.action)) return std::nullopt;
    auto clean = sanitize_tile(tile.to_layout_tile());
    if (!clean) return std::nullopt;
    return DeckTileConfig{std::move(clean->id), std::move(clean->label), std::move(clean->icon),
                          std::move(clean->color), std::move(tile.action)};
}

std::optional<DeckConfig> sanitize(DeckConfig config) {
    auto pages = clean_pages(std::move(config.pages), [](DeckTileConfig t) { return sanitize_tile(std::move(t)); });
    if (pages.empty()) return std::nullopt;
    return DeckConfig{std::move(pages)};
}

std::optional<DeckLayout> sanitize(DeckLayout layout) {
    auto pages = clean_pages(std::move(layout), [](DeckLayoutTile t) { return sanitize_tile(std::move(t)); });
    if (pages.empty()) return std::nullopt;
    return pages;
}

DeckConfig default_config() {
    DeckPageConfig page{"main", "Main", {}};
    page.tiles = {DeckTileConfig::with_defaults("play_pause", MediaPlayPause{}),
                  DeckTileConfig::with_defaults("prev_track", MediaPrevious{}),
                  DeckTileConfig::with_defaults("next_track", MediaNext{}),
                  DeckTileConfig::with_defaults("vol_down", VolumeDown{}),
                  DeckTileConfig::with_defaults("vol_up", VolumeUp{}),
                  DeckTileConfig::with_defaults("vol_mute", VolumeMute{}),
                  DeckTileConfig::with_defaults("mic_mute", MicMute{}),
                  DeckTileConfig::with_defaults("show_desktop", ShowDesktop{}),
                  DeckTileConfig::with_defaults("switch_window", SwitchWindow{}),
                  DeckTileConfig::with_defaults("screenshot", Screenshot{}),
                  DeckTileConfig::with_defaults("lock_pc", LockPc{})};
    return DeckConfig{{std::move(page)}};
}

DeckLayout default_layout() { return default_config().to_layout(); }

std::optional<DeckLayoutTile> find_tile(const DeckLayout& layout, std::string_view id) {
    for (const auto& page : layout) {
        for (const auto& tile : page.tiles) {
            if (tile.id == id) return tile;
        }
    }
    return std::nullopt;
}

const DeckTileConfig* find_tile(const DeckConfig& config, std::string_view id) {
    for (const auto& page : config.pages) {
        for (const auto& tile : page.tiles) {
            if (tile.id == id) return &tile;
        }
    }
    return nullptr;
}

std::optional<std::string> tile_status(const protocol::PcAudioState& audio, std::string_view kind) {
    const auto volume = std::to_string(audio.volume) + "%";
    if (kind == "mic_mute") {
        if (!audio.mic_muted) return "No mic";
        return *audio.mic_muted ? "Muted" : "Live";
    }
    if (kind == "volume_up" || kind == "volume_down") return audio.muted ? "Muted \u00b7 " + volume : volume;
    if (kind == "volume_mute") return audio.muted ? std::string("Muted") : volume;
    if (kind == "media_play_pause") return audio.playing ? "Playing" : "Paused";
    return std::nullopt;
}

}  // namespace vellumtide::core::deck
