/*
 * Turns webcam messages into an encoded test video on a stream of its own. A start opens the
 * stream, writes its header and sets up a source: an encoder thread draws and encodes pictures and
 * hands the packets to a MirrorStream handle, while a coroutine on the runtime's executor runs
 * that handle over the connection. Keyframe and stop messages reach the thread through atomic
 * flags. Replaced or stopped sources stay listed until stop_all joins their threads.
 */
#include "camera_source.hpp"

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
#include <chrono>
#include <future>
#include <thread>

namespace vellumtide::scripted_phone {

namespace asio = boost::asio;
namespace mirror = core::mirror;
namespace p2p = platform::p2p;

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

/// BT.709 limited range, as a phone's camera writes HD video (and tags it).
constexpr Yuv yuv(CameraColour c) {
    // The weights are fixed point over 256, and 128 rounds the sum. White gives (220 * 255 + 128)
    // >> 8 = 219, plus 16 is 235; black gives 16.
    const int y = ((47 * c.r + 157 * c.g + 16 * c.b + 128) >> 8) + 16;
    const int u = ((-26 * c.r - 87 * c.g + 112 * c.b + 128) >> 8) + 128;
    const int v = ((112 * c.r - 102 * c.g - 10 * c.b + 128) >> 8) + 128;
    return {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
}

Yuv pattern(int x, int y, int w, int h, std::uint32_t n) {
    const int band = h / 10;
    if (y >= h - band) {
        // Sixteen blocks show the low 16 bits of n, highest bit on the left: picture 5 (binary
        // 101) has blocks 13 and 15 white, counted from 0. Picture 65536 looks like picture 0
        // again.
        const int bit = std::min(15, x * 16 / w);
        return (n >> (15 - bit)) & 1 ? yuv({255, 255, 255}) : yuv({0, 0, 0});
    }
    return yuv(camera_quarters[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)]);
}

/// Draws picture `n`: the whole picture the first time, afterwards only the band whose blocks change.
void draw(AVFrame* frame, std::uint32_t n, bool whole) {
    const int w = frame->width, h = frame->height;
    // The start row is rounded down to even, because one chroma row covers two luma rows. With h =
    // 270 the band starts at row 243 and drawing at 242, which chroma row 121 shares. Rows above
    // keep what an earlier call drew, so the first call on a frame must pass whole.
    for (int y = whole ? 0 : (h - h / 10) & ~1; y < h; ++y) {
        for (int x = 0; x < w; ++x) frame->data[0][y * frame->linesize[0] + x] = pattern(x, y, w, h, n).y;
    }
    for (int y = whole ? 0 : ((h - h / 10) & ~1) / 2; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            const Yuv c = pattern(2 * x, 2 * y, w, h, n);
            frame->data[1][y * frame->linesize[1] + x] = c.u;
            frame->data[2][y * frame->linesize[2] + x] = c.v;
        }
    }
}

std::vector<std::uint8_t> stream_header() {
    protocol::cbor::Writer body;
    body.map(3).key("svc").text("webcam").key("op").text("video").key("v").uint(1);
    protocol::Message header{"stream"};
    header.b = body.take();
    return header.encode();
}

std::vector<std::uint8_t> format_body(int w, int h, int fps, const std::string& camera) {
    protocol::cbor::Writer body;
    body.map(6)
        .key("codec").text("h264")
        .key("width").uint(static_cast<std::uint64_t>(w))
        .key("height").uint(static_cast<std::uint64_t>(h))
        .key("camera").text(camera)
        .key("fps").uint(static_cast<std::uint64_t>(fps))
        .key("max_height").uint(1080);
    return body.take();
}

}  // namespace

// State shared by one stream's encoder thread, its writer coroutine and the message handler. The
// thread holds a plain pointer to it, so a Source must outlive its encoder, and a std::thread
// still joinable at destruction would terminate the program.
struct CameraSources::Source {
    std::shared_ptr<mirror::MirrorStream> stream;
    std::atomic<bool> key_frame_asked{false};
    std::atomic<bool> stopping{false};
    std::thread encoder;
    std::future<void> writer;
};

