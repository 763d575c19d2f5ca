#pragma once
// The client side of a WebSocket (RFC 6455) over plain TCP: the upgrade, then whole messages read and written,
// each step under one time limit, a message from the server capped before any of it is held, its frames
// together. Pings are answered as they are read; a close from the server is answered and the socket closed at
// once. No compression.

#include "vellumtide/http/server.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vellumtide::platform::http {

struct WebSocketOptions {
    /// The Host header's value; "host:port" as connected to when empty.
    std::string host;
    std::string target = "/";
    /// The Sec-WebSocket-Protocol asked for, none when empty.
    std::string subprotocol;
    /// For the connect, for the upgrade (request and answer) and for each read and each write after it.
    Duration wait = std::chrono::seconds(6);
    /// The most one message from the server may carry, its frames together; a longer one is refused as soon
    /// as a frame header announces it. The upgrade's answer has bounds of its own (8 KiB of head, 8 MiB of
    /// body for a server that declines).
    std::size_t message_limit = 16 * 1024 * 1024;
};

struct WebSocketMessage {
    /// A text message (checked as UTF-8) rather than a binary one.
    bool text = true;
    std::string payload;
    bool operator==(const WebSocketMessage&) const = default;
};

/// Why a step failed. After any failure the connection is of no further use.
enum class WebSocketError {
    /// No TCP connection within the wait, or the host did not resolve.
    Unreachable,
    /// The server answered the upgrade with another status or HTTP version: no WebSocket server.
    Declined,
    /// The server answered 101 without the upgrade headers or the accept value the key calls for.
    NotWebSocket,
    /// The upgrade answer's head or body, or a message, passed its bound.
    TooLarge,
    /// The server's bytes broke HTTP or the framing: a masked or reserved frame, a text that is not UTF-8.
    Malformed,
    /// The server sent a close frame (its code in `close_code`).
    Closed,
    /// The connection ended or was reset without a close frame.
    Ended,
    /// A step did not finish within the wait.
    TimedOut,
    /// Any other socket failure.
    Failed,
};

struct WebSocketFailure {
    WebSocketError kind = WebSocketError::Failed;
    /// The system's or the library's text for the failure.
    std::string reason;
    /// The code of the server's close frame for `Closed`; 0 when it carried none.
    std::uint16_t close_code = 0;
};

/// One WebSocket connection, owned and used by one coroutine at a time (reads and writes are not overlapped) on
/// one strand or a context run by one thread; not after a move from it. Dropping it closes the socket without a
/// close frame.
class WebSocketClient {
public:
    /// Connects to `host` (an address or a name) on `port` and upgrades the connection. Await it at once: it
    /// reads its arguments while it runs.
    [[nodiscard]] static boost::asio::awaitable<std::expected<WebSocketClient, WebSocketFailure>> open(
        std::string_view host, std::uint16_t port, const WebSocketOptions& options);

    WebSocketClient(WebSocketClient&&) noexcept;
    WebSocketClient& operator=(WebSocketClient&&) noexcept;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;
    ~WebSocketClient();

    /// The next whole message within the wait; pings and pongs in between are handled and not returned.
    [[nodiscard]] boost::asio::awaitable<std::expected<WebSocketMessage, WebSocketFailure>> read();
    /// Sends `text` as one text frame within the wait. `text` must stay alive until the write completes.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, WebSocketFailure>> write_text(std::string_view text);

    struct Impl;

private:
    explicit WebSocketClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace vellumtide::platform::http
