#pragma once
// The client side: one connection per exchange, plain or TLS, each step under a time limit; the server's
// certificate judged by the caller's own verifier after the handshake; answers read within caps on the head,
// the body and the bytes not parsed yet, so an endless chunk-size line or trailer cannot grow memory. An answer
// too large to hold is read head first and its body in pieces of the caller's size.

#include "vellumtide/http/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vellumtide::platform::http {

using Connection = std::variant<std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>>;

struct ConnectOptions {
    /// For the resolve and the TCP connect together, and again for the TLS handshake.
    Duration wait = std::chrono::seconds(6);
    /// The name sent in the TLS handshake, none when empty.
    std::string server_name;
    /// Judges the server's certificate (DER, empty when it sent none) after the handshake; false refuses it.
    /// Without one every certificate the TLS context accepts is taken.
    std::function<bool(std::span<const unsigned char>)> verify;
    /// The certificate must also name `host` (its address, or its name with no partial wildcards), checked by
    /// the TLS context's own verification, which the context must turn on (`verify_peer`).
    bool check_name = false;
};

/// Why a connection could not be made.
enum class ConnectError {
    /// The host name did not resolve.
    Unresolved,
    /// No TCP connection within the wait.
    Unreachable,
    /// The TLS handshake failed or did not end within the wait.
    Handshake,
    /// The verifier refused the server's certificate.
    Refused,
    /// The TLS context's verification refused the server's certificate: an unknown issuer, another name.
    Untrusted,
};

struct ConnectFailure {
    ConnectError kind = ConnectError::Unreachable;
    /// Why, for messages and logs: the system's or the TLS library's text, the certificate check's verdict
    /// for `Untrusted`; empty for `Refused`.
    std::string reason;
};

/// Connects to `host` (an address or a name) on `port`; TLS with `tls`, plain TCP without. Await it at once:
/// it reads its arguments while it runs. (Built inside the `co_await` expression, options would meet g++ 12's
/// mishandling of such temporaries: pass a named one.)
[[nodiscard]] boost::asio::awaitable<std::expected<Connection, ConnectFailure>> connect(
    std::string_view host, std::uint16_t port, boost::asio::ssl::context* tls, const ConnectOptions& options);

/// The lowest TCP stream of either kind of connection (for its time limits).
[[nodiscard]] PlainStream& lowest(Connection& connection);

/// Calls `f` with the connection's stream, whichever kind it is.
template <typename F>
auto with_stream(Connection& connection, F&& f) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainStream>>(&connection)) return std::forward<F>(f)(**plain);
    return std::forward<F>(f)(*std::get<std::unique_ptr<TlsStream>>(connection));
}

struct ResponseLimits {
    std::size_t head_limit = 65536;
    std::uint64_t body_limit = 4 * 1024 * 1024;
    /// Bytes read but not parsed yet (see `ServerLimits::unparsed_limit`).
    std::size_t unparsed_limit = 65536 + 16 * 1024;
};

struct Response {
    unsigned status = 500;
    /// The Content-Type, empty when none.
    std::string content_type;
    std::string body;
};

/// Sends `request` whole within `wait`: the write's error when it fails.
[[nodiscard]] boost::asio::awaitable<boost::beast::error_code> write_request(
    Connection& connection, const boost::beast::http::request<boost::beast::http::string_body>& request,
    Duration wait);

/// Reads one answer within `wait`: the read's error when it fails or passes a limit. An answer without a
/// length ends with the connection.
[[nodiscard]] boost::asio::awaitable<std::expected<Response, boost::beast::error_code>> read_response(
    Connection& connection, ResponseLimits limits, Duration wait);

/// One answer read as it comes: its head, then its body in pieces, each read within its own wait, under the
/// limits given (the body's counting every piece). Reads one connection, the caller's, at a time.
class ResponseReader {
public:
    explicit ResponseReader(ResponseLimits limits);

    /// Reads the head; the read's error when it fails or passes the head limit.
    [[nodiscard]] boost::asio::awaitable<boost::beast::error_code> read_head(Connection& connection, Duration wait);
    /// The head read so far.
    [[nodiscard]] const boost::beast::http::response_header<>& head() const { return m_parser.get().base(); }
    /// The next bytes of the body into `buffer`: 0 once it has ended. A failure that came with bytes is
    /// returned at the next call, after them. An answer without a length ends with the connection.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::size_t, boost::beast::error_code>> read_some(
        Connection& connection, std::span<char> buffer, Duration wait);

private:
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::response_parser<boost::beast::http::buffer_body> m_parser;
    std::optional<boost::beast::error_code> m_pending;
};

}  // namespace vellumtide::platform::http
