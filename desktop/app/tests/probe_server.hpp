#pragma once
// The accessibility probe (a11y_probe.py) kept running for a test and asked over pipes: each look walks the
// program's tree as a reader of its own would, without the start of a Python reader and its bus connection
// every time. Include it after gtest (Xlib's macros, through x_display.hpp).

#include "program.hpp"
#include "x_display.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

class ProbeServer {
public:
    /// The probe runs with `env` ("NAME=value") over this process's environment; its error output goes to a file
    /// in `folder`. Started on the first ask.
    ProbeServer(fs::path folder, std::vector<std::string> env) : m_folder(std::move(folder)), m_env(std::move(env)) {}
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;
    ~ProbeServer() { stop(); }

    /// The box of the showing object of `role` whose name matches `name` (a regular expression), pressed first
    /// for "press", awaited at most `seconds`; none when none showed (or it could not be pressed) in that time,
    /// or the probe failed.
    [[nodiscard]] std::optional<Box> ask(const char* verb, const std::string& role, const std::string& name,
                                         double seconds) {
        const auto answer = answer_to(verb, role, name, seconds);
        if (!answer) return std::nullopt;
        std::istringstream words(*answer);
        std::string word;
        Box box;
        if (!(words >> word) || word != "found" || !(words >> box.x >> box.y >> box.width >> box.height))
            return std::nullopt;
        return box;
    }

    /// The probe's answer to one ask as it wrote it; none when the probe failed or never answered.
    [[nodiscard]] std::optional<std::string> answer_to(const char* verb, const std::string& role,
                                                       const std::string& name, double seconds) {
        if (m_pid <= 0 && !start()) return std::nullopt;
        const std::string line = "[" + quoted(verb) + "," + quoted(role) + "," + quoted(name) + "," +
                                 std::to_string(seconds) + "]\n";
        if (!write_all(line)) {
            stop();
            return std::nullopt;
        }
        // The probe keeps to `seconds` itself; past them and a margin for its last walk it is taken as stuck.
        const auto answer = read_line(std::chrono::duration<double>(seconds) + std::chrono::seconds(60));
        if (!answer) stop();
        return answer;
    }

    /// What the probe wrote to its error output (why a press failed, say).
    [[nodiscard]] std::string err() const { return read_all(m_err); }

private:
    static std::string quoted(std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    bool start() {
        auto env_text = environment_with(m_env);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string python = "/usr/bin/python3";
        std::string script = VELLUMTIDE_A11Y_PROBE;
        std::string verb = "serve";
        char* argv[] = {python.data(), script.data(), verb.data(), nullptr};
        m_err = m_folder / ("probe-err-" + std::to_string(::getpid()) + "-" + std::to_string(++s_starts));

        // One socket both ways: a write to a probe that has ended then fails with an error instead of raising
        // SIGPIPE in the test.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        // Started without copying this process and killed with the thread that started it, as Program is.
        test_support::ChildStart child;
        child.argv = argv;
        child.envp = envp.data();
        child.files = {nullptr, nullptr, m_err.c_str()};
        child.fds = {ends[1], ends[1], -1};
        const pid_t pid = test_support::start_child(child);
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            return false;
        }
        m_pid = pid;
        m_socket = ends[0];
        m_pending.clear();
        return true;
    }

    void stop() {
        if (m_socket >= 0) ::close(m_socket);
        m_socket = -1;
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    bool write_all(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const auto n = ::send(m_socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::optional<std::string> read_line(std::chrono::duration<double> within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (const auto end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{m_socket, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return std::nullopt;
            char buffer[512];
            const auto n = ::read(m_socket, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;  // the probe ended
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    static inline int s_starts = 0;
    fs::path m_folder;
    std::vector<std::string> m_env;
    fs::path m_err;
    pid_t m_pid = -1;
    int m_socket = -1;
    std::string m_pending;
};

}  // namespace vellumtide::desktop::test
