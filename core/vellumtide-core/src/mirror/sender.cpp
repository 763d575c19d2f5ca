#include "vellumtide/core/mirror/sender.hpp"

namespace vellumtide::core::mirror {

MirrorStream::MirrorStream(bool audio, bool paced)
    : m_audio(audio), m_paced(paced && !audio), m_capacity(queue_capacity(audio, paced && !audio)) {}

SendOutcome MirrorStream::send_packet(PacketKind kind, std::uint64_t time, std::vector<std::uint8_t> payload) {
    if (m_ended.load()) return SendOutcome::Ended;
    std::lock_guard send(m_send_mutex);
    if (!m_audio && kind == PacketKind::Frame && m_need_key_frame) return SendOutcome::NeedKeyFrame;
    bool queued = false;
    {
        std::unique_lock lock(m_queue_mutex);
        if (kind == PacketKind::Format) {
            m_room.wait(lock, [&] { return m_queue.size() < m_capacity || m_closed || m_ended.load(); });
        }
        if (m_closed || m_ended.load()) {
            m_ended.store(true);
        } else if (m_queue.size() < m_capacity) {
            m_queue.push_back(OutPacket{kind, time, std::move(payload)});
            queued = true;
        }
    }
    if (!queued) {
        if (m_ended.load()) return SendOutcome::Ended;
        if (m_audio) return SendOutcome::Dropped;
        m_need_key_frame = true;
        return SendOutcome::NeedKeyFrame;
    }
    if (kind == PacketKind::KeyFrame) m_need_key_frame = false;
    wake();
    return SendOutcome::Sent;
}

void MirrorStream::set_waker(std::function<void()> waker) {
    std::lock_guard lock(m_waker_mutex);
    m_waker = std::move(waker);
}

void MirrorStream::wake() {
    m_woken.store(true);
    std::lock_guard lock(m_waker_mutex);
    if (m_waker) m_waker();
}

void MirrorStream::stop() {
    m_stop.store(true);
    wake();
}

void MirrorStream::close() {
    {
        std::lock_guard lock(m_queue_mutex);
        m_closed = true;
    }
    m_room.notify_all();
    wake();
}

std::optional<OutPacket> MirrorStream::try_take() {
    std::optional<OutPacket> out;
    {
        std::lock_guard lock(m_queue_mutex);
        if (m_queue.empty()) return std::nullopt;
        out = std::move(m_queue.front());
        m_queue.pop_front();
    }
    m_room.notify_all();
    return out;
}

bool MirrorStream::closed() const {
    std::lock_guard lock(m_queue_mutex);
    return m_closed;
}

void MirrorStream::mark_ended() {
    {
        std::lock_guard lock(m_queue_mutex);
        m_ended.store(true);
        m_queue.clear();
    }
    m_room.notify_all();
}

}  // namespace vellumtide::core::mirror
