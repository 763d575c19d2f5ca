#include "vellumtide/files/no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace vellumtide::platform::files {

namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

}  // namespace

std::expected<void, std::error_code> rename_no_replace(int from_folder, const std::filesystem::path& from,
                                                       int to_folder, const std::filesystem::path& to) {
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int renamed = errno;
    if (renamed != EINVAL && renamed != ENOSYS && renamed != ENOTSUP) return std::unexpected(errno_code(renamed));
    // No no-replace rename here: a hard link refuses an existing name as well, and the old name goes after.
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) {
        const int linked = errno;
        // A folder cannot be linked; the rename's own refusal says more then.
        return std::unexpected(errno_code(linked == EEXIST ? EEXIST : renamed));
    }
    if (::unlinkat(from_folder, from.c_str(), 0) != 0) {
        const int unlinked = errno;
        (void)::unlinkat(to_folder, to.c_str(), 0);
        return std::unexpected(errno_code(unlinked));
    }
    return {};
}

}  // namespace vellumtide::platform::files
