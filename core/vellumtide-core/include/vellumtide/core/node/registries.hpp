#pragma once
// A small per-phone table of the node, behind its own lock: the folders of this PC's shared storage each phone
// browses (with the time of the last change notice).

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellumtide::core::node {

class Node;

inline constexpr std::size_t max_watched_folders = 256;
inline constexpr std::chrono::milliseconds storage_notice_gap{250};

/// Which folders of this PC's shared storage each phone browses, and when it was last told one changed.
class StorageWatches {
public:
    using time_point = std::chrono::steady_clock::time_point;

    /// Remembers the folder for the phone; at 256 folders one of the others makes room.
    void watch(const protocol::DeviceId& peer, const std::string& path);
    /// The phones to tell that `path` changed, in the order found: those watching it whose last notice for it
    /// is at least 250 ms before `now` (or that had none); their notice time becomes `now`.
    [[nodiscard]] std::vector<protocol::DeviceId> due_peers(const std::string& path, time_point now);
    [[nodiscard]] std::vector<std::string> watched(const protocol::DeviceId& peer) const;
    /// How many (phone, folder) notice times are remembered: never more than the folders watched.
    [[nodiscard]] std::size_t notice_times() const;
    void forget(const protocol::DeviceId& peer);

private:
    mutable std::mutex m_mutex;
    std::map<protocol::DeviceId, std::vector<std::string>> m_folders;
    std::map<std::pair<protocol::DeviceId, std::string>, time_point> m_last_notice;
};

}  // namespace vellumtide::core::node
