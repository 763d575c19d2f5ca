#include "deck/editor.hpp"

#include "deck/deck_store.hpp"
#include "deck/tile_runner.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "base/os_text.hpp"

#include <algorithm>

namespace vellumtide::desktop::deck {

namespace {

namespace d = core::deck;
namespace utf8 = platform::encoding::utf8;

// The keys this build sends for the system's own shortcuts are the Linux desktop's.
#if defined(__linux__)
constexpr bool linux_build = true;
#else
constexpr bool linux_build = false;
#endif

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

std::string ascii_upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

d::DeckPageConfig* page_of(d::DeckConfig& config, std::string_view id) {
    const auto found = std::ranges::find_if(config.pages, [&](const auto& page) { return page.id == id; });
    return found == config.pages.end() ? nullptr : &*found;
}

std::string param_of(const d::DeckAction& action) {
    if (const auto* a = std::get_if<d::Shortcut>(&action)) return a->key;
    if (const auto* a = std::get_if<d::OpenUrl>(&action)) return a->url;
    if (const auto* a = std::get_if<d::TypeText>(&action)) return a->text;
    if (const auto* a = std::get_if<d::LaunchApp>(&action)) return a->path;
    if (const auto* a = std::get_if<d::RunCommand>(&action)) return a->command;
    return {};
}

bool has_mod(const d::DeckAction& action, d::KeyModifier mod) {
    const auto* shortcut = std::get_if<d::Shortcut>(&action);
    return shortcut != nullptr && std::ranges::find(shortcut->mods, mod) != shortcut->mods.end();
}

std::string subtitle_of(const d::DeckTileConfig& tile) {
    const auto kind = d::kind_name(tile.action);
    std::string text;
    if (kind == "media_play_pause" || kind == "media_next" || kind == "media_previous") text = "Media key";
    else if (kind == "volume_up") text = "+" + std::to_string(volume_step_percent) + "%";
    else if (kind == "volume_down") text = "\u2212" + std::to_string(volume_step_percent) + "%";
    else if (kind == "volume_mute") text = "Speaker";
    else if (kind == "mic_mute") text = "Microphone";
    else if (kind == "lock_pc") text = linux_build ? "Lock screen" : "Win + L";
    else if (kind == "show_desktop") text = linux_build ? "Super + D" : "Win + D";
    else if (kind == "switch_window") text = "Alt + Tab";
    else if (kind == "screenshot") text = linux_build ? "Super + Shift + S" : "Win + Shift + S";
    else if (const auto* shortcut = std::get_if<d::Shortcut>(&tile.action)) {
        static constexpr std::array<std::pair<d::KeyModifier, std::string_view>, 4> words{
            {{d::KeyModifier::Ctrl, "Ctrl"}, {d::KeyModifier::Alt, "Alt"}, {d::KeyModifier::Shift, "Shift"},
             {d::KeyModifier::Win, linux_build ? "Super" : "Win"}}};
        for (const auto& [mod, word] : words) {
            if (std::ranges::find(shortcut->mods, mod) != shortcut->mods.end()) text += std::string(word) + " + ";
        }
        text += ascii_upper(shortcut->key);
    } else if (const auto* open = std::get_if<d::OpenUrl>(&tile.action)) text = open->url;
    else if (const auto* type = std::get_if<d::TypeText>(&tile.action)) text = "\"" + std::string(utf8::cut_chars(type->text, 28)) + "\"";
    else if (const auto* launch = std::get_if<d::LaunchApp>(&tile.action)) {
        const auto name = std::filesystem::path(launch->path).filename().string();
        text = name.empty() ? launch->path : name;
    } else if (const auto* run = std::get_if<d::RunCommand>(&tile.action)) {
        text = "cmd \u00b7 " + std::string(utf8::cut_chars(run->command, 28));
    }
    if (ascii_lower(trimmed(text)) == ascii_lower(trimmed(tile.label))) return {};
    return text;
}

/// Why a tile form does not describe an action; the words are the user's, shown under the form.
struct FormError {
    enum class Kind {
        UnknownAction,  // the form's action type is none the deck has
        Missing,        // the action's key, address, text, program or command is empty
        Invalid,        // what was entered is not an action a tile can have
    };
    Kind kind = Kind::Invalid;
    std::string message;
};

FormError missing(std::string message) { return {FormError::Kind::Missing, std::move(message)}; }
FormError invalid(std::string message) { return {FormError::Kind::Invalid, std::move(message)}; }

/// The action the form describes, or why not.
std::expected<d::DeckAction, FormError> action_of(const TileForm& form) {
    auto action = d::action_of_kind(form.kind);
    if (!action)
        return std::unexpected(FormError{FormError::Kind::UnknownAction, "Unknown action type " + form.kind + "."});
    if (auto* shortcut = std::get_if<d::Shortcut>(&*action)) {
        shortcut->key = ascii_lower(trimmed(form.param));
        if (shortcut->key.empty()) return std::unexpected(missing("Choose a key for the shortcut."));
        if (form.ctrl) shortcut->mods.push_back(d::KeyModifier::Ctrl);
        if (form.alt) shortcut->mods.push_back(d::KeyModifier::Alt);
        if (form.shift) shortcut->mods.push_back(d::KeyModifier::Shift);
        if (form.win) shortcut->mods.push_back(d::KeyModifier::Win);
    } else if (auto* open = std::get_if<d::OpenUrl>(&*action)) {
        open->url = trimmed(form.param);
        if (open->url.empty()) return std::unexpected(missing("Enter an http:// or https:// web address."));
        if (!open->url.starts_with("http://") && !open->url.starts_with("https://")) open->url = "https://" + open->url;
    } else if (auto* type = std::get_if<d::TypeText>(&*action)) {
        type->text = form.param;
        if (type->text.empty()) return std::unexpected(missing("Enter the text snippet to type."));
    } else if (auto* launch = std::get_if<d::LaunchApp>(&*action)) {
        auto path = trimmed(form.param);
        while (!path.empty() && path.front() == '"') path.erase(path.begin());
        while (!path.empty() && path.back() == '"') path.pop_back();
        launch->path = path;
        if (path.empty()) return std::unexpected(missing("Choose an application on this PC."));
    } else if (auto* run = std::get_if<d::RunCommand>(&*action)) {
        run->command = trimmed(form.param);
        if (run->command.empty()) return std::unexpected(missing("Enter a command to run on this PC."));
    }
    if (!d::is_valid_action(*action)) {
        if (form.kind == "open_url")
            return std::unexpected(invalid("Web address must start with http:// or https://."));
        if (form.kind == "shortcut") {
            return std::unexpected(
                invalid("Use a single key (a-z, 0-9, f1-f12, enter, tab, space, escape, arrows, etc.)."));
        }
        if (form.kind == "launch_app") return std::unexpected(invalid("This program can't be launched from a tile."));
        return std::unexpected(invalid("Invalid action configuration."));
    }
    return std::move(*action);
}

}  // namespace

std::string unique_id(std::string_view prefix, const std::vector<std::string>& taken) {
    for (int n = 1; n <= 999; ++n) {
        auto id = std::string(prefix) + "_" + std::to_string(n);
        if (std::ranges::find(taken, id) == taken.end()) return id;
    }
    return std::string(prefix) + "_x";
}

std::string add_page(DeckStore& store, std::string_view name) {
    auto clean = trimmed(name);
    if (clean.empty()) clean = "New Page";
    return store.edit([&](d::DeckConfig& config) -> std::string {
        if (config.pages.size() >= d::max_pages) return {};
        std::vector<std::string> ids;
        for (const auto& page : config.pages) ids.push_back(page.id);
        auto id = unique_id("page", ids);
        config.pages.push_back(d::DeckPageConfig{id, clean, {}});
        return id;
    });
}

void rename_page(DeckStore& store, std::string_view page_id, std::string_view name) {
    const auto clean = trimmed(name);
    if (clean.empty()) return;
    store.edit([&](d::DeckConfig& config) {
        if (auto* page = page_of(config, page_id)) page->name = clean;
    });
}

void remove_page(DeckStore& store, std::string_view page_id) {
    store.edit([&](d::DeckConfig& config) {
        if (config.pages.size() < 2) return;
        std::erase_if(config.pages, [&](const auto& page) { return page.id == page_id; });
        if (config.pages.empty()) config = d::default_config();
    });
}

void remove_tile(DeckStore& store, std::string_view page_id, std::string_view tile_id) {
    store.edit([&](d::DeckConfig& config) {
        if (auto* page = page_of(config, page_id)) {
            std::erase_if(page->tiles, [&](const auto& tile) { return tile.id == tile_id; });
        }
    });
}

void move_tile(DeckStore& store, std::string_view page_id, int from_index, int to_index) {
    if (from_index < 0 || to_index < 0) return;
    store.edit([&](d::DeckConfig& config) {
        auto* page = page_of(config, page_id);
        if (page == nullptr) return;
        const auto from = static_cast<std::size_t>(from_index);
        const auto to = static_cast<std::size_t>(to_index);
        if (from >= page->tiles.size() || to >= page->tiles.size() || from == to) return;
        auto tile = std::move(page->tiles[from]);
        page->tiles.erase(page->tiles.begin() + static_cast<std::ptrdiff_t>(from));
        page->tiles.insert(page->tiles.begin() + static_cast<std::ptrdiff_t>(to), std::move(tile));
    });
}

void reset_default(DeckStore& store) {
    store.edit([](d::DeckConfig& config) { config = d::default_config(); });
}

std::string save_tile(DeckStore& store, const TileForm& form) {
    auto action = action_of(form);
    if (!action) return std::move(action.error().message);
    auto label = trimmed(form.label);
    if (label.empty()) label = d::default_label_for(form.kind);
    const auto& icons = d::icon_names();
    const auto& colors = d::color_names();
    const std::string icon = std::ranges::find(icons, form.icon) != icons.end() ? form.icon
                                                                                : std::string(d::default_icon_for(form.kind));
    const std::string color = std::ranges::find(colors, form.color) != colors.end()
                                  ? form.color
                                  : std::string(d::default_color_for(form.kind));
    return store.edit([&](d::DeckConfig& config) -> std::string {
        auto* page = page_of(config, form.page_id);
        if (page == nullptr) return "Page not found.";
        if (!form.tile_id.empty()) {
            const auto found = std::ranges::find_if(page->tiles, [&](const auto& t) { return t.id == form.tile_id; });
            if (found == page->tiles.end()) return "Tile not found.";
            auto clean = d::sanitize_tile(d::DeckTileConfig{form.tile_id, label, icon, color, *action});
            if (!clean) return "Invalid tile properties.";
            *found = std::move(*clean);
            return {};
        }
        if (page->tiles.size() >= d::max_tiles_per_page) {
            return "This page already has the maximum number of tiles (24).";
        }
        std::vector<std::string> ids;
        for (const auto& p : config.pages) {
            for (const auto& t : p.tiles) ids.push_back(t.id);
        }
        auto clean = d::sanitize_tile(d::DeckTileConfig{unique_id("tile", ids), label, icon, color, *action});
        if (!clean) return "Invalid tile properties.";
        page->tiles.push_back(std::move(*clean));
        return {};
    });
}

std::vector<PageRow> page_rows(const d::DeckConfig& config, const protocol::PcAudioState& audio) {
    std::vector<PageRow> pages;
    pages.reserve(config.pages.size());
    for (const auto& page : config.pages) {
        PageRow row{page.id, page.name, {}};
        row.tiles.reserve(page.tiles.size());
        for (const auto& tile : page.tiles) {
            const auto kind = d::kind_name(tile.action);
            row.tiles.push_back({.id = tile.id,
                                 .label = tile.label,
                                 .icon = tile.icon,
                                 .color = tile.color,
                                 .kind = std::string(kind),
                                 .param = param_of(tile.action),
                                 .ctrl = has_mod(tile.action, d::KeyModifier::Ctrl),
                                 .alt = has_mod(tile.action, d::KeyModifier::Alt),
                                 .shift = has_mod(tile.action, d::KeyModifier::Shift),
                                 .win = has_mod(tile.action, d::KeyModifier::Win),
                                 .status = d::tile_status(audio, kind).value_or(""),
                                 .subtitle = subtitle_of(tile)});
        }
        pages.push_back(std::move(row));
    }
    return pages;
}

}  // namespace vellumtide::desktop::deck
