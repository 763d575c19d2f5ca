#include "command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace vellumtide::platform::windows::command {

std::optional<std::string> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

namespace {

/// Milliseconds left before `deadline`, for poll: 0 once it has passed.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

}  // namespace

std::expected<Run, RunFailure> run(const std::string& program, const std::vector<std::string>& args,
                                   std::size_t max_output, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(RunFailure::NotStarted);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Only the standard streams: not all of our descriptors are close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(RunFailure::NotStarted);
    }
    // The child's end is watched through a process descriptor, so that one which closes its output but does not
    // exit is timed out too.
    const int exited_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    Run result;
    bool open_output = true;
    // Without a process descriptor (an old kernel) the end is only seen as the output's end.
    bool exited = exited_fd < 0;
    std::array<char, 4096> buffer{};
    while (open_output || !exited) {
        pollfd watched[2]{};
        nfds_t count = 0;
        int output_at = -1;
        int exit_at = -1;
        if (open_output) {
            output_at = static_cast<int>(count);
            watched[count++] = {pipe_fds[0], POLLIN, 0};
        }
        if (!exited) {
            exit_at = static_cast<int>(count);
            watched[count++] = {exited_fd, POLLIN, 0};
        }
        const int ready = ::poll(watched, count, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // The limit passed (or poll failed): the program goes.
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            ::close(pipe_fds[0]);
            if (exited_fd >= 0) ::close(exited_fd);
            return std::unexpected(RunFailure::TimedOut);
        }
        if (output_at >= 0 && watched[output_at].revents != 0) {
            const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open_output = false;
            } else if (result.output.size() < max_output) {
                result.output.append(buffer.data(), std::min(static_cast<std::size_t>(n), max_output - result.output.size()));
            }
        }
        if (exit_at >= 0 && watched[exit_at].revents != 0) exited = true;
    }
    ::close(pipe_fds[0]);
    if (exited_fd >= 0) ::close(exited_fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vellumtide::platform::windows::command
