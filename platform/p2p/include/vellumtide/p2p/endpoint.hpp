#pragma once
// The peer-to-peer QUIC endpoint keyed by Ed25519 public keys: UDP sockets on Asio, TLS 1.3
// where both sides prove their key, one protocol identifier per connection, streams and datagrams.
//
// Threading: every operation may be called from any thread; state is kept behind one short lock
// per endpoint. Awaitable operations complete on the awaiting coroutine's executor. The endpoint,
// its connections and streams must be dropped before the io_context they run on.
//
// Paths: QUIC runs on one fixed virtual path per connection; a path layer underneath carries its
// packets over the one real path it selects. A dial sends to every address it was given until the
// first answers the handshake; later the peer's newest packets coming from a new address make that
// address a candidate, which carries traffic only once the peer answered a probe sent there
// (authenticated with a key from the handshake). Connection migration is never used.
//
// Relays: a dial also goes to the peer's relayed addresses through this endpoint's relays, so a
// connection often starts there. Once established, each side tells the other its direct
// addresses (local and public); both probe them, which opens the way through NATs that map an
// address for every destination alike, and the first direct path that answers replaces the relay.

#include "vellumtide/p2p/address_lookup.hpp"
#include "vellumtide/p2p/types.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::platform::p2p {

namespace detail {
struct Core;
struct ConnState;

/// The first non-empty buffer of a sequence (an empty one when all are empty).
template <class Buffer, class Sequence>
Buffer first_buffer(const Sequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
        Buffer b(*it);
        if (b.size() > 0) return b;
    }
    return Buffer();
}
}  // namespace detail

/// The error category of `ErrorKind` values carried in a `boost::system::error_code`.
[[nodiscard]] const boost::system::error_category& error_category();
[[nodiscard]] boost::system::error_code make_error_code(ErrorKind kind);

/// The sending half of a stream. Dropping it without `finish` or `reset` finishes the stream.
class SendStream {
public:
    SendStream() = default;
    SendStream(std::shared_ptr<detail::ConnState> conn, std::int64_t id);
    SendStream(SendStream&& other) noexcept;
    SendStream& operator=(SendStream&& other) noexcept;
    SendStream(const SendStream&) = delete;
    SendStream& operator=(const SendStream&) = delete;
    ~SendStream();

    [[nodiscard]] std::int64_t id() const { return m_id; }
    /// Queues all bytes, waiting while the connection's send window is full. A write that starts
    /// while its stream already has a long queue of unsent bytes, which the peer's flow control
    /// would let go, first waits for half of it to be sent. Errors:
    /// StreamStopped (with the peer's code once the transport reported it, else 0), StreamClosed,
    /// ConnectionLost.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> write(std::span<const std::uint8_t> bytes);
    /// As `write` with the bytes of `blocks` in order, which the stream keeps as they are until the peer
    /// acknowledged them instead of copying them.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> write_blocks(
        std::vector<std::vector<std::uint8_t>> blocks);
    /// Up to `count` blocks the endpoint's streams are done with, for the next `write_blocks`: each has room for
    /// `send_block_bytes` and still holds bytes of its former use (its size is theirs), to be overwritten whole.
    /// None when the endpoint has none spare. Any thread.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> take_spare_blocks(std::size_t count);
    /// Ends the stream after the queued bytes. Errors: StreamClosed, ConnectionLost.
    [[nodiscard]] std::expected<void, Error> finish();
    /// Abandons the stream with an application code; queued bytes are dropped.
    void reset(std::uint64_t code);
    /// After `finish`: completes once the peer has acknowledged every byte, or stopped the stream.
    /// Errors: StreamClosed (reset here, or not finished), ConnectionLost.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> wait_received();
    /// Send priority: streams with higher values are served first; 0 by default.
    void set_priority(std::int32_t priority);
    /// Bytes written that the peer has not acknowledged yet (queued, in flight or lost and to be sent again); 0
    /// once the stream is gone. What was written less this is what reached the peer.
    [[nodiscard]] std::uint64_t unacknowledged() const;
    /// True once fewer than `bytes` wait for the peer's acknowledgement (at once when that already holds); false
    /// once the stream was stopped, reset or closed, the connection lost or the wait cancelled.
    [[nodiscard]] boost::asio::awaitable<bool> wait_unacknowledged_below(std::uint64_t bytes);

    /// Asio stream interface, so generic code (frame writers, async_write) can use the stream.
    using executor_type = boost::asio::any_io_executor;
    [[nodiscard]] executor_type get_executor() const;
    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        auto buffer = detail::first_buffer<boost::asio::const_buffer>(buffers);
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffer](auto handler) {
                auto executor = boost::asio::get_associated_executor(handler, get_executor());
                boost::asio::co_spawn(executor, write_some_op(buffer),
                                      [h = std::move(handler)](std::exception_ptr, Outcome r) mutable {
                                          std::move(h)(r.first, r.second);
                                      });
            },
            token);
    }

