#pragma once
// What the node keeps for the desktop's requests: the PC state it shares with phones (deck layout, PC audio,
// wake data, the desktop's choice of phone toggles), the task notices it told phones about, the devices allowed
// to view this PC's screen, the USB link's wake notice and the services of other features. Each table has its
// own lock, held only for a copy or a replacement.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/node/requests/services.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/protocol/messages/wake.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellumtide::core::node::requests {

// --- deck ------------------------------------------------------------------------------------------

// The layout form phones are given (the deck module's records).
using DeckTile = deck::DeckLayoutTile;
using DeckPage = deck::DeckLayoutPage;

inline constexpr std::size_t max_deck_pages = deck::max_pages;
inline constexpr std::size_t max_deck_tiles = deck::max_tiles_per_page;

/// The layout cleaned by the deck's rules; none when no page is left.
[[nodiscard]] std::optional<std::vector<DeckPage>> sanitize_deck_pages(std::vector<DeckPage> pages);
/// The one-way "deck.layout" {pages: [{id, name, tiles: [{id, label, icon, color, kind}]}]}.
[[nodiscard]] protocol::Message deck_layout_message(const std::vector<DeckPage>& pages);
/// The one-way "deck.state" {playing, volume, muted, mic_muted when known, output_devices when any, with
/// is_default only on the default device}.
[[nodiscard]] protocol::Message pc_audio_message(const protocol::PcAudioState& state);

/// The deck layout and PC audio state shown on phones, and what peers that are PCs themselves announced of their
/// own. Each part has its own lock, held only to copy, compare or replace, and never two at once.
class DeckState {
public:
    [[nodiscard]] std::vector<DeckPage> layout() const;
    /// True when it differs from the stored layout.
    bool set_layout(std::vector<DeckPage> pages);
    [[nodiscard]] protocol::PcAudioState pc_audio() const;
    /// True when it differs from the stored state.
    bool set_pc_audio(protocol::PcAudioState state);

    /// A peer's announced layout and audio state, each replacing the peer's earlier one.
    void set_peer_layout(const protocol::DeviceId& peer, std::vector<DeckPage> pages);
    void set_peer_pc_audio(const protocol::DeviceId& peer, protocol::PcAudioState state);
    [[nodiscard]] std::optional<std::vector<DeckPage>> peer_layout(const protocol::DeviceId& peer) const;
    [[nodiscard]] std::optional<protocol::PcAudioState> peer_pc_audio(const protocol::DeviceId& peer) const;
    /// Drops what the peer announced (its session ended, or it was forgotten); no error when there is nothing.
    void forget_peer(const protocol::DeviceId& peer);

private:
    mutable std::mutex m_layout_mutex;
    // Phones see the default deck until the desktop hands over the user's.
    std::vector<DeckPage> m_layout = deck::default_layout();
    mutable std::mutex m_audio_mutex;
    protocol::PcAudioState m_audio;
    mutable std::mutex m_peer_layouts_mutex;
    std::unordered_map<protocol::DeviceId, std::vector<DeckPage>> m_peer_layouts;
    mutable std::mutex m_peer_audio_mutex;
    std::unordered_map<protocol::DeviceId, protocol::PcAudioState> m_peer_audio;
};

// --- task notices ----------------------------------------------------------------------------------

struct TaskNoticeEntry {
    protocol::TaskNotify notice;
    /// None: every phone.
    std::optional<protocol::DeviceId> target;
    /// When it was recorded, on the node's clock.
    std::chrono::steady_clock::time_point recorded;
};

inline constexpr std::size_t max_task_notices = 32;

/// The running tasks phones were told about, oldest first.
class TaskNotices {
public:
    /// Drops every entry with the notice's id; keeps a running notice recorded at `now` (dropping the oldest
    /// past 32).
    void record(std::optional<protocol::DeviceId> target, protocol::TaskNotify notice,
                std::chrono::steady_clock::time_point now);
    /// The notices for the device (its own and those for every phone), in the list's order, each with its
    /// elapsed time brought up to `now` (saturating).
    [[nodiscard]] std::vector<protocol::TaskNotify> for_device(const protocol::DeviceId& device,
                                                               std::chrono::steady_clock::time_point now) const;
    [[nodiscard]] std::vector<TaskNoticeEntry> entries() const;

private:
    mutable std::mutex m_mutex;
    std::vector<TaskNoticeEntry> m_entries;
};

// --- the whole --------------------------------------------------------------------------------------

class RequestState {
public:
    DeckState deck;
    TaskNotices task_notices;

    /// This PC's wake-on-LAN data; none before it was first set.
    [[nodiscard]] std::optional<protocol::PcWakeInfo> wake_info() const;
    /// Normalises and stores the data; the normalised value.
    protocol::PcWakeInfo set_wake_info(protocol::PcWakeInfo info);

    /// The desktop's choice of phone toggles, sent to phones that show them; none until chosen.
    [[nodiscard]] std::optional<protocol::PhoneToggles> phone_toggles() const;
    void set_phone_toggles(std::optional<protocol::PhoneToggles> toggles);

    /// The devices allowed to view this PC's screen for now, besides their stored "pc_mirror" toggle.
    void allow_pc_mirror(const protocol::DeviceId& device, bool allow);
    [[nodiscard]] bool pc_mirror_allowed(const protocol::DeviceId& device) const;

    [[nodiscard]] FeatureServices services() const;
    void set_services(FeatureServices services);

private:
    mutable std::mutex m_wake_mutex;
    std::optional<protocol::PcWakeInfo> m_wake;
    mutable std::mutex m_toggles_mutex;
    std::optional<protocol::PhoneToggles> m_toggles;
    mutable std::mutex m_pc_mirror_mutex;
    std::unordered_set<protocol::DeviceId> m_pc_mirror;
    mutable std::mutex m_services_mutex;
    FeatureServices m_services;
};

}  // namespace vellumtide::core::node::requests
