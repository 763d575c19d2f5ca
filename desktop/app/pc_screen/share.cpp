#include "pc_screen/share.hpp"

#include "pc_screen/bitrate.hpp"
#include "pc_screen/encoder.hpp"

#include "vellumtide/protocol/cbor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace vellumtide::desktop::pc_screen {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::mirror::PacketKind;
using core::mirror::SendOutcome;

ShareOptions clamp_share_options(ShareOptions options) {
    options.fps = std::clamp<std::uint32_t>(options.fps, 10, 60);
    options.bitrate = std::clamp(options.bitrate, min_bitrate, max_bitrate);
    options.max_size = std::clamp<std::uint32_t>(options.max_size, 320, 1920);
    return options;
}

std::vector<std::uint8_t> format_payload(std::string_view codec, Size size) {
    protocol::cbor::Writer body;
    body.map(4)
        .key("codec").text(codec)
        .key("width").uint(size.width)
        .key("height").uint(size.height)
        .key("session").uint(0);
    return body.take();
}

namespace {

struct Period {
    Clock::time_point start;
    std::uint64_t packets = 0, bytes = 0, keyframes = 0, dropped = 0, rebuilds = 0;
};

}  // namespace

ShareEnd run_share(X11Capture& capture, core::mirror::MirrorStream& stream, ShareOptions options, ShareFlags flags,
                   const ShareLog& log) {
    options = clamp_share_options(std::move(options));
    const auto interval = std::chrono::microseconds(1'000'000 / options.fps);
    std::string codec =
        std::find(options.codecs.begin(), options.codecs.end(), "h265") != options.codecs.end() ? "h265" : "h264";
    const auto started = Clock::now();
    BitrateControl rate(options.bitrate, started);
    Period period{started};
    std::unique_ptr<VideoEncoder> encoder;
    std::optional<Size> desktop;
    std::uint64_t last_report = 0;
    std::vector<std::uint8_t> captured, scaled, nv12;

    while (!flags.stop.load()) {
        const auto tick_start = Clock::now();
        // The picture's size: the window's as it is now, or the screen's as it was at the first tick.
        Size target;
        std::optional<Size> window_size;
        if (options.window) {
            window_size = capture.capture_window(*options.window, captured);
            if (!window_size) {
                log(false, "the shared window is gone; stopping", {});
                return ShareEnd::WindowGone;
            }
            target = target_size(window_size->width, window_size->height, options.max_size);
        } else {
            if (!desktop) desktop = capture.desktop_size();
            target = target_size(desktop->width, desktop->height, options.max_size);
        }
        if (encoder && encoder->settings().size != target) encoder.reset();

        if (flags.keyframe.exchange(false) && encoder) encoder->force_key_frame();
        if (!encoder) {
            auto opened = VideoEncoder::open(codec, target, options.fps, rate.current());
            if (!opened && codec == "h265") {
                log(false, "HEVC screen encoder unavailable; using H.264", {{"error", opened.error()}});
                codec = "h264";
                opened = VideoEncoder::open(codec, target, options.fps, rate.current());
            }
            if (!opened) {
                log(true, "PC mirror encoder init failed", {{"error", opened.error()}, {"codec", codec}});
                return ShareEnd::EncoderFailed;
            }
            // The format waits for room: the viewer must know what follows before any picture.
            if (stream.send_packet(PacketKind::Format, 0, format_payload(codec, target)) == SendOutcome::Ended) {
                return ShareEnd::StreamClosed;
            }
            encoder = std::move(*opened);
            ++period.rebuilds;
        }

        bool have_picture = false;
        if (window_size) {
            scale_bgra(captured, *window_size, target, scaled);
            have_picture = true;
        } else {
            have_picture = capture.capture_screen(std::nullopt, target, scaled).has_value();
        }
        if (have_picture) {
            bgra_to_nv12(scaled, target, nv12);
            const auto stamp = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
            auto packets = encoder->encode(nv12, stamp);
            if (!packets) {
                if (flags.stop.load()) return ShareEnd::Stopped;
                if (codec == "h265") {
                    log(true, "HEVC screen encoding failed; using H.264", {{"error", packets.error()}});
                    codec = "h264";
                } else {
                    log(true, "PC mirror frame encode error; rebuilding the encoder", {{"error", packets.error()}});
                }
                encoder.reset();
                continue;
            }
            for (auto& packet : *packets) {
                const bool key = packet.keyframe;
                const auto size = packet.bytes.size();
                const auto sent =
                    stream.send_packet(key ? PacketKind::KeyFrame : PacketKind::Frame, stamp, std::move(packet.bytes));
                if (sent == SendOutcome::Ended) return ShareEnd::StreamClosed;
                if (sent == SendOutcome::Sent) {
                    ++period.packets;
                    period.bytes += size;
                    if (key) ++period.keyframes;
                    continue;
                }
                ++period.dropped;
                if (sent != SendOutcome::NeedKeyFrame) continue;
                flags.keyframe.store(true);
                const auto now = Clock::now();
                if (auto lower = rate.dropped(now); lower && encoder->set_bitrate(*lower)) rate.applied(*lower, now);
            }
        }

        // The viewer's throughput, when it reported a new one since the last look.
        const auto now = Clock::now();
        const std::uint64_t report = stream.delivery_rate();
        if (report != last_report) {
            last_report = report;
            if (auto lower = rate.throughput(report, now); lower && encoder->set_bitrate(*lower)) {
                rate.applied(*lower, now);
            }
        }
        if (auto higher = rate.calm(now); higher && encoder->set_bitrate(*higher)) rate.applied(*higher, now);

        if (now - period.start >= 10s) {
            const double seconds = std::chrono::duration<double>(now - period.start).count();
            char fps[32];
            std::snprintf(fps, sizeof fps, "%.1f", static_cast<double>(period.packets) / seconds);
            log(false, "sharing this PC's screen",
                {{"fps", fps},
                 {"kbps", std::to_string(static_cast<std::uint64_t>(period.bytes * 8 / seconds / 1000))},
                 {"keyframes", std::to_string(period.keyframes)},
                 {"dropped", std::to_string(period.dropped)},
                 {"rebuilds", std::to_string(period.rebuilds)},
                 {"bitrate", std::to_string(rate.current())}});
            period = Period{now};
        }
        const auto next = tick_start + interval;
        if (Clock::now() < next) std::this_thread::sleep_until(next);
    }
    return ShareEnd::Stopped;
}

}  // namespace vellumtide::desktop::pc_screen
