/*
 * Turns changes below the shared folders into folder_changed calls on the core's storage client.
 * The constructor gives the watch its callback, then its roots; a report is matched to its share,
 * cut to one path per parent folder and spawned. The context is kept by reference and must outlive
 * this object.
 */
#include "storage/shared_watch.hpp"

#include "vellumtide/core/storage/client.hpp"

#include <set>

namespace vellumtide::desktop::pc_storage {

namespace fs = std::filesystem;

namespace {

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> SharedWatch::changed_paths(const std::string& root_name, const std::set<std::string>& items) {
    // The notice names the parent folder of what it is given: one item per folder is enough.
    std::set<std::string> folders;
    std::vector<std::string> out;
    for (const auto& item : items) {
        // An empty item yields the root's own path, without a trailing slash.
        const std::string path = item.empty() ? root_name : root_name + "/" + item;
        // With root "Docs", items "a/x", "a/y" and "b" give "Docs/a/x" and "Docs/b".
        if (folders.insert(parent_of(path)).second) out.push_back(path);
    }
    return out;
}

SharedWatch::SharedWatch(const DesktopContext& context, std::vector<core::storage::SharedRoot> roots,
                         std::function<bool()> sharing)
    : m_context(context), m_roots(std::move(roots)), m_sharing(std::move(sharing)) {
    m_watch = std::make_unique<folder_sync::FolderWatch>([this](const fs::path& root, const std::set<std::string>& items) {
        // A missing m_sharing counts as off; changes reported meanwhile are dropped, not queued.
        if (!m_sharing || !m_sharing()) return;
        const auto client = m_context.client<core::storage::Client>();
        if (!client) return;
        for (const auto& shared : m_roots) {
            // The loop goes on after a match, so a folder shared under two names is reported under
            // both.
            if (shared.folder != root) continue;
            for (auto& path : changed_paths(shared.name, items))
                m_context.spawn(client->folder_changed(std::move(path)));
        }
    });
    std::vector<fs::path> folders;
    for (const auto& shared : m_roots) folders.push_back(shared.folder);
    m_watch->set_roots(std::move(folders));
}

SharedWatch::~SharedWatch() { stop(); }

void SharedWatch::stop() {
    if (m_watch) m_watch->stop();
}

}  // namespace vellumtide::desktop::pc_storage
