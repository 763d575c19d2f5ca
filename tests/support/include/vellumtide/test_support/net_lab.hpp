#pragma once
// The namespace lab of tests/support/netns-lab.sh from C++: made for one test and removed when
// it ends, whatever happened; code can run inside one of its namespaces. Needs root; a lab that
// cannot be made throws, so tests that need one fail rather than skip.
//
// Namespaces: "net" (the internet: 10.99.0.1 for a relay, 10.99.0.53 for a DNS server), "nata"
// and "natb" (NAT routers), "pc" (192.168.1.2) behind nata, "phone" (192.168.2.2) behind natb.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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
        m_prefix = "vt" + std::to_string(::getpid() % 100000) + "x" + std::to_string(counter++);
        if (script("up " + m_prefix + " " + mode) != 0) {
            throw std::runtime_error("cannot make the network namespaces (root, iproute2 and nftables needed)");
        }
    }
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;
    ~NetLab() { (void)script("down " + m_prefix); }

    [[nodiscard]] std::string ns(std::string_view name) const { return m_prefix + "-" + std::string(name); }
    void loss(int percent) const {
        if (script("loss " + m_prefix + " " + std::to_string(percent)) != 0) throw std::runtime_error("loss failed");
    }
#ifdef VELLUMTIDE_NFQ_DELAY
    /// Delays the phone's link to the internet by `ms` each way (netfilter queue; this kernel has no netem).
    void delay(int ms) const {
        if (script("delay " + m_prefix + " " + std::to_string(ms) + " " VELLUMTIDE_NFQ_DELAY) != 0) {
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
        return std::system(("sh " VELLUMTIDE_NETNS_LAB " " + args + " >/dev/null").c_str());
    }
    std::string m_prefix;
};

}  // namespace vellumtide::test_support
