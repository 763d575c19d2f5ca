/*
 * Feeds NV12 pictures one at a time to libx264 or libx265 through libavcodec and hands back Annex
 * B packets. Opening sets up a codec context, one frame and one packet, all reused for each
 * picture, and keeps the parameter sets the codec gives out at that moment. Encoding copies the
 * picture into the frame, sends it, collects the packets that are ready and puts the kept sets in
 * front of key pictures lacking them. Requests for a key picture or a new bit rate only change the
 * shared state, which the next encode call picks up. Nothing here locks, so calls on one encoder
 * must not overlap.
 */
#include "pc_screen/encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <set>

namespace vellumtide::desktop::pc_screen {
namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

/// The NAL unit types in Annex B `bytes`.
std::set<int> nal_types(std::string_view codec, std::span<const std::uint8_t> bytes) {
    std::set<int> types;
    const bool hevc = codec == "h265";
    // The bound leaves room for the header byte, so a start code at the very end is ignored and
    // empty input gives no types. Four-byte start codes need no case of their own: in 00 00 00 01
    // 65 the match comes at i = 1, and 0x65 & 0x1f is type 5.
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            const std::uint8_t header = bytes[i + 3];
            // H.264 keeps the type in the low five bits, HEVC in the six bits below the top one:
            // 0x26 >> 1 is 19.
            types.insert(hevc ? (header >> 1) & 0x3f : header & 0x1f);
            i += 2;
        }
    }
    return types;
}

}  // namespace

struct VideoEncoder::State {
    EncoderSettings settings;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> header;
    bool force_key = false;
    bool output_seen = false;
    std::int64_t frames = 0;
    // The libav free functions accept null, so this also cleans up after an open that failed
    // halfway.
    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

ScreenResult<std::unique_ptr<VideoEncoder>> VideoEncoder::open(std::string_view codec, Size size,
                                                                          std::uint32_t fps, std::uint32_t bitrate) {
    const char* library = codec == "h264" ? "libx264" : codec == "h265" ? "libx265" : nullptr;
    if (!library) return std::unexpected(ScreenError::unsupported("unsupported codec: " + std::string(codec)));
    // 4:2:0 chroma has half the width and half the height, so both sides must divide by two.
    if (size.width == 0 || size.height == 0 || size.width % 2 || size.height % 2)
        return std::unexpected(ScreenError::refused("the picture size must be even and not empty"));
    const AVCodec* found = avcodec_find_encoder_by_name(library);
    if (!found) return std::unexpected(ScreenError::unsupported(std::string("no ") + library + " encoder in this build of libavcodec"));
    // From here on an early return destroys the encoder, and its state frees whatever was already
    // allocated.
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder());
    encoder->m = std::make_unique<State>();
    auto& s = *encoder->m;
    s.settings.codec = std::string(codec);
    s.settings.size = size;
    s.settings.fps = std::max<std::uint32_t>(fps, 1);
    s.settings.bitrate = std::clamp(bitrate, min_bitrate, max_bitrate);
    // Counted in frames, not time: 30 fps gives 60, which is two seconds only while pictures
    // arrive at that rate.
    s.settings.key_interval = 2 * s.settings.fps;
    s.context = avcodec_alloc_context3(found);
    if (!s.context) return std::unexpected(ScreenError::refused("out of memory"));
    auto* c = s.context;
    c->width = static_cast<int>(size.width);
    c->height = static_cast<int>(size.height);
    // One tick is a microsecond, so encode() can use `time_us` as the timestamp unchanged.
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = AVRational{static_cast<int>(s.settings.fps), 1};
    c->gop_size = static_cast<int>(s.settings.key_interval);
    // Without B-frames packets come out in the order the pictures went in, with no wait for a
    // later picture.
    c->max_b_frames = 0;
    c->bit_rate = s.settings.bitrate;
    c->rc_max_rate = s.settings.bitrate;
    // The buffer holds one second at the full rate: 2,000,000 bits at 2,000,000 bit/s.
    // set_bitrate() keeps the same relation.
    c->rc_buffer_size = static_cast<int>(s.settings.bitrate);
    c->thread_count = 1;
    // The parameter sets come once, as the sequence header, and go in front of every key frame from there.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // x265 takes planar 4:2:0 only: the chroma of each NV12 picture is split apart for it.
    c->pix_fmt = codec == "h264" ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    c->profile = codec == "h264" ? FF_PROFILE_H264_CONSTRAINED_BASELINE : FF_PROFILE_HEVC_MAIN;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (codec == "h264") {
        av_opt_set(c->priv_data, "profile", "baseline", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    } else {
        av_opt_set(c->priv_data, "profile", "main", 0);
        av_opt_set(c->priv_data, "x265-params", "log-level=error:repeat-headers=0", 0);
    }
    if (const int opened = avcodec_open2(c, found, nullptr); opened < 0)
        return std::unexpected(ScreenError::refused(std::string("can't open ") + library + ": " + av_text(opened)));
    // Filled during the open because of the global header flag; the copy is what sequence_header()
    // refers to.
    if (c->extradata && c->extradata_size > 0) s.header.assign(c->extradata, c->extradata + c->extradata_size);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.frame || !s.packet) return std::unexpected(ScreenError::refused("out of memory"));
    // Format and size must be set before the buffer is requested. The library picks the row
    // alignment, so a row may be longer than the picture is wide.
    s.frame->format = c->pix_fmt;
    s.frame->width = c->width;
    s.frame->height = c->height;
    if (const int got = av_frame_get_buffer(s.frame, 0); got < 0) return std::unexpected(ScreenError::refused("no picture buffer: " + av_text(got)));
    return encoder;
}

