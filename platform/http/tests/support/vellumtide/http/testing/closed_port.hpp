#pragma once
// A loopback port that refuses every connection for as long as this lives: bound, never listening. A port a
// probe bound and let go could be taken by another program before the test dials it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vellumtide::platform::http::test_client {

class ClosedPort {
public:
    ClosedPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), size) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return;
        m_port = ntohs(local.sin_port);
    }
    ~ClosedPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    /// The port; 0 when none could be held.
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

}  // namespace vellumtide::platform::http::test_client
