#include "vellumtide/core/deck/file.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/local_file.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <set>
#include <sstream>

namespace vellumtide::core::deck {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> modifier_names{"ctrl", "alt", "shift", "win"};
// Eight pages of 24 tiles, each tile's texts within their limits, stay far below this.
constexpr platform::files::FileKind deck_file{.max_bytes = 4 * 1024 * 1024, .aside_suffix = ".bad"};

/// A complaint while reading; the first one ends the reading.
struct Bad {
    std::string text;
};

const Json& member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) throw Bad{"missing \"" + std::string(key) + "\""};
    return *found;
}

std::string text_of(const Json& object, std::string_view key) {
    const auto& value = member(object, key);
    if (!value.is_string()) throw Bad{"\"" + std::string(key) + "\" is not a string"};
    return value.get<std::string>();
}

const Json& object_of(const Json& value, std::string_view what) {
    if (!value.is_object()) throw Bad{std::string(what) + " is not an object"};
    return value;
}

DeckAction read_action(const Json& object) {
    object_of(object, "an action");
    const auto kind = text_of(object, "kind");
    auto action = action_of_kind(kind);
    if (!action) throw Bad{"unknown kind \"" + kind + "\""};
    if (auto* shortcut = std::get_if<Shortcut>(&*action)) {
        shortcut->key = text_of(object, "key");
        if (const auto mods = object.find("mods"); mods != object.end()) {
            if (!mods->is_array()) throw Bad{"\"mods\" is not an array"};
            for (const auto& mod : *mods) {
                const auto* name = mod.get_ptr<const Json::string_t*>();
                const auto found = name ? std::ranges::find(modifier_names, *name) : modifier_names.end();
                if (found == modifier_names.end()) throw Bad{"unknown modifier"};
                shortcut->mods.push_back(static_cast<KeyModifier>(found - modifier_names.begin()));
            }
        }
    } else if (auto* open = std::get_if<OpenUrl>(&*action)) {
        open->url = text_of(object, "url");
    } else if (auto* type = std::get_if<TypeText>(&*action)) {
        type->text = text_of(object, "text");
    } else if (auto* launch = std::get_if<LaunchApp>(&*action)) {
        launch->path = text_of(object, "path");
    } else if (auto* run = std::get_if<RunCommand>(&*action)) {
        run->command = text_of(object, "command");
    }
    return std::move(*action);
}

DeckConfig read_config(const Json& top) {
    object_of(top, "the file");
    const auto& pages = member(top, "pages");
    if (!pages.is_array()) throw Bad{"\"pages\" is not an array"};
    DeckConfig config;
    for (const auto& page_json : pages) {
        object_of(page_json, "a page");
        DeckPageConfig page{text_of(page_json, "id"), text_of(page_json, "name"), {}};
        if (const auto tiles = page_json.find("tiles"); tiles != page_json.end()) {
            if (!tiles->is_array()) throw Bad{"\"tiles\" is not an array"};
            for (const auto& tile_json : *tiles) {
                object_of(tile_json, "a tile");
                page.tiles.push_back(DeckTileConfig{text_of(tile_json, "id"), text_of(tile_json, "label"),
                                                    text_of(tile_json, "icon"), text_of(tile_json, "color"),
                                                    read_action(member(tile_json, "action"))});
            }
        }
        config.pages.push_back(std::move(page));
    }
    return config;
}

Ordered action_json(const DeckAction& action) {
    Ordered out = Ordered::object();
    out["kind"] = std::string(kind_name(action));
    if (const auto* shortcut = std::get_if<Shortcut>(&action)) {
        out["key"] = shortcut->key;
        if (!shortcut->mods.empty()) {
            Ordered mods = Ordered::array();
            for (const auto mod : shortcut->mods) mods.push_back(std::string(modifier_names.at(static_cast<int>(mod))));
            out["mods"] = std::move(mods);
        }
    } else if (const auto* open = std::get_if<OpenUrl>(&action)) {
        out["url"] = open->url;
    } else if (const auto* type = std::get_if<TypeText>(&action)) {
        out["text"] = type->text;
    } else if (const auto* launch = std::get_if<LaunchApp>(&action)) {
        out["path"] = launch->path;
    } else if (const auto* run = std::get_if<RunCommand>(&action)) {
        out["command"] = run->command;
    }
    return out;
}

}  // namespace

std::expected<DeckConfig, std::string> parse_config(std::string_view text) {
    // A byte order mark is not JSON; the parser would skip it silently.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("the file starts with a byte order mark");
    // One set of keys per open object (none for an array): a key twice in one object makes the file unreadable.
    std::vector<std::optional<std::set<std::string>>> open;
    bool repeated = false;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open.emplace_back(std::set<std::string>{}); break;
        case Json::parse_event_t::array_start: open.emplace_back(std::nullopt); break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!open.empty()) open.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open.empty() && open.back() && !open.back()->insert(parsed.get<std::string>()).second) {
                repeated = true;
            }
            break;
        case Json::parse_event_t::value: break;
        }
        return true;
    };
    const Json top = Json::parse(text, watch, /*allow_exceptions=*/false);
    if (top.is_discarded()) return std::unexpected("not JSON");
    if (repeated) return std::unexpected("a key is given twice");
    try {
        return read_config(top);
    } catch (const Bad& bad) {
        return std::unexpected(bad.text);
    }
}

std::string write_config(const DeckConfig& config) {
    Ordered pages = Ordered::array();
    for (const auto& page : config.pages) {
        Ordered tiles = Ordered::array();
        for (const auto& tile : page.tiles) {
            Ordered t = Ordered::object();
            t["id"] = tile.id;
            t["label"] = tile.label;
            t["icon"] = tile.icon;
            t["color"] = tile.color;
            t["action"] = action_json(tile.action);
            tiles.push_back(std::move(t));
        }
        Ordered p = Ordered::object();
        p["id"] = page.id;
        p["name"] = page.name;
        p["tiles"] = std::move(tiles);
        pages.push_back(std::move(p));
    }
    Ordered top = Ordered::object();
    top["pages"] = std::move(pages);
    // Broken UTF-8 cannot come from a cleaned layout; replacing it keeps the file readable whatever happens.
    return top.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

DeckConfig load_config(const fs::path& path) {
    const auto text = platform::files::read_kept(path, deck_file);
    if (!text) return default_config();
    std::string reason = "not UTF-8";
    if (platform::encoding::utf8::is_valid(*text)) {
        auto parsed = parse_config(*text);
        if (parsed) {
            if (auto clean = sanitize(std::move(*parsed))) return std::move(*clean);
            reason = "no page survives cleaning";
        } else {
            reason = std::move(parsed.error());
        }
    }
    spdlog::warn("the Deck layout can't be read; starting from the default");
    platform::files::set_aside(path, deck_file, reason);
    return default_config();
}

std::expected<void, std::error_code> save_config(const DeckConfig& config, const fs::path& path) {
    std::error_code error;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), error);
        if (error) return std::unexpected(error);
    }
    // Through "deck.json.tmp" and a rename, readable by the user alone.
    if (auto written = platform::files::write_private(path, write_config(config)); !written)
        return std::unexpected(written.error());
    return {};
}

}  // namespace vellumtide::core::deck
