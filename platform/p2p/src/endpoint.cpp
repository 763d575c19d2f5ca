// The public handles: endpoint, connection and stream halves, each a thin layer over the engine.

#include "vellumtide/p2p/endpoint.hpp"

#include "engine.hpp"
#include "state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace vellumtide::platform::p2p {
namespace asio = boost::asio;
using detail::ConnState;
using detail::CoreLock;
using detail::Phase;

namespace {

Error cancelled() { return Error{ErrorKind::Cancelled, "the operation was cancelled", 0}; }

// Awaits a wake-up registered under the lock; false when the wait was cancelled.
asio::awaitable<bool> wait_on(std::shared_ptr<detail::WakeChannel> channel) {
    // With as_tuple a cancelled or closed channel comes back as an error value instead of an
    // exception. A true result only means something changed: callers must lock again and check the
    // state anew.
    auto [ec] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

Error stream_gone() { return Error{ErrorKind::StreamClosed, "the stream is closed", 0}; }

}  // namespace

std::string_view congestion_name(Congestion congestion) {
    switch (congestion) {
    case Congestion::Cubic: return "Cubic";
    case Congestion::Bbr3: return "Bbr3";
    case Congestion::NewReno: return "NewReno";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "NewReno";
}

// Code 7 with the reason "done" from the peer reads "closed by peer: 7 done". A timeout leaves the
// code out, and a transport error shows it only when there is no reason text.
std::string CloseReason::text() const {
    const std::string detail = std::to_string(code) + (reason.empty() ? "" : " " + reason);
    switch (kind) {
    case CloseKind::LocallyClosed: return "closed locally: " + detail;
    case CloseKind::ApplicationClosed: return "closed by peer: " + detail;
    case CloseKind::TimedOut: return reason.empty() ? "timed out" : "timed out: " + reason;
    case CloseKind::TransportError: return reason.empty() ? "transport error " + std::to_string(code) : reason;
    case CloseKind::EndpointClosed: return "endpoint closed";
    }
    return reason;
}

// Boost compares categories by address, so the one static instance is what makes two codes of the
// same kind compare equal.
const boost::system::error_category& error_category() {
    class Category final : public boost::system::error_category {
    public:
        const char* name() const noexcept override { return "vellumtide.p2p"; }
        std::string message(int value) const override {
            switch (static_cast<ErrorKind>(value)) {
            case ErrorKind::Bind: return "can't bind";
            case ErrorKind::EndpointClosed: return "endpoint closed";
            case ErrorKind::NoAddress: return "no address known for the peer";
            case ErrorKind::TimedOut: return "timed out";
            case ErrorKind::Handshake: return "handshake failed";
            case ErrorKind::ConnectionLost: return "connection lost";
            case ErrorKind::StreamStopped: return "stream stopped by peer";
            case ErrorKind::StreamReset: return "stream reset by peer";
            case ErrorKind::StreamClosed: return "stream closed";
            case ErrorKind::FinishedEarly: return "stream ended early";
            case ErrorKind::TooLong: return "stream too long";
            case ErrorKind::DatagramUnsupported: return "datagrams not supported by peer";
            case ErrorKind::DatagramDisabled: return "datagram support disabled";
            case ErrorKind::DatagramTooLarge: return "datagram too large";
            case ErrorKind::Invalid: return "invalid argument";
            case ErrorKind::Cancelled: return "cancelled";
            }
            return "unknown error";
        }
    };
    static const Category category;
    return category;
}

// Only the kind survives the conversion: the message and the peer's code held in an Error are lost
// to callers of the Asio-style operations.
boost::system::error_code make_error_code(ErrorKind kind) {
    return boost::system::error_code(static_cast<int>(kind), error_category());
}

// --- SendStream ------------------------------------------------------------------------------------

SendStream::executor_type SendStream::get_executor() const { return m_conn->core->executor; }

// Despite its name it takes the whole buffer, since write succeeds only once every byte is queued.
// The reported count is therefore the full size or zero.
asio::awaitable<SendStream::Outcome> SendStream::write_some_op(asio::const_buffer buffer) {
    auto written = co_await write({static_cast<const std::uint8_t*>(buffer.data()), buffer.size()});
    if (!written) co_return Outcome{make_error_code(written.error().kind), 0};
    co_return Outcome{{}, buffer.size()};
}

SendStream::SendStream(std::shared_ptr<ConnState> conn, std::int64_t id) : m_conn(std::move(conn)), m_id(id) {}
// The source is left with no connection and id -1, so its destructor does nothing and its writes
// report a closed stream.
SendStream::SendStream(SendStream&& other) noexcept
    : m_conn(std::move(other.m_conn)), m_id(std::exchange(other.m_id, -1)) {}
// The stream held so far is released first, which ends it as the destructor would. The
// self-assignment check keeps that from ending the stream being moved.
SendStream& SendStream::operator=(SendStream&& other) noexcept {
    if (this != &other) {
        release();
        m_conn = std::move(other.m_conn);
        m_id = std::exchange(other.m_id, -1);
    }
    return *this;
}
SendStream::~SendStream() { release(); }

// Dropping the handle ends the stream in order: bytes already queued stay queued and the end is
// requested behind them. A sender that wants to abandon them must call reset before.
void SendStream::release() {
    if (!m_conn) return;
    // Moving the pointer out makes a second release a no-op. The local is declared before the
    // lock, so it is destroyed after it, and a last reference is never dropped while the lock is
    // held.
    auto conn = std::move(m_conn);
    CoreLock lock(*conn->core);
    auto it = conn->streams.find(m_id);
    if (it == conn->streams.end()) return;
    auto& s = it->second;
    s.send_handle = false;
    // The end is requested only where it still means something: not after an earlier finish, a
    // reset, a stop from the peer or the close of the connection.
    if (!s.fin_requested && !s.send_reset && !s.stop_code && conn->phase != Phase::Closed) {
        s.fin_requested = true;
        detail::flush(*conn);
    }
    // Must follow the clearing of send_handle, so that the check sees this half as given up.
    detail::maybe_erase_stream(*conn, m_id);
}

// Completes when all bytes are queued, not when they are sent or acknowledged; wait_received and
// wait_unacknowledged_below cover that. The caller's bytes must stay valid until then, since each
// round copies from them. If the write fails or is cancelled midway, the rounds queued before stay
// in the stream.
asio::awaitable<std::expected<void, Error>> SendStream::write(std::span<const std::uint8_t> bytes) {
    if (!m_conn) co_return std::unexpected(stream_gone());
    auto executor = co_await asio::this_coro::executor;
    // Bytes go in rounds: blocks are taken under the lock, filled outside it (the copy runs
    // alongside the engine's work on the connection), then queued under the lock again.
    constexpr std::size_t max_round_blocks = 4;
    // Carries a round over the loop's edge: filled at the bottom without the lock, queued at the
    // top of the next pass.
    std::vector<std::vector<std::uint8_t>> blocks;
    bool admitted = false;  // past the check on how far the stream's writer ran ahead
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        std::size_t round = 0;
        {
            CoreLock lock(*m_conn->core);
            auto& c = *m_conn;
            // Blocks filled but not yet queued go back to the core before the error is returned.
            // It touches the core's blocks, so it may run only under the lock.
            auto fail = [&](Error error) {
                for (auto& block : blocks) detail::give_block(*c.core, std::move(block));
                return std::unexpected(std::move(error));
            };
            // Looked up again on every pass: the stream may have been erased while the lock was
            // free, so no reference to it may outlive the locked block.
            auto it = c.streams.find(m_id);
            if (it == c.streams.end()) co_return fail(stream_gone());
            auto& s = it->second;
            // Tested before the closed phase, so a writer learns the peer's stop code even if the
            // connection has ended since.
            if (s.stop_code) {
                co_return fail(Error{ErrorKind::StreamStopped,
                                     "stopped by peer with code " + std::to_string(*s.stop_code), *s.stop_code});
            }
            if (c.phase == Phase::Closed) co_return fail(detail::lost_error(c));
            if (s.fin_requested || s.send_reset) co_return fail(stream_gone());
            // An empty write still reports a dead stream, but on a live one it returns without
            // waiting or flushing.
            if (bytes.empty()) co_return std::expected<void, Error>{};
            if (!blocks.empty()) {
                for (auto& block : blocks) {
                    // The size must be read before the block is moved away. With write_offset 100
                    // and a block of 50 bytes, the chunk starts at 100, the offset becomes 150,
                    // and both the connection's buffered count and the remaining input change by
                    // 50.
                    const std::size_t n = block.size();
                    s.chunks.push_back(detail::SendChunk{s.write_offset, std::move(block)});
                    s.write_offset += n;
                    c.buffered += n;
                    bytes = bytes.subspan(n);
                }
                blocks.clear();
                // More than the peer can take now: a writer held back on this stream would wait
                // on the peer's reading, so it goes on.
                if (!detail::sends_without_peer(c)) s.writable.take_all(c.core->to_wake);
                detail::flush(c);
                // Every byte is queued: the write is done, even if the connection closes right after.
                if (bytes.empty()) co_return std::expected<void, Error>{};
            }
            if (!admitted && detail::runs_ahead(c, s)) {
                // A new write waits while the stream's queue is long; once admitted it queues
                // all its bytes, as far as the window allows.
                channel = s.writable.add(executor);
            } else {
                // Stays set for the rest of this call, so a large write isn't held back again by
                // its own queued bytes.
                admitted = true;
                const std::uint64_t window = c.core->config.transport.tuning.connection_window;
                // The limit counts bytes buffered by all streams of the connection. The strict
                // comparison also keeps the unsigned subtraction below from wrapping.
                if (c.buffered < window) {
                    const std::size_t room = static_cast<std::size_t>(window - c.buffered);
                    // The smallest of three limits decides. With a window of 1000 and 900 bytes
                    // buffered, a 300-byte write takes 100 now and the rest in later rounds.
                    round = std::min({bytes.size(), room, max_round_blocks * detail::stream_block_bytes});
                    // Takes as many blocks as the round needs, rounded up: a round of one full
                    // block plus one byte takes two.
                    for (std::size_t taken = 0; taken < round; taken += detail::stream_block_bytes) {
                        blocks.push_back(detail::take_block(*c.core));
                    }
                } else {
                    // The shortage is the connection's, not this stream's, so the wait is on the
                    // connection's list, unlike the one on s.writable above.
                    channel = c.send_waiters.add(executor);
                }
            }
        }
        if (channel) {
            // No block is held here: a pass that sets a channel has queued its blocks already and
            // taken no new ones. That is why this return needs no cleanup through fail.
            if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
            continue;
        }
        // Blocks stay below the allocator's mmap threshold, so their memory is reused, not faulted in.
        std::size_t offset = 0;
        for (auto& block : blocks) {
            // Full blocks come first and the last one takes the rest. Its size is exactly the
            // number of bytes copied, which the next pass relies on when it advances the offsets.
            const std::size_t n = std::min(round - offset, detail::stream_block_bytes);
            block.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
            offset += n;
        }
    }
}

// The variant without a copy: the caller's blocks are moved into the stream's queue. It gives no
// blocks back on failure; those not yet queued are destroyed with the coroutine.
asio::awaitable<std::expected<void, Error>> SendStream::write_blocks(std::vector<std::vector<std::uint8_t>> blocks) {
    if (!m_conn) co_return std::unexpected(stream_gone());
    auto executor = co_await asio::this_coro::executor;
    // Survives the waits, so each pass goes on at the first block not queued yet.
    std::size_t next = 0;
    bool admitted = false;  // as in write
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_conn->core);
            auto& c = *m_conn;
            auto it = c.streams.find(m_id);
            if (it == c.streams.end()) co_return std::unexpected(stream_gone());
            auto& s = it->second;
            if (s.stop_code) {
                co_return std::unexpected(Error{ErrorKind::StreamStopped,
                                                "stopped by peer with code " + std::to_string(*s.stop_code), *s.stop_code});
            }
            if (c.phase == Phase::Closed) co_return std::unexpected(detail::lost_error(c));
            if (s.fin_requested || s.send_reset) co_return std::unexpected(stream_gone());
            if (!admitted && detail::runs_ahead(c, s)) {
                channel = s.writable.add(executor);
            } else {
                admitted = true;
                // With a window of 100 and 70 bytes buffered, a block of 30 goes in and one of 31
                // waits. A block of 500 goes in only when nothing is buffered; without that
                // exception it would wait forever.
                const std::uint64_t window = c.core->config.transport.tuning.connection_window;
                bool queued = false;
                // As much as the window has room for; a block larger than the room waits for it, unless
                // nothing is buffered, so that any block goes out.
                while (next < blocks.size() &&
                       (c.buffered + blocks[next].size() <= window || c.buffered == 0)) {
                    const std::size_t n = blocks[next].size();
                    // An empty block is passed over without a chunk. A list of only empty blocks
                    // succeeds without a flush.
                    if (n > 0) {
                        s.chunks.push_back(detail::SendChunk{s.write_offset, std::move(blocks[next])});
                        s.write_offset += n;
                        c.buffered += n;
                        queued = true;
                    }
                    ++next;
                }
                // One flush covers all blocks queued in this pass.
                if (queued) {
                    if (!detail::sends_without_peer(c)) s.writable.take_all(c.core->to_wake);
                    detail::flush(c);
                }
                if (next == blocks.size()) co_return std::expected<void, Error>{};
                // Registered under the same lock that found the window full, so room made right
                // after the unlock can't slip by unnoticed.
                channel = c.send_waiters.add(executor);
            }
        }
        if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
    }
}

