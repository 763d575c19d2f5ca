#pragma once
// Finding and awaiting processes a test started, by what their command lines hold (header-only, so tests below
// the core can use it too).

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::test_support {

/// The running processes (in this test's pid namespace) whose command line holds every one of `needles`.
[[nodiscard]] inline std::vector<pid_t> processes_with(std::initializer_list<std::string_view> needles) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read with plain calls: a process that ends while it is read fails the read (ESRCH), which the stream
        // library throws on.
        std::string line;
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) line.append(chunk, static_cast<std::size_t>(got));
        ::close(fd);
        bool all = true;
        for (const auto needle : needles) all = all && line.find(needle) != std::string::npos;
        if (all) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

/// The parent of `pid`; none when it is gone.
[[nodiscard]] inline std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The name in parentheses may hold spaces: the fields after it start past the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

/// Waits on the process itself (a pidfd) for `pid` to end; false when it still runs after `limit`.
[[nodiscard]] inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return ready == 1;
}

}  // namespace vellumtide::test_support
