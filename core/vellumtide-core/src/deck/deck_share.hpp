#pragma once
// The deck this PC shares with phones: the layout and PC audio state they are shown, and what peers that are PCs
// themselves announced of their own. Made once with the node and handed to the deck's handlers and requests.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::deck {

/// Each part has its own lock, held only to copy, compare or replace, and never two at once.
class DeckShare {
public:
    [[nodiscard]] std::vector<DeckLayoutPage> layout() const;
    /// True when it differs from the stored layout.
    bool set_layout(std::vector<DeckLayoutPage> pages);
    [[nodiscard]] protocol::PcAudioState pc_audio() const;
    /// True when it differs from the stored state.
    bool set_pc_audio(protocol::PcAudioState state);

    /// A peer's announced layout and audio state, each replacing the peer's earlier one.
    void set_peer_layout(const protocol::DeviceId& peer, std::vector<DeckLayoutPage> pages);
    void set_peer_pc_audio(const protocol::DeviceId& peer, protocol::PcAudioState state);
    [[nodiscard]] std::optional<std::vector<DeckLayoutPage>> peer_layout(const protocol::DeviceId& peer) const;
    [[nodiscard]] std::optional<protocol::PcAudioState> peer_pc_audio(const protocol::DeviceId& peer) const;
    /// Drops what the peer announced (its session ended, or it was forgotten); no error when there is nothing.
    void forget_peer(const protocol::DeviceId& peer);

private:
    mutable std::mutex m_layout_mutex;
    // Phones see the default deck until the desktop hands over the user's.
    std::vector<DeckLayoutPage> m_layout = default_layout();
    mutable std::mutex m_audio_mutex;
    protocol::PcAudioState m_audio;
    mutable std::mutex m_peer_layouts_mutex;
    std::unordered_map<protocol::DeviceId, std::vector<DeckLayoutPage>> m_peer_layouts;
    mutable std::mutex m_peer_audio_mutex;
    std::unordered_map<protocol::DeviceId, protocol::PcAudioState> m_peer_audio;
};

}  // namespace vellumtide::core::deck
