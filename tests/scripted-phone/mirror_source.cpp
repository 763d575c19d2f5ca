/*
 * Plays a phone's screen mirroring for tests: it draws a moving test picture, encodes it as H.264
 * and sends it over a peer connection. Text commands change settings shared by the whole process,
 * and each start message copies them, so a running stream keeps its size and rate, while the hold
 * switch reaches running streams too. A start opens a stream, writes its header, then runs a
 * writer coroutine and an encoder thread that meet in one shared stream object. Later messages and
 * the final stop reach the encoder through atomic flags and by stopping that object. Progress and
 * failures are reported as text events, from the encoder threads as well as from the message
 * handler, so the event callback must accept calls from several threads.
 */
#include "mirror_source.hpp"

#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/core/mirror/stream_task.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

namespace vellumtide::scripted_phone {

namespace asio = boost::asio;
namespace mirror = core::mirror;
namespace p2p = platform::p2p;

namespace {

// Shared by the command handler, the message handler and the encoder threads. The mutex guards
// every field but `held`. Size and rate stay until changed, while `corrupt_after_key` and
// `oversize` are taken by the next start and then cleared.
struct Settings {
    std::mutex mutex;
    int width = 360;
    int height = 640;
    int fps = 30;
    // Counts pictures after a key frame: 1 breaks the picture that directly follows one.
    std::optional<int> corrupt_after_key;
    /// The next stream's pictures claim this size in their own headers while its format says the usual one.
    std::optional<std::pair<int, int>> oversize;
    /// Running streams send no pictures while set (`mirror-hold on`); read by their loops without the lock.
    std::atomic<bool> held{false};
};

// A local static is built on first use, and the language makes that safe when several threads get
// here at once.
Settings& settings() {
    static Settings s;
    return s;
}

// Accepts the text only if all of it is a decimal int: "12x", "", "+5" and values too large for
// int give nullopt, while "-5" passes, so callers check the range themselves.
std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at runs of spaces and never yields an empty word: " 720  1280 " gives "720" and "1280".
// The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find(' ');
        // For the last word `end` is npos, and substr then takes all that is left.
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return out;
}

struct Yuv {
    std::uint8_t y, u, v;
};

/// BT.601 limited range, as a phone's encoder writes it.
constexpr Yuv yuv(int r, int g, int b) {
    // Integer arithmetic scaled by 256, where the added 128 rounds to nearest. White gives (56100
    // + 128) >> 8 = 219, plus 16 is 235; black gives 16; any grey gives 128 for both u and v.
    const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    return {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
}

constexpr Yuv red = yuv(220, 40, 40), green = yuv(40, 200, 60), blue = yuv(40, 60, 220), yellow = yuv(230, 210, 40),
              grey = yuv(128, 128, 128), white = yuv(255, 255, 255), black = yuv(0, 0, 0);

/// The colour of pixel (x, y) of picture `n`.
Yuv pattern(int x, int y, int w, int h, std::uint32_t n) {
    // The bottom eighth shows the picture number, a strip across the middle shows motion, and the
    // four quarters have fixed colours. At 360 × 640 the band is 80 rows: the number fills rows
    // 560 to 639 and the moving bar rows 280 to 359.
    const int band = h / 8;
    if (y >= h - band) {
        // Sixteen columns hold the low 16 bits of `n`, highest bit at the left, so a test can read
        // the number back from the decoded picture. For n = 5 columns 13 and 15 are white; the
        // number repeats after 65536 pictures.
        const int bit = std::min(15, x * 16 / w);
        return (n >> (15 - bit)) & 1 ? white : black;
    }
    if (y >= h / 2 - band / 2 && y < h / 2 + band / 2) {
        // The bar moves 6 pixels a picture and starts again at the left: at width 360 that is
        // every 60 pictures. It is w / 12 wide and is cut off at the right edge, not wrapped.
        const int bar = static_cast<int>((n * 6) % static_cast<std::uint32_t>(w));
        return x >= bar && x < bar + w / 12 ? white : grey;
    }
    const bool left = x < w / 2;
    if (y < h / 2) return left ? red : green;
    return left ? blue : yellow;
}

// Fills the three planes of a YUV420P frame, which must have its buffers and be writable. Rows are
// found through `linesize`, as they may be padded beyond the picture's width.
void draw(AVFrame* frame, std::uint32_t n) {
    const int w = frame->width, h = frame->height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) frame->data[0][y * frame->linesize[0] + x] = pattern(x, y, w, h, n).y;
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            // One chroma sample covers 2 × 2 pixels and takes the colour of the top left one. Odd
            // sizes would leave a last row or column without chroma, hence the even sizes
            // `mirror_command` demands.
            const Yuv c = pattern(2 * x, 2 * y, w, h, n);
            frame->data[1][y * frame->linesize[1] + x] = c.u;
            frame->data[2][y * frame->linesize[2] + x] = c.v;
        }
    }
}

