/*
 * Runs one sharing session on the calling thread until it is stopped, its window or player is
 * lost, the stream ends or no encoder opens. Each tick settles the source and target size, opens
 * an encoder if none fits, then captures, scales, converts, encodes and sends. A new encoder is
 * announced with a format packet before its first picture, so the viewer learns of a size or codec
 * change in order. Dropped packets and the viewer's throughput steer the bit rate, which carries
 * over to the next encoder. The stop and key frame flags are read while the loop runs.
 */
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

// The lower bound on `fps` also keeps the frame interval's division away from zero: 0 becomes 10,
// a tick of 100,000 microseconds.
ShareOptions clamp_share_options(ShareOptions options) {
    options.fps = std::clamp<std::uint32_t>(options.fps, 10, 60);
    options.bitrate = std::clamp(options.bitrate, min_bitrate, max_bitrate);
    options.max_size = std::clamp<std::uint32_t>(options.max_size, 320, 1920);
    return options;
}

std::vector<std::uint8_t> format_payload(std::string_view codec, Size size) {
    protocol::cbor::Writer body;
    // The count must match the pairs written after it, because it is stated ahead of them.
    body.map(4)
        .key("codec").text(codec)
        .key("width").uint(size.width)
        .key("height").uint(size.height)
        .key("session").uint(0);
    return body.take();
}

namespace {

/// The part `crop` of a picture of `size` into `out`, the rectangle kept inside the picture; its size, none when
/// nothing is left of it.
std::optional<Size> crop_bgra(const std::vector<std::uint8_t>& picture, Size size, Region crop, std::vector<std::uint8_t>& out) {
    // `right` and `bottom` are clamped from `left` and `top` up, so the size can't go negative. In
    // a picture 800 wide, -10..900 becomes 0..800, and 900..1000 becomes 800..800, which is empty.
    const std::int32_t left = std::clamp<std::int32_t>(crop.left, 0, std::int32_t(size.width));
    const std::int32_t top = std::clamp<std::int32_t>(crop.top, 0, std::int32_t(size.height));
    const std::int32_t right = std::clamp<std::int32_t>(crop.right, left, std::int32_t(size.width));
    const std::int32_t bottom = std::clamp<std::int32_t>(crop.bottom, top, std::int32_t(size.height));
    const Size kept{std::uint32_t(right - left), std::uint32_t(bottom - top)};
    if (kept.width == 0 || kept.height == 0) return std::nullopt;
    out.resize(std::size_t(kept.width) * kept.height * 4);
    for (std::uint32_t y = 0; y < kept.height; ++y) {
        // Source rows are `size.width` pixels long but the output's are packed to the cropped
        // width, so each row is copied by itself.
        const auto* from = &picture[((std::size_t(top) + y) * size.width + std::size_t(left)) * 4];
        std::copy_n(from, std::size_t(kept.width) * 4, &out[std::size_t(y) * kept.width * 4]);
    }
    return kept;
}

// Counts since `start` for the periodic log line, replaced as a whole when that line is written.
struct Period {
    Clock::time_point start;
    std::uint64_t packets = 0, bytes = 0, keyframes = 0, dropped = 0, rebuilds = 0;
};

}  // namespace

