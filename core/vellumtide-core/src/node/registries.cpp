/*
 * Keeps the folders watched for each device and limits how often a change in one is announced to
 * it. `watch` fills the lists, `due_peers` picks the devices to tell about a path and notes the
 * time, and `forget` drops both. One mutex guards the two maps, so they change together.
 */
#include "vellumtide/core/node/registries.hpp"

#include "vellumtide/protocol/messages/decode.hpp"

#include <algorithm>
#include <span>

namespace vellumtide::core::node {

// Folders stand in the order first watched; watching one again doesn't move it, so it can still be
// the next to make room.
void StorageWatches::watch(const protocol::DeviceId& peer, const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto& folders = m_folders[peer];
    if (std::ranges::find(folders, path) != folders.end()) {
        return;
    }
    if (folders.size() >= max_watched_folders) {
        // The folder that makes room takes its notice time along: a phone listing folder after folder keeps
        // no more of those than it watches.
        m_last_notice.erase(std::make_pair(peer, folders.front()));
        folders.erase(folders.begin());
    }
    folders.push_back(path);
}

// Asking marks the returned devices as notified, so a second call within the gap leaves them out.
std::vector<protocol::DeviceId> StorageWatches::due_peers(const std::string& path, time_point now) {
    std::vector<protocol::DeviceId> due;
    std::lock_guard lock(m_mutex);
    for (const auto& [peer, folders] : m_folders) {
        if (std::ranges::find(folders, path) == folders.end()) {
            continue;
        }
        const auto key = std::make_pair(peer, path);
        // A `now` earlier than the last notice also counts as too soon, and the later time is
        // kept.
        if (const auto last = m_last_notice.find(key);
            last != m_last_notice.end() && (now < last->second || now - last->second < storage_notice_gap)) {
            continue;
        }
        m_last_notice.insert_or_assign(key, now);
        due.push_back(peer);
    }
    return due;
}

std::size_t StorageWatches::notice_times() const {
    std::lock_guard lock(m_mutex);
    return m_last_notice.size();
}

std::vector<std::string> StorageWatches::watched(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_folders.find(peer);
    return found == m_folders.end() ? std::vector<std::string>{} : found->second;
}

void StorageWatches::forget(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_folders.erase(peer);
    std::erase_if(m_last_notice, [&](const auto& entry) { return entry.first.first == peer; });
}

}  // namespace vellumtide::core::node