/// H.264's bit writer: fixed-width fields and Exp-Golomb codes, most significant bit first.
class Bits {
public:
    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    // Writes value + 1 in binary behind one zero fewer than it has digits. 0 becomes "1"; 3
    // becomes 4, binary 100, so "00100".
    void ue(std::uint32_t value) {
        const std::uint32_t coded = value + 1;
        int width = 0;
        while ((coded >> width) > 1) ++width;
        put(0, width);
        put(coded, width + 1);
    }
    // Signed values are folded into unsigned ones: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
    void se(std::int32_t value) { ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value)); }
    /// The NAL unit of `type`, with its stop bit, start code and emulation prevention.
    std::vector<std::uint8_t> nal(std::uint8_t type) {
        // The stop bit goes into the stored bits, so call this once, after the last field. Zeros
        // then fill the last byte until `m_used` wraps to 0.
        bit(1);
        while (m_used != 0) bit(0);
        std::vector<std::uint8_t> out{0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | type)};
        int zeros = 0;
        for (const auto byte : m_bytes) {
            // Two zero bytes followed by 0 to 3 could be read as a start code, so a 3 goes
            // between: 00 00 01 becomes 00 00 03 01. The decoder drops it again. The count
            // restarts because the inserted byte breaks the run of zeros.
            if (zeros == 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(std::uint32_t b) {
        if (m_used == 0) m_bytes.push_back(0);
        // `m_used` is the number of bits filled in the last byte, so the first bit lands in the
        // top position; at 0 a fresh byte has just been added.
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (b << (7 - m_used)));
        m_used = (m_used + 1) % 8;
    }
    std::vector<std::uint8_t> m_bytes;
    int m_used = 0;
};