// Only requests the end and returns at once; wait_received tells when it arrived. Writes after it
// fail, and so does a second finish.
std::expected<void, Error> SendStream::finish() {
    if (!m_conn) return std::unexpected(stream_gone());
    CoreLock lock(*m_conn->core);
    auto& c = *m_conn;
    auto it = c.streams.find(m_id);
    if (it == c.streams.end()) return std::unexpected(stream_gone());
    auto& s = it->second;
    if (s.stop_code) {
        return std::unexpected(
            Error{ErrorKind::StreamStopped, "stopped by peer with code " + std::to_string(*s.stop_code), *s.stop_code});
    }
    if (c.phase == Phase::Closed) return std::unexpected(detail::lost_error(c));
    if (s.fin_requested || s.send_reset) return std::unexpected(stream_gone());
    s.fin_requested = true;
    detail::flush(c);
    return {};
}

// Waits until the peer has acknowledged everything including the end. It needs a finish before it:
// on a stream still open for writing it fails at once instead of waiting.
asio::awaitable<std::expected<void, Error>> SendStream::wait_received() {
    if (!m_conn) co_return std::unexpected(stream_gone());
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_conn->core);
            auto& c = *m_conn;
            auto it = c.streams.find(m_id);
            // The stack closed the stream: both directions are done, so the peer has everything.
            if (it == c.streams.end()) co_return std::expected<void, Error>{};
            auto& s = it->second;
            // A peer that stopped the stream wants no more of it, so there is nothing left to wait
            // for and this counts as success.
            if (s.stop_code) co_return std::expected<void, Error>{};
            if (s.send_reset || !s.fin_requested) co_return std::unexpected(stream_gone());
            // The offsets alone aren't enough: they are also equal on a stream whose end has not
            // gone out yet, so fin_sent is required too. This test stands before the closed phase
            // so that a delivery completed before the close still counts as one.
            if (s.closed_by_stack || (s.fin_sent && s.acked_offset == s.write_offset)) {
                co_return std::expected<void, Error>{};
            }
            if (c.phase == Phase::Closed) co_return std::unexpected(detail::lost_error(c));
            // Acknowledgements up to the end, a stop and the stream's close wake the send waiters.
            channel = c.send_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
    }
}