namespace {

void encode_loop(CameraSources::Source& source, int w, int h, int fps, const std::string& camera, const Emit& emit) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::uint32_t sent = 0;
    // Every exit goes through here. The libav free functions accept null pointers, so it also
    // serves when an allocation failed; an empty text ends without an error event.
    const auto finish = [&](const std::string& why) {
        if (!why.empty()) emit("webcam-error " + why);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        source.stream->close();
    };
    if (!ctx || !frame || !packet) return finish("no x264 encoder");
    ctx->width = w;
    ctx->height = h;
    ctx->time_base = AVRational{1, 1'000'000};
    ctx->framerate = AVRational{fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->gop_size = 2 * fps;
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
    // The format goes ahead of the first picture. If the stream has already ended, neither a
    // started nor a stopped event is emitted.
    if (source.stream->send_packet(mirror::PacketKind::Format, 0, format_body(w, h, fps, camera)) ==
        mirror::SendOutcome::Ended) {
        return finish("");
    }
    emit("webcam-started " + std::to_string(w) + " " + std::to_string(h) + " " + camera);

    const auto period = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    bool need_key = true;
    std::uint32_t n = 0;
    while (!source.stopping.load() && !source.stream->ended()) {
        // A buffer the encoder still holds is copied before it is written, so only the band changes.
        if (av_frame_make_writable(frame) < 0) break;
        draw(frame, n, n == 0);
        frame->pts = static_cast<std::int64_t>(n) * period.count();
        // Reading and clearing in one step loses no request: one that comes later waits for the
        // next picture, and several before one picture merge into one key frame.
        const bool asked = source.key_frame_asked.exchange(false);
        frame->pict_type = need_key || asked ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (asked) emit("webcam-keyframe " + std::to_string(n));
        // Cleared before the packets are sent, since a NeedKeyFrame outcome below sets it again
        // for the next picture.
        need_key = false;
        if (avcodec_send_frame(ctx, frame) < 0) break;
        while (avcodec_receive_packet(ctx, packet) == 0) {
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            std::vector<std::uint8_t> payload(packet->data, packet->data + packet->size);
            const auto outcome = source.stream->send_packet(key ? mirror::PacketKind::KeyFrame : mirror::PacketKind::Frame,
                                                            static_cast<std::uint64_t>(packet->pts), std::move(payload));
            av_packet_unref(packet);
            if (outcome == mirror::SendOutcome::NeedKeyFrame) need_key = true;
            if (outcome == mirror::SendOutcome::Sent) ++sent;
        }
        ++n;
        // The deadline moves by a fixed step and not from the current time, so a slow picture is
        // followed by shorter sleeps. At 30 fps the step is 33333 microseconds.
        next += period;
        std::this_thread::sleep_until(next);
    }
    emit("webcam-stopped " + std::to_string(sent));
    finish("");
}

// Both arguments are taken by value, so the coroutine frame keeps stream and handle alive while
// run_stream uses them.
asio::awaitable<void> write_stream(p2p::BiStream stream, std::shared_ptr<mirror::MirrorStream> handle) {
    co_await mirror::run_stream(stream.send, stream.recv, handle, platform::runtime::steady_clock());
}

}  // namespace

CameraSources::CameraSources(platform::runtime::Runtime& runtime, Emit emit)
    : m_runtime(runtime), m_emit(std::move(emit)) {}

CameraSources::~CameraSources() { stop_all(); }

asio::awaitable<void> CameraSources::on_message(p2p::Connection& connection, protocol::Message message) {
    if (message.t == "webcam.keyframe" || message.t == "webcam.stop") {
        std::lock_guard lock(m_mutex);
        for (const auto& source : m_sources) {
            if (message.t == "webcam.stop") {
                source->stopping = true;
                source->stream->stop();
            } else {
                source->key_frame_asked = true;
            }
        }
        co_return;
    }
    if (message.t != "webcam.start") co_return;
    if (!message.b) {
        m_emit("webcam-error a start without options");
        co_return;
    }
    auto options = protocol::messages::decode_webcam_start(std::span<const std::uint8_t>(message.b->data(), message.b->size()));
    // 4:2:0 chroma halves both sides, so they must be even; a rate of 0 would divide by zero in
    // encode_loop.
    if (!options || options->width % 2 || options->height % 2 || options->fps == 0) {
        m_emit("webcam-error options the camera can't take");
        co_return;
    }
    auto stream = co_await connection.open_bi();
    if (!stream) {
        m_emit("webcam-error can't open the stream: " + stream.error().text);
        co_return;
    }
    const auto header = stream_header();
    auto written = co_await protocol::frame::write_frame(stream->send, std::span<const std::uint8_t>(header));
    if (!written) {
        m_emit("webcam-error can't write the stream header: " + written.error().message());
        co_return;
    }
    auto source = std::make_shared<Source>();
    source->stream = std::make_shared<mirror::MirrorStream>(false, false);
    source->writer = asio::co_spawn(m_runtime.executor(), write_stream(std::move(*stream), source->stream),
                                    asio::use_future);
    source->encoder = std::thread([source = source.get(), w = static_cast<int>(options->width),
                                   h = static_cast<int>(options->height), fps = static_cast<int>(options->fps),
                                   camera = options->camera, emit = m_emit] {
        encode_loop(*source, w, h, fps, camera, emit);
    });
    // Taken after the last co_await, so the coroutine is never suspended while holding it. The
    // older sources are stopped before the new one is added, so it isn't stopped with them.
    std::lock_guard lock(m_mutex);
    // A new start replaces the running stream; the threads are joined at the end.
    for (const auto& older : m_sources) {
        older->stopping = true;
        older->stream->stop();
    }
    m_sources.push_back(std::move(source));
}

void CameraSources::stop_all() {
    std::vector<std::shared_ptr<Source>> sources;
    {
        // The list is moved out so that the joins below happen without the lock, which on_message
        // may need meanwhile.
        std::lock_guard lock(m_mutex);
        sources = std::move(m_sources);
    }
    for (auto& source : sources) {
        source->stopping = true;
        source->stream->stop();
        if (source->encoder.joinable()) source->encoder.join();
        // The future from use_future doesn't wait when destroyed, so it is waited for here. The
        // writer needs the executor to make progress: don't call this from the only thread that
        // runs it.
        if (source->writer.valid()) source->writer.wait();
    }
}

}  // namespace vellumtide::scripted_phone
