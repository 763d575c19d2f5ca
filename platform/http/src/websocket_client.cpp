#include "vellumtide/http/websocket_client.hpp"

#include "vellumtide/http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>

namespace vellumtide::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The TCP stream under the client's WebSocket, for the end below.
class ClientStream : public PlainStream {
public:
    explicit ClientStream(PlainStream&& tcp) : PlainStream(std::move(tcp)) {}
};

// After a close from the server, or a fault of its that fails the connection, the library would wait for the
// server to end the stream first; this end closes the socket at once. The connection is of no further use, and
// so the read reports what ended it, not a later failure of a socket the server already left.
[[maybe_unused]] void teardown(beast::role_type, ClientStream& stream, beast::error_code& ec) {
    stream.socket().close(ec);
}

template <typename Handler>
void async_teardown(beast::role_type, ClientStream& stream, Handler&& handler) {
    beast::error_code ignored;
    stream.socket().close(ignored);
    asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

// Without compression: a small message may not inflate into a large one.
using Stream = websocket::stream<ClientStream, false>;

WebSocketFailure failure_of(const beast::error_code& ec) {
    const auto of = [&](WebSocketError kind) { return WebSocketFailure{kind, ec.message(), 0}; };
    if (ec == beast::error::timeout) return of(WebSocketError::TimedOut);
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow ||
        ec == beast::http::error::header_limit || ec == beast::http::error::body_limit ||
        ec == beast::http::error::buffer_overflow)
        return of(WebSocketError::TooLarge);
    if (ec == websocket::error::closed) return of(WebSocketError::Closed);
    if (ec == websocket::error::upgrade_declined || ec == websocket::error::bad_http_version)
        return of(WebSocketError::Declined);
    if (ec == websocket::condition::handshake_failed) return of(WebSocketError::NotWebSocket);
    if (ec == websocket::condition::protocol_violation) return of(WebSocketError::Malformed);
    if (ec == beast::http::error::end_of_stream || ec == beast::http::error::partial_message ||
        ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
        ec == asio::error::connection_aborted)
        return of(WebSocketError::Ended);
    // Any other fault of the upgrade answer's HTTP.
    if (ec.category() == beast::http::make_error_code(beast::http::error::bad_version).category())
        return of(WebSocketError::Malformed);
    return of(WebSocketError::Failed);
}

}  // namespace

// The client's state, shared with the watchdog of the step under way so that a late firing finds it gone.
struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(PlainStream&& tcp) : stream(ClientStream(std::move(tcp))), watchdog(stream.get_executor()) {}
    Stream stream;
    Duration wait{};
    std::size_t message_limit = 0;
    asio::steady_timer watchdog;
    /// Counts the steps; a watchdog acts only for its own.
    std::uint64_t step = 0;
    bool timed_out = false;
    /// The server's close frame came: the read that met it reports it, however the answer to it went.
    bool close_seen = false;
};

namespace {

// One step's deadline, over all of it: the library's own parts of a step (answering a ping or a close) included.
// Closing the socket at the deadline ends whatever part of the step is waiting.
class Deadline {
public:
    explicit Deadline(WebSocketClient::Impl& impl) : m_impl(impl) {
        const auto step = ++impl.step;
        impl.watchdog.expires_after(impl.wait);
        impl.watchdog.async_wait([weak = impl.weak_from_this(), step](const beast::error_code& ec) {
            const auto impl = weak.lock();
            if (ec || !impl || impl->step != step) return;
            impl->timed_out = true;
            beast::error_code ignored;
            beast::get_lowest_layer(impl->stream).socket().close(ignored);
        });
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        ++m_impl.step;
        m_impl.watchdog.cancel();
    }

    /// The step's failure, told as a timeout when the deadline ended it.
    [[nodiscard]] WebSocketFailure failure(const beast::error_code& ec) const {
        if (m_impl.timed_out) return failure_of(beast::error::timeout);
        return failure_of(ec);
    }

private:
    WebSocketClient::Impl& m_impl;
};

}  // namespace

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

asio::awaitable<std::expected<WebSocketClient, WebSocketFailure>> WebSocketClient::open(
    std::string_view host, std::uint16_t port, const WebSocketOptions& options) {
    ConnectOptions connect_options;
    connect_options.wait = options.wait;
    auto connection = co_await connect(host, port, nullptr, connect_options);
    if (!connection)
        co_return std::unexpected(WebSocketFailure{WebSocketError::Unreachable, std::move(connection.error().reason)});
    auto impl = std::make_shared<Impl>(std::move(*std::get<std::unique_ptr<PlainStream>>(*connection)));
    impl->wait = options.wait;
    auto& tcp = beast::get_lowest_layer(impl->stream);
    tcp.expires_never();
    // Messages are small and each waits for its answer; a failure leaves the default.
    beast::error_code ignored;
    tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    impl->message_limit = options.message_limit;
    auto& ws = impl->stream;
    ws.read_message_max(options.message_limit);
    ws.control_callback([state = impl.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) state->close_seen = true;
    });
    // Each message goes out as one frame, as small peers expect.
    ws.auto_fragment(false);
    const std::string subprotocol = options.subprotocol;
    ws.set_option(websocket::stream_base::decorator([subprotocol](websocket::request_type& request) {
        request.erase(beast::http::field::user_agent);
        if (!subprotocol.empty()) request.set(beast::http::field::sec_websocket_protocol, subprotocol);
    }));
    const std::string host_field = options.host.empty() ? std::string(host) + ":" + std::to_string(port) : options.host;
    const Deadline deadline(*impl);
    auto [ec] = co_await ws.async_handshake(host_field, options.target, tuple_awaitable);
    if (ec) co_return std::unexpected(deadline.failure(ec));
    co_return WebSocketClient(std::move(impl));
}

asio::awaitable<std::expected<WebSocketMessage, WebSocketFailure>> WebSocketClient::read() {
    auto& ws = m_impl->stream;
    // Read straight into the message's own text, held to the limit as the frames' lengths are.
    std::string payload;
    auto into = asio::dynamic_buffer(payload, m_impl->message_limit);
    const Deadline deadline(*m_impl);
    auto [ec, n] = co_await ws.async_read(into, tuple_awaitable);
    (void)n;
    if (ec) {
        auto failed = deadline.failure(ec);
        if (m_impl->close_seen) {
            failed.kind = WebSocketError::Closed;
            failed.close_code = static_cast<std::uint16_t>(ws.reason().code);
        }
        co_return std::unexpected(std::move(failed));
    }
    co_return WebSocketMessage{ws.got_text(), std::move(payload)};
}

asio::awaitable<std::expected<void, WebSocketFailure>> WebSocketClient::write_text(std::string_view text) {
    auto& ws = m_impl->stream;
    ws.text(true);
    const Deadline deadline(*m_impl);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), tuple_awaitable);
    (void)n;
    if (ec) co_return std::unexpected(deadline.failure(ec));
    co_return std::expected<void, WebSocketFailure>{};
}

}  // namespace vellumtide::platform::http
