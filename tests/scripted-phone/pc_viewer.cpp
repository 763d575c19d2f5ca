/*
 * Reads length-prefixed packets from a stream, decodes the H.264 or H.265 pictures in them, and
 * reports what it saw through `emit`. `view_pc_screen` is the reading loop: a format packet opens
 * the `Decoder`, later packets go through it, and `keep` stores each decoded picture as RGB. A
 * second coroutine, `write_acks`, pays one byte per packet on the same stream. The loop and
 * `pc_view_command` meet only in two process-wide states, each behind its own mutex: the newest
 * picture and the acknowledgements owed. Both outlive a stream, so they serve one viewed stream at
 * a time.
 */
#include "pc_viewer.hpp"

#include "json_cbor.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vellumtide::scripted_phone {
namespace {

namespace transfer = core::transfer;

// A packet is at most this long; a longer length is a broken stream, never an allocation.
constexpr std::uint64_t max_packet = 4 * 1024 * 1024;

/// The newest decoded picture as RGB, shared with the command that reads it.
struct Picture {
    // Guards all the fields below; width, height and rgb must be read under one lock to belong to
    // the same picture.
    std::mutex mutex;
    int width = 0, height = 0;
    // Rows from the top, three bytes a pixel, no padding between rows. Empty until the first
    // picture, and kept after the stream ends.
    std::vector<std::uint8_t> rgb;
};

Picture& newest() {
    static Picture picture;
    return picture;
}

/// The acknowledgements the viewer owes: one byte per packet read, written by a task of their own so that a
/// viewer told to hold them can pay them all once it is told to go on, while the PC sends nothing.
struct Acks {
    std::mutex mutex;
    // Not reset when a stream starts, so a hold given beforehand applies to the next stream.
    bool held = false;
    std::uint64_t owed = 0;
    // Called with `mutex` held, so it must not lock it again; it only posts to the writer's
    // strand.
    std::function<void()> wake;  // wakes the writer; empty while no stream is viewed
};

Acks& acks() {
    static Acks state;
    return state;
}

// Pays the debt in batches and sleeps on the timer when there is none or it is held back. The
// shared pointers are taken by value because the coroutine runs detached and can outlast the
// reader's frame. It must run on the strand that the wake posts to: a cancel posted after the debt
// was checked then runs only once the wait has begun, so no wake is lost.
boost::asio::awaitable<void> write_acks(std::shared_ptr<transfer::FileStream> stream,
                                        std::shared_ptr<boost::asio::steady_timer> timer, std::shared_ptr<std::atomic<bool>> done) {
    while (!done->load()) {
        std::uint64_t pay = 0;
        {
            auto& a = acks();
            std::lock_guard lock(a.mutex);
            // The debt is taken and zeroed in one step under the lock, and written after the lock
            // is released, since a mutex must not be held across `co_await`. Five packets read
            // during a hold become one write of five bytes.
            if (!a.held) pay = std::exchange(a.owed, 0);
        }
        if (pay > 0) {
            const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pay), 0x01);
            if (!co_await stream->write(bytes)) co_return;
            // A wake that came during the write found no wait to cancel, so the debt is looked at
            // again before sleeping.
            continue;
        }
        // The hour is only an upper bound: an expiry and a cancel both lead back to the checks
        // above. `as_tuple` hands the cancel over as a value instead of an exception.
        timer->expires_after(std::chrono::hours(1));
        (void)co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

// Most significant byte first: 00 00 01 09 gives 265. More than eight bytes would push the first
// ones out of the value.
std::uint64_t read_be(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// True only when the whole buffer was filled; an error and a stream that ends midway both give
// false.
boost::asio::awaitable<bool> fill(transfer::FileStream& stream, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    auto got = co_await stream.read_fill(buffer, filled);
    co_return got && *got == buffer.size();
}

// Looks for start codes 00 00 01 and reads the unit type from the byte after each. A four-byte
// start code is found too, from its second zero. The sets may come in any order; H.265 needs a VPS
// as well.
bool has_parameter_sets(std::string_view codec, std::span<const std::uint8_t> bytes) {
    bool sps = false, pps = false, vps = false;
    // Written as `i + 3 < size` so that a payload shorter than four bytes cannot wrap the unsigned
    // size.
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const std::uint8_t header = bytes[i + 3];
        if (codec == "h265") {
            // The type sits above the lowest bit here: 0x40 gives 32, 0x42 gives 33, 0x44 gives
            // 34.
            const int type = (header >> 1) & 0x3f;
            vps = vps || type == 32, sps = sps || type == 33, pps = pps || type == 34;
        } else {
            // The type is the low five bits: 0x67 gives 7, 0x68 gives 8.
            const int type = header & 0x1f;
            sps = sps || type == 7, pps = pps || type == 8;
        }
    }
    return sps && pps && (codec != "h265" || vps);
}

// Rounding can leave the range even for legal colours: Y 63 and V 240 give a red of 65542 >> 8 =
// 256, stored as 255.
std::uint8_t clip(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

/// A decoded 4:2:0 picture as RGB (BT.709, limited range), the colours the PC's conversion started from.
void keep(const AVFrame& frame) {
    auto& picture = newest();
    std::lock_guard lock(picture.mutex);
    picture.width = frame.width;
    picture.height = frame.height;
    picture.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
    const bool nv12 = frame.format == AV_PIX_FMT_NV12;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // `linesize` is the distance between rows and can exceed the width, so rows are never
            // addressed by width.
            const int Y = frame.data[0][y * frame.linesize[0] + x] - 16;
            int U = 0, V = 0;
            if (nv12) {
                // NV12 interleaves U and V in one plane, a pair for each 2 x 2 block: pixels 4 and
                // 5 both use bytes 4 and 5 of their row.
                const auto* uv = frame.data[1] + (y / 2) * frame.linesize[1] + (x / 2) * 2;
                U = uv[0] - 128, V = uv[1] - 128;
            } else {
                U = frame.data[1][(y / 2) * frame.linesize[1] + x / 2] - 128;
                V = frame.data[2][(y / 2) * frame.linesize[2] + x / 2] - 128;
            }
            auto* out = picture.rgb.data() + (static_cast<std::size_t>(y) * frame.width + x) * 3;
            // The factors are scaled by 256, and 128 rounds before the shift. White, Y 235 with
            // neutral chroma, gives (298 * 219 + 128) >> 8 = 255.
            out[0] = clip((298 * Y + 459 * V + 128) >> 8);
            out[1] = clip((298 * Y - 55 * U - 136 * V + 128) >> 8);
            out[2] = clip((298 * Y + 541 * U + 128) >> 8);
        }
    }
}

struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Decoder() { close(); }
    // The free functions accept null and reset the pointers, so closing twice, or before any open,
    // does nothing.
    void close() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    // Starts afresh for each format. Any codec name other than "h265" selects H.264.
    bool open(std::string_view codec) {
        close();
        const AVCodec* found = avcodec_find_decoder(codec == "h265" ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (!found) return false;
        context = avcodec_alloc_context3(found);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!context || !packet || !frame) return false;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Frame threading would hold pictures back by some packets; one thread gives them out as
        // early as possible.
        context->thread_count = 1;
        return avcodec_open2(context, found, nullptr) == 0;
    }
    /// Pictures decoded from `bytes`.
    int decode(std::span<const std::uint8_t> bytes) {
        if (!context) return 0;
        // Allocated by libavcodec rather than pointed at `bytes`, because decoders read past the
        // end and need the padding this adds.
        if (av_new_packet(packet, static_cast<int>(bytes.size())) != 0) return 0;
        std::copy(bytes.begin(), bytes.end(), packet->data);
        int pictures = 0;
        if (avcodec_send_packet(context, packet) == 0) {
            // One packet can yield no picture or several, so frames are taken until the decoder
            // has none left.
            while (avcodec_receive_frame(context, frame) == 0) {
                keep(*frame);
                ++pictures;
            }
        }
        av_packet_unref(packet);
        return pictures;
    }
};

}  // namespace

