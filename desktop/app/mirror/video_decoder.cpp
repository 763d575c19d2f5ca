#include "mirror/video_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellumtide::desktop::mirror {

namespace {

// Bytes beyond a picture that the scaler may write into (a block of 64 pixels of 4 bytes).
constexpr std::size_t scaler_slack = 256;

// No window shows more than a 3840 x 2160 screen: a larger picture is converted down to that many pixels rather
// than at its own size (an 8192 x 8192 one would be 256 MiB of BGRA, converted on every picture).
constexpr std::uint64_t max_shown_pixels = 3840ull * 2160ull;

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

class FfmpegDecoder final : public VideoDecoder {
public:
    explicit FfmpegDecoder(std::string codec) : m_codec(std::move(codec)) {}
    ~FfmpegDecoder() override {
        sws_freeContext(m_scale);
        sws_freeContext(m_nv12_scale);
        sws_freeContext(m_fit_scale);
        av_parser_close(m_parser);
        avcodec_free_context(&m_parse_context);
        av_frame_free(&m_newest);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }

    MediaResult<void> open() {
        const AVCodec* codec = nullptr;
        if (m_codec == "h265") {
            codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
        } else if (m_codec == "av1") {
            // The dav1d decoder, by name: libavcodec's own AV1 decoder needs hardware.
            codec = avcodec_find_decoder_by_name("libdav1d");
        } else {
            codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        }
        if (codec == nullptr) return std::unexpected(MediaError::unsupported("no " + m_codec + " decoder in libavcodec"));
        m_context = avcodec_alloc_context3(codec);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_newest = av_frame_alloc();
        if (!m_context || !m_packet || !m_frame || !m_newest) return std::unexpected(MediaError::refused("out of memory"));
        // One thread and no reordering delay: a packet's picture comes out of the same packet.
        m_context->thread_count = 1;
        m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        m_context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
        m_context->flags2 |= AV_CODEC_FLAG2_FAST;
        m_context->err_recognition |= AV_EF_EXPLODE;
        if (const int opened = avcodec_open2(m_context, codec, nullptr); opened < 0) {
            return std::unexpected(MediaError::refused("the " + m_codec + " decoder didn't open: " + av_text(opened)));
        }
        // The parser reads the picture size each packet's headers announce, before the decoder acts on them; it
        // has a context of its own, so nothing it sets there reaches the decoder's.
        m_parser = av_parser_init(codec->id);
        m_parse_context = avcodec_alloc_context3(nullptr);
        if (m_parser != nullptr) m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        return {};
    }

    void bound_pictures(std::uint32_t width, std::uint32_t height) override {
        m_bound_width = width;
        m_bound_height = height;
        // libavcodec refuses to make room for more pixels than this, whatever a packet's headers say; the
        // margin covers the rows and columns a decoder pads its surfaces with.
        m_context->max_pixels = width == 0 || height == 0 ? std::numeric_limits<int>::max()
                                                          : std::int64_t{width + 128} * (height + 32);
    }

    const std::string& codec() const override { return m_codec; }

    MediaResult<std::size_t> decode(std::span<const std::uint8_t> bytes, std::uint64_t time) override {
        m_have_newest = false;
        if (bytes.empty()) return std::size_t{0};
        if (const int made = av_new_packet(m_packet, static_cast<int>(bytes.size())); made < 0) {
            return std::unexpected(MediaError::refused(av_text(made)));
        }
        std::copy(bytes.begin(), bytes.end(), m_packet->data);
        m_packet->pts = static_cast<std::int64_t>(time);
        if (auto announced = check_announced(); !announced) {
            av_packet_unref(m_packet);
            return std::unexpected(announced.error());
        }
        const int sent = avcodec_send_packet(m_context, m_packet);
        av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected(MediaError::refused(av_text(sent)));
        std::size_t pictures = 0;
        while (true) {
            const int got = avcodec_receive_frame(m_context, m_frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) return std::unexpected(MediaError::refused(av_text(got)));
            const bool broken = m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
            if (broken) {
                av_frame_unref(m_frame);
                return std::unexpected(MediaError::refused("a damaged picture"));
            }
            if (too_large(static_cast<std::uint32_t>(m_frame->width), static_cast<std::uint32_t>(m_frame->height))) {
                const auto text = size_text(m_frame->width, m_frame->height);
                av_frame_unref(m_frame);
                return std::unexpected(MediaError::oversized("a picture of " + text));
            }
            av_frame_unref(m_newest);
            av_frame_move_ref(m_newest, m_frame);
            m_have_newest = true;
            ++pictures;
        }
        return pictures;
    }

