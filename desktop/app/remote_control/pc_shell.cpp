#include "remote_control/pc_shell.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vellumtide::desktop::remote_control::pc_shell {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // Unicode white space beyond ASCII: the no-break and ideographic spaces people paste.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view space : {std::string_view("\xC2\xA0"), std::string_view("\xE3\x80\x80")}) {
            if (text.starts_with(space)) text.remove_prefix(space.size()), again = true;
            if (text.ends_with(space)) text.remove_suffix(space.size()), again = true;
        }
        while (!text.empty() && is_space(text.front())) text.remove_prefix(1), again = true;
        while (!text.empty() && is_space(text.back())) text.remove_suffix(1), again = true;
    }
    return text;
}

struct Started {
    pid_t pid = 0;
    int error = 0;
};

/// Starts `argv` (looked up on PATH) with its standard streams on /dev/null and no descriptor of ours.
Started spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    Started started;
    started.error = posix_spawnp(&started.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

/// A started program left to run: a thread of its own reaps it, so it never stays a zombie.
void reap_later(pid_t pid) {
    std::thread([pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

/// The exit status of `pid`, or -1 when it ended otherwise.
int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ShellError not_started(std::string message) { return {ShellError::Kind::NotStarted, std::move(message)}; }
ShellError failed(std::string message) { return {ShellError::Kind::Failed, std::move(message)}; }

}  // namespace

ShellResult<void> run_command(std::string_view command_line) {
    const auto command = trim(command_line);
    if (command.empty()) return std::unexpected(ShellError{ShellError::Kind::Empty, "empty command"});
    const auto started = spawn({"/bin/sh", "-c", std::string(command)});
    if (started.error != 0)
        return std::unexpected(not_started("failed to run command: " + std::string(std::strerror(started.error))));
    // The command's outcome is its own: it is never waited for.
    reap_later(started.pid);
    return {};
}

ShellResult<void> shell_open(std::string_view target, std::string_view parameters) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < parameters.size();) {
        while (i < parameters.size() && is_space(parameters[i])) ++i;
        const auto begin = i;
        while (i < parameters.size() && !is_space(parameters[i])) ++i;
        if (i > begin) words.emplace_back(parameters.substr(begin, i - begin));
    }
    if (!words.empty()) {
        words.insert(words.begin(), std::string(target));
        const auto started = spawn(words);
        if (started.error != 0)
            return std::unexpected(not_started(std::string(target) + ": " + std::strerror(started.error)));
        reap_later(started.pid);
        return {};
    }
    const auto started = spawn({"xdg-open", std::string(target)});
    if (started.error != 0)
        return std::unexpected(not_started("xdg-open: " + std::string(std::strerror(started.error))));
    const int status = wait_status(started.pid);
    if (status == 0) return {};
    return std::unexpected(failed("xdg-open returned " + std::to_string(status)));
}

ShellResult<void> lock_workstation() {
    const auto started = spawn({"loginctl", "lock-session"});
    if (started.error != 0)
        return std::unexpected(not_started("loginctl: " + std::string(std::strerror(started.error))));
    const int status = wait_status(started.pid);
    if (status == 0) return {};
    return std::unexpected(
        failed("the session can't be locked (loginctl exited with " + std::to_string(status) + ")"));
}

}  // namespace vellumtide::desktop::remote_control::pc_shell