void SendStream::reset(std::uint64_t code) {
    if (!m_conn) return;
    CoreLock lock(*m_conn->core);
    auto& c = *m_conn;
    auto it = c.streams.find(m_id);
    if (it == c.streams.end() || c.phase == Phase::Closed) return;
    auto& s = it->second;
    // Once the end was sent, or after an earlier reset, the call changes nothing.
    if (s.send_reset || s.fin_sent) return;
    s.send_reset = true;
    // Writers held back on this stream must wake to find send_reset set and return; otherwise they
    // would wait for a queue that no longer moves.
    s.writable.take_all(c.core->to_wake);
    ngtcp2_conn_shutdown_stream_write(c.conn, m_id, code);
    detail::flush(c);
}

// Only stores the value. Nothing is flushed, so the change by itself sends nothing.
void SendStream::set_priority(std::int32_t priority) {
    if (!m_conn) return;
    CoreLock lock(*m_conn->core);
    if (auto it = m_conn->streams.find(m_id); it != m_conn->streams.end()) it->second.priority = priority;
}

// Hands out up to `count` of the core's spare blocks, which the caller can fill and pass to
// write_blocks. It allocates no new ones: with 3 spare and 8 asked for, the result has 3, and it
// may be empty.
std::vector<std::vector<std::uint8_t>> SendStream::take_spare_blocks(std::size_t count) {
    std::vector<std::vector<std::uint8_t>> blocks;
    if (!m_conn) return blocks;
    CoreLock lock(*m_conn->core);
    auto& core = *m_conn->core;
    const std::size_t n = std::min(count, core.spare_blocks.size());
    if (n == 0) return blocks;
    // Set only when blocks are really taken; a call that finds none leaves the time as it was.
    core.last_take = std::chrono::steady_clock::now();
    blocks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        blocks.push_back(std::move(core.spare_blocks.back()));
        core.spare_blocks.pop_back();
    }
    return blocks;
}

// Counts bytes accepted by the stream and not acknowledged, whether sent or still queued: 5000
// written and 3200 acknowledged give 1800. A stream that is gone gives 0, the same as one fully
// acknowledged.
std::uint64_t SendStream::unacknowledged() const {
    if (!m_conn) return 0;
    CoreLock lock(*m_conn->core);
    const auto it = m_conn->streams.find(m_id);
    if (it == m_conn->streams.end()) return 0;
    return it->second.write_offset - it->second.acked_offset;
}

