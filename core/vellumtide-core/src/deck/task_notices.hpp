#pragma once
// The running tasks phones were told about ("task.notify"), kept so that a phone connecting later is told too.
// Made once with the node and handed to the notice request and the catch-up push.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace vellumtide::core::deck {

struct TaskNoticeEntry {
    protocol::TaskNotify notice;
    /// None: every phone.
    std::optional<protocol::DeviceId> target;
    /// When it was recorded, on the node's clock.
    std::chrono::steady_clock::time_point recorded;
};

inline constexpr std::size_t max_task_notices = 32;

/// The notices, oldest first, behind their own lock.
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

}  // namespace vellumtide::core::deck
