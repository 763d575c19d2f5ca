#include "deck/task_notices.hpp"

#include <algorithm>
#include <limits>

namespace vellumtide::core::deck {

using protocol::DeviceId;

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

}  // namespace vellumtide::core::deck
