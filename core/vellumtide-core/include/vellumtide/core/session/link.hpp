#pragma once
// What a session needs of its QUIC connection: bidirectional streams, datagrams, close, statistics and
// paths. The peer layer's connection is adapted to it; tests script an in-memory one. Failures are values
// carrying the transport's display text.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::core::session {

/// A transport failure: the connection's or stream's display text ("connection lost", ...), and the peer's
/// application code when it reset the stream being read or stopped the one being written.
struct LinkError {
    std::string text;
    std::optional<std::uint64_t> code = std::nullopt;
    bool operator==(const LinkError&) const = default;
};

/// The phone-to-PC half of a stream.
class RecvHalf {
public:
    virtual ~RecvHalf() = default;
    /// Up to `buffer.size()` bytes as soon as some arrive; 0 once the stream has ended.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::size_t, LinkError>> read_some(
        std::span<std::uint8_t> buffer) = 0;
    /// Reads until `buffer` is full or the stream ended (fewer bytes then), counting what is in the buffer in
    /// `filled` as it arrives, so a read abandoned midway loses none of it. By default a loop of `read_some`.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::size_t, LinkError>> read_fill(
        std::span<std::uint8_t> buffer, std::size_t& filled) {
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
    /// Asks the peer to stop sending, with an application code.
    virtual void stop(std::uint64_t code) = 0;
};

/// The PC-to-phone half of a stream.
class SendHalf {
public:
    virtual ~SendHalf() = default;
    /// Queues every byte, waiting while the send window is full.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, LinkError>> write(
        std::span<const std::uint8_t> bytes) = 0;
    /// As `write` with the bytes of `blocks` in order, which a half that keeps its queued bytes in blocks
    /// takes as they are. By default a `write` of each.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, LinkError>> write_blocks(
        std::vector<std::vector<std::uint8_t>> blocks) {
        for (const auto& block : blocks) {
            auto written = co_await write(block);
            if (!written) co_return std::unexpected(std::move(written.error()));
        }
        co_return std::expected<void, LinkError>{};
    }
    /// A clean end of stream after the queued bytes.
    [[nodiscard]] virtual std::expected<void, LinkError> finish() = 0;
    /// Abandons the stream with an application code.
    virtual void reset(std::uint64_t code) = 0;
    /// Higher values are served first.
    virtual void set_priority(int priority) = 0;
    /// After `finish`: completes once the peer has received every byte, or has stopped the stream. Halves
    /// that cannot tell complete at once.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, LinkError>> wait_received() {
        co_return std::expected<void, LinkError>{};
    }
    /// Bytes written that the peer has not acknowledged yet; 0 for halves that cannot tell.
    [[nodiscard]] virtual std::uint64_t unacknowledged() const { return 0; }
    /// True once fewer than `bytes` wait for the peer's acknowledgement; false once the stream ended. Halves
    /// that cannot tell never complete (the race awaiting it ends it).
    [[nodiscard]] virtual boost::asio::awaitable<bool> unacknowledged_below(std::uint64_t bytes);
};

struct StreamPair {
    std::unique_ptr<SendHalf> send;
    std::unique_ptr<RecvHalf> recv;
};

/// One network path of a connection.
struct LinkPath {
    /// The remote IP address in text form ("192.168.1.5", "::1", "::ffff:127.0.0.1").
    std::string address;
    std::uint16_t port = 0;
    bool relayed = false;
    bool selected = false;
    /// False for a mere candidate the peer was never heard at; it says nothing about where the peer is.
    bool proven = true;
    bool operator==(const LinkPath&) const = default;
};

/// A live connection to one phone. Shared by the session and its tasks; every member may be called from
/// any task of the core runtime.
class Link {
public:
    virtual ~Link() = default;

    /// A new bidirectional stream, waiting while the peer's stream limit is reached.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<StreamPair, LinkError>> open_bi() = 0;
    /// The next stream the peer opens.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<StreamPair, LinkError>> accept_bi() = 0;
    /// Queues one unreliable datagram.
    [[nodiscard]] virtual std::expected<void, LinkError> send_datagram(std::span<const std::uint8_t> bytes) = 0;
    /// The next datagram from the peer.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, LinkError>>
    read_datagram() = 0;
    /// Closes with an application code and reason; only the first close counts.
    virtual void close(std::uint64_t code, std::string reason) = 0;
    /// The close reason's display text once the connection has ended.
    [[nodiscard]] virtual std::optional<std::string> close_reason() const = 0;
    /// Completes when the connection has ended, with the close reason's text.
    [[nodiscard]] virtual boost::asio::awaitable<std::string> closed() = 0;
    /// Round-trip estimate of the selected path; none without one.
    [[nodiscard]] virtual std::optional<std::chrono::nanoseconds> rtt() const = 0;
    /// A count that grows whenever data arrives on the connection.
    [[nodiscard]] virtual std::uint64_t received_bytes() const = 0;
    /// The known paths; at most one selected.
    [[nodiscard]] virtual std::vector<LinkPath> paths() const = 0;
};

}  // namespace vellumtide::core::session