private:
    using Outcome = std::pair<boost::system::error_code, std::size_t>;
    boost::asio::awaitable<Outcome> write_some_op(boost::asio::const_buffer buffer);
    void release();
    std::shared_ptr<detail::ConnState> m_conn;
    std::int64_t m_id = -1;
};

/// The receiving half of a stream. Dropping it before the end stops the stream with code 0.
class RecvStream {
public:
    RecvStream() = default;
    RecvStream(std::shared_ptr<detail::ConnState> conn, std::int64_t id);
    RecvStream(RecvStream&& other) noexcept;
    RecvStream& operator=(RecvStream&& other) noexcept;
    RecvStream(const RecvStream&) = delete;
    RecvStream& operator=(const RecvStream&) = delete;
    ~RecvStream();

    [[nodiscard]] std::int64_t id() const { return m_id; }
    /// Reads up to `buffer.size()` bytes as soon as some are there; 0 means the stream ended.
    /// Errors: StreamReset (peer's code), StreamClosed, ConnectionLost.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::size_t, Error>> read_some(std::span<std::uint8_t> buffer);
    /// Reads until the buffer is full or the stream ended; returns the bytes in it (fewer only at the
    /// end). Arriving bytes land in the buffer directly while it waits, each wake-up taking them and
    /// waiting again at once, without a copy through the stream's queue in between. `filled` counts
    /// what is in the buffer as it is taken, so a read abandoned (cancelled) midway loses none of it.
    /// Errors as `read_some`.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::size_t, Error>> read_fill(std::span<std::uint8_t> buffer,
                                                                                    std::size_t& filled);
    /// Fills the whole buffer; FinishedEarly when the stream ends first.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> read_exact(std::span<std::uint8_t> buffer);
    /// Reads until the end of the stream; TooLong when more than `limit` bytes arrive.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> read_to_end(std::size_t limit);
    /// Tells the peer to stop sending, with an application code.
    void stop(std::uint64_t code);

    /// Asio stream interface; the end of the stream reads as `boost::asio::error::eof`.
    using executor_type = boost::asio::any_io_executor;
    [[nodiscard]] executor_type get_executor() const;
    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        auto buffer = detail::first_buffer<boost::asio::mutable_buffer>(buffers);
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffer](auto handler) {
                auto executor = boost::asio::get_associated_executor(handler, get_executor());
                boost::asio::co_spawn(executor, read_some_op(buffer),
                                      [h = std::move(handler)](std::exception_ptr, Outcome r) mutable {
                                          std::move(h)(r.first, r.second);
                                      });
            },
            token);
    }

private:
    using Outcome = std::pair<boost::system::error_code, std::size_t>;
    boost::asio::awaitable<Outcome> read_some_op(boost::asio::mutable_buffer buffer);
    void release();
    std::shared_ptr<detail::ConnState> m_conn;
    std::int64_t m_id = -1;
};

/// Both halves of one bidirectional stream.
struct BiStream {
    SendStream send;
    RecvStream recv;
};

