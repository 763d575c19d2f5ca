#include "vellumtide/core/node/remote_input.hpp"

#include <algorithm>

namespace vellumtide::core::node {

bool TokenBucket::take(std::chrono::steady_clock::time_point now) {
    const double elapsed = now > last_use ? std::chrono::duration<double>(now - last_use).count() : 0.0;
    last_use = now;
    tokens = std::min(capacity, tokens + elapsed * refill_per_second);
    if (tokens < 1) {
        return false;
    }
    tokens -= 1;
    return true;
}

RemoteInputLimits::Buckets& RemoteInputLimits::buckets_of(const protocol::DeviceId& peer,
                                                          std::chrono::steady_clock::time_point now) {
    auto [slot, inserted] = m_buckets.try_emplace(peer);
    if (inserted) {
        slot->second.stream = {stream_bucket_capacity, stream_bucket_capacity, stream_bucket_refill, now};
        slot->second.message = {message_bucket_capacity, message_bucket_capacity, message_bucket_refill, now};
    }
    return slot->second;
}

bool RemoteInputLimits::allow(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    return buckets_of(peer, now).stream.take(now);
}

bool RemoteInputLimits::allow_message(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    return buckets_of(peer, now).message.take(now);
}

bool RemoteInputLimits::admit(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    return m_admitted.insert(peer).second;
}

bool RemoteInputLimits::admitted(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    return m_admitted.contains(peer);
}

void RemoteInputLimits::forget(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_buckets.erase(peer);
    m_admitted.erase(peer);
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

std::optional<PowerAction> power_action_from_word(std::string_view word) {
    if (word == "lock") {
        return PowerAction::Lock;
    }
    if (word == "sleep") {
        return PowerAction::Sleep;
    }
    return std::nullopt;
}

std::filesystem::path incoming_dir(const std::filesystem::path& data_dir) { return data_dir / "incoming"; }

}  // namespace vellumtide::core::node
