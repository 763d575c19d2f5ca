/*
 * Gives file streams their plain fill and block-write loops, frames messages over them, and
 * implements a connected pair of streams in memory. Both ends of a pair hold one shared state with
 * two directions: end s writes into directions[s] and reads from directions[1 - s]. An end changes
 * that state under the mutex, then bumps a watched counter after releasing it, which wakes
 * coroutines waiting on either end. Waiting operations loop: subscribe, inspect the state under
 * the lock, and suspend only when nothing could be done. The lock is not held across a co_await.
 */
#include "vellumtide/core/transfer/stream.hpp"

#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/watch.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace vellumtide::core::transfer {

namespace runtime = platform::runtime;

// Repeats read_some until the buffer is full or the stream ends, so a result below the buffer's
// size means the end came first. `filled` is updated after each read and keeps the progress when a
// later one fails: 4 bytes and then an error return the error with `filled` at 4. It is not
// written when nothing arrives, so the caller must initialise it.
boost::asio::awaitable<std::expected<std::size_t, StreamError>> FileStream::read_fill(std::span<std::uint8_t> buffer,
                                                                                    std::size_t& filled) {
    std::size_t in_buffer = 0;
    while (in_buffer < buffer.size()) {
        auto got = co_await read_some(buffer.subspan(in_buffer));
        if (!got) co_return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
        in_buffer += *got;
        filled = in_buffer;
    }
    co_return in_buffer;
}

// Takes the blocks by value so the memory behind each write stays alive while that write is
// suspended. Stops at the first failure, when earlier blocks may already be queued or sent.
boost::asio::awaitable<std::expected<void, StreamError>> FileStream::write_blocks(
    std::vector<std::vector<std::uint8_t>> blocks) {
    for (const auto& block : blocks) {
        auto written = co_await write(block);
        if (!written) co_return std::unexpected(std::move(written.error()));
    }
    co_return std::expected<void, StreamError>{};
}

// Ignores the limit and waits on a token nobody cancels, so it does not complete by itself; the
// caller has to run it where something else can end it, such as a race. The final co_return is
// there for the return type.
boost::asio::awaitable<bool> FileStream::unacknowledged_below(std::uint64_t) {
    const runtime::CancellationToken never;
    auto forever = never.cancelled();
    co_await std::move(forever);
    co_return false;
}

// An encoding failure is reported as Malformed with nothing written. The encoded frame lives in
// this coroutine until the write ends, which keeps the written span valid.
boost::asio::awaitable<std::expected<void, StreamError>> write_message(FileStream& stream,
                                                                      const protocol::Message& message) {
    auto framed = message.encode_frame();
    if (!framed) co_return std::unexpected(StreamError{StreamError::Kind::Malformed, 0, framed.error().message()});
    co_return co_await stream.write(*framed);
}

// An empty optional means the stream ended between two frames, while an end inside a prefix or
// body is Malformed. A frame of length zero is neither: it returns a present but empty vector.
boost::asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, StreamError>> read_frame(
    FileStream& stream) {
    using Result = std::optional<std::vector<std::uint8_t>>;
    protocol::frame::detail::PrefixDecoder prefix;
    // The prefix is read byte by byte because its length is known only when the decoder says Done;
    // a larger read could take body bytes, which cannot be put back.
    while (true) {
        std::uint8_t byte = 0;
        auto got = co_await stream.read_some(std::span<std::uint8_t>(&byte, 1));
        if (!got) co_return std::unexpected(std::move(got.error()));
        if (*got == 0) {
            if (prefix.taken() == 0) co_return Result{};
            co_return std::unexpected(StreamError{StreamError::Kind::Malformed, 0, "stream ended inside a frame"});
        }
        auto step = prefix.feed(byte);
        if (!step) co_return std::unexpected(StreamError{StreamError::Kind::Malformed, 0, step.error().message()});
        if (*step == protocol::frame::detail::PrefixDecoder::Step::Done) break;
    }
    std::vector<std::uint8_t> body(static_cast<std::size_t>(prefix.length()));
    std::size_t filled = 0;
    while (filled < body.size()) {
        auto got = co_await stream.read_some(std::span<std::uint8_t>(body).subspan(filled));
        if (!got) co_return std::unexpected(std::move(got.error()));
        if (*got == 0) co_return std::unexpected(StreamError{StreamError::Kind::Malformed, 0, "stream ended inside a frame"});
        filled += *got;
    }
    co_return Result(std::move(body));
}

