/*
 * Turns single inotify events into one report per root, sent after a quiet spell. `set_roots` and
 * `stop` set flags under `m_mutex` and write to an eventfd, which wakes the thread from its poll.
 * That thread, in `run`, rebuilds the watches, collects changed paths by root and calls the
 * callback once a root is due. The watch and pending maps are touched by that thread alone, so
 * they take no lock.
 */
#include "folder_sync/folder_watch.hpp"

#include "folder_sync/sync_names.hpp"
#include "base/logging.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vellumtide::desktop::folder_sync {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::folder_sync";
// IN_ONLYDIR and IN_DONT_FOLLOW make adding the watch fail when the path has become a file or a
// link since it was looked at. IN_EXCL_UNLINK ends events for files that were deleted but are
// still open.
constexpr std::uint32_t watched_events = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

// When either descriptor can't be made no thread starts: the object can still be used, but it
// reports nothing.
FolderWatch::FolderWatch(Changed changed) : m_changed(std::move(changed)) {
    m_inotify = platform::files::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    m_wake = platform::files::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_inotify || !m_wake) {
        logging::log(log_target, logging::Level::Warn, "can't watch folders for changes", {{"error", std::strerror(errno)}});
        return;
    }
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "folder-watch");
        run();
    });
}

FolderWatch::~FolderWatch() { stop(); }

// The flag is set before the write, so the woken thread finds it. The join waits for a callback in
// progress, so `stop` must not be called from the callback. A second call finds nothing to join.
void FolderWatch::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    if (m_wake) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
}

void FolderWatch::set_roots(std::vector<fs::path> roots) {
    // Sorting makes the comparison below ignore the caller's order, and `rewatch` needs it for its
    // binary search.
    std::ranges::sort(roots);
    {
        std::lock_guard lock(m_mutex);
        if (roots == m_wanted) return;
        m_wanted = std::move(roots);
        m_roots_changed = true;
    }
    if (m_wake) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }
}

// The watch is placed before the folder is listed, so a subfolder made in between is met in the
// listing or as an event. If both happen, inotify returns the same number and the entry is just
// written again. The root has depth 0: "a/b/c" at depth 3 is watched, its subfolders are not.
void FolderWatch::add_tree(const fs::path& root, const std::string& relative, int depth) {
    if (m_watches.size() >= max_watches) return;
    const fs::path folder = relative.empty() ? root : root / relative;
    const int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), watched_events);
    if (wd < 0) return;
    m_watches[wd] = Watched{root, relative, depth};
    if (depth >= max_depth) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (never_synced(name)) continue;
        std::error_code kind;
        // `is_directory` follows links, so a link to a folder has to be ruled out separately.
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        add_tree(root, relative.empty() ? name : relative + "/" + name, depth + 1);
    }
}

void FolderWatch::rewatch() {
    // Removing a watch queues an IN_IGNORED event; with the map cleared, `run` does not find its
    // number and drops it.
    for (const auto& [wd, watched] : m_watches) ::inotify_rm_watch(m_inotify.get(), wd);
    m_watches.clear();
    std::vector<fs::path> roots;
    {
        std::lock_guard lock(m_mutex);
        roots = m_wanted;
        // Cleared under the lock that covers the copy, so a later `set_roots` raises it again and
        // is not lost.
        m_roots_changed = false;
    }
    // Changes gathered for roots that stay are kept and still reported; those of dropped roots are
    // forgotten.
    std::erase_if(m_pending, [&](const auto& pending) { return !std::ranges::binary_search(roots, pending.first); });
    for (const auto& root : roots) add_tree(root, "", 0);
}

void FolderWatch::run() {
    alignas(inotify_event) std::array<char, 16384> buffer{};
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
        }
        bool roots_changed = false;
        {
            std::lock_guard lock(m_mutex);
            roots_changed = m_roots_changed;
        }
        if (roots_changed) rewatch();

        // With nothing pending the poll waits without limit; otherwise until the nearest due time,
        // so roots due in 350 and 120 ms give 120. Rounding up avoids waking a fraction early and
        // spinning, and an overdue root gives 0.
        int timeout = -1;
        const auto now = Clock::now();
        for (const auto& [root, pending] : m_pending) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.due - now).count();
            timeout = timeout < 0 ? static_cast<int>(std::max<long>(left, 0)) : std::min(timeout, static_cast<int>(std::max<long>(left, 0)));
        }
        std::array<pollfd, 2> fds{{{m_inotify.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) {
            // One read resets the counter however many writes came; left unread, it would make
            // every later poll return at once.
            std::uint64_t count = 0;
            (void)!::read(m_wake.get(), &count, sizeof count);
        }
        if ((fds[0].revents & POLLIN) != 0) {
            while (true) {
                const auto n = ::read(m_inotify.get(), buffer.data(), buffer.size());
                if (n <= 0) break;
                for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                    // Records vary in length with the padded name. The offset moves on first, so
                    // each `continue` below goes to the next record.
                    at += sizeof(inotify_event) + event->len;
                    // This event belongs to no watch (its number is -1), so it must be handled
                    // before the lookup.
                    if ((event->mask & IN_Q_OVERFLOW) != 0) {
                        // Changes were lost: every root is reported whole.
                        for (const auto& [wd, watched] : m_watches) {
                            auto& pending = m_pending[watched.root];
                            pending.items.insert("");
                            pending.due = Clock::now() + quiet;
                        }
                        continue;
                    }
                    const auto found = m_watches.find(event->wd);
                    if (found == m_watches.end()) continue;
                    const Watched watched = found->second;
                    if ((event->mask & IN_IGNORED) != 0) {
                        m_watches.erase(found);
                        continue;
                    }
                    // An event without a name concerns the watched folder itself, and its item is
                    // that folder's path, "" for a root.
                    const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                    if (!name.empty() && never_synced(name)) continue;
                    const std::string item = name.empty() ? watched.relative
                                             : watched.relative.empty() ? name
                                                                        : watched.relative + "/" + name;
                    if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                        watched.depth < max_depth)
                        add_tree(watched.root, item, watched.depth + 1);
                    auto& pending = m_pending[watched.root];
                    if (pending.items.contains("")) {
                        // Already reported whole.
                    } else if (pending.items.size() < max_items) {
                        pending.items.insert(item);
                    } else {
                        // With 256 paths held, the next event replaces them all by "", even if its
                        // path was among them.
                        pending.items = {""};
                    }
                    // Each change restarts the wait: writes at 0, 200 and 400 ms give one report
                    // at about 750 ms.
                    pending.due = Clock::now() + quiet;
                }
            }
        }
        const auto after = Clock::now();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.due > after) {
                ++it;
                continue;
            }
            // The entry is taken out before the callback runs, and no lock is held then, so the
            // callback may call `set_roots`.
            const fs::path root = it->first;
            const std::set<std::string> items = std::move(it->second.items);
            it = m_pending.erase(it);
            m_changed(root, items);
        }
    }
}

}  // namespace vellumtide::desktop::folder_sync
