#include "vellumtide/core/mirror/pacing.hpp"

#include <algorithm>

namespace vellumtide::core::mirror {

std::array<std::uint8_t, head_size> packet_head(PacketKind kind, std::uint64_t time, std::size_t payload_size) {
    std::array<std::uint8_t, head_size> head{};
    const auto length = static_cast<std::uint32_t>(payload_size + protocol::VideoPacket::header_rest);
    for (int i = 0; i < 4; ++i) head[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    head[4] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 8; ++i) {
        head[static_cast<std::size_t>(5 + i)] = static_cast<std::uint8_t>(time >> (56 - 8 * i));
    }
    return head;
}

void trim_to_last_key_frame(std::vector<OutPacket>& batch) {
    const auto last_key = std::find_if(batch.rbegin(), batch.rend(),
                                       [](const OutPacket& p) { return p.kind == PacketKind::KeyFrame; });
    if (last_key == batch.rend()) return;
    const auto key_at = static_cast<std::size_t>(std::distance(batch.begin(), last_key.base()) - 1);
    std::vector<OutPacket> kept;
    kept.reserve(batch.size() - key_at);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i >= key_at || batch[i].kind == PacketKind::Format) kept.push_back(std::move(batch[i]));
    }
    batch = std::move(kept);
}

void PaceState::written(TimePoint at, std::size_t size) {
    m_in_flight.push_back({at, size});
    m_in_flight_total += size;
}

std::optional<std::uint64_t> PaceState::acknowledged(TimePoint at, std::size_t count) {
    for (std::size_t i = 0; i < count && !m_in_flight.empty(); ++i) {
        const Flight oldest = m_in_flight.front();
        m_in_flight.pop_front();
        m_in_flight_total -= oldest.size;
        const Duration rtt = std::max(at - oldest.at, Duration::zero());
        while (!m_rtts.empty() && m_rtts.back().rtt >= rtt) m_rtts.pop_back();
        m_rtts.push_back({at, rtt});
    }
    while (m_rtts.size() > 1 && at - m_rtts.front().at > rtt_window) m_rtts.pop_front();
    if (!m_in_flight.empty() || !m_stall) return std::nullopt;
    const Stall stall = *m_stall;
    m_stall.reset();
    Duration elapsed = at - stall.since;
    if (!m_rtts.empty()) elapsed -= m_rtts.front().rtt;
    elapsed = std::max(elapsed, Duration::zero());
    const auto ms = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 50);
    const auto rate = static_cast<std::uint64_t>(stall.in_flight) * 8000u / static_cast<std::uint64_t>(ms);
    return std::max<std::uint64_t>(rate, 1);
}

void PaceState::check_stall(TimePoint now) {
    if (m_stall || m_in_flight.empty() || m_rtts.empty()) return;
    const auto since_write = now - m_in_flight.front().at;
    const auto smallest = m_rtts.front().rtt;
    if (since_write < smallest) return;
    if (since_write - smallest > stall_after) m_stall = Stall{m_in_flight_total, m_in_flight.front().at};
}

std::optional<PaceState::TimePoint> PaceState::deadline() const {
    if (m_stall || m_in_flight.empty() || m_rtts.empty()) return std::nullopt;
    // One tick past the limit: the stall test is "more than 250 ms".
    return m_in_flight.front().at + m_rtts.front().rtt + stall_after + Duration(1);
}

std::optional<PaceState::Duration> PaceState::min_rtt() const {
    if (m_rtts.empty()) return std::nullopt;
    return m_rtts.front().rtt;
}

}  // namespace vellumtide::core::mirror