// Lets a sender pace itself by what the peer has confirmed. False covers each way the wait can end
// without reaching the mark: stop, reset, close, a stream that is gone, or cancellation.
asio::awaitable<bool> SendStream::wait_unacknowledged_below(std::uint64_t bytes) {
    if (!m_conn) co_return false;
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_conn->core);
            auto& c = *m_conn;
            const auto it = c.streams.find(m_id);
            if (it == c.streams.end() || c.phase == Phase::Closed) co_return false;
            const auto& s = it->second;
            if (s.stop_code || s.send_reset) co_return false;
            // The comparison is strict: for a mark of 1000, 1000 bytes outstanding still wait and
            // 999 pass. A mark of 0 can't be reached, so to wait for everything pass 1.
            if (s.write_offset - s.acked_offset < bytes) co_return true;
            // Acknowledgements once the connection's queue is no longer full, a stop and the close wake these.
            channel = c.send_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) co_return false;
    }
}

// --- RecvStream ------------------------------------------------------------------------------------

RecvStream::RecvStream(std::shared_ptr<ConnState> conn, std::int64_t id) : m_conn(std::move(conn)), m_id(id) {}
RecvStream::RecvStream(RecvStream&& other) noexcept
    : m_conn(std::move(other.m_conn)), m_id(std::exchange(other.m_id, -1)) {}
// Releases the stream held so far, which stops it if it has unread or expected bytes, before
// taking over the other.
RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
    if (this != &other) {
        release();
        m_conn = std::move(other.m_conn);
        m_id = std::exchange(other.m_id, -1);
    }
    return *this;
}
RecvStream::~RecvStream() { release(); }

namespace {

// Gives up the rest of a stream: tells the peer and returns the credit of what was buffered.
void stop_stream(ConnState& c, std::int64_t id, detail::StreamState& s, std::uint64_t code) {
    // Keeps the credit from being given back twice when stop is followed by the handle's release.
    if (s.rx_stopped) return;
    // Set even on a closed connection, so later reads see the stream as given up. The stack itself
    // is left alone in that case.
    s.rx_stopped = true;
    if (c.phase == Phase::Closed) return;
    // Bytes already landed in a waiting read's buffer are unread too, so they are dropped and
    // counted with the queued ones.
    std::size_t dropped = detail::drop_rx_target(s);
    for (const auto& chunk : s.rx) dropped += chunk.size();
    // The used part of the front chunk was credited when it was read. Chunks of 100 and 50 bytes
    // with 30 used leave 120 to give back.
    dropped -= s.rx_front_used;
    s.rx.clear();
    s.rx_front_used = 0;
    // The peer is told only if it may still be sending: not after its end, its reset or the
    // stack's close of the stream.
    if (!s.rx_fin && !s.reset_code && !s.closed_by_stack) ngtcp2_conn_shutdown_stream_read(c.conn, id, code);
    // Only the connection's credit is returned, as the stream takes no more bytes. The
    // connection's window is shared, so keeping the credit would shrink it for the other streams.
    if (dropped > 0) ngtcp2_conn_extend_max_offset(c.conn, dropped);
    detail::flush(c);
}

}  // namespace

// A handle dropped before everything was read stops the stream with code 0. One read to its end
// has nothing to stop and only clears its mark.
void RecvStream::release() {
    if (!m_conn) return;
    auto conn = std::move(m_conn);
    CoreLock lock(*conn->core);
    auto it = conn->streams.find(m_id);
    if (it == conn->streams.end()) return;
    auto& s = it->second;
    s.recv_handle = false;
    if (!s.rx_fin || !s.rx.empty()) stop_stream(*conn, m_id, s, 0);
    detail::maybe_erase_stream(*conn, m_id);
}

namespace {

// A waiting read's buffer, registered with its stream so arriving bytes land in it directly.
class ReadTarget {
public:
    // Holding the connection here lets the destructor still lock the core and find the stream when
    // the rest of the coroutine is being torn down.
    ReadTarget(std::shared_ptr<ConnState> conn, std::int64_t id) : m_conn(std::move(conn)), m_id(id) {}
    ReadTarget(const ReadTarget&) = delete;
    ReadTarget& operator=(const ReadTarget&) = delete;
    // The read's coroutine was destroyed while waiting (its executor shutting down): the buffer
    // may be gone with it, so what arrived there is dropped and its credit given back.
    ~ReadTarget() {
        // Null after collect or withdraw, so a read that ends normally takes no lock here.
        if (m_buffer == nullptr) return;
        CoreLock lock(*m_conn->core);
        // Looked up anew, since the stream may have been erased during the wait.
        auto* s = stream();
        const std::size_t lost = s == nullptr ? 0 : collect(*s);
        if (lost > 0 && m_conn->phase != Phase::Closed) ngtcp2_conn_extend_max_offset(m_conn->conn, lost);
    }

    /// The stream's state while it exists; under the lock.
    detail::StreamState* stream() {
        auto it = m_conn->streams.find(m_id);
        return it == m_conn->streams.end() ? nullptr : &it->second;
    }
    /// Registers the buffer, unless another read of the stream has one registered; under the lock.
    void offer(detail::StreamState& s, std::span<std::uint8_t> buffer) {
        // A second concurrent read leaves m_buffer null. It is still woken through its channel and
        // takes its bytes from the queue.
        if (!s.rx_target.empty()) return;
        s.rx_target = buffer;
        s.rx_target_filled = 0;
        m_buffer = buffer.data();
    }
    /// Takes the buffer back; returns how many bytes arrived in it. Under the lock.
    std::size_t collect(detail::StreamState& s) {
        // Clearing the pointer makes collecting a one-time act: a second call returns 0, so no
        // byte is counted twice. The address comparison below keeps this read from taking back a
        // buffer that another read registered meanwhile.
        auto* mine = std::exchange(m_buffer, nullptr);
        if (mine == nullptr || s.rx_target.data() != mine) return 0;  // dropped with a reset or stop
        return detail::drop_rx_target(s);
    }
    /// Takes the buffer back for a read that gives up: what arrived in it goes back to the front
    /// of the stream's queue, for the next read. Under the lock.
    void withdraw(detail::StreamState& s) {
        // Must be saved before collect, which sets m_buffer to null.
        const std::uint8_t* buffer = m_buffer;
        const std::size_t arrived = collect(s);
        if (arrived == 0) return;
        if (s.rx_front_used > 0) {  // only with two reads of one stream at once
            // rx_front_used always refers to the first chunk, so before another is put in front
            // the used bytes are cut off: a chunk of 100 with 30 used becomes one of 70.
            auto& front = s.rx.front();
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(s.rx_front_used));
            s.rx_front_used = 0;
        }
        // In front, because these bytes come before those queued after them; at the back they
        // would reorder the stream. No credit is given here: the read that finally takes them does
        // that.
        s.rx.emplace_front(buffer, buffer + arrived);
    }

private:
    std::shared_ptr<ConnState> m_conn;
    std::int64_t m_id;
    std::uint8_t* m_buffer = nullptr;  // registered and not taken back yet
};

