#pragma once
// The namespace lab of tests/support/netns-lab.sh from C++: made for one test and removed when
// it ends, whatever happened (a kill by a time limit included); code can run inside one of its
// namespaces. Needs root; a lab that cannot be made throws, so tests that need one fail rather
// than skip.
//
// Namespaces: "net" (the internet: 10.99.0.1 for a relay, 10.99.0.53 for a DNS server), "nata"
// and "natb" (NAT routers), "pc" (192.168.1.2) behind nata, "phone" (192.168.2.2) behind natb.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellumtide::test_support {

/// The lab's namespaces for one test; removed again when it ends, whatever happened.
class NetLab {
public:
    /// `mode`: "cone" or "symmetric" NAT routers.
    explicit NetLab(const std::string& mode) {
        static int counter = 0;
        const int number = counter++ % 100;
        // The whole pid (at most 7 digits) names the lab, so a later run can tell whether its maker still runs.
        m_prefix = "vt" + std::to_string(::getpid()) + "x" + std::to_string(number);
        m_queue = static_cast<int>((static_cast<unsigned>(::getpid()) * 100u + static_cast<unsigned>(number)) % 65000u) + 100;
        (void)script("sweep " + m_prefix);
        start_supervisor();
        if (script("up " + m_prefix + " " + mode) != 0) {
            stop_supervisor();
            throw std::runtime_error("cannot make the network namespaces (root, iproute2 and nftables needed)");
        }
    }
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;
    ~NetLab() { stop_supervisor(); }

    [[nodiscard]] std::string ns(std::string_view name) const { return m_prefix + "-" + std::string(name); }
    void loss(int percent) const {
        if (script("loss " + m_prefix + " " + std::to_string(percent)) != 0) throw std::runtime_error("loss failed");
    }
#ifdef VELLUMTIDE_NFQ_DELAY
    /// Delays the phone's link to the internet by `ms` each way (netfilter queue; this kernel has no netem).
    void delay(int ms) const {
        // The program's path is the build's, which may hold spaces: quoted for the shell too.
        if (script("delay " + m_prefix + " " + std::to_string(ms) + " '" VELLUMTIDE_NFQ_DELAY "' " +
                   std::to_string(m_queue)) != 0) {
            throw std::runtime_error("delay failed (iptables and the netfilter queue needed)");
        }
    }
#endif

    /// Runs `fn` with this thread inside the namespace: sockets it makes stay there.
    template <class Fn>
    auto inside(std::string_view name, Fn fn) const {
        const int here = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there = ::open(("/run/netns/" + ns(name)).c_str(), O_RDONLY | O_CLOEXEC);
        if (here < 0 || there < 0 || ::setns(there, CLONE_NEWNET) != 0) {
            throw std::runtime_error("cannot enter namespace " + ns(name));
        }
        struct Back {
            int here, there;
            ~Back() {
                (void)::setns(here, CLONE_NEWNET);
                ::close(here);
                ::close(there);
            }
        } back{here, there};
        return fn();
    }

private:
    static int script(const std::string& args) {
        // The script's path is the checkout's, which may hold spaces: quoted for the shell.
        return std::system(("sh '" VELLUMTIDE_NETNS_LAB "' " + args + " >/dev/null").c_str());
    }

    /// A child in a session of its own that removes the lab once this process lets go of a pipe: on the
    /// destructor's close, and equally when this process is killed outright.
    void start_supervisor() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for the lab's supervisor");
        const std::string down_arg = "down";
        const char* argv[] = {"sh", VELLUMTIDE_NETNS_LAB, down_arg.c_str(), m_prefix.c_str(), nullptr};
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::runtime_error("fork for the lab's supervisor");
        }
        if (child == 0) {
            // Only async-signal-safe calls here. Other labs' pipe ends are let go at once, so this child
            // never keeps another lab's supervisor waiting.
            ::setsid();
            const int keep = fds[0];
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != keep) ::close(fd);
            }
            char byte;
            for (;;) {
                const ssize_t n = ::read(keep, &byte, 1);
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                break;
            }
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[0]);
        m_supervisor = child;
        m_release = fds[1];
    }

    void stop_supervisor() {
        if (m_release < 0) return;
        ::close(m_release);
        m_release = -1;
        int status = 0;
        while (::waitpid(m_supervisor, &status, 0) < 0 && errno == EINTR) {
        }
    }

    std::string m_prefix;
    int m_queue = 7;
    pid_t m_supervisor = -1;
    int m_release = -1;
};

}  // namespace vellumtide::test_support
