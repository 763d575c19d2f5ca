#pragma once
// The shared storage feature's record of which folders of this PC's shared storage each phone browses, with the
// time each was last told one changed, behind its own lock. The node makes it and hands it to the storage
// requests in their services; it forgets a phone that is forgotten.

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::storage {

inline constexpr std::size_t max_watched_folders = 256;
inline constexpr std::chrono::milliseconds storage_notice_gap{250};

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

}  // namespace vellumtide::core::storage
