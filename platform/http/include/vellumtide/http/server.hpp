#pragma once
// A listener for HTTP/1.1 with one request per connection, plain or TLS on one port (told apart by the first
// byte), holding every connection to the bounds a server open to the network needs: a number of slots and a
// share of them per host, time limits for the first byte, the handshake and the head, a capped head and a
// capped store of bytes read but not parsed yet. What a request means is its handler's.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::platform::http {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Duration = std::chrono::steady_clock::duration;

struct ServerLimits {
    /// Connections served at one time; the next waits for a slot before it is accepted.
    std::size_t connection_slots = 64;
    /// One host holds at most this many slots: more from it are closed at once, so it cannot keep others out.
    std::size_t slots_per_address = 16;
    /// Connections whose handler has not admitted them yet (`Request::admit`), told apart by the local user
    /// owning the peer's socket as the kernel records it: over loopback every user of the machine may connect
    /// from any 127.x address, so the address tells nothing. A connection whose owner cannot be told (not over
    /// loopback, or gone at once) counts as another user's. 0 in a bound: no such bound.
    ///
    /// This process's own user's: at most `own_unadmitted`. Past it nothing more is accepted, whoever's it
    /// would be, until one of them is admitted or ends, or one has waited `own_grace` since its accept or had
    /// its head read without being admitted, and then gives way to the next of this user's. A connection of
    /// the owner's still to write its request within that grace is thus never closed to make room, and the
    /// owner's own flood waits in the listen queue, not in descriptors.
    std::size_t own_unadmitted = 0;
    Duration own_grace = std::chrono::seconds(1);
    /// Every other user's: at most `others_unadmitted` in all and `others_unadmitted_per_user` of one user. A
    /// new one past either takes the place of the oldest of them (in all, or of its user), which is closed;
    /// they never take the place of the owner's, and never keep one of the owner's from being accepted.
    std::size_t others_unadmitted = 0;
    std::size_t others_unadmitted_per_user = 0;
    Duration first_byte_wait = std::chrono::seconds(5);
    Duration handshake_wait = std::chrono::seconds(8);
    /// The whole head of a request, however slowly it comes.
    Duration head_wait = std::chrono::seconds(10);
    std::size_t head_limit = 65536;
    /// Bytes read but not parsed yet: a head, or a chunk-size line or trailer still without its line end.
    /// Bodies leave it as they are parsed, so a longer line ends the request instead of growing it.
    std::size_t unparsed_limit = 65536 + 16 * 1024;
    /// What a peer may still send after its answer, read away before the close so that the answer is not
    /// lost to a reset, within these bounds.
    std::size_t linger_bytes = 1024 * 1024;
    Duration linger_wait = std::chrono::seconds(2);
    /// An answer given at once (`Handler::answer_at_once`) that the socket does not take whole is written
    /// within this.
    Duration answer_wait = std::chrono::seconds(5);
};

/// A request whose head has been read; its body, if any, is still to be read from the stream.
struct Request {
    boost::beast::http::request_parser<boost::beast::http::empty_body>& head;
    /// Bytes read past the head; it never holds more than the unparsed limit.
    boost::beast::flat_buffer& buffer;
    boost::asio::ip::tcp::endpoint peer;
    /// Tells the server the handler knows who asks: the connection no longer counts among the unadmitted
    /// ones and is never closed to make room. Call it on the connection's strand.
    std::function<void()> admit;
};

/// Answers requests. The connection closes after `serve` returns; each call runs on the connection's strand.
class Handler {
public:
    virtual ~Handler() = default;
    virtual boost::asio::awaitable<void> serve(PlainStream& stream, Request& request) = 0;
    virtual boost::asio::awaitable<void> serve(TlsStream& stream, Request& request) = 0;
    /// The whole answer, as bytes to write before the close, to a plain request whose head came with its
    /// connection and that announced no body, made from the head alone on a runtime thread: such a request
    /// then costs no socket of the runtime, no strand and no coroutine. None (the default) has `serve`
    /// serve it. Called from any thread, never at once with itself for one connection.
    virtual std::optional<std::string> answer_at_once(const boost::beast::http::request_header<>& head,
                                                      const boost::asio::ip::tcp::endpoint& peer) {
        (void)head;
        (void)peer;
        return std::nullopt;
    }
};

class Server {
public:
    /// Without `tls` a connection opening with a TLS handshake is closed. The handler is kept while accepting
    /// or serving goes on (so it must not own this server).
    Server(const boost::asio::any_io_executor& executor, std::shared_ptr<boost::asio::ssl::context> tls,
           ServerLimits limits, std::shared_ptr<Handler> handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Binds and listens; the bound port (useful with port 0), or the system's reason. Connections wait in
    /// the queue until `start`, so the owner can note the port before any is served.
    [[nodiscard]] std::expected<std::uint16_t, std::string> bind(const boost::asio::ip::address& address,
                                                                 std::uint16_t port);
    /// Starts accepting on the bound port.
    void start();
    /// Stops accepting, from any thread, and returns once the port is free (within 2 s); connections being
    /// served run to their end.
    void stop();
    /// The most connections served at one time since the start.
    [[nodiscard]] std::size_t peak_connections() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The calls below read their arguments while they run: await each at once.

/// A request body as text, none when it cannot be read or would pass `limit`: one announced beyond it is
/// refused before a byte of it is read, a chunked one as soon as its chunks would pass it.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> read_body(PlainStream& stream, Request& request,
                                                                           std::uint64_t limit, Duration wait);
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> read_body(TlsStream& stream, Request& request,
                                                                           std::uint64_t limit, Duration wait);

/// Writes an answer within `wait`: its status line, the body with its type when there is one, and always
/// `Connection: close`; a failed write is left to the close that follows.
boost::asio::awaitable<void> respond(PlainStream& stream, unsigned status, std::string_view reason, Duration wait,
                                     std::optional<std::string> body = std::nullopt,
                                     std::string_view content_type = {});
boost::asio::awaitable<void> respond(TlsStream& stream, unsigned status, std::string_view reason, Duration wait,
                                     std::optional<std::string> body = std::nullopt,
                                     std::string_view content_type = {});

}  // namespace vellumtide::platform::http
