/*
 * Clears one folder, without entering its subfolders, of files that interrupted writes left
 * behind. An entry goes when its name fits the prefix and suffix, it is a regular file of the
 * effective user, and it is either older than the longest write or its writer's process has ended.
 */
#include "vellumtide/files/staging_sweep.hpp"

#include <cerrno>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::platform::files {

namespace {

// Signal 0 delivers nothing and only tests for the process. A failure such as EPERM still means it
// exists, so ESRCH alone counts; zero and negative ids would address process groups.
bool process_gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::size_t sweep_staging(const std::filesystem::path& folder, const StagingNames& names) {
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* dir = ::fdopendir(dir_fd);
    // After a successful fdopendir the stream owns dir_fd and closedir closes it, so only this
    // path closes it by hand.
    if (dir == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= names.prefix.size() + names.suffix.size() || !name.starts_with(names.prefix) ||
            !name.ends_with(names.suffix))
            continue;
        struct stat st{};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const bool old = now - st.st_mtime > static_cast<std::time_t>(names.longest_write.count());
        const auto pid = names.writer ? names.writer(name) : std::nullopt;
        if (!old && !(pid && process_gone(*pid))) continue;
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace vellumtide::platform::files
