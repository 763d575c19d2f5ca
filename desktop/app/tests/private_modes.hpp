#pragma once
// What in a program's data folder others than its owner may read: the program keeps each of its folders at 0700
// and each of its files at 0600 on its own, not only behind the data folder's mode.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

/// Each folder wider than 0700 and each file wider than 0600 in `folder` (itself included), as "0755 path". Left
/// out: sockets, which bind() makes with the umask's mode and whose folder is what guards them; links, whose mode
/// means nothing; and mount points with what is below them, which show a phone's files as its file system says,
/// not files of this PC.
inline std::vector<std::string> wider_than_private(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> wide;
    const auto check = [&](const fs::path& path, struct stat& info) {
        if (::lstat(path.c_str(), &info) != 0) return false;
        const mode_t mode = info.st_mode & 07777;
        const bool folder_kind = S_ISDIR(info.st_mode);
        if (!folder_kind && !S_ISREG(info.st_mode)) return false;
        if ((mode & ~mode_t(folder_kind ? 0700 : 0600)) != 0) {
            char text[8];
            std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
            wide.push_back(std::string(text) + " " + path.string());
        }
        return folder_kind;
    };
    struct stat top {};
    if (!check(folder, top)) return wide;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        // Another file system below: a mount point, left out with what it holds.
        if (S_ISDIR(info.st_mode) && info.st_dev != top.st_dev) {
            it.disable_recursion_pending();
            continue;
        }
        (void)check(it->path(), info);
    }
    return wide;
}

}  // namespace vellumtide::desktop::test
