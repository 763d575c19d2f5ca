#pragma once
// The receivers of the extra streams a phone opens: a clipboard image, mirrored video and sound, the phone's
// camera as a webcam, its microphone, remote motion, reads of the PC's shared storage and of an offered media
// file. The stream router hands each stream, after its header, to the receiver of its route; a receiver owns
// both halves until it returns and answers the phone itself.

#include "streams/stream_handle.hpp"
#include "transfer/transfer_handle.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/error_code.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::streams {

/// Application codes of refused and ended media streams.
inline constexpr std::uint64_t mirror_stream_code = 11;
inline constexpr std::uint64_t webcam_stream_code = 12;
inline constexpr std::uint64_t mic_stream_code = 13;

inline constexpr std::chrono::seconds clip_image_limit{60};
inline constexpr std::size_t clip_read_bytes = 65'536;
inline constexpr std::chrono::seconds storage_request_limit{30};
inline constexpr std::size_t storage_chunk_bytes = 65'536;
inline constexpr std::chrono::seconds media_request_limit{20};
inline constexpr std::uint64_t media_piece_bytes = 4'194'304;

using session::StreamPair;

/// "clip"/"image": one image for the PC clipboard, at most two of a phone at once, answered "ok" or an error.
[[nodiscard]] boost::asio::awaitable<void> receive_clipboard_image(protocol::DeviceId peer, StreamHandle node,
                                                                   StreamPair stream);
/// "mirror"/"video": a mirrored screen or app window into its sink, with pace bytes when the phone wants them.
[[nodiscard]] boost::asio::awaitable<void> receive_mirror_video(protocol::DeviceId peer, StreamHandle node,
                                                                StreamPair stream);
/// "mirror"/"audio": the phone's sound into the sink of its screen.
[[nodiscard]] boost::asio::awaitable<void> receive_mirror_sound(protocol::DeviceId peer, StreamHandle node,
                                                                StreamPair stream);
/// "webcam"/"video": the phone's camera into the webcam sink; a newer stream of the phone ends this one.
[[nodiscard]] boost::asio::awaitable<void> receive_webcam_stream(protocol::DeviceId peer, StreamHandle node,
                                                                 StreamPair stream);
/// "mic"/"pcm": the phone's microphone into the microphone sink, never through the event broadcast.
[[nodiscard]] boost::asio::awaitable<void> receive_mic_stream(protocol::DeviceId peer, StreamHandle node,
                                                              StreamPair stream);
/// "remote"/"motion": moves, scrolls and the laser pointer, rate-limited; each performed on the blocking pool.
[[nodiscard]] boost::asio::awaitable<void> receive_remote_motion(protocol::DeviceId peer, StreamHandle node,
                                                                 StreamPair stream);
/// "storage"/"read": one "storage.read", answered with "storage.read.meta" and the bytes.
[[nodiscard]] boost::asio::awaitable<void> serve_storage_read(protocol::DeviceId peer, StreamHandle node,
                                                              StreamPair stream);
/// "storage"/"write": one upload into the shared folders through a resumable staging file, answered
/// "storage.write.accept" before the bytes and "storage.write.done" (or an error) after them.
/// `owner` and its `records` are the node's, for the staging folder and the change notices.
[[nodiscard]] boost::asio::awaitable<void> serve_storage_write(protocol::DeviceId peer, StreamHandle node,
                                                               std::shared_ptr<node::Node> owner,
                                                               requests::FeatureRecords records, StreamPair stream);
/// "media"/"file": one "media.file" range of the file this PC offered the phone.
[[nodiscard]] boost::asio::awaitable<void> serve_media_file(protocol::DeviceId peer, StreamHandle node,
                                                            StreamPair stream);

/// "camera"/"result": a photo or scan this PC asked the phone for, saved and handed to the desktop.
[[nodiscard]] boost::asio::awaitable<void> receive_camera_capture(protocol::DeviceId peer, StreamHandle node,
                                                                  StreamPair stream);

namespace detail {

template <typename Target>
using Receiver = boost::asio::awaitable<void> (*)(protocol::DeviceId, Target, StreamPair);

/// A free coroutine with its parameters by value: a capturing lambda's captures would not outlive its first wait.
template <typename Target>
boost::asio::awaitable<void> run_receiver(Receiver<Target> receiver, std::function<Target()> target,
                                          protocol::DeviceId peer, StreamPair stream) {
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto receiving = receiver(std::move(peer), target(), std::move(stream));
    co_await std::move(receiving);
}

}  // namespace detail

/// A receiver as a session's stream consumer: `target` makes what the receiver is given, anew for each stream;
/// it keeps the node the stream came to alive, so the session host is not needed.
template <typename Target>
[[nodiscard]] session::StreamConsumer consumer(detail::Receiver<Target> receiver, std::function<Target()> target) {
    return [receiver, target = std::move(target)](protocol::DeviceId peer, std::shared_ptr<session::SessionHost>,
                                                  StreamPair stream) {
        return detail::run_receiver(receiver, target, std::move(peer), std::move(stream));
    };
}

}  // namespace vellumtide::core::streams