VideoEncoder::~VideoEncoder() = default;

const EncoderSettings& VideoEncoder::settings() const { return m->settings; }
const std::vector<std::uint8_t>& VideoEncoder::sequence_header() const { return m->header; }
// Several requests before the next picture still give one key picture.
void VideoEncoder::force_key_frame() { m->force_key = true; }

ScreenResult<void> VideoEncoder::set_bitrate(std::uint32_t bitrate) {
    if (m->settings.codec != "h264") return std::unexpected(ScreenError::unsupported("this encoder can't change its bit rate"));
    // A request for 100,000 becomes 500,000 and one for 30,000,000 becomes 20,000,000; settings()
    // then reports the held value.
    const auto held = std::clamp(bitrate, min_bitrate, max_bitrate);
    m->settings.bitrate = held;
    // The x264 wrapper reconfigures itself at the next picture when these change.
    m->context->bit_rate = held;
    m->context->rc_max_rate = held;
    m->context->rc_buffer_size = static_cast<int>(held);
    return {};
}

bool VideoEncoder::holds_key_picture(std::string_view codec, std::span<const std::uint8_t> bytes) {
    const auto types = nal_types(codec, bytes);
    // These are the BLA, IDR and CRA types, the points where an HEVC decoder can begin.
    if (codec == "h265") return std::any_of(types.begin(), types.end(), [](int t) { return t >= 16 && t <= 21; });
    return types.contains(5);
}

bool VideoEncoder::holds_parameter_sets(std::string_view codec, std::span<const std::uint8_t> bytes) {
    const auto types = nal_types(codec, bytes);
    // All three are required; if one is missing, encode() puts the whole stored header in front.
    if (codec == "h265") return types.contains(32) && types.contains(33) && types.contains(34);
    return types.contains(7);
}

ScreenResult<std::vector<EncodedPacket>> VideoEncoder::encode(std::span<const std::uint8_t> nv12,
                                                                           std::uint64_t time_us) {
    auto& s = *m;
    const std::size_t w = s.settings.size.width, h = s.settings.size.height;
    // Rows must be packed without padding. 1280x720 needs 1,382,400 bytes, and extra bytes at the
    // end are ignored.
    if (nv12.size() < w * h * 3 / 2) return std::unexpected(ScreenError::refused("the picture is smaller than the encoder's size"));
    // The codec may still hold a reference to the last picture's buffer; this then gives the frame
    // a new one instead of overwriting a picture in use.
    if (const int writable = av_frame_make_writable(s.frame); writable < 0)
        return std::unexpected(ScreenError::refused("no picture buffer: " + av_text(writable)));
    AVFrame* f = s.frame;
    // Copied row by row, since the frame's rows may be padded while the input's are not.
    for (std::size_t y = 0; y < h; ++y) std::memcpy(f->data[0] + y * f->linesize[0], nv12.data() + y * w, w);
    const std::uint8_t* uv = nv12.data() + w * h;
    if (f->format == AV_PIX_FMT_NV12) {
        for (std::size_t y = 0; y < h / 2; ++y) std::memcpy(f->data[1] + y * f->linesize[1], uv + y * w, w);
    } else {
        for (std::size_t y = 0; y < h / 2; ++y) {
            std::uint8_t* u = f->data[1] + y * f->linesize[1];
            std::uint8_t* v = f->data[2] + y * f->linesize[2];
            // Each chroma row holds U and V bytes in turn: x = 3 reads bytes 6 and 7.
            for (std::size_t x = 0; x < w / 2; ++x) {
                u[x] = uv[y * w + 2 * x];
                v[x] = uv[y * w + 2 * x + 1];
            }
        }
    }
    f->pts = static_cast<std::int64_t>(time_us);
    f->pict_type = s.force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (s.force_key) f->key_frame = 1;
    else f->key_frame = 0;
    s.force_key = false;
    if (const int sent = avcodec_send_frame(s.context, f); sent < 0) return std::unexpected(ScreenError::refused("encoding failed: " + av_text(sent)));
    std::vector<EncodedPacket> out;
    // One picture may yield no packet or several. EAGAIN means that the encoder wants another
    // picture first, so it ends the loop without being an error.
    for (;;) {
        const int got = avcodec_receive_packet(s.context, s.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) return std::unexpected(ScreenError::refused("encoding failed: " + av_text(got)));
        const std::span<const std::uint8_t> bytes(s.packet->data, static_cast<std::size_t>(s.packet->size));
        EncodedPacket packet;
        // The first output counts as a key picture even if unmarked, so the parameter sets precede
        // everything the viewer decodes.
        packet.keyframe = (s.packet->flags & AV_PKT_FLAG_KEY) != 0 || !s.output_seen ||
                          holds_key_picture(s.settings.codec, bytes);
        if (packet.keyframe && !holds_parameter_sets(s.settings.codec, bytes))
            packet.bytes.assign(s.header.begin(), s.header.end());
        packet.bytes.insert(packet.bytes.end(), bytes.begin(), bytes.end());
        // `bytes` points into this packet, so it is released only after the copy, and before the
        // skip below so that empty packets are released too.
        av_packet_unref(s.packet);
        if (packet.bytes.empty()) continue;
        s.output_seen = true;
        out.push_back(std::move(packet));
    }
    ++s.frames;
    return out;
}

}  // namespace vellumtide::desktop::pc_screen
