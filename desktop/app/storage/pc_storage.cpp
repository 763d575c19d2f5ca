/*
 * Answers a phone's storage requests by handing each one to a single SharedFolders object, whose
 * roots come from a callable built in the constructor; paths, results and errors pass through
 * unchanged.
 */
#include "storage/pc_storage.hpp"

#include <cstdlib>

namespace vellumtide::desktop::phone_storage {

namespace storage = core::storage;
using core::session::StorageError;

// The roots are given as a callable, not a list: whenever m_shared calls it, the sharing switch is
// asked again and the folders are worked out afresh.
PcStorage::PcStorage(std::function<bool()> sharing)
    : m_shared([sharing = std::move(sharing)]() -> std::optional<std::vector<storage::SharedRoot>> {
          // An empty function is tested first, since calling it would throw
          // std::bad_function_call. Nullopt means not shared, which differs from a list with no
          // folders.
          if (!sharing || !sharing()) return std::nullopt;
          // getenv gives null for a variable that is not set.
          return storage::pc_shared_roots([](const char* name) { return std::getenv(name); });
      }) {}

std::expected<core::session::StorageFile, StorageError> PcStorage::open_storage_file(std::string_view path) {
    return m_shared.open(path);
}

std::expected<std::vector<storage::StorageEntry>, StorageError> PcStorage::storage_list(std::string_view path) {
    return m_shared.list(path);
}

std::expected<void, StorageError> PcStorage::storage_mkdir(std::string_view path) { return m_shared.mkdir(path); }

std::expected<void, StorageError> PcStorage::storage_rename(std::string_view from, std::string_view to) {
    return m_shared.rename(from, to);
}

// `confirmed` is not checked here, only passed on.
std::expected<void, StorageError> PcStorage::storage_delete(std::string_view path, bool confirmed) {
    return m_shared.remove(path, confirmed);
}

std::expected<storage::StorageWriteDone, StorageError> PcStorage::storage_commit(
    std::string_view path, const std::filesystem::path& staged, std::optional<std::int64_t> modified) {
    return m_shared.commit(path, staged, modified);
}

}  // namespace vellumtide::desktop::phone_storage
