#include "deck/deck_store.hpp"

#include "core_host.hpp"
#include "vellumtide/core/deck/file.hpp"
#include "vellumtide/core/node/requests/broadcasts.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace vellumtide::desktop::deck {

namespace {

namespace fs = std::filesystem;
namespace d = core::deck;

struct Store {
    std::mutex mutex;
    std::optional<d::DeckConfig> config;
    std::optional<fs::path> path;
    std::optional<fs::file_time_type> modified;
    RunContext context;
    protocol::PcAudioState audio;
    // The core host told of each change; none before the load.
    core_host::CoreHost* host = nullptr;
};

Store& store() {
    static Store instance;
    return instance;
}

std::optional<fs::file_time_type> modified_time(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

/// Hands the layout to the node once it runs; a core that never started leaves phones without it.
boost::asio::awaitable<void> push_layout(core_host::CoreHost* host, d::DeckLayout layout) {
    auto waiting = host->node();
    auto node = co_await std::move(waiting);
    if (!node) co_return;
    auto setting = core::node::requests::set_deck_layout(std::move(node), std::move(layout));
    (void)co_await std::move(setting);
}

core_host::CoreHost* held_host() {
    std::lock_guard lock(store().mutex);
    return store().host;
}

void announce(d::DeckLayout layout) {
    auto* host = held_host();
    if (host == nullptr) return;
    host->notify(state::mask_deck);
    host->spawn(push_layout(host, std::move(layout)));
}

}  // namespace

void load(core_host::CoreHost* host, const fs::path& data_dir, RunContext context) {
    const auto path = data_dir / "deck.json";
    std::error_code error;
    if (!fs::exists(path, error) && !error) {
        if (auto saved = d::save_config(d::default_config(), path); !saved) {
            spdlog::warn("can't write the default Deck layout error=\"{}\"", saved.error().message());
        }
    }
    auto config = d::load_config(path);
    auto layout = config.to_layout();
    {
        std::lock_guard lock(store().mutex);
        store().config = std::move(config);
        store().path = path;
        store().modified = modified_time(path);
        store().context = std::move(context);
        store().host = host;
    }
    announce(std::move(layout));
}

bool reload_if_changed() {
    std::unique_lock lock(store().mutex);
    auto& s = store();
    if (!s.config || !s.path) return false;
    const auto time = modified_time(*s.path);
    if (!time || (s.modified && *s.modified == *time)) return false;
    s.modified = time;
    auto config = d::load_config(*s.path);
    if (config == *s.config) return false;
    s.config = config;
    lock.unlock();
    announce(config.to_layout());
    return true;
}

std::optional<d::DeckConfig> config() {
    std::lock_guard lock(store().mutex);
    return store().config;
}

std::optional<d::DeckConfig> replace(d::DeckConfig config) {
    auto clean = d::sanitize(std::move(config));
    if (!clean) return std::nullopt;
    std::optional<fs::path> path;
    {
        std::lock_guard lock(store().mutex);
        path = store().path;
    }
    if (path) {
        if (auto saved = d::save_config(*clean, *path); !saved) {
            spdlog::warn("can't save the Deck layout error=\"{}\"", saved.error().message());
        }
    }
    {
        std::lock_guard lock(store().mutex);
        store().config = *clean;
        // Our own write must not come back as an outside edit.
        if (path) store().modified = modified_time(*path);
    }
    announce(clean->to_layout());
    return clean;
}

namespace detail {

void set_data_dir(fs::path dir) {
    std::lock_guard lock(store().mutex);
    if (!store().path) store().path = dir / "deck.json";
}

void edit_held(const std::function<void(d::DeckConfig&)>& change) {
    d::DeckLayout layout;
    {
        std::lock_guard lock(store().mutex);
        auto& s = store();
        if (!s.config) s.config = d::default_config();
        change(*s.config);
        if (auto clean = d::sanitize(*s.config)) s.config = std::move(*clean);
        if (s.path) {
            if (auto saved = d::save_config(*s.config, *s.path); !saved) {
                spdlog::warn("failed to save deck.json error=\"{}\"", saved.error().message());
            }
            // Our own write must not come back as an outside edit.
            s.modified = modified_time(*s.path);
        }
        layout = s.config->to_layout();
    }
    announce(std::move(layout));
}

}  // namespace detail

protocol::PcAudioState pc_audio() {
    std::lock_guard lock(store().mutex);
    return store().audio;
}

bool set_pc_audio(protocol::PcAudioState audio) {
    {
        std::lock_guard lock(store().mutex);
        if (store().audio == audio) return false;
        store().audio = std::move(audio);
    }
    if (auto* host = held_host()) host->notify(state::mask_deck);
    return true;
}

std::expected<void, std::string> run_tile(std::string_view id, std::optional<std::string_view> allowed_kind) {
    (void)reload_if_changed();
    std::optional<d::DeckAction> action;
    RunContext context;
    {
        std::lock_guard lock(store().mutex);
        if (!store().config) return std::unexpected(std::string("deck not initialized"));
        const auto* tile = d::find_tile(*store().config, id);
        if (tile == nullptr) return std::unexpected("unknown tile " + std::string(id));
        // The node allowed the press for the kind of tile phones were given; an edit since (saved by the editor
        // or made to the file) may have made it another kind, a command which that phone may not be allowed.
        if (allowed_kind && d::kind_name(tile->action) != *allowed_kind)
            return std::unexpected("tile " + std::string(id) + " changed since it was pressed");
        action = tile->action;
        context = store().context;
    }
    return run_action(*action, context);
}

}  // namespace vellumtide::desktop::deck
