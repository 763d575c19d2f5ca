#include "vellumtide/core/node/net.hpp"

#include <charconv>
#include <string>

namespace vellumtide::core::node::net {

namespace asio = boost::asio;

namespace {

bool is_local_v4(const asio::ip::address_v4& ip) {
    const auto b = ip.to_bytes();
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xc0) == 64);
}

}  // namespace

asio::ip::address unmapped(const asio::ip::address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    return ip;
}

bool is_local_ip(const asio::ip::address& ip) {
    const auto plain = unmapped(ip);
    if (plain.is_v4()) {
        return is_local_v4(plain.to_v4());
    }
    const auto v6 = plain.to_v6();
    const auto b = v6.to_bytes();
    return v6.is_loopback() || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] & 0xfe) == 0xfc;
}

bool is_loopback_ip(const asio::ip::address& ip) { return unmapped(ip).is_loopback(); }

bool matches_announced(const asio::ip::address& ip, std::span<const asio::ip::udp::endpoint> announced) {
    const auto plain = unmapped(ip);
    for (const auto& entry : announced) {
        const auto candidate = entry.address();
        if (plain.is_v4()) {
            if (unmapped(candidate) == plain) {
                return true;
            }
        } else if (candidate.is_v6() && !candidate.to_v6().is_v4_mapped() &&
                   candidate.to_v6().to_bytes() == plain.to_v6().to_bytes()) {
            return true;
        }
    }
    return false;
}

store::SocketAddress to_stored(const asio::ip::udp::endpoint& address) {
    const auto ip = address.address();
    const auto host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    return store::SocketAddress{host + ":" + std::to_string(address.port())};
}

std::optional<asio::ip::udp::endpoint> from_stored(const store::SocketAddress& address) {
    const std::string_view text = address.text;
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets, or the port is ambiguous
    }
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(std::string(host), error);
    const auto port_text = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error || parse_error != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
        return std::nullopt;
    }
    return asio::ip::udp::endpoint(ip, static_cast<std::uint16_t>(port));
}

}  // namespace vellumtide::core::node::net
