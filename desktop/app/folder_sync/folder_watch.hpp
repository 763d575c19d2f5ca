#pragma once
// Watches folders and what lies below them (inotify, folders followed as they appear) and reports each root
// once it has been quiet for a moment after a change, with the items that changed: a save that writes a file
// in several steps is one report. The names sync never handles (hidden files, downloads in progress,
// conflict copies) are not reported.

#include "vellumtide/files/atomic_file.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vellumtide::desktop::folder_sync {

class FolderWatch {
public:
    /// A root has been quiet this long after a change when it is reported.
    static constexpr std::chrono::milliseconds quiet{350};
    /// Folders below a root are followed this deep, as sync lists them.
    static constexpr int max_depth = 3;
    /// Watches kept at most, over all roots; folders past it are not followed.
    static constexpr std::size_t max_watches = 8192;
    /// Changed items reported at most per report; more report the root itself ("").
    static constexpr std::size_t max_items = 256;

    /// `changed` gets the root and the paths below it that changed ("a/b.txt"), on the watch's own thread.
    using Changed = std::function<void(const std::filesystem::path& root, const std::set<std::string>& items)>;
    explicit FolderWatch(Changed changed);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// Watches exactly these roots from now on (those that exist).
    void set_roots(std::vector<std::filesystem::path> roots);
    void stop();

private:
    void run();
    void add_tree(const std::filesystem::path& root, const std::string& relative, int depth);
    void rewatch();

    Changed m_changed;
    platform::files::UniqueFd m_inotify;
    platform::files::UniqueFd m_wake;
    std::mutex m_mutex;
    std::vector<std::filesystem::path> m_wanted;
    bool m_roots_changed = false;
    bool m_stopping = false;
    // The watch thread's own.
    struct Watched {
        std::filesystem::path root;
        std::string relative;
        int depth;
    };
    std::map<int, Watched> m_watches;
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::set<std::string> items;
    };
    std::map<std::filesystem::path, Pending> m_pending;
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::folder_sync
