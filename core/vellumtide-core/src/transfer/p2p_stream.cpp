/*
 * Lets file transfers run over a peer-to-peer connection through the FileStream interface. The
 * adapter owns one two-way stream and forwards writes to its send half and reads to its receive
 * half. Failed results pass through stream_error, so users of the interface deal with StreamError
 * and not with p2p types. P2pStreamOpener opens a stream on its connection and wraps it with
 * p2p_stream, which accepts an existing stream as well.
 */
#include "vellumtide/core/transfer/p2p_stream.hpp"

#include "vellumtide/core/transfer/sender.hpp"

namespace vellumtide::core::transfer {

namespace p2p = platform::p2p;

// A file's blocks, once the stream sent them, serve the stream's own writes.
static_assert(send_block_bytes == p2p::send_block_bytes);

namespace {

// The code is passed on for a stop and a reset; the other kinds get 0. Kinds not named here count
// as a lost connection.
StreamError stream_error(const p2p::Error& error) {
    switch (error.kind) {
    case p2p::ErrorKind::StreamStopped: return StreamError{StreamError::Kind::Stopped, error.code, error.text};
    case p2p::ErrorKind::StreamReset: return StreamError{StreamError::Kind::Reset, error.code, error.text};
    case p2p::ErrorKind::StreamClosed: return StreamError{StreamError::Kind::Closed, 0, error.text};
    default: return StreamError{StreamError::Kind::Lost, 0, error.text};
    }
}

class P2pStream final : public FileStream {
public:
    explicit P2pStream(p2p::BiStream stream) : m_stream(std::move(stream)) {}

    boost::asio::awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
        auto written = co_await m_stream.send.write(bytes);
        if (!written) co_return std::unexpected(stream_error(written.error()));
        co_return std::expected<void, StreamError>{};
    }
    // The blocks are moved into the send half, so the caller no longer has them afterwards. It
    // asks for buffers to fill again through `spare_blocks`.
    boost::asio::awaitable<std::expected<void, StreamError>> write_blocks(
        std::vector<std::vector<std::uint8_t>> blocks) override {
        auto written = co_await m_stream.send.write_blocks(std::move(blocks));
        if (!written) co_return std::unexpected(stream_error(written.error()));
        co_return std::expected<void, StreamError>{};
    }
    std::vector<std::vector<std::uint8_t>> spare_blocks(std::size_t count) override {
        return m_stream.send.take_spare_blocks(count);
    }
    // Not a coroutine: it returns without waiting for the peer. `wait_received` is the call that
    // waits.
    std::expected<void, StreamError> finish() override {
        auto finished = m_stream.send.finish();
        if (!finished) return std::unexpected(stream_error(finished.error()));
        return {};
    }
    // Acts on the send half alone, as `stop` does on the receive half; ending both directions
    // early takes both calls.
    void reset(std::uint64_t code) override { m_stream.send.reset(code); }
    boost::asio::awaitable<std::expected<void, StreamError>> wait_received() override {
        auto received = co_await m_stream.send.wait_received();
        if (!received) co_return std::unexpected(stream_error(received.error()));
        co_return std::expected<void, StreamError>{};
    }
    boost::asio::awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        auto got = co_await m_stream.recv.read_some(buffer);
        if (!got) co_return std::unexpected(stream_error(got.error()));
        co_return *got;
    }
    // `buffer` and `filled` are passed through by reference to the receive half, so both must stay
    // alive until the awaited call has ended.
    boost::asio::awaitable<std::expected<std::size_t, StreamError>> read_fill(std::span<std::uint8_t> buffer,
                                                                              std::size_t& filled) override {
        auto got = co_await m_stream.recv.read_fill(buffer, filled);
        if (!got) co_return std::unexpected(stream_error(got.error()));
        co_return *got;
    }
    void stop(std::uint64_t code) override { m_stream.recv.stop(code); }
    std::uint64_t unacknowledged() const override { return m_stream.send.unacknowledged(); }
    // The send half's bool is passed on as it is; no StreamError tells why a wait ended.
    boost::asio::awaitable<bool> unacknowledged_below(std::uint64_t bytes) override {
        co_return co_await m_stream.send.wait_unacknowledged_below(bytes);
    }

private:
    p2p::BiStream m_stream;
};

}  // namespace

std::unique_ptr<FileStream> p2p_stream(p2p::BiStream stream) { return std::make_unique<P2pStream>(std::move(stream)); }

boost::asio::awaitable<std::expected<std::unique_ptr<FileStream>, StreamError>> P2pStreamOpener::open() {
    auto opened = co_await m_connection.open_bi();
    if (!opened) co_return std::unexpected(stream_error(opened.error()));
    co_return p2p_stream(std::move(*opened));
}

}  // namespace vellumtide::core::transfer
