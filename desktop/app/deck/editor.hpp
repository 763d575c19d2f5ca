#pragma once
// The deck editor's operations on the held layout: pages added, renamed and removed, tiles saved, moved and
// removed, the default layout back. Each one edits the store it is handed under its lock and commits (cleaned,
// saved to deck.json, handed to phones). Also the layout as the editor page reads it.

#include "vellumtide/core/deck/deck.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::deck {

class DeckStore;  // deck/deck_store.hpp

/// "<prefix>_N" for the first N from 1 to 999 not in `taken`; "<prefix>_x" when all are.
[[nodiscard]] std::string unique_id(std::string_view prefix, const std::vector<std::string>& taken);

/// The new page's id; empty when the deck has its 8 pages already.
std::string add_page(DeckStore& store, std::string_view name);
/// An empty name (once trimmed) changes nothing.
void rename_page(DeckStore& store, std::string_view page_id, std::string_view name);
/// The last page is never removed.
void remove_page(DeckStore& store, std::string_view page_id);
void remove_tile(DeckStore& store, std::string_view page_id, std::string_view tile_id);
void move_tile(DeckStore& store, std::string_view page_id, int from_index, int to_index);
void reset_default(DeckStore& store);

/// What the tile sheet asks for; an empty tile id adds a tile.
struct TileForm {
    std::string page_id = {};
    std::string tile_id = {};
    std::string label = {};
    std::string icon = {};
    std::string color = {};
    std::string kind = {};
    std::string param = {};
    bool ctrl = false, alt = false, shift = false, win = false;
};
/// Empty when saved, else the message for the user; nothing changes on a message.
std::string save_tile(DeckStore& store, const TileForm& form);

/// A tile as the editor page shows it: its action's kind and parameter, its modifier keys, the live state of
/// what it controls ("Muted · 30%") and the line under its label.
struct TileRow {
    std::string id = {}, label = {}, icon = {}, color = {}, kind = {}, param = {};
    bool ctrl = false, alt = false, shift = false, win = false;
    std::string status = {}, subtitle = {};
    bool operator==(const TileRow&) const = default;
};
struct PageRow {
    std::string id = {}, name = {};
    std::vector<TileRow> tiles = {};
    bool operator==(const PageRow&) const = default;
};
/// The layout as the page shows it, with `audio` on the tiles that control it.
[[nodiscard]] std::vector<PageRow> page_rows(const core::deck::DeckConfig& config, const protocol::PcAudioState& audio);

}  // namespace vellumtide::desktop::deck
