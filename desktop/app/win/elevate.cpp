#include "win/elevate.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace vellumtide::desktop::win::elevate {
namespace {

/// The elevation tool's exit code when the user dismissed its prompt or was not allowed.
constexpr int declined = 126;

}  // namespace

std::expected<ElevatedProcess, RunAsError> run_as(std::string_view program, std::string_view parameters) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start < parameters.size();) {
        const auto blank = parameters.find_first_of(" \t", start);
        const auto end = blank == std::string_view::npos ? parameters.size() : blank;
        if (end > start) words.emplace_back(parameters.substr(start, end - start));
        start = end + 1;
    }
    return run_as(program, words);
}

std::expected<ElevatedProcess, RunAsError> run_as(std::string_view program, const std::vector<std::string>& parameters) {
    std::vector<std::string> words{"pkexec", std::string(program)};
    words.insert(words.end(), parameters.begin(), parameters.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ);
    if (failed != 0) return std::unexpected(RunAsError{RunAsError::Kind::Os, failed});
    return ElevatedProcess{pid};
}

std::optional<std::expected<int, RunAsError>> wait(ElevatedProcess process, std::chrono::milliseconds within) {
    // A process descriptor becomes readable when the process ends: waited for with a limit, never polled.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    if (descriptor < 0) return std::unexpected(RunAsError{RunAsError::Kind::Os, errno});
    pollfd ended{descriptor, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(within.count()));
    ::close(descriptor);
    if (ready == 0) return std::nullopt;
    int status = 0;
    if (ready < 0 || ::waitpid(process.pid, &status, 0) != process.pid) {
        return std::unexpected(RunAsError{RunAsError::Kind::Os, errno});
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == declined) return std::unexpected(RunAsError{RunAsError::Kind::Cancelled, 0});
    return code;
}

}  // namespace vellumtide::desktop::win::elevate
