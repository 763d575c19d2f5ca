#include "streams/stream_registry.hpp"

namespace vellumtide::core::streams {

using platform::runtime::CancellationToken;

CancellationToken StreamRegistry::register_single(Single kind, const protocol::DeviceId& peer) {
    CancellationToken signal;
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_single.try_emplace({kind, peer}, signal);
    if (!inserted) {
        it->second.cancel();
        it->second = signal;
    }
    return signal;
}

bool StreamRegistry::unregister_single(Single kind, const protocol::DeviceId& peer, const CancellationToken& signal) {
    std::lock_guard lock(m_mutex);
    auto it = m_single.find({kind, peer});
    if (it == m_single.end() || !(it->second == signal)) return false;
    m_single.erase(it);
    return true;
}

bool StreamRegistry::end_single(Single kind, const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    auto it = m_single.find({kind, peer});
    if (it == m_single.end()) return false;
    it->second.cancel();
    m_single.erase(it);
    return true;
}

CancellationToken StreamRegistry::register_peer_task(const protocol::DeviceId& peer, std::uint32_t number,
                                                     std::string kind) {
    CancellationToken signal;
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_tasks.try_emplace({peer, number, std::move(kind)}, signal);
    if (!inserted) {
        it->second.cancel();
        it->second = signal;
    }
    return signal;
}

void StreamRegistry::finish_peer_task(const protocol::DeviceId& peer, std::uint32_t number, const std::string& kind,
                                      const CancellationToken& signal) {
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find({peer, number, kind});
    if (it != m_tasks.end() && it->second == signal) m_tasks.erase(it);
}

void StreamRegistry::end_mirror_streams(const protocol::DeviceId& peer, std::uint32_t number) {
    std::lock_guard lock(m_mutex);
    for (const char* kind : {"video", "audio"}) {
        auto it = m_tasks.find({peer, number, kind});
        if (it == m_tasks.end()) continue;
        it->second.cancel();
        m_tasks.erase(it);
    }
}

void StreamRegistry::cancel_peer_tasks(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (std::get<0>(it->first) == peer) {
            it->second.cancel();
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<platform::runtime::Semaphore> StreamRegistry::clip_image_slots(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    auto& slots = m_clip_slots[peer];
    if (!slots) slots = std::make_shared<platform::runtime::Semaphore>(clip_images_per_phone);
    return slots;
}

void StreamRegistry::set_media_offer(const protocol::DeviceId& peer, std::optional<std::filesystem::path> file,
                                     std::chrono::steady_clock::time_point now, std::string player) {
    std::lock_guard lock(m_mutex);
    m_offers[peer] = Offer{std::move(file), std::move(player), now};
}

bool StreamRegistry::accept_watch_offer(const protocol::DeviceId& peer, std::string_view player,
                                        std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto it = m_offers.find(peer);
    // A last use ahead of `now` counts as fresh: the time since cannot be told.
    if (it == m_offers.end() || it->second.player.empty() || it->second.player != player ||
        now - it->second.last_use >= media_offer_lapse) {
        return false;
    }
    it->second.last_use = now;
    return true;
}

void StreamRegistry::touch_media_offer(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_offers.find(peer); it != m_offers.end()) it->second.last_use = now;
}

std::optional<std::filesystem::path> StreamRegistry::offered_media_file(const protocol::DeviceId& peer,
                                                                        std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto it = m_offers.find(peer);
    if (it == m_offers.end() || !it->second.file || now - it->second.last_use >= media_offer_lapse) {
        return std::nullopt;
    }
    it->second.last_use = now;
    return it->second.file;
}

bool StreamRegistry::note_storage_prompt(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    return m_storage_prompted.insert(peer).second;
}

bool StreamRegistry::allow_phone_audio(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto it = m_audio_buckets
                  .try_emplace(peer, TokenBucket{phone_audio_burst, phone_audio_burst, phone_audio_per_second, now})
                  .first;
    return it->second.take(now);
}

void StreamRegistry::end_session(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_offers.erase(peer);
    m_storage_prompted.erase(peer);
}

void StreamRegistry::forget(const protocol::DeviceId& peer) {
    (void)end_single(Single::Webcam, peer);
    (void)end_single(Single::Mic, peer);
    cancel_peer_tasks(peer);
    std::lock_guard lock(m_mutex);
    m_clip_slots.erase(peer);
    m_offers.erase(peer);
    m_storage_prompted.erase(peer);
    m_audio_buckets.erase(peer);
}

}  // namespace vellumtide::core::streams
