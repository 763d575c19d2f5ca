/*
 * Answers the command palette's queries by copying the core host's shared state, store, clients
 * and settings into plain items, so results hold no reference into state guarded by the mutex.
 * Every query starts from a host pointer that may be null. ProgramPalette joins these sources to
 * the palette and forwards its change masks to the installed host. Until install_sources runs,
 * queries give default or absent results and the masks go nowhere.
 */
#include "palette/program_palette.hpp"

#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "base/settings.hpp"

#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/store/store.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

namespace vellumtide::desktop::command_palette {
namespace {

// The palette's masks reach the host's notify untranslated, so both sides must use the same bit; a
// mismatch stops the build.
static_assert(change_mask == state::mask_palette);

settings::Settings load_settings(core_host::CoreHost* host) {
    return host != nullptr ? settings::load(host->data_dir()) : settings::Settings{};
}

std::shared_ptr<core::node::Node> node_of(core_host::CoreHost* host) {
    return host != nullptr ? host->try_node() : nullptr;
}

RecentItem::Kind recent_kind(core::store::TimelineKind kind) {
    switch (kind) {
    case core::store::TimelineKind::File: return RecentItem::Kind::File;
    case core::store::TimelineKind::Photo: return RecentItem::Kind::Photo;
    case core::store::TimelineKind::Recording: return RecentItem::Kind::Recording;
    default: return RecentItem::Kind::Other;
    }
}

}  // namespace

Hotkeys ProgramSources::hotkeys() {
    const settings::Settings s = load_settings(host());
    return {s.shelf_hotkey, s.continuity_photo_hotkey, s.continuity_scan_hotkey};
}

AppSnapshot ProgramSources::app_snapshot() {
    AppSnapshot out;
    auto* h = host();
    if (h == nullptr) return out;
    // Settings are loaded before the mutex is taken, so that work does not hold up other users of
    // the shared state.
    const settings::Settings s = load_settings(h);
    auto& shared = h->shared();
    const std::lock_guard lock(shared.state_mutex);
    for (const state::DeviceEntry& d : shared.state.devices) {
        // The name lookup is given the user's nicknames and falls back to the name in the device's
        // own info. Any link state other than LinkConnected reads as not connected.
        out.devices.push_back({d.device.to_string(),
                               shared.state.device_name(d.device, s.device_nicknames).value_or(d.info.name),
                               std::holds_alternative<core::node::LinkConnected>(d.link)});
    }
    // This PC's adapter list records no wake setting, so its state is reported as unknown.
    for (const state::WakeAdapter& a : shared.state.wake_adapters) out.wake_adapters.push_back({a.name, a.wake});
    for (const auto& [device, toggles] : shared.state.phone_toggles) {
        out.toggles[device.to_string()] = {toggles.dnd, toggles.flashlight, toggles.wifi, toggles.bluetooth};
    }
    return out;
}

AppWindowAccess ProgramSources::app_window_access(const std::string& device_id) {
    AppWindowAccess out;
    auto* h = host();
    const auto id = protocol::DeviceId::from_str(device_id);
    if (h == nullptr || !id) return out;
    auto& shared = h->shared();
    const std::lock_guard lock(shared.state_mutex);
    const bool connected = std::ranges::any_of(shared.state.devices, [&](const state::DeviceEntry& d) {
        return d.device == *id && std::holds_alternative<core::node::LinkConnected>(d.link);
    });
    // Recorded capabilities count only while the phone is connected. An offline phone, or one with
    // no record, leaves may_open at its default; a missing feature or a kind other than Available
    // sets it to false. The app names are copied in all these cases.
    if (const auto caps = shared.state.peer_caps.find(*id); connected && caps != shared.state.peer_caps.end()) {
        const auto feature = caps->second.find("mirroring.app_windows");
        out.may_open =
            feature != caps->second.end() && feature->second.kind == core::identity::FeatureState::Kind::Available;
    }
    // The application names the notifications brought, by package.
    out.app_names = shared.state.notification_apps;
    return out;
}

std::optional<std::vector<ChatThreadItem>> ProgramSources::chat_threads(const std::string& device_id) {
    const auto node = node_of(host());
    const auto id = protocol::DeviceId::from_str(device_id);
    // The node is only tested, as the threads come from the host's store: before it runs, the
    // answer is none rather than an empty list.
    if (!node || !id) return std::nullopt;
    auto threads = host()->store().chat_threads(*id);
    if (!threads) return std::nullopt;
    std::vector<ChatThreadItem> out;
    out.reserve(threads->size());
    for (auto& t : *threads) {
        out.push_back({std::move(t.title), std::move(t.app), std::move(t.app_name), std::move(t.thread_id)});
    }
    return out;
}

std::optional<std::vector<ClipboardItem>> ProgramSources::clipboard_history() {
    auto* const current = host();
    const auto clipboard = current != nullptr ? client_of<core::clipboard::Client>(*current) : nullptr;
    if (!clipboard) return std::nullopt;
    const auto history = clipboard->clipboard_history();
    std::vector<ClipboardItem> out;
    // A client without a history gives an empty list, while a missing client gives none, so
    // callers can tell them apart.
    if (!history) return out;
    // The history keeps no sender name or pin per entry yet: every entry reads as unpinned, from nobody named.
    for (const std::string& id : history->search({})) {
        // The limit counts entries kept, not ids visited, so a skipped id uses up no place. With a
        // limit of 3 and the second id skipped, the loop stops on reaching the fifth.
        if (out.size() == clipboard_examined) break;
        const auto entry = history->listed(id);
        if (!entry) continue;
        out.push_back({id, entry->kind == core::requests::ClipEntry::Kind::Image, entry->text, {}, false});
    }
    return out;
}

std::optional<std::vector<RecentItem>> ProgramSources::recent_timeline() {
    auto* const current = host();
    const auto node = current != nullptr ? client_of<core::requests::NodeClient>(*current) : nullptr;
    if (!node) return std::nullopt;
    core::requests::TimelineQuery query;
    query.limit = static_cast<std::uint32_t>(timeline_fetched);
    auto page = node->timeline_page(query);
    if (!page) return std::nullopt;
    std::vector<RecentItem> out;
    out.reserve(page->entries.size());
    for (auto& item : page->entries) {
        auto& e = item.entry;
        out.push_back({recent_kind(e.kind), std::move(e.title), std::move(e.detail), std::move(e.target),
                       std::move(e.device_name)});
    }
    return out;
}

// The callback captures this, so the object must stay at one address, which the deleted copies and
// moves ensure. Being declared first, m_host is ready before the palette is built and outlives it.
ProgramPalette::ProgramPalette()
    : m_palette(std::make_unique<CommandPalette>(std::make_shared<ProgramSources>(), [this](std::uint32_t mask) {
          if (auto* host = m_host.load()) host->notify(mask);
      })) {}

void ProgramPalette::install_sources(std::shared_ptr<ProgramSources> sources, core_host::CoreHost* host) {
    // The sources must not be null. They get their host, and m_host is set, before the palette
    // receives them, so its first query through them already reads the new host.
    sources->use_host(host);
    m_host.store(host);
    m_palette->set_sources(std::move(sources));
}

}  // namespace vellumtide::desktop::command_palette
