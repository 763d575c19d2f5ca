#include "socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace vellumtide::platform::http {

namespace {

// The parts of an address as the socket table keys them: four bytes of IPv4 or sixteen of IPv6, network order.
void put_address(const boost::asio::ip::address& address, __be32 (&out)[4]) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

}  // namespace

SocketOwners::~SocketOwners() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<std::uint32_t> SocketOwners::owner(const boost::asio::ip::tcp::endpoint& peer,
                                                 const boost::asio::ip::tcp::endpoint& local) {
    if (!peer.address().is_loopback() || peer.protocol() != local.protocol()) return std::nullopt;
    if (m_fd < 0) {
        m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_fd < 0) return std::nullopt;
        // The kernel answers at once; a bound keeps the accepting loop from ever waiting on it.
        const timeval wait{0, 200'000};
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    struct {
        nlmsghdr head;
        inet_diag_req_v2 ask;
    } request{};
    // An answer to an earlier ask that came after its wait is told apart by its number and passed over.
    const std::uint32_t sequence = ++m_sequence;
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.head.nlmsg_seq = sequence;
    request.ask.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
    request.ask.sdiag_protocol = IPPROTO_TCP;
    request.ask.idiag_states = ~0U;
    // The peer's own socket: its source is the peer, its destination this end.
    request.ask.id.idiag_sport = htons(peer.port());
    request.ask.id.idiag_dport = htons(local.port());
    put_address(peer.address(), request.ask.id.idiag_src);
    put_address(local.address(), request.ask.id.idiag_dst);
    request.ask.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.ask.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(m_fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return std::nullopt;
    alignas(nlmsghdr) std::array<char, 1024> answer{};
    while (true) {
        const auto n = ::recv(m_fd, answer.data(), answer.size(), 0);
        // Nothing within the wait: a late answer is passed over by its number when it comes.
        if (n < 0) return std::nullopt;
        auto left = static_cast<unsigned>(n);
        for (auto* head = reinterpret_cast<const nlmsghdr*>(answer.data()); NLMSG_OK(head, left);
             head = NLMSG_NEXT(head, left)) {
            if (head->nlmsg_seq != sequence) continue;
            // Any other answer to this ask (an error: no such socket) tells no owner.
            if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
            // A socket in TIME_WAIT has no owner left to tell.
            if (found->idiag_state == 6 /* TCP_TIME_WAIT */) return std::nullopt;
            return found->idiag_uid;
        }
    }
}

}  // namespace vellumtide::platform::http
