#pragma once
// A fresh folder per test, removed with what it holds. A program the test killed leaves its phone-storage FUSE
// mount behind in here (a dead mount that nothing can list or remove), so whatever is still mounted below the
// folder is detached first.

#include "vellumtide/files/mount_table.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumtide::desktop {

using platform::files::mounts_below;

/// Detaches a mount: the kernel's lazy unmount where this process may, else the FUSE helper (which a user may
/// run on a mount of their own). Whether it is gone.
inline bool detach_mount(const std::filesystem::path& point) {
    if (::umount2(point.c_str(), MNT_DETACH) == 0) return true;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::execlp("fusermount3", "fusermount3", "-u", "-z", point.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("vellumtide-desktop-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        for (const auto& point : mounts_below(m_path)) (void)detach_mount(point);
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// A fresh folder outside /tmp and /var/tmp, for what a service with a temporary folder of its own must still
/// see (an installed copy its update task runs): under /var/lib for root, else in the user's cache folder.
/// Named for this process, so that a later run removes what a killed one left.
class OutsideTmpDir {
public:
    OutsideTmpDir() {
        namespace fs = std::filesystem;
        const char* home = std::getenv("HOME");
        const fs::path base = ::geteuid() == 0 || home == nullptr ? fs::path("/var/lib") : fs::path(home) / ".cache";
        const std::string prefix = "vellumtide-test-";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(base, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const std::string pid = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
                ::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ec);
        }
        std::random_device rd;
        m_path = base / (prefix + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(m_path);
        fs::permissions(m_path, fs::perms(0755));
    }
    OutsideTmpDir(const OutsideTmpDir&) = delete;
    OutsideTmpDir& operator=(const OutsideTmpDir&) = delete;
    ~OutsideTmpDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace vellumtide::desktop