// Moves queued bytes of `s` into `buffer` behind the `arrived` ones already there and gives the credit of
// all of them back; returns how many the buffer holds. Under the lock.
std::size_t take_queued(ConnState& c, std::int64_t id, detail::StreamState& s, std::size_t arrived,
                        std::span<std::uint8_t> buffer) {
    // Starting at `arrived` places queued bytes behind those that landed directly, and includes
    // the latter in the credit below. With 20 arrived, a buffer of 100 and a front chunk of 60
    // with 10 used, 50 are copied and the total is 70.
    std::size_t n = arrived;
    while (n < buffer.size() && !s.rx.empty()) {
        auto& front = s.rx.front();
        const std::size_t take = std::min(buffer.size() - n, front.size() - s.rx_front_used);
        std::memcpy(buffer.data() + n, front.data() + s.rx_front_used, take);
        n += take;
        s.rx_front_used += take;
        if (s.rx_front_used == front.size()) {
            // A used-up chunk's memory returns to the core's blocks instead of being freed here.
            detail::give_block(*c.core, std::move(front));
            s.rx.pop_front();
            s.rx_front_used = 0;
        }
    }
    // On a closed connection the bytes are still handed to the reader, but there is no one left to
    // give credit to.
    if (c.phase != Phase::Closed && n > 0) {
        // The stream and the connection each have their own limit, and received bytes count
        // against both, so both are raised by the same amount.
        ngtcp2_conn_extend_max_stream_offset(c.conn, id, n);
        ngtcp2_conn_extend_max_offset(c.conn, n);
        // A short read (a small message's prefix or body) flushing here would send the acknowledgement
        // of what was just read in a packet of its own, ahead of the answer. The stack sends new credit
        // once half a window was given back since it last did: credit below a quarter of the smaller
        // window since the last flush may wait for the next one, since the peer still has a quarter of
        // a window to send meanwhile. Reads of a stream's bulk flush as before.
        c.credit_since_flush += n;
        const auto& tuning = c.core->config.transport.tuning;
        // With windows of 400 and 1000 bytes the limit is 100: small reads may add up to 99 bytes
        // of credit before one forces a flush.
        const std::uint64_t credit_limit = std::min(tuning.stream_window, tuning.connection_window) / 4;
        const bool bulk = n >= detail::small_read_bytes || c.credit_since_flush >= credit_limit;
        // A small read is left unflushed only if may_hold_ack also agrees; bulk always flushes.
        if (bulk || !detail::may_hold_ack(c)) detail::flush(c);
    }
    return n;
}

}  // namespace

namespace {

// The one reader behind read_some and read_fill: with `fill`, it goes on waiting until the buffer is full or
// the stream ended, offering the rest of the buffer again under the same lock as it takes what arrived, so no
// bytes arrive between the two to be queued and copied a second time. `filled` counts what is in the buffer
// as it is taken.
asio::awaitable<std::expected<std::size_t, Error>> read_into(std::shared_ptr<ConnState> conn, std::int64_t id,
                                                            std::span<std::uint8_t> buffer, bool fill,
                                                            std::size_t& filled) {
    if (!conn) co_return std::unexpected(stream_gone());
    auto executor = co_await asio::this_coro::executor;
    // Declared outside the locked block, so it is destroyed after the lock is let go; its
    // destructor may need to take that lock itself.
    ReadTarget target(conn, id);
    std::size_t in_buffer = 0;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*conn->core);
            auto& c = *conn;
            auto* found = target.stream();
            if (found == nullptr) co_return std::unexpected(stream_gone());
            auto& s = *found;
            // Bytes that landed straight in the buffer while waiting come first (a reset or stop
            // meanwhile dropped them with the rest of the unread bytes).
            const std::size_t arrived = target.collect(s);
            // A reset comes before any delivery: bytes that arrived but were not taken yet are not
            // handed out. Those taken in earlier passes stay in the buffer and in `filled`.
            if (s.reset_code) {
                co_return std::unexpected(Error{ErrorKind::StreamReset,
                                                "reset by peer with code " + std::to_string(*s.reset_code),
                                                *s.reset_code});
            }
            if (s.rx_stopped) co_return std::unexpected(stream_gone());
            if (arrived > 0 || !s.rx.empty()) {
                // The offset skips what earlier passes took. With 40 bytes in a buffer of 100, the
                // offered part starts at 40, so the 30 that arrived there are counted from its
                // start and the total becomes 70.
                in_buffer += take_queued(c, id, s, arrived, buffer.subspan(in_buffer));
                filled = in_buffer;
            }
            // A plain read returns with the first bytes it gets; a filling one goes on until the
            // buffer is full.
            if (in_buffer > 0 && (!fill || in_buffer == buffer.size())) co_return in_buffer;
            // The end shows as a short count: 0 for a plain read, whatever was gathered for a
            // filling one.
            if (s.rx_fin && s.rx.empty()) co_return in_buffer;
            // Tested after the queue, so bytes received before the connection closed can still be
            // read, and an end that came in time is reported as an end rather than a loss.
            if (c.phase == Phase::Closed) co_return std::unexpected(detail::lost_error(c));
            if (s.closed_by_stack) co_return std::unexpected(stream_gone());
            if (in_buffer == buffer.size()) co_return in_buffer;  // an empty buffer
            // Waiter and buffer are registered under the lock that found nothing to read, so bytes
            // arriving right after the unlock find both in place.
            channel = s.readable.add(executor);
            target.offer(s, buffer.subspan(in_buffer));
        }
        if (!co_await wait_on(channel)) {
            // The lock was released for the wait, so bytes may have landed in the buffer before
            // the cancellation. They go back to the stream and aren't lost to the next read.
            CoreLock lock(*conn->core);
            if (auto* s = target.stream()) target.withdraw(*s);
            co_return std::unexpected(cancelled());
        }
    }
}

}  // namespace

