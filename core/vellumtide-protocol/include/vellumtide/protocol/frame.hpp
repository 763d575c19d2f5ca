#pragma once
// Frames on a reliable byte stream: an unsigned LEB128 length of 1 to 4 bytes, then that many body
// bytes. The reader and writer work on any Asio async stream (TCP sockets, QUIC streams of the
// peer layer, test streams) inside a coroutine. The end of a stream must be reported as
// `boost::asio::error::eof` (or as a read of zero bytes).
//
// The stream carries no frame state between calls; one frame operation per direction at a time.
// After a read error, or a write error other than `FrameTooLarge`, the stream is out of step with
// the peer: the caller ends or abandons it.

#include "vellumtide/protocol/protocol_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::protocol::frame {

/// A frame body; owned bytes.
using Body = std::vector<std::uint8_t>;

/// Most prefix bytes read before a prefix is malformed.
inline constexpr std::size_t max_prefix_bytes = 4;

/// The size of the shortest prefix for a body of `length` bytes (at most `max_frame`), so a writer that knows
/// its length can put prefix and body in one buffer of the frame's exact size.
[[nodiscard]] constexpr std::size_t prefix_size(std::uint64_t length) {
    std::size_t size = 1;
    for (; length >= 0x80; length >>= 7) ++size;
    return size;
}
/// Writes the shortest prefix of `length` (at most `max_frame`) into the first `prefix_size(length)` bytes of
/// `out`.
void write_prefix(std::uint64_t length, std::span<std::uint8_t> out);

/// Prefix then body in one new buffer; fails only with `FrameTooLarge` (the body length).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> encode(std::span<const std::uint8_t> body);
/// As `encode`, in the body's own buffer: the prefix goes in front of the body, with no new allocation when
/// the buffer has room for it (`Message::encode` leaves that room).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> encode(std::vector<std::uint8_t>&& body);
/// Frames in place a body written into `buffer` after `max_prefix_bytes` bytes of room: writes the prefix
/// just in front of the body and returns prefix and body, a view into `buffer`. `FrameTooLarge` (the body
/// length) when the body is above `max_frame`; `buffer` must hold at least the room.
[[nodiscard]] std::expected<std::span<std::uint8_t>, ProtocolError> seal(std::span<std::uint8_t> buffer);

namespace detail {

/// Gathers a length prefix byte by byte.
class PrefixDecoder {
public:
    enum class Step { NeedMore, Done };

    /// Takes one prefix byte: `Done` once the prefix is complete and within `max_frame`,
    /// `MalformedPrefix` when a fourth byte still continues, `FrameTooLarge` for a length above the limit.
    [[nodiscard]] std::expected<Step, ProtocolError> feed(std::uint8_t byte) {
        m_length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * m_index);
        ++m_index;
        // Inline, as a reader feeds every prefix byte through here; the errors are built out of line.
        if (byte & 0x80) {
            if (m_index == max_prefix_bytes) return refuse(true, m_length);
            return Step::NeedMore;
        }
        if (m_length > max_frame) return refuse(false, m_length);
        return Step::Done;
    }
    /// The number of prefix bytes taken so far.
    [[nodiscard]] std::size_t taken() const { return m_index; }
    [[nodiscard]] std::uint64_t length() const { return m_length; }

private:
    // `MalformedPrefix` when the last byte taken still continues, else `FrameTooLarge` for `length`. Static, so
    // the decoder's fields stay in registers in a caller's loop rather than be handed to a call by address.
    [[nodiscard]] static std::unexpected<ProtocolError> refuse(bool continues, std::uint64_t length);

    std::uint64_t m_length = 0;
    std::size_t m_index = 0;
};

[[nodiscard]] inline bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof;
}

[[nodiscard]] inline bool is_interrupted(const boost::system::error_code& ec) {
    return ec == boost::asio::error::interrupted;
}

/// Fills `out` completely. Returns the bytes read (less than `out.size()` only at the end of the
/// stream) or the stream's error; interrupted reads are retried.
template <class AsyncReadStream>
boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_full(AsyncReadStream& stream,
                                                                                         std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(out.data() + got, out.size() - got),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
        got += n;
        if (ec) {
            if (is_interrupted(ec)) continue;
            if (is_end_of_stream(ec)) co_return got;
            co_return std::unexpected(ec);
        }
        if (n == 0) co_return got;
    }
    co_return got;
}

}  // namespace detail

