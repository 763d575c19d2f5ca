#pragma once
// The folders a device shares with its paired peers, as the storage requests see them: the top level names
// one folder per shared root, and every path below it is resolved inside that root only (no "..", no link
// leading out, no reserved name), so a peer never reads or writes anywhere else.

#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/core/storage/wire.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::storage {

/// One shared folder: the name a peer sees at the top level and the folder it stands for.
struct SharedRoot {
    std::string name;
    std::filesystem::path folder;
    bool operator==(const SharedRoot&) const = default;
};

/// Names beginning so are never listed: the copies an upload leaves while it is put in place.
inline constexpr std::string_view hidden_prefix = ".vellumtide";
inline constexpr std::string_view part_suffix = ".vellumtide-part";

using session::StorageError;

/// The shared folders behind the user's switch. `roots` is asked on every call (none: sharing is off, every
/// call is refused with "access denied"). All methods block on the file system; they are safe to call from
/// several threads at once.
class SharedFolders {
public:
    using Roots = std::function<std::optional<std::vector<SharedRoot>>()>;
    explicit SharedFolders(Roots roots);

    /// The entries of a folder in no particular order; the empty path gives the shared roots that are real
    /// folders (not links).
    [[nodiscard]] std::expected<std::vector<StorageEntry>, StorageError> list(std::string_view path) const;
    /// The regular file at the path, opened for reading; a folder is `NotFound`.
    [[nodiscard]] std::expected<session::StorageFile, StorageError> open(std::string_view path) const;
    /// Creates the folder and its missing parents; an existing folder is success.
    [[nodiscard]] std::expected<void, StorageError> mkdir(std::string_view path) const;
    /// Renames within one shared root; never onto another existing item.
    [[nodiscard]] std::expected<void, StorageError> rename(std::string_view from, std::string_view to) const;
    /// Removes the item (a folder with its content), only when `confirmed`.
    [[nodiscard]] std::expected<void, StorageError> remove(std::string_view path, bool confirmed) const;
    /// Moves the staged file into place at the path (replacing a file there), copying through a hidden part
    /// file when a rename cannot; sets the time when given. The stored size and time (the given one if any).
    /// The staged file is left to the caller.
    [[nodiscard]] std::expected<StorageWriteDone, StorageError> commit(std::string_view path,
                                                                      const std::filesystem::path& staged,
                                                                      std::optional<std::int64_t> modified) const;

private:
    Roots m_roots;
};

/// The user's folders shared from a PC, in order: "Downloads", "Documents", "Desktop", "Pictures", as the XDG
/// user-dirs file names them (else the usual folder below HOME); `getenv` reads HOME and XDG_CONFIG_HOME.
[[nodiscard]] std::vector<SharedRoot> pc_shared_roots(const std::function<const char*(const char*)>& getenv);

}  // namespace vellumtide::core::storage
