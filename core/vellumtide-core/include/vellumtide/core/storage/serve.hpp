#pragma once
// Serving the storage requests of the control stream ("storage.list", "storage.mkdir", "storage.rename",
// "storage.delete") over the folders a device shares: the body checks that come before any access check, the
// blocking work and its reply, and the folders whose watchers are told of a change.

#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/protocol/message.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::core::storage {

/// What a device does on disk for its peers' storage requests besides opening a file (`StorageOpener`), handed
/// over as its own part (session/action_parts.hpp); all calls block.
class SharedStorage {
public:
    virtual ~SharedStorage() = default;
    /// The entries of a shared folder in any order; the empty path gives the shared folders.
    [[nodiscard]] virtual std::expected<std::vector<StorageEntry>, session::StorageError> storage_list(
        std::string_view path) = 0;
    /// Creates a folder (and its missing parents).
    [[nodiscard]] virtual std::expected<void, session::StorageError> storage_mkdir(std::string_view path) = 0;
    /// Renames or moves an item within one shared folder.
    [[nodiscard]] virtual std::expected<void, session::StorageError> storage_rename(std::string_view from,
                                                                                  std::string_view to) = 0;
    /// Deletes an item; `confirmed`: the user agreed to a permanent delete.
    [[nodiscard]] virtual std::expected<void, session::StorageError> storage_delete(std::string_view path,
                                                                                  bool confirmed) = 0;
    /// Puts a complete staged upload in place at the path, with the time when given.
    [[nodiscard]] virtual std::expected<StorageWriteDone, session::StorageError> storage_commit(
        std::string_view path, const std::filesystem::path& staged, std::optional<std::int64_t> modified) = 0;
};

struct ListRequest {
    std::string path;  // empty: the top level
    std::uint64_t offset = 0;
    bool operator==(const ListRequest&) const = default;
};
struct MkdirRequest {
    std::string path;
    bool operator==(const MkdirRequest&) const = default;
};
struct RenameRequest {
    std::string from;
    std::string to;
    bool operator==(const RenameRequest&) const = default;
};
struct DeleteRequest {
    std::string path;
    bool confirmed = false;
    bool operator==(const DeleteRequest&) const = default;
};
using Request = std::variant<ListRequest, MkdirRequest, RenameRequest, DeleteRequest>;

/// The answer of one request and the items it changed (for the change notices).
struct Outcome {
    protocol::Message reply;
    std::vector<std::string> changed;
};

/// None for a message that is not one of the four requests; else the request, or the text of its
/// "BAD_MESSAGE" reply ("invalid storage.list path", ...).
[[nodiscard]] std::optional<std::expected<Request, std::string>> decode_request(const protocol::Message& message);
/// "storage.read" for a listing, "storage.write" for the others.
[[nodiscard]] std::string_view capability_of(const Request& request);
/// The error reply of a storage failure ("NOT_FOUND" "not found", "DENIED" "access denied", ...).
[[nodiscard]] protocol::Message error_reply(const session::StorageError& error);
/// Blocking: does the request on `storage` and gives its reply (without `re`); without storage the reply is
/// "UNSUPPORTED" "storage not available".
[[nodiscard]] Outcome perform(SharedStorage* storage, const Request& request);
/// The folder holding the item: the text before the last '/', empty for an item at the top level.
[[nodiscard]] std::string parent_folder(std::string_view path);
/// The path of a "storage.changed" notice; none when the body does not read or the path is not valid.
[[nodiscard]] std::optional<std::string> decode_changed(const protocol::Message& message);

}  // namespace vellumtide::core::storage
