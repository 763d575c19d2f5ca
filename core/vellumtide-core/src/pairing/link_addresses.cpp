#include "vellumtide/core/pairing/link_addresses.hpp"

#include <algorithm>

namespace vellumtide::core::pairing {
namespace {

using boost::asio::ip::address;

bool is_dropped(const address& ip) {
    if (ip.is_v4()) return ip.to_v4().to_bytes()[0] == 127;
    const auto v6 = ip.to_v6();
    return v6.is_loopback() || v6.is_link_local();
}

int rank(const address& ip, const std::optional<address>& primary) {
    if (primary && *primary == ip) return 0;
    if (!ip.is_v4()) return 4;
    const auto b = ip.to_v4().to_bytes();
    if (b[0] == 10 || (b[0] == 192 && b[1] == 168)) return 1;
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
    std::ranges::stable_sort(kept, {}, [&](const protocol::SocketAddress& a) { return rank(a.ip, primary); });

    std::vector<protocol::SocketAddress> out;
    std::size_t v6 = 0;
    for (const auto& a : kept) {
        if (out.size() == max_link_addresses) break;
        if (a.ip.is_v6()) {
            if (v6 == max_link_ipv6_addresses) continue;
            ++v6;
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace vellumtide::core::pairing
