#pragma once
// A mount namespace of the calling process's own, its mounts kept from the machine's: the FUSE mounts a test or a
// benchmark makes (and the program it starts) die with the process, a kill included.

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>

namespace vellumtide::desktop::test {

/// Empty once the process is in a private mount namespace; else why not.
inline std::string enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return {};
}

}  // namespace vellumtide::desktop::test
