#pragma once
// Where the tests pick ports of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace vellumtide::test_support {

/// The first port of the range the system hands out for sockets bound to port 0 and for outgoing connections. A
/// port a test picks below it can clash only with another test's own pick, never with a socket the system placed.
inline int first_handed_out_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    range >> low;
    return low;
}

/// A listener of the test's own on a loopback port: free until the test lets it go, busy while held. The port lies
/// below the range the system hands out itself: once let go, no other test's connection or port-0 listener is given
/// it before the program binds it.
class LoopbackPort {
public:
    LoopbackPort() {
        const int below = first_handed_out_port();
        if (below <= 1024) {
            (void)listen_on(0);
            return;
        }
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<int> port(1024, below - 1);
        for (int tries = 0; tries < 1000 && m_fd < 0; ++tries) (void)listen_on(static_cast<std::uint16_t>(port(pick)));
    }
    ~LoopbackPort() { release(); }
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    bool listen_on(std::uint16_t wanted) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(wanted);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        m_fd = fd;
        m_port = ntohs(addr.sin_port);
        return true;
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
};

/// A port nothing listens on now, for a server the test starts to take; below the range the system hands out, as
/// `LoopbackPort`'s.
inline std::uint16_t free_port() {
    LoopbackPort port;
    return port.port();
}

}  // namespace vellumtide::test_support