boost::asio::awaitable<void> view_pc_screen(std::unique_ptr<transfer::FileStream> owned, Emit emit) {
    // The writer of the acknowledgements keeps the stream as long as it needs it; it and its timer live on a
    // strand of their own.
    const std::shared_ptr<transfer::FileStream> stream(std::move(owned));
    const auto executor = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    auto timer = std::make_shared<boost::asio::steady_timer>(executor);
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        auto& a = acks();
        std::lock_guard lock(a.mutex);
        // A debt left from an earlier stream must not be paid on this one.
        a.owed = 0;
        // Holds the timer weakly, so a wake after the writer is gone does nothing. The cancel is
        // posted because the timer may only be touched on its strand.
        a.wake = [executor, weak = std::weak_ptr(timer)] {
            boost::asio::post(executor, [weak] {
                if (auto t = weak.lock()) t->cancel();
            });
        };
    }
    boost::asio::co_spawn(executor, write_acks(stream, timer, done), boost::asio::detached);
    // Every packet read, the format included, is owed one byte.
    const auto owe = [] {
        auto& a = acks();
        std::lock_guard lock(a.mutex);
        ++a.owed;
        if (a.wake) a.wake();
    };
    Decoder decoder;
    std::string codec;
    bool first_after_format = false;
    std::uint64_t decoded = 0;
    while (true) {
        // Four bytes of length, one of kind, and eight that are not looked at.
        std::array<std::uint8_t, 13> head{};
        if (!co_await fill(*stream, head)) break;
        const std::uint64_t length = read_be(head.data(), 4);
        const std::uint8_t kind = head[4];
        // The length counts the nine head bytes after itself; a smaller one would wrap the
        // subtraction below. It is checked before anything is allocated.
        if (length < 9 || length > max_packet || kind > 2) {
            emit("pcview-error broken packet head");
            stream->stop(0);
            co_return;
        }
        // A length of 265 leaves 256 payload bytes; a length of 9 leaves none.
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(length - 9));
        if (!payload.empty() && !co_await fill(*stream, payload)) break;
        // Owed as soon as the packet is read whole, so packets rejected below are acknowledged
        // too.
        owe();
        if (kind == 0) {
            auto format = to_json(payload);
            if (!format || !format->is_object()) {
                emit("pcview-error a format that is not a map");
                continue;
            }
            codec = format->value("codec", "");
            const auto width = format->value("width", 0);
            const auto height = format->value("height", 0);
            emit("pcview-format " + codec + " " + std::to_string(width) + " " + std::to_string(height));
            if (!decoder.open(codec)) emit("pcview-error no decoder for " + codec);
            // Set again by every format, so a format change midway gets its own report on the
            // picture that follows.
            first_after_format = true;
            continue;
        }
        if (codec.empty()) {
            emit("pcview-error a picture before the format");
            continue;
        }
        if (first_after_format) {
            first_after_format = false;
            emit(std::string("pcview-first ") + (kind == 2 ? "key" : "delta") + " " +
                 (has_parameter_sets(codec, payload) ? "params" : "noparams"));
        }
        for (int n = decoder.decode(payload); n > 0; --n) {
            ++decoded;
            // Reports pictures 1, 30, 60 and so on.
            if (decoded == 1 || decoded % 30 == 0) {
                auto& picture = newest();
                // `emit` runs under this lock, so it must not come back to the picture.
                std::lock_guard lock(picture.mutex);
                emit("pcview-decoded " + std::to_string(decoded) + " " + std::to_string(picture.width) + " " +
                     std::to_string(picture.height));
            }
        }
    }
    {
        auto& a = acks();
        std::lock_guard lock(a.mutex);
        a.wake = {};
    }
    // Set before the cancel is posted, so that the woken writer sees it and ends instead of
    // sleeping again.
    done->store(true);
    boost::asio::post(executor, [timer] { timer->cancel(); });
    emit("pcview-end " + std::to_string(decoded));
}

std::optional<std::expected<void, std::string>> pc_view_command(std::string_view verb, std::string_view rest,
                                                               const Emit& emit) {
    if (verb == "pcview-acks") {
        if (rest != "hold" && rest != "go") return std::unexpected(std::string("usage: pcview-acks hold|go"));
        auto& a = acks();
        std::lock_guard lock(a.mutex);
        a.held = rest == "hold";
        // Wakes the writer for `hold` too, which then finds the debt held and sleeps again.
        if (a.wake) a.wake();
        emit("pcview-acks " + std::string(rest));
        return std::expected<void, std::string>{};
    }
    if (verb != "pcview-colour") return std::nullopt;
    double fx = 0, fy = 0;
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::unexpected(std::string("usage: pcview-colour FX FY"));
    const auto x_text = rest.substr(0, space), y_text = rest.substr(space + 1);
    if (std::from_chars(x_text.data(), x_text.data() + x_text.size(), fx).ec != std::errc{} ||
        std::from_chars(y_text.data(), y_text.data() + y_text.size(), fy).ec != std::errc{} || fx < 0 || fx > 1 ||
        fy < 0 || fy > 1) {
        return std::unexpected(std::string("FX and FY are fractions from 0 to 1"));
    }
    auto& picture = newest();
    std::lock_guard lock(picture.mutex);
    if (picture.rgb.empty()) return std::unexpected(std::string("no picture decoded yet"));
    // Keeps the 5 x 5 block inside the picture: at width 1920, FX 1 gives 1917 and columns 1915 to
    // 1919, and FX 0 gives columns 0 to 4.
    const int cx = std::clamp(static_cast<int>(fx * picture.width), 2, picture.width - 3);
    const int cy = std::clamp(static_cast<int>(fy * picture.height), 2, picture.height - 3);
    std::array<int, 3> sum{};
    for (int y = cy - 2; y <= cy + 2; ++y) {
        for (int x = cx - 2; x <= cx + 2; ++x) {
            const auto* p = picture.rgb.data() + (static_cast<std::size_t>(y) * picture.width + x) * 3;
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
    }
    // 25 pixels were summed; the division drops the fraction.
    emit("pcview-colour " + std::to_string(sum[0] / 25) + " " + std::to_string(sum[1] / 25) + " " +
         std::to_string(sum[2] / 25));
    return std::expected<void, std::string>{};
}

}  // namespace vellumtide::scripted_phone
