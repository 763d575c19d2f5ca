/*
 * Chooses which local addresses go into a pairing link, and in what order. link_addresses drops
 * those that is_dropped rejects, sorts the rest by rank and cuts the list to the limits;
 * primary_local_ip finds the address the system would use for outgoing IPv4 traffic, which rank
 * puts first when it is passed as primary.
 */
#include "vellumtide/core/pairing/link_addresses.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>

namespace vellumtide::core::pairing {
namespace {

using boost::asio::ip::address;

bool is_dropped(const address& ip) {
    // The whole 127.x.x.x block is loopback, so the first byte decides.
    if (ip.is_v4()) return ip.to_v4().to_bytes()[0] == 127;
    const auto v6 = ip.to_v6();
    return v6.is_loopback() || v6.is_link_local();
}

// Lower ranks come first. An IPv4 link-local address is kept but ranks 5, behind even IPv6 at 4.
int rank(const address& ip, const std::optional<address>& primary) {
    if (primary && *primary == ip) return 0;
    if (!ip.is_v4()) return 4;
    const auto b = ip.to_v4().to_bytes();
    if (b[0] == 10 || (b[0] == 192 && b[1] == 168)) return 1;
    // The mask keeps the high half of the second byte, so 16 to 31 match: 31 & 0xf0 is 16, while
    // 32 & 0xf0 is 32.
    if (b[0] == 172 && (b[1] & 0xf0) == 16) return 2;
    if (b[0] == 169 && b[1] == 254) return 5;
    return 3;
}

}  // namespace

std::vector<protocol::SocketAddress> link_addresses(std::span<const protocol::SocketAddress> addresses,
                                                    const std::optional<address>& primary) {
    std::vector<protocol::SocketAddress> kept;
    for (const auto& a : addresses)
        if (!is_dropped(a.ip)) kept.push_back(a);
    // The stable sort keeps the caller's order among addresses of equal rank.
    std::ranges::stable_sort(kept, {}, [&](const protocol::SocketAddress& a) { return rank(a.ip, primary); });

    std::vector<protocol::SocketAddress> out;
    std::size_t v6 = 0;
    for (const auto& a : kept) {
        if (out.size() == max_link_addresses) break;
        if (a.ip.is_v6()) {
            // Skips rather than stops, since IPv4 link-local addresses may still follow the IPv6
            // ones.
            if (v6 == max_link_ipv6_addresses) continue;
            ++v6;
        }
        out.push_back(a);
    }
    return out;
}

std::optional<address> primary_local_ip() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context context;
    ip::udp::socket socket(context);
    boost::system::error_code error;
    socket.open(ip::udp::v4(), error);
    if (!error) socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), error);
    // A documentation address: connecting a UDP socket only chooses the route, nothing is sent.
    if (!error) socket.connect(ip::udp::endpoint(ip::make_address_v4("192.0.2.1"), 9), error);
    std::optional<address> local;
    if (!error) {
        const auto endpoint = socket.local_endpoint(error);
        if (!error) local = endpoint.address();
    }
    // The result is already in local, so overwriting error here loses nothing.
    socket.close(error);
    if (!local || local->is_unspecified() || local->is_loopback()) return std::nullopt;
    return local;
}

}  // namespace vellumtide::core::pairing
