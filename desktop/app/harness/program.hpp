#pragma once
// The built program as a child process for tests: started with its output in files, polled and awaited
// with a time limit, and stopped by its own pid when a test ends while it still runs.

// Relative, so every test that uses this header finds it whatever it links.
#include "../../../tests/support/include/vellumtide/test_support/child_start.hpp"

#include "shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vellumtide::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits are for events (a log line, a window, an exit); the limit only bounds a failure, and is wide enough for a
// machine running the whole suite beside a build, inside the suites' own limit.
inline constexpr auto limit = 240s;

inline std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/// The largest number written right after `marker` anywhere in `text` (a log's "shown: N" lines); 0 without one.
inline std::size_t largest_after(const std::string& text, std::string_view marker) {
    std::size_t most = 0;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        most = std::max<std::size_t>(most, std::strtoul(text.c_str() + at + marker.size(), nullptr, 10));
    return most;
}

/// Awaits `condition`, checking it again every few milliseconds until `limit` has passed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds within = limit) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/// Every thread's stack of a running process (gdb), to show where a run that stopped answering waits.
inline std::string stacks(pid_t pid) {
    if (pid <= 0) return "no process";
    const auto traced = run_shell("gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 2>&1");
    return traced.code == -1 && traced.out.empty() ? "can't run gdb" : traced.out;
}

/// One run of the program with its standard output and error in files.
/// This process's environment with `overrides` ("NAME=value") in place of the variables they name.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

class Program {
public:
    /// Starts `executable` (the desktop program unless given) with `args`, the environment changed by `env`.
    Program(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::string executable = VELLUMTIDE_DESKTOP_EXE)
        : m_out(folder / ("out-" + std::to_string(++s_runs))), m_err(folder / ("err-" + std::to_string(s_runs))) {
        std::vector<std::string> argv_text{std::move(executable)};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto env_text = environment_with(env);
        // With no session bus named, the bus library starts one through a forked child of its bus thread, and
        // under the sanitisers that child can hang on an allocator lock taken at the fork, stalling the
        // program. A test that wants a bus passes its own; the others get an address that fails at once.
        const auto names_bus = [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); };
        if (std::ranges::none_of(env_text, names_bus))
            env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-session-bus").string());
        // The sound library otherwise keeps its runtime files in a /tmp/pulse-* folder that outlives the test.
        const auto names_sound_runtime = [](const std::string& e) {
            return e.starts_with("PULSE_RUNTIME_PATH=") || e.starts_with("XDG_RUNTIME_DIR=");
        };
        if (std::ranges::none_of(env_text, names_sound_runtime))
            env_text.push_back("PULSE_RUNTIME_PATH=" + (folder / "sound-runtime").string());
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        // Started without copying this process (see child_start.hpp), and killed when this thread ends: a test
        // run that is killed leaves no program (nor X server) behind.
        // A pipe closed by a successful exec: bytes on it mean the program never ran, as a failed spawn would say.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        test_support::ChildStart start;
        start.argv = argv.data();
        start.envp = envp.data();
        start.search_path = true;
        start.files = {nullptr, m_out.c_str(), m_err.c_str()};
        start.report = report[1];
        const pid_t pid = test_support::start_child(start);
        ::close(report[1]);
        char failed = 0;
        ssize_t got = 0;
        while ((got = ::read(report[0], &failed, 1)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (pid > 0 && got > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        m_pid = pid > 0 && got == 0 ? pid : -1;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    /// Ends the run at once, by its own pid, and reaps it; nothing for a run that already ended.
    void stop() {
        // Only a run this test started and that did not end is stopped.
        if (m_pid > 0 && !m_code) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_code = 128 + SIGKILL;
        }
    }

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    /// The exit code once the run has ended; none while it runs.
    [[nodiscard]] std::optional<int> poll() {
        if (m_code || m_pid <= 0) return m_code;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_code;
    }
    /// The exit code, awaited at most `within`.
    [[nodiscard]] std::optional<int> wait(std::chrono::seconds within = limit) {
        (void)eventually([&] { return poll().has_value(); }, within);
        return m_code;
    }
    [[nodiscard]] std::string out() const { return read_all(m_out); }
    [[nodiscard]] std::string err() const { return read_all(m_err); }

private:
    static inline int s_runs = 0;
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
    std::optional<int> m_code;
};

}  // namespace vellumtide::desktop
