/*
 * Takes in the live streams a peer opens (mirrored picture, mirrored sound, webcam, microphone)
 * and feeds their packets to a sink. Each receiver checks capability and the peer's toggle,
 * obtains a sink, registers for a stop handle, loops over packets and then winds everything down.
 * Picture, webcam and microphone must open with an acceptable format packet before a sink is asked
 * for, while sound takes its format inside the loop. Refusals before registration leave no event
 * or timeline row behind. Once a stream is registered, every way out of its loop leads through the
 * same closing steps.
 */
#include "streams/common.hpp"
#include "streams/stream_registry.hpp"
#include "streams/streams.hpp"
#include "vellumtide/core/mirror/sinks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace vellumtide::core::streams {

namespace event = node::event;
namespace runtime = platform::runtime;
using protocol::AudioParams;
using protocol::VideoPacket;
using protocol::VideoParams;
using protocol::WebcamParams;

namespace {

constexpr std::uint32_t max_picture_side = 8192;
constexpr std::uint8_t pace_byte = 0x01;
constexpr int mirror_video_priority = 2;

// Both sides must lie in 1..8192, so 8192×1 passes while 0×1080 and 8193×1080 are turned down
// before a sink sees them.
bool video_format_supported(const VideoParams& format) {
    const bool codec = format.codec == "h264" || format.codec == "h265" || format.codec == "av1";
    return codec && format.width >= 1 && format.width <= max_picture_side && format.height >= 1 &&
           format.height <= max_picture_side;
}

// A payload that can't be decoded and a format outside the limits both give nullopt, so callers
// have a single failure to handle.
std::optional<VideoParams> video_format(const VideoPacket& packet) {
    auto format = VideoParams::decode(packet.payload);
    if (!format || !video_format_supported(*format)) return std::nullopt;
    return std::move(*format);
}

std::optional<AudioParams> audio_format(const VideoPacket& packet) {
    auto format = AudioParams::decode(packet.payload);
    if (!format || !format->is_supported()) return std::nullopt;
    return std::move(*format);
}

// H.265 passes only while this device itself lists camera.virtual.hevc; for other codecs the
// shared parameter check decides alone.
std::optional<WebcamParams> webcam_format(const StreamHandle& node, const VideoPacket& packet) {
    auto format = WebcamParams::decode(packet.payload);
    if (!format || !protocol::messages::is_valid_webcam_params(*format)) return std::nullopt;
    if (format->codec == "h265") {
        const auto caps = node.local_caps();
        if (std::find(caps.begin(), caps.end(), "camera.virtual.hevc") == caps.end()) return std::nullopt;
    }
    return std::move(*format);
}

// Rounds down but reports at least 1: 0.4 s gives 1 and 59.9 s gives 59. The lower bound also
// keeps a negative difference from turning into a huge unsigned number.
std::uint64_t whole_seconds_since(const StreamHandle& node, runtime::Clock::time_point start) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(node.clock().now() - start).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 1));
}

// Written when the stream starts, before its length is known; the returned id lets set_duration
// fill that in at the end. A failed insert gives nullopt and the stream carries on without a row.
std::optional<std::int64_t> insert_session_row(const StreamHandle& node, const protocol::DeviceId& peer,
                                               std::string title, std::string detail, std::string target) {
    store::TimelineEntry entry;
    entry.kind = store::TimelineKind::Session;
    entry.device_id = peer;
    entry.device_name = node.device_name(peer);
    entry.incoming = true;
    entry.timestamp = detail::unix_seconds();
    entry.title = std::move(title);
    entry.detail = std::move(detail);
    entry.target = std::move(target);
    auto inserted = node.insert_timeline_entry(std::move(entry));
    if (!inserted) return std::nullopt;
    return *inserted;
}

void set_duration(const StreamHandle& node, std::optional<std::int64_t> row, std::uint64_t seconds) {
    if (!row) return;
    if (node.set_timeline_duration(*row, seconds)) {
        node.emit_event(event::TimelineChanged{});
    }
}

// The toggle depends on which side this device is on: a desktop or laptop looks at "mirroring",
// any other kind at "pc_mirror".
bool mirror_allowed(const StreamHandle& node, const protocol::DeviceId& peer) {
    if (!node.has_capability("mirror.view")) return false;
    const auto kind = node.local_kind();
    const bool computer = kind == protocol::DeviceKind::Desktop || kind == protocol::DeviceKind::Laptop;
    return !node.toggle_stored_off(peer, computer ? "mirroring" : "pc_mirror");
}

}  // namespace

