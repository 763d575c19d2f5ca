#pragma once
// Pieces the stream receivers share: their loggers, refusing a stream, reading packets and frames from a
// receive half (racing a stop signal), writing one reply frame, and the stored feature toggles.

#include "session/link_stream.hpp"
#include "streams/stream_handle.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/video.hpp"
#include "vellumtide/runtime/cancellation.hpp"

#include <boost/asio/awaitable.hpp>

#include <spdlog/logger.h>

#include <expected>
#include <optional>
#include <string_view>

namespace vellumtide::core::streams::detail {

/// The logger of a target ("vellumtide_core::mirror", ...), made once.
[[nodiscard]] spdlog::logger& logger(std::string_view target);
[[nodiscard]] inline spdlog::logger& mirror_log() { return logger("vellumtide_core::mirror"); }
[[nodiscard]] inline spdlog::logger& webcam_log() { return logger("vellumtide_core::webcam"); }
[[nodiscard]] inline spdlog::logger& mic_log() { return logger("vellumtide_core::mic"); }
[[nodiscard]] inline spdlog::logger& clipboard_log() { return logger("vellumtide_core::clipboard"); }
[[nodiscard]] inline spdlog::logger& media_log() { return logger("vellumtide_core::media"); }

/// Resets the send half and stops the receive half with `code`.
inline void refuse(session::StreamPair& stream, std::uint64_t code) {
    stream.send->reset(code);
    stream.recv->stop(code);
}

using PacketRead = std::expected<std::optional<protocol::VideoPacket>, protocol::ProtocolError>;

[[nodiscard]] boost::asio::awaitable<PacketRead> read_packet(session::RecvHalf& recv);
/// The next packet, or none when `stop` fired first (a stop given earlier counts at once).
[[nodiscard]] boost::asio::awaitable<std::optional<PacketRead>> next_packet(session::RecvHalf& recv,
                                                                            const platform::runtime::CancellationToken& stop);

using FrameRead = std::expected<std::optional<protocol::frame::Body>, protocol::ProtocolError>;
[[nodiscard]] boost::asio::awaitable<FrameRead> read_frame(session::RecvHalf& recv);
/// The next frame unless `limit` on the node's clock passes first (none then).
[[nodiscard]] boost::asio::awaitable<std::optional<FrameRead>> read_frame_within(const StreamHandle& node,
                                                                                 session::RecvHalf& recv,
                                                                                 platform::runtime::Clock::duration limit);

/// Writes the message as one frame; the write's outcome.
[[nodiscard]] boost::asio::awaitable<bool> write_message(session::SendHalf& send, const protocol::Message& message);

/// Whole seconds since 1970 now (0 before).
[[nodiscard]] std::int64_t unix_seconds();

}  // namespace vellumtide::core::streams::detail
