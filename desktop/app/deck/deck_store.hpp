#pragma once
// The program's copy of the deck file (`deck.json` in the data folder): loaded at start-up, read again when the
// file's modification time changes, saved by the deck editor, and run from when a phone taps a tile. Phones are
// handed the layout form each time it changes. One mutex guards it; no file is written, program started or
// message sent under it, apart from the reload's read of the file.

#include "deck/tile_runner.hpp"
#include "vellumtide/core/deck/deck.hpp"

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::deck {

/// The name the program's deck store is handed to the QML engine under (`qt::give_part`).
inline constexpr const char* qml_part = "vellumtide.deck";

/// The program's copy of the deck file. The program's start-up makes one, loads it and hands it to what reads
/// or edits the deck (the PC actions, the deck page, the audio tiles); a test makes its own. Thread-safe.
class DeckStore {
public:
    DeckStore() = default;
    DeckStore(const DeckStore&) = delete;
    DeckStore& operator=(const DeckStore&) = delete;
    DeckStore(DeckStore&&) = delete;
    DeckStore& operator=(DeckStore&&) = delete;

    /// Start-up, once the core host exists: writes the default file when there is none, loads it, and hands the
    /// layout to the node as soon as it runs. From then on every change is told to `host` and goes to phones
    /// through its node; a store loaded over no host (a test's) tells nobody. `host` outlives the store's use.
    void load(core_host::CoreHost* host, const std::filesystem::path& data_dir, RunContext context);
    /// Reads the file again when its modification time changed; a different layout replaces the held one, is
    /// announced (0x40000) and goes to phones. True when the layout changed.
    bool reload_if_changed();
    /// The held layout; none before `load`.
    [[nodiscard]] std::optional<core::deck::DeckConfig> config();
    /// Cleans, saves and holds the editor's layout and hands it to phones. Nothing changes when cleaning leaves no
    /// page; a failed save is logged and the layout is still held and sent. The layout as held.
    [[nodiscard]] std::optional<core::deck::DeckConfig> replace(core::deck::DeckConfig config);
    /// Edits the held layout under the store's lock (the default one, with the file's path, when nothing was
    /// loaded yet) and commits it whatever the edit did: cleaned (kept as edited when cleaning leaves no page),
    /// saved, announced and handed to phones. The edit's own result.
    template <class Edit>
    auto edit(Edit&& change) -> decltype(change(std::declval<core::deck::DeckConfig&>()));

    /// The PC's audio state as phones and the editor see it. This build reads no mixer: it holds what was last
    /// set, and "no microphone state" until then.
    [[nodiscard]] protocol::PcAudioState pc_audio();
    /// Holds a new audio state; a change is announced (0x40000). True when it changed.
    bool set_pc_audio(protocol::PcAudioState audio);

    /// Runs the tile with this id (byte for byte, the first in page order) of the held layout, read again first
    /// when the file changed. With `allowed_kind` (a phone's press, allowed for the kind of tile the node knew) a
    /// tile that is now of another kind is refused: the kind is checked on the same layout the action is taken
    /// from.
    [[nodiscard]] TileResult<void> run_tile(std::string_view id,
                                                            std::optional<std::string_view> allowed_kind = std::nullopt);

private:
    /// Takes the lock, makes sure a layout is held and runs `change` on it; then commits.
    void edit_held(const std::function<void(core::deck::DeckConfig&)>& change);
    /// The core host told of each change; none before the load.
    [[nodiscard]] core_host::CoreHost* held_host();
    /// Tells the host of a new layout and hands it to its node.
    void announce(core::deck::DeckLayout layout);

    std::mutex m_mutex;
    std::optional<core::deck::DeckConfig> m_config;
    std::optional<std::filesystem::path> m_path;
    std::optional<std::filesystem::file_time_type> m_modified;
    RunContext m_context;
    protocol::PcAudioState m_audio;
    core_host::CoreHost* m_host = nullptr;
};

template <class Edit>
auto DeckStore::edit(Edit&& change) -> decltype(change(std::declval<core::deck::DeckConfig&>())) {
    using Result = decltype(change(std::declval<core::deck::DeckConfig&>()));
    if constexpr (std::is_void_v<Result>) {
        edit_held([&](core::deck::DeckConfig& config) { change(config); });
    } else {
        std::optional<Result> result;
        edit_held([&](core::deck::DeckConfig& config) { result = change(config); });
        return std::move(*result);
    }
}

}  // namespace vellumtide::desktop::deck
