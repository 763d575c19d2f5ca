#pragma once
// A small DNS-over-HTTPS front for tests: takes RFC 8484 POSTs on loopback with a throwaway
// certificate for "localhost" and forwards each question to a DNS server over UDP.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace vellumtide::platform::addressing::testing {

class DohFront {
public:
    explicit DohFront(std::uint16_t dns_port) : m_dns_port(dns_port) {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("vellumtide-doh-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost -keyout '" + (m_dir / "key.pem").string() + "' -out '" +
            certificate() + "' 2>/dev/null";
        m_ready = std::system(command.c_str()) == 0;
        if (!m_ready) return;
        m_tls.use_certificate_chain_file(certificate());
        m_tls.use_private_key_file((m_dir / "key.pem").string(), boost::asio::ssl::context::pem);
        m_acceptor.open(boost::asio::ip::tcp::v4());
        m_acceptor.bind({boost::asio::ip::address_v4::loopback(), 0});
        m_acceptor.listen();
        boost::asio::co_spawn(m_io, serve(), boost::asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~DohFront() {
        m_io.stop();
        if (m_thread.joinable()) m_thread.join();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    DohFront(const DohFront&) = delete;
    DohFront& operator=(const DohFront&) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::string url() const {
        return "https://localhost:" + std::to_string(m_acceptor.local_endpoint().port()) + "/dns-query";
    }
    [[nodiscard]] std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    /// The certificate a client has to trust.
    [[nodiscard]] std::string certificate() const { return (m_dir / "cert.pem").string(); }
    [[nodiscard]] int questions() const { return m_questions.load(); }

private:
    boost::asio::awaitable<void> serve() {
        namespace asio = boost::asio;
        namespace http = boost::beast::http;
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), m_tls);
            auto [herr] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
            if (herr) continue;
            boost::beast::flat_buffer buffer;
            http::request<http::vector_body<std::uint8_t>> request;
            auto [rerr, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
            if (rerr) continue;
            ++m_questions;
            asio::ip::udp::socket udp(m_io, asio::ip::udp::v4());
            co_await udp.async_send_to(asio::buffer(request.body()),
                                       {asio::ip::address_v4::loopback(), m_dns_port}, asio::as_tuple(asio::use_awaitable));
            std::vector<std::uint8_t> answer(65535);
            auto [uerr, size] = co_await udp.async_receive(asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
            if (uerr) continue;
            answer.resize(size);
            http::response<http::vector_body<std::uint8_t>> response(http::status::ok, 11);
            response.set(http::field::content_type, "application/dns-message");
            response.body() = std::move(answer);
            response.prepare_payload();
            co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        }
    }

    std::uint16_t m_dns_port;
    std::filesystem::path m_dir;
    bool m_ready = false;
    boost::asio::io_context m_io;
    boost::asio::ssl::context m_tls{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor m_acceptor{m_io};
    std::thread m_thread;
    std::atomic<int> m_questions{0};
};

}  // namespace vellumtide::platform::addressing::testing
