#include "palette/palette.hpp"

#include "palette/ranking.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace vellumtide::desktop::command_palette {

std::string results_json(std::span<const PaletteEntry> entries) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const PaletteEntry& e : entries.first(std::min(entries.size(), max_results))) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["badge"] = e.badge;
        row["category"] = e.category;
        row["icon"] = e.icon;
        row["id"] = e.id;
        row["shortcut"] = e.shortcut;
        row["subtitle"] = e.subtitle;
        row["title"] = e.title;
        array.push_back(std::move(row));
    }
    // Texts from a phone may hold broken UTF-8; it is written as U+FFFD rather than failing the whole list.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandPalette::CommandPalette(std::shared_ptr<CatalogueSources> sources, Notify notify, Clock clock)
    : m_notify(std::move(notify)),
      m_clock(clock ? std::move(clock) : Clock{[] { return std::chrono::steady_clock::now(); }}),
      m_sources(std::move(sources)) {}

CommandPalette::~CommandPalette() = default;

std::shared_ptr<CatalogueSources> CommandPalette::current_sources() const {
    const std::lock_guard lock(m_mutex);
    return m_sources;
}

double CommandPalette::millis_since(std::chrono::steady_clock::time_point start) const {
    const auto elapsed = m_clock() - start;
    if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return (static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

std::vector<PaletteEntry> CommandPalette::catalogue() {
    const std::shared_ptr<CatalogueSources> sources = current_sources();
    const std::optional<std::string> home = home_device();
    if (!sources) return {};
    return command_palette::catalogue(*sources, home);
}

std::string CommandPalette::open() {
    const auto started = m_clock();
    std::vector<PaletteEntry> entries = catalogue();
    const std::shared_ptr<CatalogueSources> sources = current_sources();
    const Translate translate = [&sources](std::string_view text) {
        return sources ? sources->translate(text) : std::string(text);
    };
    std::string json = results_json(rank(entries, {}, translate));
    const double took = millis_since(started);
    {
        const std::lock_guard lock(m_mutex);
        m_state.open = true;
        m_state.opened_at = started;
        m_state.open_ms = took;
        m_state.entries = std::move(entries);
    }
    if (m_notify) m_notify(change_mask);
    return json;
}

void CommandPalette::close() {
    bool was_open = false;
    std::vector<PaletteEntry> dropped;
    {
        const std::lock_guard lock(m_mutex);
        was_open = m_state.open;
        m_state.open = false;
        m_state.opened_at.reset();
        dropped.swap(m_state.entries);  // gives the storage back, not only the rows
    }
    dropped = {};
    if (was_open && m_notify) m_notify(change_mask);
}

std::string CommandPalette::search(std::string_view query) {
    bool empty = false;
    {
        const std::lock_guard lock(m_mutex);
        empty = m_state.entries.empty();
    }
    if (empty) {
        std::vector<PaletteEntry> built = catalogue();
        const std::lock_guard lock(m_mutex);
        // Another caller may have filled the cache meanwhile; its list stays.
        if (m_state.entries.empty()) m_state.entries = std::move(built);
    }
    const std::shared_ptr<CatalogueSources> sources = current_sources();
    const Translate translate = [&sources](std::string_view text) {
        return sources ? sources->translate(text) : std::string(text);
    };
    std::vector<PaletteEntry> ranked;
    {
        const std::lock_guard lock(m_mutex);
        ranked = rank(m_state.entries, query, translate);
    }
    return results_json(ranked);
}

double CommandPalette::note_shown() {
    double ms = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_state.opened_at) m_state.open_ms = millis_since(*m_state.opened_at);
        ms = m_state.open_ms;
    }
    spdlog::info("{} open_ms={:.2f}", shown_message, ms);
    return ms;
}

void CommandPalette::set_home_device(std::optional<std::string> device_id) {
    const std::lock_guard lock(m_mutex);
    m_state.home_device = std::move(device_id);
}

std::optional<std::string> CommandPalette::home_device() const {
    const std::lock_guard lock(m_mutex);
    return m_state.home_device;
}

void CommandPalette::set_sources(std::shared_ptr<CatalogueSources> sources) {
    const std::lock_guard lock(m_mutex);
    m_sources = std::move(sources);
}

bool CommandPalette::is_open() const {
    const std::lock_guard lock(m_mutex);
    return m_state.open;
}

double CommandPalette::open_ms() const {
    const std::lock_guard lock(m_mutex);
    return m_state.open_ms;
}

PaletteState CommandPalette::state() const {
    const std::lock_guard lock(m_mutex);
    return m_state;
}

}  // namespace vellumtide::desktop::command_palette
