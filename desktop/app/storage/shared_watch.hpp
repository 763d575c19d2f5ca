#pragma once
// Changes made on this PC inside the folders it shares with phones, told to the phones looking at them: a
// phone that listed a folder hears "storage.changed" for it once the folder has been quiet for a moment,
// while sharing is on.

#include "core_host/context.hpp"
#include "folder_sync/folder_watch.hpp"

#include "vellumtide/core/storage/shared_folders.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace vellumtide::desktop::pc_storage {

class SharedWatch {
public:
    /// Watches `roots` (the shared folders); `sharing` says whether they are shared now.
    SharedWatch(const DesktopContext& context, std::vector<core::storage::SharedRoot> roots, std::function<bool()> sharing);
    ~SharedWatch();
    void stop();

    /// The storage paths whose folders are told of for `items` changed below `root`: one per parent folder.
    [[nodiscard]] static std::vector<std::string> changed_paths(const std::string& root_name, const std::set<std::string>& items);

private:
    const DesktopContext& m_context;
    std::vector<core::storage::SharedRoot> m_roots;
    std::function<bool()> m_sharing;
    std::unique_ptr<folder_sync::FolderWatch> m_watch;
};

}  // namespace vellumtide::desktop::pc_storage