/// A key frame whose sequence header says `w` × `h` (whole macroblocks): a baseline SPS and PPS and the start
/// of an IDR slice of flat grey macroblocks, all a decoder needs to make room for such a picture.
std::vector<std::uint8_t> key_frame_claiming(int w, int h) {
    // Field order and widths are the syntax itself: a decoder has no names to go by, so one field
    // too many or too few shifts everything after it.
    Bits sps;
    sps.put(66, 8);    // baseline
    sps.put(0xC0, 8);  // constraint sets 0 and 1
    sps.put(52, 8);    // level 5.2
    sps.ue(0);         // seq_parameter_set_id
    sps.ue(0);         // log2_max_frame_num - 4
    // Type 2 derives the output order from frame_num, so the slice header below carries no order
    // count.
    sps.ue(2);         // pic_order_cnt_type
    sps.ue(1);         // max_num_ref_frames
    sps.put(0, 1);     // gaps_in_frame_num_value_allowed
    // Sizes are written in macroblocks less one: a width of 1920 is 120 macroblocks, written as
    // 119. The width must be at least 16, or the subtraction goes below zero.
    sps.ue(static_cast<std::uint32_t>(w / 16 - 1));
    sps.ue(static_cast<std::uint32_t>(h / 16 - 1));
    sps.put(1, 1);  // frame_mbs_only
    sps.put(1, 1);  // direct_8x8_inference
    sps.put(0, 1);  // no cropping
    sps.put(0, 1);  // no VUI
    Bits pps;
    pps.ue(0);
    pps.ue(0);
    pps.put(0, 1);  // CAVLC
    pps.put(0, 1);
    pps.ue(0);  // one slice group
    pps.ue(0);
    pps.ue(0);
    pps.put(0, 1);
    pps.put(0, 2);
    pps.se(0);
    pps.se(0);
    pps.se(0);
    // This flag is what makes the slice header carry the deblocking field written at its end.
    pps.put(1, 1);  // deblocking control present
    pps.put(0, 1);
    pps.put(0, 1);
    Bits slice;
    slice.ue(0);    // first_mb_in_slice
    slice.ue(7);    // I slice
    slice.ue(0);    // pic_parameter_set_id
    // Four bits wide because the SPS gave log2_max_frame_num - 4 as 0. A key frame starts the
    // count at 0.
    slice.put(0, 4);  // frame_num
    slice.ue(0);    // idr_pic_id
    slice.put(0, 1);  // no_output_of_prior_pics
    slice.put(0, 1);  // long_term_reference
    slice.se(0);    // slice_qp_delta
    slice.ue(1);    // no deblocking
    // Macroblocks: I_16x16 DC prediction without coefficients.
    for (int mb = 0; mb < 64; ++mb) {
        slice.ue(3);
        slice.ue(0);
        slice.se(0);
        slice.put(1, 1);
    }
    // Parameter sets come before the slice that refers to them, or the decoder couldn't read it.
    // The types are 7 for the SPS, 8 for the PPS and 5 for the IDR slice.
    std::vector<std::uint8_t> out = sps.nal(7);
    const auto p = pps.nal(8);
    const auto i = slice.nal(5);
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), i.begin(), i.end());
    return out;
}

std::vector<std::uint8_t> stream_header() {
    protocol::cbor::Writer body;
    // The count given to map must match the number of keys that follow, or the CBOR is malformed.
    body.map(3).key("svc").text("mirror").key("op").text("video").key("v").uint(1);
    protocol::Message header{"stream"};
    header.b = body.take();
    return header.encode();
}

}  // namespace

// An outer nullopt means the verb isn't one of these, so the caller can try elsewhere. Otherwise
// the inner value is success or a message about the arguments, and on an error no setting has
// changed.
std::optional<std::expected<void, std::string>> mirror_command(std::string_view verb, std::string_view rest) {
    if (verb != "mirror-size" && verb != "mirror-fps" && verb != "mirror-corrupt" && verb != "mirror-hold" &&
        verb != "mirror-oversize")
        return std::nullopt;
    const auto args = split(rest);
    if (verb == "mirror-oversize") {
        // A wrong number of words turns into nullopt here, so one test below covers missing,
        // unreadable and out of range values, and `args` isn't indexed past its end.
        const auto w = args.size() == 2 ? number(args[0]) : std::nullopt;
        const auto h = args.size() == 2 ? number(args[1]) : std::nullopt;
        if (!w || !h || *w < 16 || *h < 16 || *w > 16384 || *h > 16384 || *w % 16 || *h % 16)
            return std::unexpected(std::string("a width and height of 16 to 16384, whole macroblocks, are needed"));
        std::lock_guard lock(settings().mutex);
        settings().oversize = std::pair{*w, *h};
        return std::expected<void, std::string>{};
    }
    if (verb == "mirror-hold") {
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
            return std::unexpected(std::string("on or off is needed"));
        // Atomic, so no lock is taken; encoder loops notice it at their next picture.
        settings().held.store(args[0] == "on");
        return std::expected<void, std::string>{};
    }
    std::lock_guard lock(settings().mutex);
    if (verb == "mirror-size") {
        const auto w = args.size() == 2 ? number(args[0]) : std::nullopt;
        const auto h = args.size() == 2 ? number(args[1]) : std::nullopt;
        // Even sizes: the chroma planes are half size.
        if (!w || !h || *w < 16 || *h < 16 || *w > 4096 || *h > 4096 || *w % 2 || *h % 2) {
            return std::unexpected(std::string("an even width and height of 16 to 4096 are needed"));
        }
        settings().width = *w;
        settings().height = *h;
        return std::expected<void, std::string>{};
    }
    const auto n = args.size() == 1 ? number(args[0]) : std::nullopt;
    if (verb == "mirror-fps") {
        if (!n || *n < 1 || *n > 120) return std::unexpected(std::string("1 to 120 frames a second"));
        settings().fps = *n;
    } else {
        if (!n || *n < 1) return std::unexpected(std::string("a picture number from 1 is needed"));
        settings().corrupt_after_key = *n;
    }
    return std::expected<void, std::string>{};
}