// A result of 0 means the stream ended, unless the buffer was empty.
asio::awaitable<std::expected<std::size_t, Error>> RecvStream::read_some(std::span<std::uint8_t> buffer) {
    std::size_t taken = 0;
    co_return co_await read_into(m_conn, m_id, buffer, false, taken);
}

// On an error `filled` still says how many bytes at the front of the buffer are good, as the error
// itself carries no count. A caller that continues must keep them, since they have left the
// stream. It isn't touched before the first bytes are taken, so the caller sets it to 0
// beforehand.
asio::awaitable<std::expected<std::size_t, Error>> RecvStream::read_fill(std::span<std::uint8_t> buffer,
                                                                         std::size_t& filled) {
    co_return co_await read_into(m_conn, m_id, buffer, true, filled);
}

// An empty buffer succeeds without looking at the stream. If this fails midway, the bytes read so
// far are already consumed and a retry won't see them again.
asio::awaitable<std::expected<void, Error>> RecvStream::read_exact(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        auto n = co_await read_some(buffer);
        if (!n) co_return std::unexpected(std::move(n.error()));
        if (*n == 0) co_return std::unexpected(Error{ErrorKind::FinishedEarly, "the stream ended early", 0});
        buffer = buffer.subspan(*n);
    }
    co_return std::expected<void, Error>{};
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> RecvStream::read_to_end(std::size_t limit) {
    std::vector<std::uint8_t> out;
    // One buffer serves all reads; each result is appended to the output before the next read
    // overwrites it.
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (true) {
        auto n = co_await read_some(chunk);
        if (!n) co_return std::unexpected(std::move(n.error()));
        if (*n == 0) co_return out;
        // Exactly `limit` bytes are allowed. With a limit of 10 and 8 gathered, a read of 2 passes
        // and one of 3 fails.
        if (out.size() + *n > limit) {
            // Tells the peer to stop sending and returns the credit of what is still unread,
            // rather than leaving that to the handle's release.
            stop(0);
            co_return std::unexpected(
                Error{ErrorKind::TooLong, "the stream is longer than " + std::to_string(limit) + " bytes", 0});
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

RecvStream::executor_type RecvStream::get_executor() const { return m_conn->core->executor; }

asio::awaitable<RecvStream::Outcome> RecvStream::read_some_op(asio::mutable_buffer buffer) {
    auto n = co_await read_some({static_cast<std::uint8_t*>(buffer.data()), buffer.size()});
    if (!n) co_return Outcome{make_error_code(n.error().kind), 0};
    // Asio's composed reads expect the end as an error, not as a success with 0 bytes. An empty
    // buffer is left out, because 0 is its normal result.
    if (*n == 0 && buffer.size() > 0) co_return Outcome{asio::error::eof, 0};
    co_return Outcome{{}, *n};
}

// Gives up reading with the caller's code. A later read fails as closed, and a second stop changes
// nothing.
void RecvStream::stop(std::uint64_t code) {
    if (!m_conn) return;
    CoreLock lock(*m_conn->core);
    auto it = m_conn->streams.find(m_id);
    if (it == m_conn->streams.end()) return;
    stop_stream(*m_conn, m_id, it->second, code);
}

// --- Connection ------------------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<ConnState> state) : m_state(std::move(state)) {}

PublicKey Connection::remote_key() const {
    CoreLock lock(*m_state->core);
    return m_state->remote_key;
}

std::string Connection::alpn() const {
    CoreLock lock(*m_state->core);
    return m_state->alpn;
}

bool Connection::dialled() const { return !m_state->server; }

// Waits while the peer's limit allows no further stream. Nothing is flushed on success: the peer
// learns of the stream only once bytes or its end are sent on it.
asio::awaitable<std::expected<BiStream, Error>> Connection::open_bi() {
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_state->core);
            auto& c = *m_state;
            if (c.phase == Phase::Closed) co_return std::unexpected(detail::lost_error(c));
            std::int64_t id = -1;
            const int rv = ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr);
            if (rv == 0) {
                // Creates the stream's entry. Both marks are set under the same lock, before the
                // two handles exist, because each handle clears its own mark on release.
                auto& s = c.streams[id];
                s.send_handle = true;
                s.recv_handle = true;
                co_return BiStream{SendStream(m_state, id), RecvStream(m_state, id)};
            }
            // Only a used-up stream limit can pass with time; any other error from the stack ends
            // the call.
            if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
                co_return std::unexpected(Error{ErrorKind::ConnectionLost, ngtcp2_strerror(rv), 0});
            }
            // A wake-up doesn't reserve a stream. If another opener took the new one first, the
            // loop meets the limit again and waits on.
            channel = c.open_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
    }
}

asio::awaitable<std::expected<BiStream, Error>> Connection::accept_bi() {
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_state->core);
            auto& c = *m_state;
            // Streams that came in before the close are still handed out; the loss is reported
            // once the queue is empty.
            if (!c.incoming.empty()) {
                const std::int64_t id = c.incoming.front();
                c.incoming.pop_front();
                auto& s = c.streams[id];
                s.pending_accept = false;
                s.send_handle = true;
                s.recv_handle = true;
                co_return BiStream{SendStream(m_state, id), RecvStream(m_state, id)};
            }
            if (c.phase == Phase::Closed) co_return std::unexpected(detail::lost_error(c));
            channel = c.accept_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
    }
}

