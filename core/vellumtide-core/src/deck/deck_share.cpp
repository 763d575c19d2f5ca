#include "deck/deck_share.hpp"

namespace vellumtide::core::deck {

using protocol::DeviceId;

std::vector<DeckLayoutPage> DeckShare::layout() const {
    std::lock_guard lock(m_layout_mutex);
    return m_layout;
}

bool DeckShare::set_layout(std::vector<DeckLayoutPage> pages) {
    std::lock_guard lock(m_layout_mutex);
    const bool changed = pages != m_layout;
    m_layout = std::move(pages);
    return changed;
}

protocol::PcAudioState DeckShare::pc_audio() const {
    std::lock_guard lock(m_audio_mutex);
    return m_audio;
}

bool DeckShare::set_pc_audio(protocol::PcAudioState state) {
    std::lock_guard lock(m_audio_mutex);
    const bool changed = state != m_audio;
    m_audio = std::move(state);
    return changed;
}

void DeckShare::set_peer_layout(const DeviceId& peer, std::vector<DeckLayoutPage> pages) {
    std::lock_guard lock(m_peer_layouts_mutex);
    m_peer_layouts[peer] = std::move(pages);
}

void DeckShare::set_peer_pc_audio(const DeviceId& peer, protocol::PcAudioState state) {
    std::lock_guard lock(m_peer_audio_mutex);
    m_peer_audio[peer] = std::move(state);
}

std::optional<std::vector<DeckLayoutPage>> DeckShare::peer_layout(const DeviceId& peer) const {
    std::lock_guard lock(m_peer_layouts_mutex);
    const auto found = m_peer_layouts.find(peer);
    if (found == m_peer_layouts.end()) return std::nullopt;
    return found->second;
}

std::optional<protocol::PcAudioState> DeckShare::peer_pc_audio(const DeviceId& peer) const {
    std::lock_guard lock(m_peer_audio_mutex);
    const auto found = m_peer_audio.find(peer);
    if (found == m_peer_audio.end()) return std::nullopt;
    return found->second;
}

void DeckShare::forget_peer(const DeviceId& peer) {
    {
        std::lock_guard lock(m_peer_layouts_mutex);
        m_peer_layouts.erase(peer);
    }
    std::lock_guard lock(m_peer_audio_mutex);
    m_peer_audio.erase(peer);
}

}  // namespace vellumtide::core::deck
