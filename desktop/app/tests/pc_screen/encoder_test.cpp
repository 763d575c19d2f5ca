// The screen-sharing encoders as a phone receives their output: decoded again with libavcodec, key frames with
// their parameter sets first, forced key frames and the bit-rate limits.
#include "pc_screen/encoder.hpp"
#include "pc_screen/picture.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vellumtide::desktop::pc_screen {
namespace {

/// A picture of four coloured quadrants (red, green, blue, white), as NV12.
std::vector<std::uint8_t> quadrants(Size size, int shift = 0) {
    std::vector<std::uint8_t> bgra(std::size_t(size.width) * size.height * 4);
    for (std::uint32_t y = 0; y < size.height; ++y)
        for (std::uint32_t x = 0; x < size.width; ++x) {
            // The shift slides the vertical split to the left and wraps around: at width 64 with
            // shift 2, x = 30 already counts as right, while x = 62 wraps to 0 and counts as left.
            // Pictures with different small shifts therefore differ, while the top and bottom
            // halves stay where they are.
            const bool right = (x + shift) % size.width >= size.width / 2, bottom = y >= size.height / 2;
            std::uint8_t* p = &bgra[(std::size_t(y) * size.width + x) * 4];
            // White is the quadrant where all three channels are set, which is why right and
            // bottom together appear in each of these conditions.
            const std::uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    std::vector<std::uint8_t> nv12;
    bgra_to_nv12(bgra, size, nv12);
    return nv12;
}

/// Decodes Annex B packets as a phone would; the luma of the last picture with its size.
struct Decoded {
    int width = 0, height = 0, pictures = 0;
    std::vector<std::uint8_t> luma;
};
// One decoder context takes the whole list in order, so later packets may refer to earlier ones.
// Any codec name other than "h265" is decoded as H.264. The size and luma are overwritten by each
// picture, while the count adds up.
Decoded decode(std::string_view codec, const std::vector<EncodedPacket>& packets) {
    Decoded out;
    const AVCodec* decoder = avcodec_find_decoder(codec == "h265" ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    avcodec_open2(c, decoder, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A packet need not give exactly one picture, so this takes what is ready until the decoder
    // asks for more input or reports its end.
    const auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            ++out.pictures;
            out.width = frame->width;
            out.height = frame->height;
            out.luma.resize(std::size_t(frame->width) * frame->height);
            // Rows in the frame may be padded to a linesize larger than the width. Copying them
            // one by one packs the luma, so pixel (x, y) is at y * width + x.
            for (int y = 0; y < frame->height; ++y)
                std::copy_n(frame->data[0] + y * frame->linesize[0], frame->width, out.luma.begin() + y * frame->width);
        }
    };
    for (const auto& p : packets) {
        // The packet is allocated by libavcodec because decoders may read past the payload, and
        // this call adds the padding they need.
        av_new_packet(pkt, static_cast<int>(p.bytes.size()));
        std::copy(p.bytes.begin(), p.bytes.end(), pkt->data);
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet starts draining: pictures the decoder still holds back come out in the last
    // drain, and without it the count could fall short.
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return out;
}

// Timestamps step by 33'333 whatever frame rate the encoder was opened with. The default force_at
// of -1 matches no picture.
std::vector<EncodedPacket> run(VideoEncoder& encoder, int pictures, int force_at = -1) {
    std::vector<EncodedPacket> all;
    const auto size = encoder.settings().size;
    for (int i = 0; i < pictures; ++i) {
        // The request goes in before the picture is encoded, so that picture itself is the one
        // expected to be a key frame.
        if (i == force_at) encoder.force_key_frame();
        auto packets = encoder.encode(quadrants(size, i * 2), std::uint64_t(i) * 33'333);
        EXPECT_TRUE(packets.has_value()) << (packets ? "" : packets.error().message);
        // EXPECT_TRUE does not leave the function, so a failed encode stops here and the packets
        // gathered so far are returned.
        if (!packets) break;
        for (auto& p : *packets) all.push_back(std::move(p));
    }
    return all;
}

TEST(VideoEncoder, ItsLimitsAndItsCodecNames) {
    // Values out of range are raised, not refused: 0 fps becomes 1, which gives a key interval of
    // 2 * 1 = 2, and 100'000 becomes 500'000.
    auto slow = VideoEncoder::open("h264", {64, 64}, 0, 100'000);
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ((*slow)->settings().fps, 1u);
    EXPECT_EQ((*slow)->settings().key_interval, 2u);
    EXPECT_EQ((*slow)->settings().bitrate, 500'000u);
    auto fast = VideoEncoder::open("h264", {64, 64}, 60, 50'000'000);
    ASSERT_TRUE(fast);
    EXPECT_EQ((*fast)->settings().bitrate, 20'000'000u);
    EXPECT_EQ((*fast)->settings().key_interval, 120u);
    // A later change of rate is held to the same floor and still reports success.
    ASSERT_TRUE((*fast)->set_bitrate(1));
    EXPECT_EQ((*fast)->settings().bitrate, 500'000u);
    for (const char* wrong : {"H264", "hevc", "vp9", ""}) EXPECT_FALSE(VideoEncoder::open(wrong, {64, 64}, 30, 1'000'000)) << wrong;
    EXPECT_FALSE(VideoEncoder::open("h264", {65, 64}, 30, 1'000'000)) << "odd sizes have no NV12 form";
}

TEST(VideoEncoder, H264KeyFramesCarryTheirParameterSetsAndDecode) {
    auto encoder = VideoEncoder::open("h264", {320, 176}, 30, 2'000'000);
    ASSERT_TRUE(encoder) << encoder.error().message;
    ASSERT_FALSE((*encoder)->sequence_header().empty());
    // Pictures 0 to 69 are encoded. The checks below use packet indexes as picture numbers, which
    // relies on one packet for each picture.
    const auto packets = run(**encoder, 70, 10);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().keyframe);
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (!packets[i].keyframe) continue;
        keys.push_back(i);
        EXPECT_TRUE(VideoEncoder::holds_parameter_sets("h264", packets[i].bytes)) << i;
        EXPECT_TRUE(VideoEncoder::holds_key_picture("h264", packets[i].bytes)) << i;
    }
    // The first, the forced one at 10 and the interval's at 10 + 60 = 70 is past the run; no others.
    EXPECT_EQ(keys, (std::vector<std::size_t>{0, 10})) << keys.size();
    for (std::size_t i = 1; i < packets.size(); ++i) {
        if (!packets[i].keyframe) {
            EXPECT_FALSE(VideoEncoder::holds_parameter_sets("h264", packets[i].bytes)) << i;
        }
    }
    // A phone that joins at the forced key frame decodes from there.
    const std::vector<EncodedPacket> joined(packets.begin() + 10, packets.end());
    // The decoder is new and has seen none of the first ten packets, so the forced key frame must
    // bring its own parameter sets. 70 - 10 leaves 60 pictures.
    const auto decoded = decode("h264", joined);
    EXPECT_EQ(decoded.pictures, 60);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 176);
}

TEST(VideoEncoder, TheKeyFrameIntervalIsTwiceTheFrameRate) {
    auto encoder = VideoEncoder::open("h264", {128, 64}, 5, 1'000'000);
    ASSERT_TRUE(encoder);
    // At 5 fps the interval is 10 pictures, so 25 pictures hold key frames at 0, 10 and 20; the
    // next would be at 30.
    const auto packets = run(**encoder, 25);
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < packets.size(); ++i)
        if (packets[i].keyframe) keys.push_back(i);
    EXPECT_EQ(keys, (std::vector<std::size_t>{0, 10, 20}));
}

TEST(VideoEncoder, HevcDecodesAsThePhoneDoes) {
    auto encoder = VideoEncoder::open("h265", {320, 176}, 30, 2'000'000);
    ASSERT_TRUE(encoder) << encoder.error().message;
    EXPECT_EQ((*encoder)->settings().codec, "h265");
    const auto packets = run(**encoder, 8, 5);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().keyframe);
    EXPECT_TRUE(VideoEncoder::holds_parameter_sets("h265", packets.front().bytes));
    const auto decoded = decode("h265", packets);
    EXPECT_EQ(decoded.pictures, 8);
    EXPECT_EQ(decoded.width, 320);
    // The top left quadrant is red: BT.709 limited-range luma of red.
    ASSERT_FALSE(decoded.luma.empty());
    // The expected value is 12113 / 256 = 47, plus 16, so 63. The last picture has shift 14, and x
    // = 40 then counts as 54, still left of the split at 160.
    EXPECT_NEAR(decoded.luma[40 * 320 + 40], (47 * 255 + 128) / 256 + 16, 6);
    EXPECT_FALSE((*encoder)->set_bitrate(1'000'000)) << "x265 is rebuilt for a new rate";

    const auto refused = VideoEncoder::open("av1", {64, 64}, 30, 1'000'000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ScreenError::Kind::Unsupported);
    EXPECT_NE(refused.error().message.find("unsupported codec"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace vellumtide::desktop::pc_screen
