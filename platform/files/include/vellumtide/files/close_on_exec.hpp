#pragma once
// Asio opens its sockets without close-on-exec: every program this one starts (a browser through the desktop's
// opener, a helper) would hold them, and keep a listening port taken long after this program quit.

#include <fcntl.h>

namespace vellumtide::platform::files {

/// Marks `fd` close-on-exec; false when the system refused.
inline bool close_on_exec(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace vellumtide::platform::files
