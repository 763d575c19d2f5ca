/*
 * Opens client connections, plain or TLS, and exchanges HTTP messages over them, with failures
 * coming back as values. `connect` yields one `Connection` that owns either kind of stream;
 * `lowest` reaches the TCP layer beneath both, where the time limit is set before each operation.
 * An answer is taken either whole by `read_response` or piecemeal by a `ResponseReader`, whose
 * buffer and parser carry state from `read_head` into each `read_some`, so a reader stays with one
 * connection and one answer.
 */
#include "vellumtide/http/client.hpp"

#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

namespace vellumtide::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations give their error as the first element of a tuple instead of throwing it.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The server's certificate as DER, empty when it sent none.
std::vector<unsigned char> peer_certificate(SSL* ssl) {
    std::vector<unsigned char> out;
    // The get1 call hands over a reference of our own, hence the `X509_free`. With `der` null,
    // `i2d_X509` allocates the output itself, which `OPENSSL_free` returns.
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

asio::awaitable<std::expected<Connection, ConnectFailure>> connect(std::string_view host, std::uint16_t port,
                                                                   asio::ssl::context* tls,
                                                                   const ConnectOptions& options) {
    auto ex = co_await asio::this_coro::executor;
    beast::error_code ec;
    // `ec` also records for the name check further down whether `host` was a literal address, so
    // later steps keep their errors in variables of their own.
    const auto address = asio::ip::make_address(std::string(host), ec);
    std::vector<tcp::endpoint> endpoints;
    if (!ec) {
        endpoints.emplace_back(address, port);
    } else {
        tcp::resolver resolver(ex);
        auto [rec, results] = co_await resolver.async_resolve(std::string(host), std::to_string(port), tuple_awaitable);
        if (rec) co_return std::unexpected(ConnectFailure{ConnectError::Unresolved, rec.message()});
        for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    auto plain = std::make_unique<PlainStream>(ex);
    // One wait covers the attempts at all the endpoints together, not each of them.
    plain->expires_after(options.wait);
    auto [cec, used] = co_await plain->async_connect(endpoints, tuple_awaitable);
    (void)used;
    if (cec) co_return std::unexpected(ConnectFailure{ConnectError::Unreachable, cec.message()});
    // A transfer or download can run long: a program started meanwhile must not hold the connection.
    (void)files::close_on_exec(plain->socket().native_handle());
    if (!tls) co_return Connection(std::move(plain));

    auto session = std::make_unique<TlsStream>(std::move(*plain), *tls);
    SSL* ssl = session->native_handle();
    // The name sent to the server comes from `server_name`, while the certificate is checked
    // against `host`; the two may differ. Both must be set before the handshake starts.
    if (!options.server_name.empty()) SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
    if (options.check_name) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A wildcard standing for a whole label still matches; one covering just part of a label
        // does not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // OpenSSL's address call needs a terminated string, which a `string_view` does not
        // promise. Addresses and names are matched against different entries of a certificate,
        // hence the two calls.
        const std::string name(host);
        if (!ec)
            X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    // The handshake gets a fresh wait, not what the connect left over.
    beast::get_lowest_layer(*session).expires_after(options.wait);
    auto [hec] = co_await session->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (hec) {
        // A rejected certificate also surfaces as a plain handshake error, so the verify result is
        // asked first to tell `Untrusted` from `Handshake`.
        if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK)
            co_return std::unexpected(ConnectFailure{ConnectError::Untrusted, X509_verify_cert_error_string(verdict)});
        co_return std::unexpected(ConnectFailure{ConnectError::Handshake, hec.message()});
    }
    // The caller's own check runs before the connection is handed out, so no request can go to a
    // server it refuses. It is given an empty vector when the server sent no certificate.
    if (options.verify && !options.verify(peer_certificate(session->native_handle())))
        co_return std::unexpected(ConnectFailure{ConnectError::Refused, {}});
    co_return Connection(std::move(session));
}

PlainStream& lowest(Connection& connection) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainStream>>(&connection)) return **plain;
    return beast::get_lowest_layer(*std::get<std::unique_ptr<TlsStream>>(connection));
}

// One wait bounds the whole answer, head and body. Bytes read past the answer are dropped with the
// local buffer.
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
    // An end of stream counts as the end of the answer once the head is complete; before that it
    // is an error.
    if (ec && !(ec == bhttp::error::end_of_stream && parser.is_header_done())) co_return std::unexpected(ec);
    const auto& answer = parser.get();
    const auto type = answer[bhttp::field::content_type];
    co_return Response{answer.result_int(), std::string(type.data(), type.size()), answer.body()};
}

// The request goes out as it stands: fields such as Content-Length must already be set, and it
// must stay alive until the write ends.
asio::awaitable<beast::error_code> write_request(Connection& connection,
                                                 const bhttp::request<bhttp::string_body>& request, Duration wait) {
    lowest(connection).expires_after(wait);
    auto [ec, n] = co_await with_stream(connection, [&](auto& stream) {
        return bhttp::async_write(stream, request, tuple_awaitable);
    });
    (void)n;
    co_return ec;
}

ResponseReader::ResponseReader(ResponseLimits limits) : m_buffer(limits.unparsed_limit) {
    m_parser.header_limit(static_cast<std::uint32_t>(limits.head_limit));
    m_parser.body_limit(limits.body_limit);
}

// Body bytes that arrive along with the head stay in `m_buffer`, where `read_some` finds them.
asio::awaitable<beast::error_code> ResponseReader::read_head(Connection& connection, Duration wait) {
    lowest(connection).expires_after(wait);
    auto [ec, n] = co_await with_stream(connection, [&](auto& stream) {
        return bhttp::async_read_header(stream, m_buffer, m_parser, tuple_awaitable);
    });
    (void)n;
    co_return ec;
}

// Returns as soon as some body bytes are in `buffer`; 0 means the body is complete. The wait
// applies to each read, so a long body may take longer in total.
asio::awaitable<std::expected<std::size_t, beast::error_code>> ResponseReader::read_some(Connection& connection,
                                                                                        std::span<char> buffer,
                                                                                        Duration wait) {
    // This error came together with bytes that the previous call returned; it is reported once,
    // now.
    if (m_pending) co_return std::unexpected(*std::exchange(m_pending, std::nullopt));
    while (!m_parser.is_done()) {
        auto& body = m_parser.get().body();
        // The parser advances `data` and shrinks `size` as it fills the buffer, so both are set
        // anew for each read.
        body.data = buffer.data();
        body.size = buffer.size();
        lowest(connection).expires_after(wait);
        auto [ec, n] = co_await with_stream(connection, [&](auto& stream) {
            return bhttp::async_read_some(stream, m_buffer, m_parser, tuple_awaitable);
        });
        (void)n;
        // A full buffer is no failure here: the caller takes the bytes and calls again.
        if (ec == bhttp::error::need_buffer) ec = {};
        // With a buffer of 4096 and 1096 left unfilled, 3000 bytes were got. A read that brought
        // only chunk framing gives 0 and the loop reads on.
        const std::size_t got = buffer.size() - m_parser.get().body().size;
        if (ec) {
            if (got == 0) co_return std::unexpected(ec);
            m_pending = ec;
        }
        if (got > 0) co_return got;
    }
    co_return 0;
}

}  // namespace vellumtide::platform::http