// One running or stopped stream. `stream` is shared by the encoder thread, which puts packets in,
// and the writer coroutine, which sends them. The two flags are set by other threads and read by
// the encoder loop.
struct MirrorSources::Source {
    std::uint32_t session = 0;
    std::shared_ptr<mirror::MirrorStream> stream;
    std::atomic<bool> key_frame_asked{false};
    std::atomic<bool> stopping{false};
    std::thread encoder;
    std::future<void> writer;
};

namespace {

/// Encodes pictures into `source`'s stream at the frame rate until the stream ends or the source stops.
void encode_loop(MirrorSources::Source& source, int w, int h, int fps, std::optional<int> corrupt,
                 std::optional<std::pair<int, int>> oversize, const Emit& emit) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::uint32_t sent = 0;
    // Every way out of `encode_loop` passes here once. The FFmpeg free calls accept null, so it
    // also serves when only some of the three were allocated. An empty `why` means a normal end
    // without an error event.
    const auto finish = [&](const std::string& why) {
        if (!why.empty()) emit("mirror-error " + why);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        source.stream->close();
    };
    if (!ctx || !frame || !packet) return finish("no x264 encoder");
    ctx->width = w;
    ctx->height = h;
    // Timestamps are in microseconds, matching the `period` based pts below.
    ctx->time_base = AVRational{1, 1'000'000};
    ctx->framerate = AVRational{fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // A key frame comes at least every two seconds: every 60 pictures at 30 a second.
    ctx->gop_size = 2 * fps;
    // Without B-frames packets leave in picture order, which the count since the last key frame
    // relies on.
    ctx->max_b_frames = 0;
    ctx->bit_rate = 2'000'000;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) return finish("x264 did not open");
    frame->format = ctx->pix_fmt;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame, 0) < 0) return finish("no picture buffer");

    const mirror::PacketKind format_kind = mirror::PacketKind::Format;
    protocol::VideoParams format{"h264", static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), source.session};
    // The format goes before any picture, as it tells the receiver codec, size and session. If the
    // stream has already ended, neither a started nor a stopped event is sent.
    if (source.stream->send_packet(format_kind, 0, format.encode()) == mirror::SendOutcome::Ended) return finish("");
    emit("mirror-started " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(source.session));

    // Whole microseconds, rounded down: 30 a second gives 33333, so picture 30 has timestamp
    // 999990.
    const auto period = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    bool need_key = true;
    // -1 until the first key frame has come out, so the count can't match a requested picture
    // number before then.
    int since_key = -1;
    std::uint32_t n = 0;
    bool holding = false;
    while (!source.stopping.load() && !source.stream->ended()) {
        // Held: the stream stays open and nothing is sent, a key frame asked meanwhile included (it goes first
        // once released). Said once the loop has stopped sending, so nothing of this stream follows the event.
        if (settings().held.load() != holding) {
            holding = !holding;
            emit(std::string(holding ? "mirror-held " : "mirror-released ") + std::to_string(n));
        }
        if (holding) {
            // The deadline moves on while held, so release isn't followed by a burst of late
            // pictures. `n` stands still, so numbers and timestamps continue without a gap.
            next += period;
            std::this_thread::sleep_until(next);
            continue;
        }
        // `oversize` doesn't change during the loop, so such a stream never reaches the encoder
        // below. Its event is sent once, after the first picture has been offered to the stream.
        if (oversize) {
            // Each picture is a key frame claiming the larger size, sent as the stream's own.
            const auto outcome = source.stream->send_packet(mirror::PacketKind::KeyFrame,
                                                            static_cast<std::uint64_t>(n) * period.count(),
                                                            key_frame_claiming(oversize->first, oversize->second));
            if (outcome == mirror::SendOutcome::Sent) ++sent;
            if (n == 0) emit("mirror-oversized " + std::to_string(oversize->first) + " " + std::to_string(oversize->second));
            ++n;
            next += period;
            std::this_thread::sleep_until(next);
            continue;
        }
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame its own copy when so, before `draw` writes over it.
        if (av_frame_make_writable(frame) < 0) break;
        draw(frame, n);
        frame->pts = static_cast<std::int64_t>(n) * period.count();
        // Reading and clearing in one step keeps a request that arrives during encoding for the
        // next picture. Several requests before one picture give one key frame.
        const bool asked = source.key_frame_asked.exchange(false);
        frame->pict_type = need_key || asked ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (asked) emit("mirror-keyframe " + std::to_string(n));
        // Cleared before the packets are sent, so that a NeedKeyFrame outcome below can set it
        // again for the next picture.
        need_key = false;
        if (avcodec_send_frame(ctx, frame) < 0) break;
        while (avcodec_receive_packet(ctx, packet) == 0) {
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            std::vector<std::uint8_t> payload(packet->data, packet->data + packet->size);
            // A key frame sets the count to 0 and each later packet adds one. With a corrupt
            // number of 2, packets counted 0 and 1 pass and the third is broken, so the key frame
            // itself stays whole.
            since_key = key ? 0 : since_key < 0 ? -1 : since_key + 1;
            if (corrupt && since_key == *corrupt) {
                // A broken picture: its slice data after the first bytes is overwritten.
                for (std::size_t i = std::min<std::size_t>(8, payload.size()); i < payload.size(); ++i) {
                    payload[i] = static_cast<std::uint8_t>(payload[i] ^ 0x5A);
                }
                emit("mirror-corrupted " + std::to_string(n));
                // Only one picture of a stream is broken; later ones match no number.
                corrupt.reset();
            }
            const auto outcome = source.stream->send_packet(key ? mirror::PacketKind::KeyFrame : mirror::PacketKind::Frame,
                                                            static_cast<std::uint64_t>(packet->pts), std::move(payload));
            av_packet_unref(packet);
            if (outcome == mirror::SendOutcome::NeedKeyFrame) need_key = true;
            if (outcome == mirror::SendOutcome::Sent) ++sent;
        }
        ++n;
        // Deadlines are added up from the start instead of sleeping a fixed time, so drawing and
        // encoding time doesn't slow the rate. After a late picture the sleep returns at once
        // until the loop has caught up.
        next += period;
        std::this_thread::sleep_until(next);
    }
    emit("mirror-stopped " + std::to_string(sent));
    finish("");
}