// Success means queued, not delivered. The local setting is checked first, then the connection,
// then what the peer allows, so the error names the first obstacle in that order.
std::expected<void, Error> Connection::send_datagram(std::span<const std::uint8_t> bytes) {
    CoreLock lock(*m_state->core);
    auto& c = *m_state;
    if (!c.core->config.transport.datagrams) {
        return std::unexpected(Error{ErrorKind::DatagramDisabled, "datagram support disabled", 0});
    }
    if (c.phase == Phase::Closed) return std::unexpected(Error{ErrorKind::ConnectionLost, "connection lost", 0});
    auto max = detail::max_datagram_payload(c);
    if (!max) return std::unexpected(Error{ErrorKind::DatagramUnsupported, "datagrams not supported by peer", 0});
    if (bytes.size() > *max) return std::unexpected(Error{ErrorKind::DatagramTooLarge, "datagram too large", 0});
    // With 256 waiting, the oldest is dropped and the new one added, which keeps the count at 256.
    // The caller isn't told.
    if (c.dgram_out.size() >= 256) c.dgram_out.pop_front();  // unreliable: the oldest goes first
    c.dgram_out.emplace_back(bytes.begin(), bytes.end());
    detail::flush(c);
    return {};
}

// Returns one datagram whole, oldest first. Those received before a close can still be read after
// it.
asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> Connection::read_datagram() {
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_state->core);
            auto& c = *m_state;
            if (!c.dgram_in.empty()) {
                auto out = std::move(c.dgram_in.front());
                c.dgram_in.pop_front();
                co_return out;
            }
            if (c.phase == Phase::Closed) co_return std::unexpected(detail::lost_error(c));
            channel = c.dgram_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
    }
}

// No value means no datagram can be sent: support is off here, the connection is closed, or the
// peer doesn't take any.
std::optional<std::size_t> Connection::max_datagram_size() const {
    CoreLock lock(*m_state->core);
    if (!m_state->core->config.transport.datagrams || m_state->phase == Phase::Closed) return std::nullopt;
    return detail::max_datagram_payload(*m_state);
}

// The reason is copied, so the view need only be valid during the call.
void Connection::close(std::uint64_t code, std::string_view reason) {
    CoreLock lock(*m_state->core);
    detail::close_connection(*m_state, CloseReason{CloseKind::LocallyClosed, code, std::string(reason)}, true);
}

std::optional<CloseReason> Connection::close_reason() const {
    CoreLock lock(*m_state->core);
    return m_state->close_reason;
}

// Returns at once if the connection has already closed, so it can be called at any time, also by
// several waiters.
asio::awaitable<CloseReason> Connection::closed() const {
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*m_state->core);
            if (m_state->close_reason) co_return *m_state->close_reason;
            channel = m_state->closed_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) {
            // The return type has no room for a cancellation, so it is dressed as a transport
            // error. Its text() is just this sentence, which tells it from a real close.
            co_return CloseReason{CloseKind::TransportError, 0, "the wait was cancelled"};
        }
    }
}

std::chrono::microseconds Connection::rtt() const {
    CoreLock lock(*m_state->core);
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(m_state->conn, &stat);
    // The stack counts in nanoseconds and the cast rounds down: 1999 ns become 1 microsecond.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(stat.smoothed_rtt));
}

ConnectionStats Connection::stats() const {
    CoreLock lock(*m_state->core);
    return m_state->stats;
}

std::vector<PathInfo> Connection::paths() const {
    CoreLock lock(*m_state->core);
    std::vector<PathInfo> out;
    for (std::size_t i = 0; i < m_state->paths.size(); ++i) {
        const auto& path = m_state->paths[i];
        const bool selected = static_cast<int>(i) == m_state->selected;
        // The path in use is reported as proven even if its own mark isn't set.
        const bool proven = path.proven || selected;
        // Zero marks a direct path. Any other value identifies the relay whose server is looked up
        // below.
        if (path.via == 0) {
            out.push_back(PathInfo{PathType::Direct, path.address, selected, std::nullopt, proven});
        } else {
            out.push_back(PathInfo{PathType::Relay, path.address, selected,
                                   detail::relay_server(*m_state->core, path.via), proven});
        }
    }
    return out;
}

// --- Endpoint ------------------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<detail::Core> core) : m_core(std::move(core)) {}
// The moved-from endpoint has a null core, which is what keeps its destructor from closing the
// endpoint now owned elsewhere.
Endpoint::Endpoint(Endpoint&&) noexcept = default;
// Closes the endpoint held so far before taking over the other; without that, its core could live
// on through connections that share it.
Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
    if (this != &other) {
        if (m_core) close(0, "endpoint closed");
        m_core = std::move(other.m_core);
    }
    return *this;
}
Endpoint::~Endpoint() {
    if (m_core) close(0, "endpoint closed");
}

std::expected<Endpoint, Error> Endpoint::bind(asio::any_io_executor executor, EndpointConfig config) {
    auto core = detail::bind_core(std::move(executor), std::move(config));
    if (!core) return std::unexpected(std::move(core.error()));
    return Endpoint(std::move(*core));
}

PublicKey Endpoint::public_key() const { return m_core->identity.public_key(); }

std::vector<asio::ip::udp::endpoint> Endpoint::local_addresses() const { return m_core->local; }

// Needs no core lock, since the list guards itself with its own mutex. The reference is valid only
// while the core lives.
AddressLookupList& Endpoint::lookups() { return m_core->lookups; }

