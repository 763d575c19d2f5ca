#include "deck/deck_store.hpp"

#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "vellumtide/core/deck/client.hpp"
#include "vellumtide/core/deck/file.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace vellumtide::desktop::deck {

namespace {

namespace fs = std::filesystem;
namespace d = core::deck;

std::optional<fs::file_time_type> modified_time(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

/// Hands the layout to the node once it runs; a core that never started leaves phones without it.
boost::asio::awaitable<void> push_layout(core_host::CoreHost* host, d::DeckLayout layout) {
    auto waiting = host->node();
    if (!co_await std::move(waiting)) co_return;
    auto setting = client_of<core::deck::Client>(*host)->set_deck_layout(std::move(layout));
    (void)co_await std::move(setting);
}

}  // namespace

core_host::CoreHost* DeckStore::held_host() {
    std::lock_guard lock(m_mutex);
    return m_host;
}

void DeckStore::announce(d::DeckLayout layout) {
    auto* host = held_host();
    if (host == nullptr) return;
    host->notify(state::mask_deck);
    host->spawn(push_layout(host, std::move(layout)));
}

void DeckStore::load(core_host::CoreHost* host, const fs::path& data_dir, RunContext context) {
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
        std::lock_guard lock(m_mutex);
        m_config = std::move(config);
        m_path = path;
        m_modified = modified_time(path);
        m_context = std::move(context);
        m_host = host;
    }
    announce(std::move(layout));
}

bool DeckStore::reload_if_changed() {
    std::unique_lock lock(m_mutex);
    if (!m_config || !m_path) return false;
    const auto time = modified_time(*m_path);
    if (!time || (m_modified && *m_modified == *time)) return false;
    m_modified = time;
    auto config = d::load_config(*m_path);
    if (config == *m_config) return false;
    m_config = config;
    lock.unlock();
    announce(config.to_layout());
    return true;
}

std::optional<d::DeckConfig> DeckStore::config() {
    std::lock_guard lock(m_mutex);
    return m_config;
}

std::optional<d::DeckConfig> DeckStore::replace(d::DeckConfig config) {
    auto clean = d::sanitize(std::move(config));
    if (!clean) return std::nullopt;
    std::optional<fs::path> path;
    {
        std::lock_guard lock(m_mutex);
        path = m_path;
    }
    if (path) {
        if (auto saved = d::save_config(*clean, *path); !saved) {
            spdlog::warn("can't save the Deck layout error=\"{}\"", saved.error().message());
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_config = *clean;
        // Our own write must not come back as an outside edit.
        if (path) m_modified = modified_time(*path);
    }
    announce(clean->to_layout());
    return clean;
}

void DeckStore::edit_held(const std::function<void(d::DeckConfig&)>& change) {
    d::DeckLayout layout;
    {
        std::lock_guard lock(m_mutex);
        if (!m_config) m_config = d::default_config();
        change(*m_config);
        if (auto clean = d::sanitize(*m_config)) m_config = std::move(*clean);
        if (m_path) {
            if (auto saved = d::save_config(*m_config, *m_path); !saved) {
                spdlog::warn("failed to save deck.json error=\"{}\"", saved.error().message());
            }
            // Our own write must not come back as an outside edit.
            m_modified = modified_time(*m_path);
        }
        layout = m_config->to_layout();
    }
    announce(std::move(layout));
}

protocol::PcAudioState DeckStore::pc_audio() {
    std::lock_guard lock(m_mutex);
    return m_audio;
}

bool DeckStore::set_pc_audio(protocol::PcAudioState audio) {
    {
        std::lock_guard lock(m_mutex);
        if (m_audio == audio) return false;
        m_audio = std::move(audio);
    }
    if (auto* host = held_host()) host->notify(state::mask_deck);
    return true;
}

TileResult<void> DeckStore::run_tile(std::string_view id, std::optional<std::string_view> allowed_kind) {
    (void)reload_if_changed();
    std::optional<d::DeckAction> action;
    RunContext context;
    {
        std::lock_guard lock(m_mutex);
        if (!m_config) return std::unexpected(TileError::unavailable("deck not initialized"));
        const auto* tile = d::find_tile(*m_config, id);
        if (tile == nullptr) return std::unexpected(TileError::not_found("unknown tile " + std::string(id)));
        // The node allowed the press for the kind of tile phones were given; an edit since (saved by the editor
        // or made to the file) may have made it another kind, a command which that phone may not be allowed.
        if (allowed_kind && d::kind_name(tile->action) != *allowed_kind)
            return std::unexpected(TileError::changed("tile " + std::string(id) + " changed since it was pressed"));
        action = tile->action;
        context = m_context;
    }
    return run_action(*action, context);
}

}  // namespace vellumtide::desktop::deck
