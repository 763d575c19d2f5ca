#include "vellumtide/http/websocket_client.hpp"

#include "vellumtide/http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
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

// Without compression: a small message may not inflate into a large one.
using Stream = websocket::stream<PlainStream, false>;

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
    explicit Impl(PlainStream&& tcp) : stream(std::move(tcp)), watchdog(stream.get_executor()) {}
    Stream stream;
    beast::flat_buffer buffer;
    Duration wait{};
    asio::steady_timer watchdog;
    /// Counts the steps; a watchdog acts only for its own.
    std::uint64_t step = 0;
    bool timed_out = false;
    /// The server's close frame came: the read that met it reports it, however the ending went after it.
    bool close_seen = false;
};

namespace {

// One step's deadline. The socket's own timer would not cover all of it: the library ends a failed or closed
// connection (answering a close, waiting for the server's end of the stream) on the bare socket. Closing the
// socket at the deadline ends whatever part of the step is waiting.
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
        auto failed = failure_of(ec);
        if (m_impl.timed_out) failed.kind = WebSocketError::TimedOut;
        return failed;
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
    beast::get_lowest_layer(impl->stream).expires_never();
    impl->buffer = beast::flat_buffer(options.message_limit);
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
    m_impl->buffer.clear();
    const Deadline deadline(*m_impl);
    auto [ec, n] = co_await ws.async_read(m_impl->buffer, tuple_awaitable);
    (void)n;
    if (ec) {
        auto failed = deadline.failure(ec);
        if (m_impl->close_seen) {
            failed.kind = WebSocketError::Closed;
            failed.close_code = static_cast<std::uint16_t>(ws.reason().code);
        }
        co_return std::unexpected(std::move(failed));
    }
    const auto data = m_impl->buffer.cdata();
    WebSocketMessage message{ws.got_text(), std::string(static_cast<const char*>(data.data()), data.size())};
    m_impl->buffer.clear();
    co_return message;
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
