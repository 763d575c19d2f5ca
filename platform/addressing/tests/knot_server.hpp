#pragma once
// A real authoritative DNS server for tests: Knot DNS started with a configuration, zone and TSIG
// key of its own in a fresh folder, on a free loopback port (UDP and TCP), stopped at destruction.
// knotd runs under a small watcher process that holds the read end of a pipe whose write end only this
// process has: when the test process goes in any way (a crash or a kill included), the pipe closes and the
// watcher stops knotd and removes the folder. knotd itself dies with the watcher. A death signal tied to the test would not do: the
// server may be made on a short-lived thread inside a network namespace, and that signal follows the thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumtide::platform::addressing::testing {

inline constexpr const char* knotd_path = "/usr/sbin/knotd";

class KnotServer {
public:
    /// Secret of the update key, base64 (32 bytes).
    static constexpr const char* key_secret = "dGVzdC1vbmx5LXNlY3JldC1mb3ItdXBkYXRlcy0wMDE=";
    static constexpr const char* key_name = "vellumtide-update";
    static constexpr const char* zone = "away.test";

    /// `listen_ip`: where it answers; another address than loopback when it runs inside a test's network namespace
    /// (constructed on a thread inside it).
    explicit KnotServer(std::string listen_ip = "127.0.0.1") : m_ip(std::move(listen_ip)) {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("vellumtide-knot-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir / "db");
        m_port = free_port();
        {
            std::ofstream zone_file(m_dir / (std::string(zone) + ".zone"));
            zone_file << "$ORIGIN " << zone << ".\n$TTL 60\n"
                      << "@ SOA ns admin 1 3600 600 86400 60\n@ NS ns\nns A 127.0.0.1\n";
        }
        std::ofstream conf(m_dir / "knot.conf");
        conf << "server:\n    rundir: \"" << m_dir.string() << "\"\n    listen: " << m_ip << "@" << m_port << "\n"
             << "database:\n    storage: \"" << (m_dir / "db").string() << "\"\n"
             << "log:\n  - target: stderr\n    any: warning\n"
             << "key:\n  - id: " << key_name << "\n    algorithm: hmac-sha256\n    secret: " << key_secret << "\n"
             << "acl:\n  - id: update\n    key: " << key_name << "\n    action: update\n"
             << "template:\n  - id: default\n    storage: \"" << m_dir.string() << "\"\n    file: \"%s.zone\"\n"
             << "zone:\n  - domain: " << zone << "\n    acl: update\n";
        conf.close();
        if (!std::filesystem::exists(knotd_path)) return;
        int watch[2];
        if (::pipe2(watch, O_CLOEXEC) != 0) return;
        const std::string config = (m_dir / "knot.conf").string();
        const std::string folder = m_dir.string();
        m_pid = fork();
        if (m_pid == 0) run_watcher(watch[0], config.c_str(), folder.c_str());
        ::close(watch[0]);
        if (m_pid > 0)
            m_watch = watch[1];
        else
            ::close(watch[1]);
    }

    ~KnotServer() {
        if (m_pid > 0) {
            // The watcher stops knotd, waits for it, removes the folder and leaves.
            ::close(m_watch);
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    KnotServer(const KnotServer&) = delete;
    KnotServer& operator=(const KnotServer&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    /// Where its configuration, zone and database are.
    [[nodiscard]] const std::filesystem::path& folder() const { return m_dir; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::string address() const { return m_ip + ":" + std::to_string(m_port); }

private:
    /// The watcher's side, in the child of a fork: only calls safe there. Never returns.
    [[noreturn]] static void run_watcher(int watch, const char* config, const char* folder) {
        // Descriptors of the test (other servers' pipes among them) must not keep anything open here.
        if (watch != 3) {
            ::dup2(watch, 3);
            watch = 3;
        }
        (void)::syscall(SYS_close_range, 4u, ~0u, 0u);
        const pid_t watcher = ::getpid();
        const pid_t server = fork();
        if (server == 0) {
            ::close(watch);
            // A watcher gone before the request took hold is caught by the check after it.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != watcher) _exit(127);
            execl(knotd_path, knotd_path, "-c", config, static_cast<char*>(nullptr));
            _exit(127);
        }
        char byte = 0;
        // Nothing is ever written: the read ends when the last write end closes.
        while (server > 0 && ::read(watch, &byte, 1) < 0 && errno == EINTR) {
        }
        if (server > 0) {
            ::kill(server, SIGTERM);
            int status = 0;
            while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
            }
        }
        execl("/bin/rm", "rm", "-rf", "--", folder, static_cast<char*>(nullptr));
        _exit(0);
    }

    /// A port free for both UDP and TCP on loopback right now.
    static std::uint16_t free_port() {
        namespace asio = boost::asio;
        asio::io_context io;
        for (int attempt = 0; attempt < 50; ++attempt) {
            asio::ip::udp::socket udp(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
            const auto port = udp.local_endpoint().port();
            boost::system::error_code error;
            asio::ip::tcp::acceptor tcp(io);
            tcp.open(asio::ip::tcp::v4(), error);
            if (!error) tcp.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
            if (!error) return port;
        }
        return 0;
    }

    std::string m_ip;
    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;  // the watcher
    int m_watch = -1;  // write end of the watcher's pipe
};

}  // namespace vellumtide::platform::addressing::testing
