/*
 * Runs a turnserver child process and hands tests its address, log path and relay URL. The
 * constructor writes a configuration, forks and probes the port over UDP until a reply comes,
 * starting over on a new port when that fails, so a constructed object had a server that answered.
 * The steps share `m_pid`: the fork sets it, and whichever method reaps the child puts it back to
 * -1, which makes a later `stop` do nothing. After `stop`, the address and URL still name the last
 * port.
 */
#pragma once
// A real TURN server (Debian's coturn `turnserver`) for tests: its own configuration file and
// folder, a free port, optionally inside a network namespace; stopped when the object goes.
// A missing binary throws, so tests that need it fail rather than skip.

#include <boost/asio/ip/udp.hpp>


#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumtide::test_support {

inline constexpr const char* turnserver_binary = "/usr/bin/turnserver";

class TurnServer {
public:
    struct Options {
        std::string listen_ip = "127.0.0.1";
        std::string user = "relay-user";
        std::string password = "relay-secret";
        std::string netns;  ///< run inside this network namespace (`ip netns exec`); empty: here
    };

    explicit TurnServer(Options options) : m_options(std::move(options)) {
        if (!std::filesystem::exists(turnserver_binary)) {
            throw std::runtime_error(std::string(turnserver_binary) + " is missing: install the coturn package");
        }
        // Shared by the objects of this process, so each draws the next number; the pid in the
        // folder name keeps parallel test processes apart.
        static std::mt19937 rng(std::random_device{}());
        m_dir = std::filesystem::temp_directory_path() / ("vellumtide-turn-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(rng()));
        std::filesystem::create_directories(m_dir);
        // The port is a random pick that may be taken, so each try draws another and rewrites the
        // configuration. A try that timed out may leave its child running: `stop` reaps it before
        // the next fork overwrites `m_pid`.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (try_start()) return;
            stop();
        }
        // Throwing here skips the destructor, so the folder stays and the log named in the message
        // can still be read.
        throw std::runtime_error("turnserver did not come up; its log: " + (m_dir / "turn.log").string());
    }
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;
    // The server goes before its folder, so it can't write there during the removal. The
    // `error_code` overload keeps a failed removal from throwing out of the destructor.
    ~TurnServer() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // `listen_ip` must be a numeric address: `make_address` resolves no names and throws on other
    // text.
    [[nodiscard]] boost::asio::ip::udp::endpoint address() const {
        return {boost::asio::ip::make_address(m_options.listen_ip), m_port};
    }
    [[nodiscard]] const Options& options() const { return m_options; }
    // The path of the log, not its text.
    [[nodiscard]] std::string log() const { return (m_dir / "turn.log").string(); }
    /// A `turn:` URL with the credentials, as relay settings hold them.
    [[nodiscard]] std::string url() const {
        return "turn:" + m_options.user + ":" + m_options.password + "@" + m_options.listen_ip + ":" +
               std::to_string(m_port);
    }

    /// Kills the server; it answers nothing afterwards.
    void stop() {
        // Besides making a second call harmless, this keeps -1 away from `kill`, which would take
        // it as every process it may signal.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // 50 checks 20 ms apart give the server about a second to end on SIGTERM before SIGKILL,
        // which it can't ignore.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            ::usleep(20'000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    bool try_start() {
        // Gives 20000 to 39999 (a remainder of 19999 gives 39999), below the relay ports 40000 to
        // 60000 configured below, so the listening port can't fall among them.
        m_port = static_cast<std::uint16_t>(20000 + std::random_device{}() % 20000);
        const auto config = m_dir / "turnserver.conf";
        {
            // The block closes the stream, which flushes the file before the child reads it.
            std::ofstream out(config);
            out << "listening-ip=" << m_options.listen_ip << "\n"
                << "relay-ip=" << m_options.listen_ip << "\n"
                << "listening-port=" << m_port << "\n"
                << "min-port=40000\nmax-port=60000\n"
                << "lt-cred-mech\n"
                << "user=" << m_options.user << ":" << m_options.password << "\n"
                << "realm=vellumtide.test\n"
                << "fingerprint\nno-tls\nno-dtls\nno-cli\nno-rfc5780\nno-software-attribute\n"
                << "allow-loopback-peers\n"
                << "userdb=" << (m_dir / "turndb").string() << "\n"
                << "pidfile=" << (m_dir / "turnserver.pid").string() << "\n"
                << "log-file=" << (m_dir / "turn.log").string() << "\n"
                << "simple-log\nno-stdout-log\n";
        }
        std::vector<std::string> args;
        // With a namespace the command becomes `ip netns exec NAME turnserver -c FILE`; `ip`
        // replaces itself with the server, so `m_pid` is the server's own pid.
        if (!m_options.netns.empty()) args = {"/usr/bin/ip", "netns", "exec", m_options.netns};
        args.insert(args.end(), {turnserver_binary, "-c", config.string()});
        m_pid = ::fork();
        if (m_pid == 0) {
            // The server's own chatter goes to its log folder, not into the test's output.
            const int quiet = ::open((m_dir / "turnserver.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (quiet >= 0) {
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            // `execv` takes mutable, null-terminated pointers; these point into `args`, which the
            // child has as its own copy. If it fails, `_exit` ends the child without running the
            // test's exit handlers.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // A failed fork leaves -1 in `m_pid`, so there is nothing to probe or stop.
        return m_pid > 0 && wait_ready();
    }

    // Ready once it answers a STUN Binding request on its port.
    bool wait_ready() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const int fd = open_probe_socket();
        if (fd < 0) return false;
        const auto to = address();
        const std::uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        bool ready = false;
        // Sends again each round, since a datagram that arrives before the server listens is lost.
        // With 100 ms per wait, a silent server gets about 100 requests in the 10 seconds.
        while (!ready && std::chrono::steady_clock::now() < until) {
            int status = 0;
            // A child that ended early, for instance because the exec failed, ends the wait at
            // once. It is reaped here, so `stop` must not signal its pid, which the system may
            // give to another process.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            (void)::sendto(fd, request, sizeof(request), 0, to.data(), static_cast<socklen_t>(to.size()));
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                std::uint8_t buffer[512];
                ready = ::recv(fd, buffer, sizeof(buffer), 0) >= 20 && buffer[0] == 0x01 && buffer[1] == 0x01;
            }
        }
        ::close(fd);
        return ready;
    }

    // From inside the namespace when there is one: the server's address may be reachable only there.
    int open_probe_socket() {
        if (m_options.netns.empty()) return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Opened before the switch, as the way back to the test's own namespace.
        const int here = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there = ::open(("/run/netns/" + m_options.netns).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (here >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
            // A socket stays in the namespace it was made in, so it still reaches the server after
            // the thread has switched back.
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            (void)::setns(here, CLONE_NEWNET);
        }
        if (here >= 0) ::close(here);
        if (there >= 0) ::close(there);
        return fd;
    }

    Options m_options;
    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace vellumtide::test_support