// Both parameters are taken by value, so the coroutine's own frame keeps the stream and the handle
// alive until `run_stream` is done.
asio::awaitable<void> write_stream(p2p::BiStream stream, std::shared_ptr<mirror::MirrorStream> handle) {
    co_await mirror::run_stream(stream.send, stream.recv, handle, platform::runtime::steady_clock());
}

}  // namespace

MirrorSources::MirrorSources(platform::runtime::Runtime& runtime, Emit emit, bool paced)
    : m_runtime(runtime), m_emit(std::move(emit)), m_paced(paced) {}

MirrorSources::~MirrorSources() { stop_all(); }

asio::awaitable<void> MirrorSources::on_message(p2p::Connection& connection, protocol::Message message) {
    if (message.t == "mirror.sound") {
        // "on" asks for the sound on the PC; off keeps it on the phone.
        if (const auto on = mirror::OnOffBody::from_message(message)) m_emit(*on ? "mirror-sound here" : "mirror-sound phone");
        co_return;
    }
    if (message.t == "mirror.keyframe" || message.t == "mirror.stop") {
        // A message without a readable session counts as session 0, the same number a start
        // without readable options gets.
        const auto session = mirror::session_of(message).value_or(0);
        std::lock_guard lock(m_mutex);
        // Stopped sources stay in the list until `stop_all`, so several may have this session. All
        // are told; for those already stopped it changes nothing.
        for (const auto& source : m_sources) {
            if (source->session != session) continue;
            if (message.t == "mirror.stop") {
                source->stopping = true;
                source->stream->stop();
            } else {
                source->key_frame_asked = true;
            }
        }
        co_return;
    }
    if (message.t != "mirror.start") co_return;
    std::uint32_t session = 0;
    if (message.b) {
        auto options = protocol::messages::decode_mirror_start(
            std::span<const std::uint8_t>(message.b->data(), message.b->size()));
        if (options) session = options->session;
    }
    int w = 0, h = 0, fps = 0;
    std::optional<int> corrupt;
    std::optional<std::pair<int, int>> oversize;
    {
        std::lock_guard lock(settings().mutex);
        // The two one-time settings are taken here, before the stream is opened, so a start that
        // fails later has used them up. The lock ends with this block and isn't held across the
        // suspensions below.
        oversize = std::exchange(settings().oversize, std::nullopt);
        w = settings().width;
        h = settings().height;
        fps = settings().fps;
        corrupt = std::exchange(settings().corrupt_after_key, std::nullopt);
    }
    auto stream = co_await connection.open_bi();
    if (!stream) {
        m_emit("mirror-error can't open the stream: " + stream.error().text);
        co_return;
    }
    const auto header = stream_header();
    // The header is written to the end before the writer starts, so it precedes everything
    // `run_stream` sends.
    auto written = co_await protocol::frame::write_frame(stream->send, std::span<const std::uint8_t>(header));
    if (!written) {
        m_emit("mirror-error can't write the stream header: " + written.error().message());
        co_return;
    }
    auto source = std::make_shared<Source>();
    source->session = session;
    source->stream = std::make_shared<mirror::MirrorStream>(false, m_paced);
    source->writer = asio::co_spawn(m_runtime.executor(), write_stream(std::move(*stream), source->stream),
                                    asio::use_future);
    // The thread gets a plain pointer: the list keeps the source alive, and `stop_all` joins the
    // thread before letting go of it. The callback is copied.
    source->encoder = std::thread([source = source.get(), w, h, fps, corrupt, oversize, emit = m_emit] {
        encode_loop(*source, w, h, fps, corrupt, oversize, emit);
    });
    std::lock_guard lock(m_mutex);
    // A new start of a session replaces its running stream; the threads are joined at the end.
    for (const auto& older : m_sources) {
        if (older->session != session) continue;
        older->stopping = true;
        older->stream->stop();
    }
    // Added only after the loop, which would otherwise stop the new source along with the older
    // ones of its session.
    m_sources.push_back(std::move(source));
}

void MirrorSources::stop_all() {
    std::vector<std::shared_ptr<Source>> sources;
    {
        std::lock_guard lock(m_mutex);
        // The list is taken out under the lock and the waiting done without it, so `on_message`
        // isn't blocked while threads finish. A second call finds nothing left to do.
        sources = std::move(m_sources);
    }
    for (auto& source : sources) {
        source->stopping = true;
        source->stream->stop();
        // Destroying a thread that is still joinable ends the program, so this must come before
        // the source goes. The wait can last a picture period, as the loop checks its flag between
        // sleeps.
        if (source->encoder.joinable()) source->encoder.join();
        // The writer runs on the runtime's executor, which must still be running or this wait
        // doesn't end. An exception from the coroutine stays in the future, as wait doesn't
        // rethrow it.
        if (source->writer.valid()) source->writer.wait();
    }
}

}  // namespace vellumtide::scripted_phone
