#include "vellumtide/windows/wlan.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

extern char** environ;

namespace vellumtide::platform::windows {
namespace {

/// NetworkManager's connection type of Wi-Fi profiles.
constexpr std::string_view wifi_type = "802-11-wireless";
/// A listing bigger than this is not a profile list; it is cut there.
constexpr std::size_t max_output = 1 << 20;

struct Run {
    int status = -1;
    std::string output;
};

/// The full path of `nmcli` on PATH; none when it is not there.
std::optional<std::string> find_nmcli() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / "nmcli";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

/// Runs `program` with `args` (no shell), its standard output read whole; none when it could not start.
std::optional<Run> run(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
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
        return std::nullopt;
    }
    Run result;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (result.output.size() < max_output) {
            result.output.append(buffer.data(), std::min(static_cast<std::size_t>(n), max_output - result.output.size()));
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::vector<std::string> parse_wifi_profiles(std::string_view terse_output) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < terse_output.size()) {
        std::size_t end = terse_output.find('\n', start);
        if (end == std::string_view::npos) end = terse_output.size();
        const std::string_view line = terse_output.substr(start, end - start);
        start = end + 1;
        // Fields are split at colons that no backslash escapes.
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                fields.back() += line[++i];
            } else if (line[i] == ':') {
                fields.emplace_back();
            } else {
                fields.back() += line[i];
            }
        }
        if (fields.size() != 2 || trimmed(fields[1]) != wifi_type) continue;
        auto name = trimmed(fields[0]);
        if (!name.empty()) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> saved_wifi_profiles() {
    const auto nmcli = find_nmcli();
    if (!nmcli) return {};
    const auto listed = run(*nmcli, {"-t", "-f", "NAME,TYPE", "connection", "show"});
    if (!listed || listed->status != 0) return {};
    return parse_wifi_profiles(listed->output);
}

std::expected<void, std::string> connect_wifi(const std::string& name) {
    const auto nmcli = find_nmcli();
    if (!nmcli) return std::unexpected(std::string("Wi-Fi can't be joined here: nmcli is missing"));
    const auto joined = run(*nmcli, {"connection", "up", "id", name});
    if (!joined) return std::unexpected(std::string("nmcli could not be started"));
    if (joined->status != 0) return std::unexpected("nmcli could not join " + name);
    return {};
}

}  // namespace vellumtide::platform::windows