/// Hands every byte of `framed` (prefix and body, as `encode` or `seal` made them) to the stream, no flush,
/// no finish. `Io` for a failed or zero-byte write.
template <class AsyncWriteStream>
boost::asio::awaitable<std::expected<void, ProtocolError>> write_framed(AsyncWriteStream& stream,
                                                                        std::span<const std::uint8_t> framed) {
    std::size_t sent = 0;
    while (sent < framed.size()) {
        auto [ec, n] = co_await stream.async_write_some(boost::asio::buffer(framed.data() + sent, framed.size() - sent),
                                                        boost::asio::as_tuple(boost::asio::use_awaitable));
        sent += n;
        if (ec) {
            if (detail::is_interrupted(ec)) continue;
            co_return std::unexpected(ProtocolError::io(ec));
        }
        if (n == 0) co_return std::unexpected(ProtocolError::io(make_error_code(StreamErrc::WriteZero)));
    }
    co_return std::expected<void, ProtocolError>{};
}

/// Writes one frame: encodes, then hands every byte to the stream (no flush, no finish).
/// `FrameTooLarge` before anything is written; `Io` for a failed or zero-byte write.
template <class AsyncWriteStream>
boost::asio::awaitable<std::expected<void, ProtocolError>> write_frame(AsyncWriteStream& stream,
                                                                       std::span<const std::uint8_t> body) {
    auto encoded = encode(body);
    if (!encoded) co_return std::unexpected(std::move(encoded.error()));
    co_return co_await write_framed(stream, std::span<const std::uint8_t>(*encoded));
}

/// Reads one frame into `buffer`, which only grows, so one buffer serves frame after frame without a new
/// allocation. The body is a view of the buffer's first bytes, valid until the buffer is next changed.
/// None, and the errors: as `read_frame`.
template <class AsyncReadStream>
boost::asio::awaitable<std::expected<std::optional<std::span<const std::uint8_t>>, ProtocolError>> read_frame_into(
    AsyncReadStream& stream, Body& buffer) {
    using Result = std::optional<std::span<const std::uint8_t>>;
    detail::PrefixDecoder prefix;
    while (true) {
        std::uint8_t byte = 0;
        auto got = co_await detail::read_full(stream, std::span<std::uint8_t>(&byte, 1));
        if (!got) co_return std::unexpected(ProtocolError::io(got.error()));
        if (*got == 0) {
            if (prefix.taken() == 0) co_return Result{};
            co_return std::unexpected(ProtocolError::stream_closed());
        }
        auto step = prefix.feed(byte);
        if (!step) co_return std::unexpected(std::move(step.error()));
        if (*step == detail::PrefixDecoder::Step::Done) break;
    }
    // The length is checked: the buffer grows at most to `max_frame`.
    const auto length = static_cast<std::size_t>(prefix.length());
    if (buffer.size() < length) buffer.resize(length);
    const std::span<std::uint8_t> body(buffer.data(), length);
    auto got = co_await detail::read_full(stream, body);
    if (!got) co_return std::unexpected(ProtocolError::io(got.error()));
    if (*got < length) co_return std::unexpected(ProtocolError::stream_closed());
    co_return Result(body);
}

/// Reads one frame. None: the stream ended cleanly before the first byte of a frame.
/// `StreamClosed`: it ended inside the prefix or the body. `FrameTooLarge`: the announced length is
/// above `max_frame`, raised right after the prefix with no body byte read. `MalformedPrefix`: a
/// fourth prefix byte still continues. `Io`: any other stream error.
template <class AsyncReadStream>
boost::asio::awaitable<std::expected<std::optional<Body>, ProtocolError>> read_frame(AsyncReadStream& stream) {
    // A new buffer per frame, allocated once at the frame's final size.
    Body body;
    auto got = co_await read_frame_into(stream, body);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (!*got) co_return std::optional<Body>{};
    co_return std::optional<Body>(std::move(body));
}

}  // namespace vellumtide::protocol::frame
