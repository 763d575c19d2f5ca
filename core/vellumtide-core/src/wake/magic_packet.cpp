/*
 * Builds a Wake-on-LAN packet, lists where it goes and sends it to each destination as a UDP
 * datagram. The sending function uses the other two, which do no I/O of their own. It opens and
 * closes one socket within the call. A result of zero covers both a socket that could not be set
 * up and datagrams that all failed.
 */
#include "wake/magic_packet.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellumtide::core::wake {

namespace ip = boost::asio::ip;
using udp = ip::udp;

std::array<std::uint8_t, magic_packet_size> magic_packet(const std::array<std::uint8_t, 6>& mac) {
    std::array<std::uint8_t, magic_packet_size> packet{};
    for (std::size_t i = 0; i < 6; ++i) packet[i] = 0xFF;
    for (std::size_t copy = 0; copy < 16; ++copy) {
        // Copy 0 fills bytes 6 to 11 and copy 15 bytes 96 to 101, which ends exactly at the
        // packet's 102 bytes.
        std::memcpy(packet.data() + 6 + copy * mac.size(), mac.data(), mac.size());
    }
    return packet;
}

std::vector<udp::endpoint> packet_targets(const std::optional<std::string>& broadcast) {
    const auto everyone = ip::address_v4::broadcast();
    std::optional<ip::address_v4> chosen;
    if (broadcast) {
        boost::system::error_code ec;
        const auto parsed = ip::make_address_v4(*broadcast, ec);
        // Text that does not parse leaves the choice empty, so a bad address costs only the
        // directed datagrams.
        if (!ec) chosen = parsed;
    }
    std::vector<udp::endpoint> targets;
    for (const std::uint16_t port : std::array<std::uint16_t, 2>{9, 7}) {
        if (chosen) targets.emplace_back(*chosen, port);
        targets.emplace_back(everyone, port);
    }
    return targets;
}

std::size_t send_magic_packet(const std::array<std::uint8_t, 6>& mac, const std::optional<std::string>& broadcast) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Without this option the kernel refuses datagrams to a broadcast address.
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick any free source port.
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        return 0;
    }
    const auto packet = magic_packet(mac);
    std::size_t sent = 0;
    for (const auto& target : packet_targets(broadcast)) {
        // The endpoint holds host-order numbers, so port and address are converted to network
        // order here. The send itself does not wait: a full socket buffer makes that datagram fail
        // instead of blocking the thread.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(target.port());
        to.sin_addr.s_addr = htonl(target.address().to_v4().to_uint());
        // A datagram refused (no route, no permission) does not keep the others from going.
        if (::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(packet.size())) {
            // Counts datagrams the kernel accepted, which does not show that any machine received
            // them.
            ++sent;
        }
    }
    ::close(fd);
    return sent;
}

}  // namespace vellumtide::core::wake
