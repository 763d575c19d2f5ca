#include "remote/gate.hpp"

#include <algorithm>

namespace vellumtide::core::remote {

RemoteInputGate::Buckets& RemoteInputGate::buckets_of(const protocol::DeviceId& peer,
                                                          std::chrono::steady_clock::time_point now) {
    auto [slot, inserted] = m_buckets.try_emplace(peer);
    if (inserted) {
        slot->second.motion = {motion_bucket_capacity, motion_bucket_capacity, motion_bucket_refill, now};
        slot->second.request = {request_bucket_capacity, request_bucket_capacity, request_bucket_refill, now};
    }
    return slot->second;
}

bool RemoteInputGate::allow_motion(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    return buckets_of(peer, now).motion.take(now);
}

bool RemoteInputGate::allow_request(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    return buckets_of(peer, now).request.take(now);
}

bool RemoteInputGate::first_prompt(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    return m_prompted.insert(peer).second;
}

bool RemoteInputGate::prompted(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    return m_prompted.contains(peer);
}

bool RemoteInputGate::has_rates(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    return m_buckets.contains(peer);
}

void RemoteInputGate::forget(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_buckets.erase(peer);
    m_prompted.erase(peer);
}

InputQueue::Pushed InputQueue::push(const protocol::DeviceId& peer, std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    auto& count = m_counts[peer];
    if (count >= max_waiting_inputs) return {};
    ++count;
    m_waiting.emplace_back(peer, std::move(work));
    const bool start = !m_draining;
    m_draining = true;
    return {true, start};
}

std::optional<std::function<void()>> InputQueue::next() {
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) {
        m_draining = false;
        return std::nullopt;
    }
    auto [peer, work] = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (auto count = m_counts.find(peer); count != m_counts.end() && --count->second == 0) m_counts.erase(count);
    return std::move(work);
}

void InputQueue::forget(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_waiting, [&](const auto& entry) { return entry.first == peer; });
    m_counts.erase(peer);
}

std::size_t InputQueue::waiting(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    const auto count = m_counts.find(peer);
    return count == m_counts.end() ? 0 : count->second;
}

}  // namespace vellumtide::core::remote
