#pragma once
// Opening a file of the folders this device shares with its peers, for a peer's read of it.

#include "vellumtide/core/session/refusal.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vellumtide::core::storage {

class StorageOpener {
public:
    virtual ~StorageOpener() = default;
    /// Blocking: opens a shared file by its checked storage path. An implementation resolves the path with
    /// `storage::resolve_shared_path` so links cannot lead out of the shared folders.
    [[nodiscard]] virtual std::expected<session::StorageFile, session::StorageError> open_storage_file(
        std::string_view path) {
        (void)path;
        return std::unexpected(
            session::StorageError{session::StorageError::Kind::Unavailable, std::string(session::pc_action_not_supported)});
    }
};

}  // namespace vellumtide::core::storage
