#include "vellumtide/core/node/requests/request_state.hpp"

#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace vellumtide::core::node::requests {

namespace {

namespace cbor = protocol::cbor;
using protocol::DeviceId;

protocol::Message one_way(std::string_view type, std::vector<std::uint8_t> body) {
    protocol::Message message{std::string(type)};
    message.b = std::move(body);
    return message;
}

}  // namespace

std::optional<std::vector<DeckPage>> sanitize_deck_pages(std::vector<DeckPage> pages) {
    return deck::sanitize(std::move(pages));
}

protocol::Message deck_layout_message(const std::vector<DeckPage>& pages) {
    cbor::Writer w;
    w.map(1).key("pages").array(pages.size());
    for (const auto& page : pages) {
        w.map(3).key("id").text(page.id).key("name").text(page.name).key("tiles").array(page.tiles.size());
        for (const auto& tile : page.tiles) {
            w.map(5)
                .key("id").text(tile.id)
                .key("label").text(tile.label)
                .key("icon").text(tile.icon)
                .key("color").text(tile.color)
                .key("kind").text(tile.kind);
        }
    }
    return one_way("deck.layout", w.take());
}

protocol::Message pc_audio_message(const protocol::PcAudioState& state) {
    cbor::MapBuilder map;
    cbor::put_bool(map, "playing", state.playing);
    map.entry("volume").uint(state.volume);
    cbor::put_bool(map, "muted", state.muted);
    if (state.mic_muted) {
        cbor::put_bool(map, "mic_muted", *state.mic_muted);
    }
    if (!state.output_devices.empty()) {
        auto& devices = map.entry("output_devices").array(state.output_devices.size());
        for (const auto& device : state.output_devices) {
            devices.map(device.is_default ? 3 : 2).key("id").text(device.id).key("name").text(device.name);
            if (device.is_default) {
                devices.key("is_default").boolean(true);
            }
        }
    }
    return one_way("deck.state", map.finish());
}

std::vector<DeckPage> DeckState::layout() const {
    std::lock_guard lock(m_layout_mutex);
    return m_layout;
}

bool DeckState::set_layout(std::vector<DeckPage> pages) {
    std::lock_guard lock(m_layout_mutex);
    const bool changed = pages != m_layout;
    m_layout = std::move(pages);
    return changed;
}

protocol::PcAudioState DeckState::pc_audio() const {
    std::lock_guard lock(m_audio_mutex);
    return m_audio;
}

bool DeckState::set_pc_audio(protocol::PcAudioState state) {
    std::lock_guard lock(m_audio_mutex);
    const bool changed = state != m_audio;
    m_audio = std::move(state);
    return changed;
}

void DeckState::set_peer_layout(const DeviceId& peer, std::vector<DeckPage> pages) {
    std::lock_guard lock(m_peer_layouts_mutex);
    m_peer_layouts[peer] = std::move(pages);
}

void DeckState::set_peer_pc_audio(const DeviceId& peer, protocol::PcAudioState state) {
    std::lock_guard lock(m_peer_audio_mutex);
    m_peer_audio[peer] = std::move(state);
}

std::optional<std::vector<DeckPage>> DeckState::peer_layout(const DeviceId& peer) const {
    std::lock_guard lock(m_peer_layouts_mutex);
    const auto found = m_peer_layouts.find(peer);
    if (found == m_peer_layouts.end()) return std::nullopt;
    return found->second;
}

std::optional<protocol::PcAudioState> DeckState::peer_pc_audio(const DeviceId& peer) const {
    std::lock_guard lock(m_peer_audio_mutex);
    const auto found = m_peer_audio.find(peer);
    if (found == m_peer_audio.end()) return std::nullopt;
    return found->second;
}

void DeckState::forget_peer(const DeviceId& peer) {
    {
        std::lock_guard lock(m_peer_layouts_mutex);
        m_peer_layouts.erase(peer);
    }
    std::lock_guard lock(m_peer_audio_mutex);
    m_peer_audio.erase(peer);
}

void TaskNotices::record(std::optional<DeviceId> target, protocol::TaskNotify notice,
                         std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const TaskNoticeEntry& entry) { return entry.notice.id == notice.id; });
    if (!notice.active) {
        return;
    }
    if (m_entries.size() >= max_task_notices) {
        m_entries.erase(m_entries.begin());
    }
    m_entries.push_back(TaskNoticeEntry{std::move(notice), target, now});
}

std::vector<protocol::TaskNotify> TaskNotices::for_device(const DeviceId& device,
                                                           std::chrono::steady_clock::time_point now) const {
    std::vector<protocol::TaskNotify> found;
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_entries) {
        if (entry.target && *entry.target != device) {
            continue;
        }
        auto notice = entry.notice;
        // A phone told later sees the time the task has really been running, not the time it had when recorded.
        if (now > entry.recorded) {
            const auto since = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.recorded).count());
            notice.elapsed_ms = since > std::numeric_limits<std::uint64_t>::max() - notice.elapsed_ms
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : notice.elapsed_ms + since;
        }
        found.push_back(std::move(notice));
    }
    return found;
}

std::vector<TaskNoticeEntry> TaskNotices::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::optional<protocol::PcWakeInfo> RequestState::wake_info() const {
    std::lock_guard lock(m_wake_mutex);
    return m_wake;
}

protocol::PcWakeInfo RequestState::set_wake_info(protocol::PcWakeInfo info) {
    auto normalised = protocol::wake::collect_macs(std::move(info));
    std::lock_guard lock(m_wake_mutex);
    m_wake = normalised;
    return normalised;
}

std::optional<protocol::PhoneToggles> RequestState::phone_toggles() const {
    std::lock_guard lock(m_toggles_mutex);
    return m_toggles;
}

void RequestState::set_phone_toggles(std::optional<protocol::PhoneToggles> toggles) {
    std::lock_guard lock(m_toggles_mutex);
    m_toggles = std::move(toggles);
}

void RequestState::allow_pc_mirror(const DeviceId& device, bool allow) {
    std::lock_guard lock(m_pc_mirror_mutex);
    if (allow) {
        m_pc_mirror.insert(device);
    } else {
        m_pc_mirror.erase(device);
    }
}

bool RequestState::pc_mirror_allowed(const DeviceId& device) const {
    std::lock_guard lock(m_pc_mirror_mutex);
    return m_pc_mirror.contains(device);
}

FeatureServices RequestState::services() const {
    std::lock_guard lock(m_services_mutex);
    return m_services;
}

void RequestState::set_services(FeatureServices services) {
    std::lock_guard lock(m_services_mutex);
    m_services = std::move(services);
}

}  // namespace vellumtide::core::node::requests
