/*
 * Walks a relative path downwards one folder at a time, opening each from the descriptor of the
 * one before, so a folder swapped for a link midway is refused and not followed. Errors carry the
 * generic category, which lets callers compare them with `std::errc`. A returned descriptor
 * belongs to the caller.
 */
#include "folder_sync/beneath.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vellumtide::desktop::folder_sync {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code last_error() { return {errno, std::generic_category()}; }

/// Why `name` in `dir` could not be opened as a folder: a link says so, whatever the system answered.
std::error_code why_not_folder(int dir, const std::string& name, std::error_code answered) {
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        return {ELOOP, std::generic_category()};
    return answered;
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_rule_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

std::expected<UniqueFd, std::error_code> open_beneath(int root, std::string_view relative, bool make) {
    // Works on a duplicate, so replacing `current` on the way down leaves the caller's `root`
    // open; for "" the duplicate itself is the answer.
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) return std::unexpected(last_error());
    std::size_t start = 0;
    while (start < relative.size()) {
        // At the last part `find` gives npos, which the size caps: "a/b" yields "a", then "b".
        const auto slash = std::min(relative.find('/', start), relative.size());
        const std::string part(relative.substr(start, slash - start));
        start = slash + 1;
        if (part.empty() || part == "." || part == "..") return std::unexpected(std::error_code(EINVAL, std::generic_category()));
        UniqueFd next(::openat(current.get(), part.c_str(), folder_flags));
        if (!next && errno == ENOENT && make) {
            // EEXIST is no failure: another process may have made the name meanwhile, and the open
            // that follows decides.
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
            next = UniqueFd(::openat(current.get(), part.c_str(), folder_flags));
        }
        // errno is read as an argument, before `why_not_folder` makes a system call that could
        // change it.
        if (!next) return std::unexpected(why_not_folder(current.get(), part, last_error()));
        current = std::move(next);
    }
    return current;
}

SplitPath split_path(std::string_view relative) {
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {{}, relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

SyncEntry entry_of(std::string relative, const struct stat& status) {
    // Whole milliseconds: 5 s and 250'999'999 ns give 5250. Times before 1970 become 0.
    const std::int64_t ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    return {std::move(relative), static_cast<std::uint64_t>(status.st_size), std::max<std::int64_t>(ms, 0),
            static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_dev)};
}

}  // namespace vellumtide::desktop::folder_sync
