#include "vellumtide/http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

namespace vellumtide::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The server's certificate as DER, empty when it sent none.
std::vector<unsigned char> peer_certificate(SSL* ssl) {
    std::vector<unsigned char> out;
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
        X509_free(cert);
    }
    return out;
}

}  // namespace

asio::awaitable<std::expected<Connection, ConnectError>> connect(std::string_view host, std::uint16_t port,
                                                                 asio::ssl::context* tls,
                                                                 const ConnectOptions& options) {
    auto ex = co_await asio::this_coro::executor;
    beast::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    std::vector<tcp::endpoint> endpoints;
    if (!ec) {
        endpoints.emplace_back(address, port);
    } else {
        tcp::resolver resolver(ex);
        auto [rec, results] = co_await resolver.async_resolve(std::string(host), std::to_string(port), tuple_awaitable);
        if (rec) co_return std::unexpected(ConnectError::Unresolved);
        for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    auto plain = std::make_unique<PlainStream>(ex);
    plain->expires_after(options.wait);
    auto [cec, used] = co_await plain->async_connect(endpoints, tuple_awaitable);
    (void)used;
    if (cec) co_return std::unexpected(ConnectError::Unreachable);
    if (!tls) co_return Connection(std::move(plain));

    auto session = std::make_unique<TlsStream>(std::move(*plain), *tls);
    if (!options.server_name.empty()) SSL_set_tlsext_host_name(session->native_handle(), options.server_name.c_str());
    beast::get_lowest_layer(*session).expires_after(options.wait);
    auto [hec] = co_await session->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (hec) co_return std::unexpected(ConnectError::Handshake);
    if (options.verify && !options.verify(peer_certificate(session->native_handle())))
        co_return std::unexpected(ConnectError::Refused);
    co_return Connection(std::move(session));
}

PlainStream& lowest(Connection& connection) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainStream>>(&connection)) return **plain;
    return beast::get_lowest_layer(*std::get<std::unique_ptr<TlsStream>>(connection));
}

asio::awaitable<std::expected<Response, beast::error_code>> read_response(Connection& connection,
                                                                          ResponseLimits limits, Duration wait) {
    beast::flat_buffer buffer(limits.unparsed_limit);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.head_limit));
    parser.body_limit(limits.body_limit);
    lowest(connection).expires_after(wait);
    auto [ec, n] = co_await with_stream(connection, [&](auto& stream) {
        return bhttp::async_read(stream, buffer, parser, tuple_awaitable);
    });
    (void)n;
    if (ec && !(ec == bhttp::error::end_of_stream && parser.is_header_done())) co_return std::unexpected(ec);
    co_return Response{parser.get().result_int(), parser.get().body()};
}

}  // namespace vellumtide::platform::http
