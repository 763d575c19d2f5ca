#pragma once
// This PC's folders as phones see them: the user's Downloads, Documents, Desktop and Pictures folders while
// "sharePcStorage" is on, nothing else.

#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/shared_folders.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"

#include <functional>

namespace vellumtide::desktop::phone_storage {

class PcStorage final : public core::storage::StorageOpener, public core::storage::SharedStorage {
public:
    /// `sharing` says whether the user shares this PC's folders with phones now ("sharePcStorage"); none or
    /// false refuses every storage request with "access denied".
    explicit PcStorage(std::function<bool()> sharing);

    [[nodiscard]] std::expected<core::session::StorageFile, core::session::StorageError> open_storage_file(
        std::string_view path) override;
    [[nodiscard]] std::expected<std::vector<core::storage::StorageEntry>, core::session::StorageError> storage_list(
        std::string_view path) override;
    [[nodiscard]] std::expected<void, core::session::StorageError> storage_mkdir(std::string_view path) override;
    [[nodiscard]] std::expected<void, core::session::StorageError> storage_rename(std::string_view from,
                                                                                std::string_view to) override;
    [[nodiscard]] std::expected<void, core::session::StorageError> storage_delete(std::string_view path,
                                                                                bool confirmed) override;
    [[nodiscard]] std::expected<core::storage::StorageWriteDone, core::session::StorageError> storage_commit(
        std::string_view path, const std::filesystem::path& staged, std::optional<std::int64_t> modified) override;

private:
    core::storage::SharedFolders m_shared;
};

}  // namespace vellumtide::desktop::phone_storage