    MediaResult<BgraPicture> newest_bgra(std::uint32_t width, std::uint32_t height,
                                                        std::vector<std::uint8_t> reuse) override {
        if (!m_have_newest) return std::unexpected(MediaError::empty("no picture"));
        const auto w = static_cast<std::uint32_t>(m_newest->width);
        const auto h = static_cast<std::uint32_t>(m_newest->height);
        BgraPicture out;
        out.pixels = std::move(reuse);
        out.width = width == 0 ? w : std::min(width, w);
        out.height = height == 0 ? h : std::min(height, h);
        if (out.width == 0 || out.height == 0) return std::unexpected(MediaError::empty("an empty picture"));
        const bool whole = out.width == w && out.height == h;
        if (whole && std::uint64_t{w} * h > max_shown_pixels) return fitted(std::move(out));
        // The scaler converts the whole picture; a crop takes the top-left part of its rows.
        m_scale = sws_getCachedContext(m_scale, m_newest->width, m_newest->height,
                                       static_cast<AVPixelFormat>(m_newest->format), m_newest->width,
                                       m_newest->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (m_scale == nullptr) return std::unexpected(MediaError::unsupported("no colour conversion for this picture"));
        // A picture tagged BT.709 is read by that matrix; an untagged one as BT.601, the scaler's own default.
        const bool bt709 = m_newest->colorspace == AVCOL_SPC_BT709;
        (void)sws_setColorspaceDetails(m_scale, sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT),
                                       m_newest->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                       sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        // Straight into the picture when it is not cropped; through a whole-size buffer otherwise.
        std::vector<std::uint8_t>& target = whole ? out.pixels : m_full;
        // The scaler's vector code writes whole blocks of pixels, past the end of a row whose width is not a
        // multiple of its block: the buffer has room for that beyond the picture's last row.
        target.resize(std::size_t{w} * h * 4 + scaler_slack);
        std::uint8_t* planes[4] = {target.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(w * 4), 0, 0, 0};
        sws_scale(m_scale, m_newest->data, m_newest->linesize, 0, m_newest->height, planes, strides);
        target.resize(std::size_t{w} * h * 4);
        if (!whole) {
            out.pixels.resize(std::size_t{out.width} * out.height * 4);
            for (std::uint32_t y = 0; y < out.height; ++y) {
                std::copy_n(m_full.data() + std::size_t{y} * w * 4, std::size_t{out.width} * 4,
                            out.pixels.data() + std::size_t{y} * out.width * 4);
            }
        }
        return out;
    }

    MediaResult<Nv12Surface> newest_nv12() override {
        if (!m_have_newest) return std::unexpected(MediaError::empty("no picture"));
        const auto w = static_cast<std::uint32_t>(m_newest->width);
        const auto h = static_cast<std::uint32_t>(m_newest->height);
        if (w == 0 || h == 0) return std::unexpected(MediaError::empty("an empty picture"));
        // The camera hands NV12 on as it is, read as BT.709 limited range: other pictures go as CPU frames,
        // converted by their own matrix.
        if (m_newest->colorspace != AVCOL_SPC_BT709 || m_newest->color_range == AVCOL_RANGE_JPEG)
            return std::unexpected(MediaError::unsupported("not a BT.709 limited-range picture"));
        Nv12Surface out;
        out.width = w;
        out.height = h;
        // A decoder's surface is whole macroblocks high, as a GPU decoder's texture is: 1080 lines sit in 1088.
        out.surface_width = (w + 1) & ~1u;
        out.surface_height = (h + 15) & ~15u;
        out.bt601 = false;
        out.full_range = false;
        m_nv12_scale = sws_getCachedContext(m_nv12_scale, m_newest->width, m_newest->height,
                                            static_cast<AVPixelFormat>(m_newest->format), m_newest->width,
                                            m_newest->height, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
        if (m_nv12_scale == nullptr) return std::unexpected(MediaError::unsupported("no NV12 conversion for this picture"));
        const std::size_t luma = std::size_t{out.surface_width} * out.surface_height;
        // The rows below the picture are black, as the decoder leaves them; the scaler may write a block past
        // the last row.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(luma * 3 / 2 + scaler_slack);
        std::fill_n(bytes->begin(), luma, std::uint8_t{16});
        std::fill(bytes->begin() + static_cast<std::ptrdiff_t>(luma), bytes->end(), std::uint8_t{128});
        std::uint8_t* planes[4] = {bytes->data(), bytes->data() + luma, nullptr, nullptr};
        int strides[4] = {static_cast<int>(out.surface_width), static_cast<int>(out.surface_width), 0, 0};
        sws_scale(m_nv12_scale, m_newest->data, m_newest->linesize, 0, m_newest->height, planes, strides);
        bytes->resize(luma * 3 / 2);
        out.bytes = std::move(bytes);
        return out;
    }

    void flush() override {
        avcodec_flush_buffers(m_context);
        m_have_newest = false;
    }

private:
    /// The newest picture scaled down, its shape kept, to the most pixels a window shows.
    MediaResult<BgraPicture> fitted(BgraPicture out) {
        const double k = std::sqrt(static_cast<double>(max_shown_pixels) / (static_cast<double>(out.width) * out.height));
        out.width = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(out.width * k) & ~1u);
        out.height = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(out.height * k) & ~1u);
        m_fit_scale = sws_getCachedContext(m_fit_scale, m_newest->width, m_newest->height,
                                           static_cast<AVPixelFormat>(m_newest->format), static_cast<int>(out.width),
                                           static_cast<int>(out.height), AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr,
                                           nullptr, nullptr);
        if (m_fit_scale == nullptr) return std::unexpected(MediaError::unsupported("no colour conversion for this picture"));
        const bool bt709 = m_newest->colorspace == AVCOL_SPC_BT709;
        (void)sws_setColorspaceDetails(m_fit_scale, sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT),
                                       m_newest->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                       sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        out.pixels.resize(std::size_t{out.width} * out.height * 4 + scaler_slack);
        std::uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(out.width * 4), 0, 0, 0};
        sws_scale(m_fit_scale, m_newest->data, m_newest->linesize, 0, m_newest->height, planes, strides);
        out.pixels.resize(std::size_t{out.width} * out.height * 4);
        return out;
    }