ShareEnd run_share(X11Capture& capture, core::mirror::MirrorStream& stream, ShareOptions options, ShareFlags flags,
                   const ShareLog& log) {
    options = clamp_share_options(std::move(options));
    const auto interval = std::chrono::microseconds(1'000'000 / options.fps);
    // The order of the phone's list doesn't matter here: h265 is taken wherever it stands. Once
    // the loop falls back to h264 it stays there for the session.
    std::string codec =
        std::find(options.codecs.begin(), options.codecs.end(), "h265") != options.codecs.end() ? "h265" : "h264";
    // The one origin of the picture timestamps and the player search, so the stamps don't restart
    // when the encoder is rebuilt.
    const auto started = Clock::now();
    BitrateControl rate(options.bitrate, started);
    Period period{started};
    std::unique_ptr<VideoEncoder> encoder;
    std::optional<Size> desktop;
    std::uint64_t last_report = 0;
    std::vector<std::uint8_t> captured, cropped, scaled, nv12;
    std::uint32_t failed_window = 0;  // the window last found unreadable; 0, no X window, for none

    while (!flags.stop.load()) {
        const auto tick_start = Clock::now();
        // The picture's size: the player's or the window's as it is now, or the screen's as at the first tick.
        Size target;
        std::optional<Size> window_size;
        std::optional<Region> screen_region;
        if (options.watched) {
            const auto watched = options.watched();
            if (watched.gone) {
                log(false, "the player's window is gone; stopping", {});
                return ShareEnd::PlayerGone;
            }
            if (!watched.found) {
                // The limit runs from the start of the session, not from when the window was last
                // seen. Until then the search repeats once per tick, and nothing is opened or
                // sent.
                if (tick_start - started < player_search_limit) {
                    std::this_thread::sleep_until(tick_start + interval);
                    continue;
                }
                log(false, "can't find the player's window; stopping", {});
                return ShareEnd::PlayerNotFound;
            }
            // The lower bound of 0 keeps an inverted rectangle from wrapping to a huge unsigned
            // size.
            const Size content{std::uint32_t(std::max(0, watched.content.right - watched.content.left)),
                               std::uint32_t(std::max(0, watched.content.bottom - watched.content.top))};
            target = target_size(content.width, content.height, options.max_size);
            if (auto own = capture.capture_window(watched.window, captured)) {
                window_size = crop_bgra(captured, *own, watched.crop, cropped);
                // After the swap `captured` holds the picture to scale, as it does for a shared
                // window, and both buffers keep their memory for the next tick.
                if (window_size) std::swap(captured, cropped);
                failed_window = 0;
            }
            if (!window_size) {
                // Logged once per window: a window that cannot be read stays so for a while.
                if (failed_window != watched.window) {
                    log(false, "can't capture the window; capturing the screen", {{"error", "the window can't be read"}});
                    failed_window = watched.window;
                }
                // The part of the screen the content covers stands in for the window. `target`
                // came from that same content, so the fallback alone doesn't force a new encoder.
                screen_region = watched.content;
            }
        } else if (options.window) {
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
        // An encoder is opened for one size. Sides are cut to multiples of 16, so small changes
        // often keep it: widths 1285 and 1290 both encode as 1280 when no scaling is needed.
        if (encoder && encoder->settings().size != target) encoder.reset();

        // The exchange reads and clears the ask in one step, so one that arrives just after it
        // stays set for a later tick.
        if (flags.keyframe.exchange(false) && encoder) encoder->force_key_frame();
        if (!encoder) {
            // Opening at the current rate keeps what the session has learned about the link across
            // a rebuild.
            auto opened = VideoEncoder::open(codec, target, options.fps, rate.current());
            if (!opened && codec == "h265") {
                log(false, "HEVC screen encoder unavailable; using H.264", {{"error", opened.error().message}});
                codec = "h264";
                opened = VideoEncoder::open(codec, target, options.fps, rate.current());
            }
            if (!opened) {
                log(true, "PC mirror encoder init failed", {{"error", opened.error().message}, {"codec", codec}});
                return ShareEnd::EncoderFailed;
            }
            // The format waits for room: the viewer must know what follows before any picture.
            if (stream.send_packet(PacketKind::Format, 0, format_payload(codec, target)) == SendOutcome::Ended) {
                return ShareEnd::StreamClosed;
            }
            encoder = std::move(*opened);
            // The session's first encoder is counted too.
            ++period.rebuilds;
        }

        // Both branches leave a picture of `target` size in `scaled`; the screen capture does its
        // own scaling. Without a picture the tick skips encoding, but rate control and pacing
        // still run.
        bool have_picture = false;
        if (window_size) {
            scale_bgra(captured, *window_size, target, scaled);
            have_picture = true;
        } else {
            have_picture = capture.capture_screen(screen_region, target, scaled).has_value();
        }
        if (have_picture) {
            bgra_to_nv12(scaled, target, nv12);
            const auto stamp = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
            auto packets = encoder->encode(nv12, stamp);
            if (!packets) {
                // A failure while stopping is reported as a stop, not as an encoder fault.
                if (flags.stop.load()) return ShareEnd::Stopped;
                if (codec == "h265") {
                    log(true, "HEVC screen encoding failed; using H.264", {{"error", packets.error().message}});
                    codec = "h264";
                } else {
                    log(true, "PC mirror frame encode error; rebuilding the encoder", {{"error", packets.error().message}});
                }
                // The next tick opens a replacement and sends its format again; if none opens, the
                // session ends there.
                encoder.reset();
                continue;
            }
            for (auto& packet : *packets) {
                const bool key = packet.keyframe;
                // The size is read before the bytes are moved into the stream.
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
                // The next pass that has an encoder then forces a key frame, from which the viewer
                // can decode again.
                flags.keyframe.store(true);
                const auto now = Clock::now();
                // The controller is told of a rate only after the encoder took it, so
                // `rate.current()` doesn't run ahead of the encoder. The other two rate changes
                // below keep the same rule.
                if (auto lower = rate.dropped(now); lower && encoder->set_bitrate(*lower)) {
                    rate.applied(*lower, now);
                    log(false, "lowered the bit rate", {{"bitrate", std::to_string(*lower)}, {"why", "dropped"}});
                }
            }
        }

        // The viewer's throughput, when it reported a new one since the last look.
        const auto now = Clock::now();
        const std::uint64_t report = stream.delivery_rate();
        // A repeat of the same figure isn't fed in twice, and as `last_report` starts at 0, a
        // first reading of 0 counts as none.
        if (report != last_report) {
            last_report = report;
            if (auto lower = rate.throughput(report, now); lower && encoder->set_bitrate(*lower)) {
                rate.applied(*lower, now);
                log(false, "lowered the bit rate", {{"bitrate", std::to_string(*lower)}, {"why", "throughput"}});
            }
        }
        if (auto higher = rate.calm(now); higher && encoder->set_bitrate(*higher)) {
            rate.applied(*higher, now);
            log(false, "raised the bit rate", {{"bitrate", std::to_string(*higher)}});
        }

        // The real elapsed time is the divisor, since a tick can overshoot ten seconds. 2,500,000
        // bytes in 10 s are logged as 2000 kbps, and `fps` counts sent packets.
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
        // The wait is measured from the tick's start, so the work counts towards the interval. At
        // 30 fps a tick of 50 ms is followed at once by the next, and the lost time isn't made up.
        const auto next = tick_start + interval;
        if (Clock::now() < next) std::this_thread::sleep_until(next);
    }
    return ShareEnd::Stopped;
}

}  // namespace vellumtide::desktop::pc_screen
