#pragma once
// A private sound server for a test: `pulseaudio` in the foreground with its own runtime folder, reachable
// only through its own socket, with one null output named "speakers" as the default. This process and the
// children the test starts reach it through PULSE_SERVER; it is killed with the test (and with the thread that
// started it, should the test be killed).

#include "vellumtide/test_support/child_start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <csignal>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellumtide::desktop::test {

class SoundServer {
public:
    explicit SoundServer(const std::filesystem::path& folder) : m_folder(folder) {
        namespace fs = std::filesystem;
        fs::create_directories(folder / "runtime");
        fs::create_directories(folder / "home");
        m_socket = (folder / "runtime" / "native").string();
        m_address = "unix:" + m_socket;
        std::vector<std::string> args{"pulseaudio",
                                      "--daemonize=no",
                                      "-n",
                                      "--exit-idle-time=-1",
                                      "--use-pid-file=no",
                                      "--system=no",
                                      "--log-target=stderr",
                                      "-L",
                                      "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1",
                                      "-L",
                                      "module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
                                      "-L",
                                      "module-always-sink"};
        std::vector<std::string> env{"HOME=" + (folder / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                                     "PULSE_RUNTIME_PATH=" + (folder / "runtime").string(),
                                     "PATH=/usr/bin:/bin"};
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const auto log = (folder / "pulseaudio.log").string();
        test_support::ChildStart start;
        start.argv = argv.data();
        start.envp = envp.data();
        start.search_path = true;
        start.files = {nullptr, log.c_str(), log.c_str()};
        m_pid = test_support::start_child(start);
        // Ready once a client gets the server's answer; a start that fails says so in its log.
        for (int i = 0; i < 200 && m_pid > 0; ++i) {
            if (run("pactl info").find("Server Name") != std::string::npos) {
                m_ready = true;
                break;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SoundServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    [[nodiscard]] bool started() const { return m_ready; }
    [[nodiscard]] const std::string& address() const { return m_address; }
    /// Holds the server still (its connections stay open, nothing is answered), or lets it go on.
    [[nodiscard]] bool hold(bool held) const { return m_pid > 0 && ::kill(m_pid, held ? SIGSTOP : SIGCONT) == 0; }
    [[nodiscard]] std::string log() const {
        std::string text;
        if (FILE* f = std::fopen((m_folder / "pulseaudio.log").c_str(), "r")) {
            std::array<char, 4096> buffer{};
            for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) text.append(buffer.data(), n);
            std::fclose(f);
        }
        return text;
    }
    /// The environment entries that lead a program to this server. The runtime folder is named too: without
    /// one, each client makes a /tmp/pulse-* folder of its own that nothing removes.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> client_env() const {
        return {{"PULSE_SERVER", m_address}, {"PULSE_RUNTIME_PATH", (m_folder / "client").string()}};
    }

    /// Runs one of the server's client tools (a fixed command of the test) against this server; its output. The
    /// tool's configuration folder is the server's too: a client writes its cookie there, and the test's own
    /// environment may still name the folder of a case that has ended and been removed.
    [[nodiscard]] std::string run(const std::string& command) const {
        const std::string client = (m_folder / "client").string();
        const std::string line = "PULSE_SERVER='" + m_address + "' PULSE_RUNTIME_PATH='" + client +
                                 "' XDG_CONFIG_HOME='" + client + "' " + command + " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
            ::pclose(pipe);
        }
        return out;
    }

private:
    std::filesystem::path m_folder;
    std::string m_socket;
    std::string m_address;
    pid_t m_pid = -1;
    bool m_ready = false;
};

/// A sound server that takes every connection and never says a word: what a stalled server looks like to its
/// clients, each of which waits out its own limit. Its socket lives in the test's folder; the thread that holds
/// the connections stops with the object.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        m_socket = (folder / "native").string();
        std::filesystem::remove(m_socket);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_socket.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, m_socket.c_str(), m_socket.size() + 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0) return;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 64) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return;
        }
        m_thread = std::thread([this] { hold(); });
    }
    ~SilentSoundServer() {
        if (m_thread.joinable()) {
            (void)!::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_listener, m_wake[0], m_wake[1]})
            if (fd >= 0) ::close(fd);
        std::filesystem::remove(m_socket);
    }
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    [[nodiscard]] bool started() const { return m_thread.joinable(); }
    /// The environment entries that lead a program to this server.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> client_env() const {
        return {{"PULSE_SERVER", "unix:" + m_socket},
                {"PULSE_RUNTIME_PATH", (std::filesystem::path(m_socket).parent_path() / "client").string()}};
    }
    /// Connections taken so far.
    [[nodiscard]] int accepted() const { return m_accepted.load(); }
    /// Connections taken whose clients still wait for an answer.
    [[nodiscard]] int waiting() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::ranges::count_if(m_held, [](int fd) { return !hung_up(fd); }));
    }

private:
    static bool hung_up(int fd) {
        pollfd probe{fd, POLLRDHUP, 0};
        return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    void hold() {
        while (true) {
            std::array<pollfd, 2> fds{pollfd{m_listener, POLLIN, 0}, pollfd{m_wake[0], POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(m_mutex);
            // Clients that gave up are let go now and then, so a long run holds no more than it must.
            std::erase_if(m_held, [](int fd) {
                if (!hung_up(fd)) return false;
                ::close(fd);
                return true;
            });
            m_held.push_back(client);
            ++m_accepted;
        }
        std::lock_guard lock(m_mutex);
        for (const int fd : m_held) ::close(fd);
        m_held.clear();
    }

    std::string m_socket;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::vector<int> m_held;
    std::thread m_thread;
};

/// The frequency of a tone in mono 16-bit samples, from the median gap between its rising zero crossings, so
/// silence before, after or between beeps does not count; 0 for silence.
[[nodiscard]] inline double tone_hz(const std::vector<std::int16_t>& samples, unsigned rate) {
    std::vector<std::size_t> gaps;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0 && std::abs(samples[i] - samples[i - 1]) > 40) {
            if (last != 0) gaps.push_back(i - last);
            last = i;
        }
    }
    if (gaps.size() < 8) return 0;
    std::ranges::nth_element(gaps, gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2));
    // Whole-sample gaps round a tone's period: the mean of the gaps around the median is closer.
    const auto median = gaps[gaps.size() / 2];
    double sum = 0;
    std::size_t n = 0;
    for (const auto gap : gaps)
        if (gap + 1 >= median && gap <= median + 1) sum += static_cast<double>(gap), ++n;
    return rate / (sum / static_cast<double>(n));
}

}  // namespace vellumtide::desktop::test