    [[nodiscard]] bool too_large(std::uint32_t width, std::uint32_t height) const {
        return m_bound_width != 0 && m_bound_height != 0 && (width > m_bound_width || height > m_bound_height);
    }

    static std::string size_text(int width, int height) {
        return std::to_string(width) + "\u00d7" + std::to_string(height);
    }

    /// The packet's headers, read by the parser: an error when they announce pictures beyond the bound.
    MediaResult<void> check_announced() {
        if (m_parser == nullptr || m_parse_context == nullptr || m_bound_width == 0 || m_bound_height == 0) return {};
        std::uint8_t* out = nullptr;
        int out_size = 0;
        const std::uint8_t* data = m_packet->data;
        int left = m_packet->size;
        while (left > 0) {
            const int used = av_parser_parse2(m_parser, m_parse_context, &out, &out_size, data, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used <= 0) break;
            data += used;
            left -= used;
        }
        if (m_parser->width > 0 && m_parser->height > 0 &&
            too_large(static_cast<std::uint32_t>(m_parser->width), static_cast<std::uint32_t>(m_parser->height))) {
            return std::unexpected(MediaError::oversized("pictures of " + size_text(m_parser->width, m_parser->height)));
        }
        return {};
    }

    std::string m_codec;
    AVCodecContext* m_context = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_parse_context = nullptr;
    std::uint32_t m_bound_width = 0, m_bound_height = 0;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_newest = nullptr;
    bool m_have_newest = false;
    SwsContext* m_scale = nullptr;
    SwsContext* m_nv12_scale = nullptr;
    SwsContext* m_fit_scale = nullptr;
    std::vector<std::uint8_t> m_full;
};

}  // namespace

MediaResult<std::unique_ptr<VideoDecoder>> open_decoder(std::string_view codec) {
    std::string name(codec);
    if (name != "h265" && name != "av1") name = "h264";
    auto decoder = std::make_unique<FfmpegDecoder>(std::move(name));
    if (auto opened = decoder->open(); !opened) return std::unexpected(opened.error());
    return decoder;
}

}  // namespace vellumtide::desktop::mirror