namespace {

// One way of the pair. The writing end sets `finished` and `reset_code`, the reading end
// `stop_code`; `bytes` holds only what was written and not yet read.
struct Direction {
    std::deque<std::uint8_t> bytes;
    bool finished = false;
    std::optional<std::uint64_t> reset_code;
    std::optional<std::uint64_t> stop_code;
    // Counts every byte ever queued, read or not, so the cut and flip offsets count from the start
    // of the direction and not from the front of the queue.
    std::uint64_t written = 0;
    std::optional<std::uint64_t> cut_at;
    std::optional<std::uint64_t> flip_at;
};

struct Shared final : MemoryStreamControl {
    explicit Shared(std::size_t window) : window(window) {}

    mutable std::mutex mutex;
    Direction directions[2];
    // Covers both directions and is never cleared. Bytes queued before the loss can still be read.
    bool lost = false;
    const std::size_t window;
    // The number carries no meaning; only its change matters to the waiters.
    runtime::WatchSender<std::uint64_t> changes{0};

    // After a change under the lock: wakes every waiter.
    void bump() { changes.send(changes.get() + 1); }

    std::uint64_t bytes_written(int side) const override {
        std::lock_guard lock(mutex);
        return directions[side].written;
    }
    // Applied by the next write, not here. If the total was already reached, that write queues
    // nothing, marks the connection lost and fails.
    void cut_after(int side, std::uint64_t total) override {
        std::lock_guard lock(mutex);
        directions[side].cut_at = total;
    }
    void flip_byte(int side, std::uint64_t offset) override {
        std::lock_guard lock(mutex);
        directions[side].flip_at = offset;
    }
    void cut() override {
        {
            std::lock_guard lock(mutex);
            lost = true;
        }
        bump();
    }
};

StreamError lost_error() { return StreamError{StreamError::Kind::Lost, 0, "connection lost"}; }
StreamError closed_error() { return StreamError{StreamError::Kind::Closed, 0, "stream closed"}; }

class MemoryEnd final : public FileStream {
public:
    MemoryEnd(std::shared_ptr<Shared> shared, int side) : m_shared(std::move(shared)), m_side(side) {}
    ~MemoryEnd() override {
        // As the transport does: an unfinished send direction ends cleanly, an unread receive one is stopped.
        bool changed = false;
        {
            std::lock_guard lock(m_shared->mutex);
            Direction& out = m_shared->directions[m_side];
            // Queued bytes are kept, so the peer reads them before it sees the end.
            if (!out.finished && !out.reset_code) {
                out.finished = true;
                changed = true;
            }
            Direction& in = m_shared->directions[1 - m_side];
            if (!in.stop_code && !in.reset_code && !(in.finished && in.bytes.empty())) {
                in.stop_code = 0;
                in.bytes.clear();
                changed = true;
            }
        }
        if (changed) m_shared->bump();
    }

