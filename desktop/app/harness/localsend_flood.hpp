#pragma once
// A host flooding a LocalSend device with made-up devices, as anyone on the network can: registers over HTTPS
// and multicast announcements, each made-up device from one of many loopback addresses (any 127.x.y.z is this
// machine's), so a bound per address alone cannot hold the flood.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

/// The loopback address of made-up host `host` (0-based) of flood `flood` (a small number, apart per flood).
[[nodiscard]] inline boost::asio::ip::address_v4 flood_host(unsigned flood, std::size_t host) {
    return boost::asio::ip::address_v4(boost::asio::ip::address_v4::bytes_type{
        127, static_cast<unsigned char>(100 + flood), static_cast<unsigned char>(host / 250),
        static_cast<unsigned char>(host % 250 + 1)});
}

/// A made-up device's record: every `n` is another fingerprint. It names a port nothing listens on, so an
/// answer to it fails at once.
[[nodiscard]] inline std::string made_up_device(const std::string& tag, std::size_t n, bool announce) {
    return R"({"alias":"Made Up )" + tag + " " + std::to_string(n) +
           R"(","version":"2.1","deviceModel":"Flood","deviceType":"desktop","fingerprint":"made-up-)" + tag + "-" +
           std::to_string(n) + R"(","port":9,"protocol":"https","download":false,"announce":)" +
           (announce ? "true" : "false") + R"(,"announcement":)" + (announce ? "true" : "false") + "}";
}

/// Sends `count` announcements of made-up devices to the LocalSend group on `group_port` over loopback, the
/// n-th from host n % `hosts` of flood 1; stops early once `stop` is set. The number sent.
inline std::size_t flood_announcements(std::uint16_t group_port, std::size_t count, std::size_t hosts,
                                       const std::atomic<bool>& stop) {
    namespace asio = boost::asio;
    using udp = asio::ip::udp;
    asio::io_context io;
    std::vector<udp::socket> sockets;
    boost::system::error_code ec;
    for (std::size_t h = 0; h < hosts; ++h) {
        udp::socket s(io);
        s.open(udp::v4(), ec);
        if (!ec) s.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::loopback()), ec);
        if (!ec) s.set_option(asio::ip::multicast::enable_loopback(true), ec);
        if (!ec) s.bind(udp::endpoint(flood_host(1, h), 0), ec);
        if (ec) return 0;
        sockets.push_back(std::move(s));
    }
    const udp::endpoint group(asio::ip::make_address_v4("224.0.0.167"), group_port);
    std::size_t sent = 0;
    for (std::size_t n = 0; n < count && !stop; ++n) {
        const auto text = made_up_device("a", n, true);
        sockets[n % hosts].send_to(asio::buffer(text), group, 0, ec);
        if (!ec) ++sent;
    }
    return sent;
}

/// Registers `count` made-up devices with the LocalSend server on 127.0.0.1:`port` over HTTPS, one connection
/// each, the n-th from host n % `hosts` of flood 2; stops early once `stop` is set. The number answered 200.
inline std::size_t flood_registers(std::uint16_t port, std::size_t count, std::size_t hosts,
                                   const std::atomic<bool>& stop) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);  // a made-up device checks nothing
    std::size_t answered = 0;
    for (std::size_t n = 0; n < count && !stop; ++n) {
        boost::system::error_code ec;
        asio::ssl::stream<tcp::socket> stream(io, tls);
        auto& socket = stream.next_layer();
        socket.open(tcp::v4(), ec);
        if (ec) continue;
        // A program that stops answering fails the request, not the flood.
        const timeval wait{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        socket.bind(tcp::endpoint(flood_host(2, n % hosts), 0), ec);
        if (!ec) socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
        if (ec) continue;
        const auto body = made_up_device("r", n, false);
        const auto request = "POST /api/localsend/v2/register HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
        asio::write(stream, asio::buffer(request), ec);
        if (ec) continue;
        std::string answer(12, '\0');
        asio::read(stream, asio::buffer(answer), ec);
        if (!ec && answer.starts_with("HTTP/1.1 200")) ++answered;
        stream.shutdown(ec);
    }
    return answered;
}

}  // namespace vellumtide::desktop::test
