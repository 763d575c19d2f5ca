#pragma once
// The one bidirectional stream a transfer attempt runs on: write, finish, reset with a code, wait until the
// peer has received everything; read (seeing the peer's reset code), stop with a code. Implemented over the
// peer-to-peer endpoint's streams by the node, and in memory for tests. Frames of messages on top of it.

#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::core::transfer {

struct StreamError {
    enum class Kind {
        Reset,     // the peer abandoned its direction; `code` is its application code
        Stopped,   // the peer asked this side to stop sending; `code` is its application code
        Closed,    // this side already finished, reset or stopped the direction
        Lost,      // the connection failed
        Malformed, // a frame that does not read (bad prefix, too large, ends inside)
    };

    Kind kind = Kind::Lost;
    std::uint64_t code = 0;
    std::string text;

    [[nodiscard]] bool is_reset_with(std::uint64_t c) const { return kind == Kind::Reset && code == c; }
    [[nodiscard]] bool is_stopped_with(std::uint64_t c) const { return kind == Kind::Stopped && code == c; }
    bool operator==(const StreamError&) const = default;
};

/// Both directions of one stream. Every awaitable may be abandoned (raced and lost) without harm to the
/// stream beyond what it already did; one operation per direction at a time.
class FileStream {
public:
    virtual ~FileStream() = default;

    /// Queues all bytes, waiting for room. `Stopped` with the peer's code, `Closed`, `Lost`.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, StreamError>> write(
        std::span<const std::uint8_t> bytes) = 0;
    /// As `write` with the bytes of `blocks` in order. A stream that keeps its queued bytes in blocks takes
    /// these as they are rather than copying them; by default a `write` of each.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, StreamError>> write_blocks(
        std::vector<std::vector<std::uint8_t>> blocks);
    /// Up to `count` blocks the stream is done with, for more `write_blocks`, each with room for
    /// `send_block_bytes` and holding stale bytes of its former use; none by default. Any thread.
    [[nodiscard]] virtual std::vector<std::vector<std::uint8_t>> spare_blocks(std::size_t) { return {}; }
    /// A clean end after the queued bytes.
    [[nodiscard]] virtual std::expected<void, StreamError> finish() = 0;
    /// Abandons this side's direction; queued bytes are dropped.
    virtual void reset(std::uint64_t code) = 0;
    /// Completes once the peer has received every byte and the end, or has stopped the direction.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, StreamError>> wait_received() = 0;

    /// Up to `buffer.size()` bytes as soon as some arrive; 0 at the clean end. `Reset` with the peer's code.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::size_t, StreamError>> read_some(
        std::span<std::uint8_t> buffer) = 0;
    /// Reads until `buffer` is full or the stream ended (fewer bytes then), counting what is in the buffer in
    /// `filled` as it arrives, so a read abandoned midway loses none of it. Errors as `read_some`. By default
    /// a loop of `read_some`.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::size_t, StreamError>> read_fill(
        std::span<std::uint8_t> buffer, std::size_t& filled);
    /// Asks the peer to stop sending.
    virtual void stop(std::uint64_t code) = 0;
    /// Bytes written that the peer has not acknowledged yet; 0 where the transport cannot tell.
    [[nodiscard]] virtual std::uint64_t unacknowledged() const { return 0; }
    /// True once fewer than `bytes` wait for the peer's acknowledgement; false once the stream ended. Where the
    /// transport cannot tell, it never completes (the race awaiting it ends it).
    [[nodiscard]] virtual boost::asio::awaitable<bool> unacknowledged_below(std::uint64_t bytes);
};

/// Opens a new stream on the peer's live session.
class StreamOpener {
public:
    virtual ~StreamOpener() = default;
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::unique_ptr<FileStream>, StreamError>> open() = 0;
};

/// Writes `message` as one frame.
[[nodiscard]] boost::asio::awaitable<std::expected<void, StreamError>> write_message(FileStream& stream,
                                                                                   const protocol::Message& message);
/// The body of the next frame, none when the stream ended cleanly before it; reads nothing past the frame.
[[nodiscard]] boost::asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, StreamError>> read_frame(
    FileStream& stream);

/// Knobs and counters of an in-memory stream pair, shared by both ends.
class MemoryStreamControl {
public:
    virtual ~MemoryStreamControl() = default;
    /// Bytes written by `side` (0 or 1) that were accepted into the pipe.
    [[nodiscard]] virtual std::uint64_t bytes_written(int side) const = 0;
    /// The connection fails once `side` has written `total` bytes in all.
    virtual void cut_after(int side, std::uint64_t total) = 0;
    /// Flips the bits of the byte at `offset` of what `side` writes.
    virtual void flip_byte(int side, std::uint64_t offset) = 0;
    /// Fails the connection now.
    virtual void cut() = 0;
};

struct MemoryStreamPair {
    std::unique_ptr<FileStream> ends[2];
    std::shared_ptr<MemoryStreamControl> control;
};

/// Two connected ends; each direction holds at most `window` unread bytes.
[[nodiscard]] MemoryStreamPair make_memory_stream(std::size_t window = 4u << 20);

}  // namespace vellumtide::core::transfer