    boost::asio::awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
        while (true) {
            // Subscribed before the state is inspected, so a change landing between that check and
            // the wait below still ends the wait.
            auto watch = m_shared->changes.subscribe();
            bool wrote = false;
            {
                std::lock_guard lock(m_shared->mutex);
                Direction& out = m_shared->directions[m_side];
                // Tested before the loss, so the peer's stop code is reported even when the
                // connection went down as well.
                if (out.stop_code) co_return std::unexpected(StreamError{StreamError::Kind::Stopped, *out.stop_code, "stopped"});
                if (m_shared->lost) co_return std::unexpected(lost_error());
                if (out.finished || out.reset_code) co_return std::unexpected(closed_error());
                if (bytes.empty()) co_return std::expected<void, StreamError>{};
                std::size_t room = m_shared->window > out.bytes.size() ? m_shared->window - out.bytes.size() : 0;
                // Limits the room to what is left before the cut. With a window of 8, 3 bytes
                // queued, 8 written and a cut at 10, the room goes from 5 to 2; a 6-byte write
                // queues 2, marks the loss and fails on the next round.
                if (out.cut_at) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *out.cut_at - std::min(*out.cut_at, out.written)));
                const std::size_t n = std::min(room, bytes.size());
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint8_t b = bytes[i];
                    if (out.flip_at && *out.flip_at == out.written + i) b = static_cast<std::uint8_t>(~b);
                    out.bytes.push_back(b);
                }
                out.written += n;
                bytes = bytes.subspan(n);
                // When the cut falls exactly on the last byte, this write still succeeds and the
                // next one fails.
                if (out.cut_at && out.written >= *out.cut_at) m_shared->lost = true;
                wrote = n > 0 || m_shared->lost;
            }
            if (wrote) {
                m_shared->bump();
                // Every byte is queued: the write is done, whatever happens to the stream next.
                if (bytes.empty()) co_return std::expected<void, StreamError>{};
                continue;
            }
            auto waited = co_await watch.changed();
            if (!waited) co_return std::unexpected(lost_error());
        }
    }

    // Does not wait for the reader: what is queued stays readable, and the reader gets a count of
    // 0 after it. A second call returns Closed.
    std::expected<void, StreamError> finish() override {
        {
            std::lock_guard lock(m_shared->mutex);
            Direction& out = m_shared->directions[m_side];
            if (m_shared->lost) return std::unexpected(lost_error());
            if (out.finished || out.reset_code) return std::unexpected(closed_error());
            out.finished = true;
        }
        m_shared->bump();
        return {};
    }

    // Drops what the peer has not read, so its next read gets the code instead of data. Does
    // nothing once the direction is finished and fully read, since the peer already has
    // everything; finished but unread data can still be reset.
    void reset(std::uint64_t code) override {
        {
            std::lock_guard lock(m_shared->mutex);
            Direction& out = m_shared->directions[m_side];
            if (out.reset_code || (out.finished && out.bytes.empty())) return;
            out.reset_code = code;
            out.bytes.clear();
        }
        m_shared->bump();
    }

    // Succeeds once the direction is finished and its queue drained, or when the peer stopped it,
    // so success alone does not prove that the peer took every byte. Both are tested before the
    // loss: a direction already drained counts as received even if the connection drops later.
    boost::asio::awaitable<std::expected<void, StreamError>> wait_received() override {
        while (true) {
            auto watch = m_shared->changes.subscribe();
            {
                std::lock_guard lock(m_shared->mutex);
                const Direction& out = m_shared->directions[m_side];
                if (out.stop_code) co_return std::expected<void, StreamError>{};
                if (out.finished && out.bytes.empty()) co_return std::expected<void, StreamError>{};
                if (m_shared->lost) co_return std::unexpected(lost_error());
                if (out.reset_code) co_return std::unexpected(closed_error());
            }
            auto waited = co_await watch.changed();
            if (!waited) co_return std::unexpected(lost_error());
        }
    }

    boost::asio::awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        while (true) {
            auto watch = m_shared->changes.subscribe();
            std::size_t n = 0;
            {
                std::lock_guard lock(m_shared->mutex);
                Direction& in = m_shared->directions[1 - m_side];
                if (in.reset_code) co_return std::unexpected(StreamError{StreamError::Kind::Reset, *in.reset_code, "reset"});
                if (in.stop_code) co_return std::unexpected(closed_error());
                // Queued bytes come before the end and the loss, so data written before either is
                // still delivered.
                if (!in.bytes.empty()) {
                    n = std::min(buffer.size(), in.bytes.size());
                    std::copy_n(in.bytes.begin(), n, buffer.begin());
                    in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
                } else if (in.finished) {
                    co_return std::size_t{0};
                } else if (m_shared->lost) {
                    co_return std::unexpected(lost_error());
                }
            }
            if (n > 0) {
                // Taking bytes frees room in the window and may empty the queue, so a blocked
                // write or wait_received on the other end has to look again.
                m_shared->bump();
                co_return n;
            }
            auto waited = co_await watch.changed();
            if (!waited) co_return std::unexpected(lost_error());
        }
    }

    // Discards unread bytes and makes the peer's next write fail with this code. The first stop or
    // reset wins; later reads on this end return Closed.
    void stop(std::uint64_t code) override {
        {
            std::lock_guard lock(m_shared->mutex);
            Direction& in = m_shared->directions[1 - m_side];
            if (in.stop_code || in.reset_code) return;
            in.stop_code = code;
            in.bytes.clear();
        }
        m_shared->bump();
    }

private:
    std::shared_ptr<Shared> m_shared;
    int m_side;
};

}  // namespace

// The window bounds the unread bytes of each direction separately. The control shares ownership of
// the state, so it stays usable after both ends are destroyed.
MemoryStreamPair make_memory_stream(std::size_t window) {
    auto shared = std::make_shared<Shared>(window);
    MemoryStreamPair pair;
    pair.ends[0] = std::make_unique<MemoryEnd>(shared, 0);
    pair.ends[1] = std::make_unique<MemoryEnd>(shared, 1);
    pair.control = shared;
    return pair;
}

}  // namespace vellumtide::core::transfer