boost::asio::awaitable<void> receive_mirror_video(protocol::DeviceId peer, StreamHandle node,
                                                  StreamPair stream) {
    // Asked before anything is read, so a peer that may not mirror is refused without its first
    // packet being looked at.
    if (!mirror_allowed(node, peer)) {
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    auto first = co_await detail::read_packet(*stream.recv);
    // The outer test catches a failed read, the inner one a stream that ended without a packet.
    if (!first || !*first) {
        detail::mirror_log().warn("a phone's video stream ended before its first frame");
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    if ((*first)->kind != VideoPacket::kind_format) {
        detail::mirror_log().warn("a phone's video stream started without its format");
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    auto format = video_format(**first);
    if (!format) {
        detail::mirror_log().warn("a phone sent a video format this PC can't show");
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    // The session number comes from the format packet, which is why no sink can be looked up
    // earlier. Zero means the whole screen, any other number an app window.
    const std::uint32_t number = format->session;
    auto sink = node.action_parts().get<mirror::MirrorSinks>()->mirror_sink(peer, number);
    if (!sink) {
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    // The same stop handle goes to next_packet in the loop and back to finish_peer_task at the
    // end, which ties the clean-up to this registration.
    const auto stop = node.stream_registry().register_peer_task(peer, number, "video");
    const auto started = node.clock().now();
    const auto row = insert_session_row(
        node, peer, number == 0 ? std::string("Screen mirroring") : "App window #" + std::to_string(number),
        std::to_string(format->width) + "\u00d7" + std::to_string(format->height), "mirror");
    node.emit_event(event::MirrorSession{peer, number, true});
    sink->video_format(std::move(*format));
    // If it isn't known whether the peer declares mirror.pace, it counts as no, and nothing is
    // written on the send half for the whole stream.
    const bool pace = node.peer_declares_method(peer, "mirror.pace").value_or(false);
    stream.send->set_priority(mirror_video_priority);
    const std::array<std::uint8_t, 1> ack{pace_byte};
    // One byte answers the opening format and one each later packet, so a format and ten frames
    // give 11 bytes. The result of this first write is ignored, whereas a failed one in the loop
    // ends the stream.
    if (pace) (void)co_await stream.send->write(ack);

    while (true) {
        auto next = co_await detail::next_packet(*stream.recv, stop);
        // The result has three layers: empty when the wait was stopped, an error when reading
        // failed, and an empty packet when the stream came to its end.
        if (!next) break;
        if (!*next) {
            detail::mirror_log().debug("mirroring stream ended error={}", next->error().text());
            break;
        }
        if (!**next) break;
        auto& packet = ***next;
        if (packet.kind == VideoPacket::kind_format) {
            auto changed = video_format(packet);
            // Size and codec may change midway but the session may not, because the sink, the
            // registration and the timeline row all belong to the first number. A stream begun as
            // 3 that announces 4 is ended.
            if (!changed || changed->session != number) {
                detail::mirror_log().warn("a phone sent a video format this PC can't show");
                break;
            }
            sink->video_format(std::move(*changed));
        } else {
            // Every kind but the format one is handed on as a frame. The payload is moved out, so
            // the packet must not be used after this.
            sink->video_frame(packet.kind == 2, packet.timestamp, std::move(packet.payload));
        }
        if (pace) {
            // Sent only after the sink has been given the packet, so the peer's count of bytes
            // follows what was really handed over here.
            auto acked = co_await stream.send->write(ack);
            if (!acked) break;
        }
    }

    node.stream_registry().finish_peer_task(peer, number, "video", stop);
    stream.recv->stop(mirror_stream_code);
    (void)stream.send->finish();
    sink->video_ended();
    set_duration(node, row, whole_seconds_since(node, started));
    node.emit_event(event::MirrorSession{peer, number, false});
}

boost::asio::awaitable<void> receive_mirror_sound(protocol::DeviceId peer, StreamHandle node,
                                                  StreamPair stream) {
    const auto caps = node.local_caps();
    if (std::find(caps.begin(), caps.end(), "mirror.listen") == caps.end()) {
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    // Sound belongs to session 0, the whole screen. Without a sink for that session the stream is
    // refused, so the sink has to exist before the phone opens its sound.
    auto sink = node.action_parts().get<mirror::MirrorSinks>()->mirror_sink(peer, 0);
    if (!sink || node.toggle_stored_off(peer, "mirroring")) {
        detail::refuse(stream, mirror_stream_code);
        co_return;
    }
    const auto stop = node.stream_registry().register_peer_task(peer, 0, "audio");
    while (true) {
        auto next = co_await detail::next_packet(*stream.recv, stop);
        if (!next) break;
        if (!*next) {
            detail::mirror_log().debug("mirrored sound ended error={}", next->error().text());
            break;
        }
        if (!**next) break;
        auto& packet = ***next;
        if (packet.kind == VideoPacket::kind_format) {
            auto format = audio_format(packet);
            if (!format) {
                detail::mirror_log().warn("a phone sent a sound format this PC can't play");
                break;
            }
            sink->audio_format(std::move(*format));
        } else {
            // No format is demanded up front here, so a chunk that comes before any format packet
            // reaches the sink as well.
            sink->audio_chunk(packet.timestamp, std::move(packet.payload));
        }
    }
    node.stream_registry().finish_peer_task(peer, 0, "audio", stop);
    stream.recv->stop(mirror_stream_code);
    (void)stream.send->finish();
    sink->audio_ended();
}

boost::asio::awaitable<void> receive_webcam_stream(protocol::DeviceId peer, StreamHandle node,
                                                   StreamPair stream) {
    if (!node.has_capability("camera.virtual") || node.toggle_stored_off(peer, "webcam")) {
        detail::refuse(stream, webcam_stream_code);
        co_return;
    }
    auto first = co_await detail::read_packet(*stream.recv);
    std::optional<WebcamParams> format;
    // A failed read, an early end, a packet of another kind and an unacceptable format all leave
    // this empty and share the refusal below.
    if (first && *first && (*first)->kind == VideoPacket::kind_format) format = webcam_format(node, **first);
    if (!format) {
        detail::webcam_log().warn("a phone sent a webcam format this PC can't decode");
        detail::refuse(stream, webcam_stream_code);
        co_return;
    }
    auto sink = node.action_parts().get<mirror::WebcamSinks>()->open_webcam_sink(peer);
    if (!sink) {
        detail::refuse(stream, webcam_stream_code);
        co_return;
    }
    auto& registry = node.stream_registry();
    const auto stop = registry.register_single(StreamRegistry::Single::Webcam, peer);
    const auto started = node.clock().now();
    const auto row = insert_session_row(node, peer, "Phone webcam",
                                        std::to_string(format->width) + "\u00d7" + std::to_string(format->height) +
                                            " \u00b7 " + std::to_string(format->fps) + " fps",
                                        "webcam");
    node.emit_event(event::WebcamStream{true, peer});
    sink->configure(std::move(*format));

    while (true) {
        auto next = co_await detail::next_packet(*stream.recv, stop);
        if (!next) break;
        if (!*next) {
            detail::webcam_log().debug("webcam stream ended error={}", next->error().text());
            break;
        }
        if (!**next) break;
        auto& packet = ***next;
        if (packet.kind == VideoPacket::kind_format) {
            // Capabilities are looked up afresh for each new format, so a switch to h265 midway is
            // held to the same rule as the opening one.
            auto changed = webcam_format(node, packet);
            if (!changed) {
                detail::webcam_log().warn("a phone sent a webcam format this PC can't decode");
                break;
            }
            sink->configure(std::move(*changed));
        } else {
            sink->push(packet.kind == 2, packet.timestamp, std::move(packet.payload));
        }
    }

    stream.recv->stop(webcam_stream_code);
    (void)stream.send->finish();
    sink->stop();
    set_duration(node, row, whole_seconds_since(node, started));
    // When unregister_single returns false for this stop handle no event goes out, so a stream
    // that no longer holds the registration doesn't announce that the webcam has ended.
    if (registry.unregister_single(StreamRegistry::Single::Webcam, peer, stop)) {
        node.emit_event(event::WebcamStream{false, peer});
    }
}

boost::asio::awaitable<void> receive_mic_stream(protocol::DeviceId peer, StreamHandle node,
                                                StreamPair stream) {
    if (!node.has_capability("mic.listen") || node.toggle_stored_off(peer, "mic")) {
        detail::refuse(stream, mic_stream_code);
        co_return;
    }
    auto first = co_await detail::read_packet(*stream.recv);
    std::optional<AudioParams> format;
    if (first && *first && (*first)->kind == VideoPacket::kind_format) format = audio_format(**first);
    if (!format) {
        detail::mic_log().warn("a phone sent a microphone format this PC can't play");
        detail::refuse(stream, mic_stream_code);
        co_return;
    }
    auto sink = node.action_parts().get<mirror::MicSinks>()->open_mic_sink(peer);
    if (!sink) {
        detail::refuse(stream, mic_stream_code);
        co_return;
    }
    auto& registry = node.stream_registry();
    const auto stop = registry.register_single(StreamRegistry::Single::Mic, peer);
    // Unlike the webcam, the microphone leaves no timeline row, so no start time is kept and no
    // duration is settled at the end.
    node.emit_event(event::PhoneMicStream{true, peer});
    sink->set_format(std::move(*format));

    // The sound goes to the sink only: chunks never become node events.
    while (true) {
        auto next = co_await detail::next_packet(*stream.recv, stop);
        if (!next) break;
        if (!*next) {
            detail::mic_log().debug("microphone stream ended error={}", next->error().text());
            break;
        }
        if (!**next) break;
        auto& packet = ***next;
        if (packet.kind == VideoPacket::kind_format) {
            auto changed = audio_format(packet);
            if (!changed) {
                detail::mic_log().warn("a phone sent a microphone format this PC can't play");
                break;
            }
            // Packets are handled in the order they arrive, so the sink has the new format before
            // the first chunk that follows it.
            sink->set_format(std::move(*changed));
        } else {
            sink->push(packet.timestamp, std::move(packet.payload));
        }
    }

    stream.recv->stop(mic_stream_code);
    (void)stream.send->finish();
    // Stopped ahead of the event, so whoever hears that the microphone ended finds the sink
    // already told to stop.
    sink->stop();
    if (registry.unregister_single(StreamRegistry::Single::Mic, peer, stop)) {
        node.emit_event(event::PhoneMicStream{false, peer});
    }
}

}  // namespace vellumtide::core::streams