/// An authenticated connection. A cheap shared handle: copies refer to the same connection.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::shared_ptr<detail::ConnState> state);

    /// The peer's key, authenticated by the handshake.
    [[nodiscard]] PublicKey remote_key() const;
    /// The protocol identifier both sides agreed on.
    [[nodiscard]] std::string alpn() const;
    /// True when this side dialled the connection.
    [[nodiscard]] bool dialled() const;

    /// Opens a bidirectional stream, waiting while the peer's stream limit is reached.
    /// The peer sees the stream once something was written on it. Error: ConnectionLost.
    [[nodiscard]] boost::asio::awaitable<std::expected<BiStream, Error>> open_bi();
    /// Waits for the next stream the peer opened. Error: ConnectionLost.
    [[nodiscard]] boost::asio::awaitable<std::expected<BiStream, Error>> accept_bi();

    /// Queues one unreliable datagram. Errors (texts fixed): DatagramUnsupported "datagrams not
    /// supported by peer", DatagramDisabled "datagram support disabled", DatagramTooLarge
    /// "datagram too large", ConnectionLost "connection lost".
    [[nodiscard]] std::expected<void, Error> send_datagram(std::span<const std::uint8_t> bytes);
    /// Waits for the next datagram from the peer. Error: ConnectionLost.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> read_datagram();
    /// Largest datagram the peer and the path take now; none when datagrams cannot be sent.
    [[nodiscard]] std::optional<std::size_t> max_datagram_size() const;

    /// Closes with an application code and reason; only the first close of a connection counts.
    void close(std::uint64_t code, std::string_view reason);
    /// The close reason once the connection has ended.
    [[nodiscard]] std::optional<CloseReason> close_reason() const;
    /// Waits until the connection has ended and yields why.
    [[nodiscard]] boost::asio::awaitable<CloseReason> closed() const;

    /// Smoothed round-trip estimate of the selected path.
    [[nodiscard]] std::chrono::microseconds rtt() const;
    [[nodiscard]] ConnectionStats stats() const;
    /// The real paths known for this connection; at most one is selected.
    [[nodiscard]] std::vector<PathInfo> paths() const;

    [[nodiscard]] bool valid() const { return m_state != nullptr; }
    bool operator==(const Connection& other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<detail::ConnState> m_state;
};

/// Longest advertised text, in bytes.
inline constexpr std::size_t max_advertised_bytes = 245;

/// The endpoint. Non-copyable; dropping it closes every connection.
class Endpoint {
public:
    /// Binds the sockets of the config. Error: Bind with the system's text (the caller may retry,
    /// e.g. on other ports), Invalid for an empty protocol list.
    [[nodiscard]] static std::expected<Endpoint, Error> bind(boost::asio::any_io_executor executor, EndpointConfig config);

    Endpoint(Endpoint&&) noexcept;
    Endpoint& operator=(Endpoint&&) noexcept;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    ~Endpoint();

    /// This endpoint's identity.
    [[nodiscard]] PublicKey public_key() const;
    /// The bound socket addresses: IPv4 first, then IPv6.
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> local_addresses() const;
    /// The ordered list of address lookups asked when dialling.
    [[nodiscard]] AddressLookupList& lookups();

    /// Dials the peer with one protocol identifier. Tries the given addresses and those of the
    /// lookups at once (relayed ones through this endpoint's relays) and keeps the first that answers. Established means both sides proved
    /// their keys. Errors: EndpointClosed, NoAddress, TimedOut, Handshake, Invalid.
    [[nodiscard]] boost::asio::awaitable<std::expected<Connection, Error>> connect(
        PeerAddress peer, std::string_view alpn, std::chrono::milliseconds limit);
    /// Waits for the next established incoming connection. Error: EndpointClosed.
    [[nodiscard]] boost::asio::awaitable<std::expected<Connection, Error>> accept();

    /// Sets the text local discovery announces with this endpoint's addresses, cut to the longest
    /// prefix of at most `max_advertised_bytes` that ends on a UTF-8 character boundary.
    void set_advertised_text(std::string_view text);
    [[nodiscard]] std::string advertised_text() const;

    /// Adds a relay server to the relay list and starts asking it. Its state changes are logged
    /// once each. False when the URL is already listed or the endpoint is closed.
    bool add_relay(RelayConfig relay);
    /// Removes the relay with this URL and releases its allocation; false when it was not listed.
    bool remove_relay(std::string_view url);
    /// The relay list in the order relays were added.
    [[nodiscard]] std::vector<RelayStatus> relays() const;

    /// The local network changed: live connections probe the addresses the peer was proven at and
    /// carry on over the first that answers; traffic stays on the selected path meanwhile. Relays
    /// are asked again, so the public address and the allocation follow the new network.
    void network_changed();
    /// Marks a loopback port as a socket that carries packets on elsewhere (a tunnel's end), or no
    /// longer: paths to or from it keep the packet size of every other path, never the loopback
    /// interface's.
    void set_forwarded_port(std::uint16_t port, bool forwarded);
    /// Closes every connection with the code and reason and stops the sockets.
    void close(std::uint64_t code, std::string_view reason);
    [[nodiscard]] bool is_closed() const;

private:
    explicit Endpoint(std::shared_ptr<detail::Core> core);
    std::shared_ptr<detail::Core> m_core;
};

}  // namespace vellumtide::platform::p2p