// Gathers addresses, starts the dial, then waits for the first of three outcomes: established,
// closed or out of time. The time limit begins after the lookups, so a slow lookup adds to the
// total.
asio::awaitable<std::expected<Connection, Error>> Endpoint::connect(PeerAddress peer, std::string_view alpn,
                                                                    std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    if (alpn.empty() || alpn.size() > 255) {
        co_return std::unexpected(Error{ErrorKind::Invalid, "a protocol identifier is 1 to 255 bytes", 0});
    }
    // The endpoint object may be dropped or moved while this waits: hold its core, not `this`.
    auto core = m_core;
    auto executor = co_await asio::this_coro::executor;
    auto candidates = peer.direct;
    // Runs before the core is locked, so a slow lookup doesn't hold up the engine. Addresses given
    // by the caller stay in front, and found ones follow without duplicates.
    for (const auto& address : core->lookups.resolve(peer.key)) {
        if (std::find(candidates.begin(), candidates.end(), address) == candidates.end()) candidates.push_back(address);
    }
    for (const auto& address : core->lookups.resolve_relayed(peer.key)) {
        if (std::find(peer.relayed.begin(), peer.relayed.end(), address) == peer.relayed.end()) {
            peer.relayed.push_back(address);
        }
    }
    std::shared_ptr<ConnState> state;
    {
        CoreLock lock(*core);
        auto started = detail::start_dial(*core, peer.key, std::string(alpn), std::move(candidates),
                                          std::move(peer.relayed));
        if (!started) co_return std::unexpected(std::move(started.error()));
        state = std::move(*started);
    }
    // Until the connection is handed out, leaving this function in any way abandons it.
    struct Guard {
        // A copy of the pointer, which a successful connect resets to disarm the guard. The
        // destructor takes the lock itself, so the guard is declared outside the locked blocks
        // below, whose lock is released first on every return.
        std::shared_ptr<ConnState> state;
        ~Guard() {
            if (!state) return;
            CoreLock lock(*state->core);
            detail::close_connection(*state, CloseReason{CloseKind::LocallyClosed, 0, "connect abandoned"}, true);
        }
    } guard{state};
    // Created once before the loop, so the limit covers all waits together and a wake-up doesn't
    // start it afresh.
    asio::steady_timer deadline(executor, limit);
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*core);
            if (state->phase == Phase::Established) {
                guard.state.reset();
                co_return Connection(state);
            }
            // Timeouts and a closed endpoint keep their kind; every other reason becomes a
            // handshake failure. A peer closing with code 3 and no text yields Handshake with
            // "closed by peer: 3".
            if (state->close_reason) {
                const auto& reason = *state->close_reason;
                const auto kind = reason.kind == CloseKind::TimedOut ? ErrorKind::TimedOut
                                  : reason.kind == CloseKind::EndpointClosed ? ErrorKind::EndpointClosed
                                                                             : ErrorKind::Handshake;
                co_return std::unexpected(Error{kind, reason.text(), reason.code});
            }
            channel = state->established_waiters.add(executor);
        }
        // Ends with whichever finishes first and cancels the other. Because as_tuple turns errors
        // into values, a failed wait counts as finished too, so the error must be checked in both
        // branches.
        auto result = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                                deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (result.index() == 1) {
            auto [ec] = std::get<1>(result);
            // A timer that ends without an error has really run out; with an error, the whole wait
            // was cancelled.
            if (!ec) co_return std::unexpected(Error{ErrorKind::TimedOut, "the connection attempt timed out", 0});
            co_return std::unexpected(cancelled());
        }
        auto [ec] = std::get<0>(result);
        if (ec) co_return std::unexpected(cancelled());
    }
}

// Hands out connections in queue order. Those already queued are still returned after the endpoint
// was closed, provided they are established.
asio::awaitable<std::expected<Connection, Error>> Endpoint::accept() {
    // Dropping the endpoint wakes this with EndpointClosed: by then `this` is gone, its core is not.
    auto core = m_core;
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::shared_ptr<detail::WakeChannel> channel;
        {
            CoreLock lock(*core);
            while (!core->accept_queue.empty()) {
                auto state = std::move(core->accept_queue.front());
                core->accept_queue.pop_front();
                // Cleared in the same locked step as the removal, so the mark and the queue never
                // disagree.
                state->in_accept_queue = false;
                // A connection that closed while it was queued is skipped, and the loop looks at
                // the next.
                if (state->phase == Phase::Established) co_return Connection(std::move(state));
            }
            if (core->closed) co_return std::unexpected(Error{ErrorKind::EndpointClosed, "endpoint closed", 0});
            channel = core->accept_waiters.add(executor);
        }
        if (!co_await wait_on(channel)) co_return std::unexpected(cancelled());
    }
}

void Endpoint::set_advertised_text(std::string_view text) {
    if (text.size() > max_advertised_bytes) {
        // Index of the first byte to be cut off, which exists because the text is longer than the
        // limit. If it is the third byte of a character, the loop below steps back two, and the
        // whole character is left out.
        std::size_t end = max_advertised_bytes;
        // Back up over continuation bytes so the cut never splits a character.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
        text = text.substr(0, end);
    }
    CoreLock lock(*m_core);
    m_core->advertised.assign(text);
}

std::string Endpoint::advertised_text() const {
    CoreLock lock(*m_core);
    return m_core->advertised;
}

bool Endpoint::add_relay(RelayConfig relay) {
    CoreLock lock(*m_core);
    return detail::add_relay_core(*m_core, std::move(relay));
}

bool Endpoint::remove_relay(std::string_view url) {
    CoreLock lock(*m_core);
    return detail::remove_relay_core(*m_core, url);
}

std::vector<RelayStatus> Endpoint::relays() const {
    CoreLock lock(*m_core);
    return detail::relay_statuses(*m_core);
}

// Ignored once the endpoint is closed.
void Endpoint::network_changed() {
    CoreLock lock(*m_core);
    if (!m_core->closed) detail::network_changed_core(*m_core);
}

// Only records the port; nothing is sent from here. Erasing a port that was not recorded does
// nothing.
void Endpoint::set_forwarded_port(std::uint16_t port, bool forwarded) {
    CoreLock lock(*m_core);
    if (forwarded) {
        m_core->forwarded_ports.insert(port);
    } else {
        m_core->forwarded_ports.erase(port);
    }
}

// The destructor and move assignment come through here as well, even after an explicit close, so
// close_core has to accept being called on a core that is already closed.
void Endpoint::close(std::uint64_t code, std::string_view reason) {
    CoreLock lock(*m_core);
    detail::close_core(*m_core, code, reason);
}

bool Endpoint::is_closed() const {
    CoreLock lock(*m_core);
    return m_core->closed;
}

}  // namespace vellumtide::platform::p2p
