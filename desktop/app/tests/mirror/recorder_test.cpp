/*
 * Encodes a short moving picture with libx264, feeds it with a generated tone into a Recorder, and
 * judges the finished MP4 by what ffprobe reports about it. A recording test gives the picture
 * size, starts the recording, sends packets, stops, and hands what stop returned to
 * finish_recording; the file is probed only after that. The first tests need no encoder: they
 * check on hand-built Annex B bytes how units are split and how the cached parameter sets are
 * replaced. Running the rest needs a libavcodec with libx264 and ffprobe on the command path.
 */
#include "mirror/recorder.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

namespace vellumtide::desktop::mirror {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds one Annex B unit behind a four-byte start code. The type argument is the whole header
// byte, not just the type number: 0x67 & 0x1F is 7 (SPS), 0x68 gives 8 (PPS) and 0x65 gives 5 (a
// key picture's slice).
Bytes unit(std::uint8_t type, std::initializer_list<std::uint8_t> rest = {0xAA}) {
    Bytes out{0, 0, 0, 1, type};
    out.insert(out.end(), rest);
    return out;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The cache before the call, the access unit that arrives, and the cache expected afterwards.
struct SetsCase {
    const char* name;
    Bytes cache;
    Bytes fresh;
    Bytes expected;
};

class ParameterSets : public testing::TestWithParam<SetsCase> {};

TEST_P(ParameterSets, TheLastOfEachWinsAndOtherUnitsLeaveTheCache) {
    // update_parameter_sets changes the cache in place, so the test works on a copy of the
    // constant parameter.
    auto cache = GetParam().cache;
    update_parameter_sets(cache, GetParam().fresh);
    EXPECT_EQ(cache, GetParam().expected);
}

const SetsCase sets_cases[] = {
    {"slice_only_keeps_cache", join({unit(0x67, {1}), unit(0x68, {2})}), unit(0x65), join({unit(0x67, {1}), unit(0x68, {2})})},
    {"new_sps_keeps_old_pps", join({unit(0x67, {1}), unit(0x68, {2})}), unit(0x67, {9}), join({unit(0x67, {9}), unit(0x68, {2})})},
    {"last_of_two_wins", {}, join({unit(0x67, {1}), unit(0x67, {3}), unit(0x68, {4}), unit(0x65)}),
     join({unit(0x67, {3}), unit(0x68, {4})})},
    // A three-byte start code and bytes before the first start code.
    {"short_start_code", {}, Bytes{7, 7, 0, 0, 1, 0x68, 5, 0, 0, 1, 0x65, 1}, unit(0x68, {5})},
};

INSTANTIATE_TEST_SUITE_P(Mp4, ParameterSets, testing::ValuesIn(sets_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NalUnits, EmptyUnitsAreDroppedAndTypesAreTheLowFiveBits) {
    // The first start code is followed at once by a second one, which makes an empty unit that
    // must not be counted. What remains is 0x65 0xFF and 0x41: types 5 and 1, and a payload of two
    // bytes because the header byte belongs to it.
    const Bytes data{0, 0, 0, 1, 0, 0, 1, 0x65, 0xFF, 0, 0, 1, 0x41};
    const auto units = split_nal_units(data);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].type, nal_idr);
    EXPECT_EQ(units[0].payload.size(), 2u);
    EXPECT_EQ(units[1].type, 1);
    EXPECT_TRUE(has_parameter_sets(join({unit(0x67), unit(0x68)})));
    EXPECT_FALSE(has_parameter_sets(unit(0x67)));
}

/// H.264 access units of a small moving picture, as a phone sends them (Annex B, parameter sets in key frames).
struct Encoded {
    bool key = false;
    Bytes data;
};
// Returns one entry per encoded packet, or nothing when libx264 is missing or does not open, so
// callers check for an empty stream first. The global header flag is left unset, which keeps the
// parameter sets inside the key frames, where the recorder has to find them.
std::vector<Encoded> encode_picture_stream(int frames, int gop) {
    std::vector<Encoded> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 160;
    c->height = 96;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 30};
    c->gop_size = gop;
    // Without B-frames packets leave the encoder in display order, so a test can use a packet's
    // index as its time.
    c->max_b_frames = 0;
    // The encoder's private options take effect only when set before avcodec_open2.
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    // Takes packets until the encoder wants more input or has ended. The bytes are copied out
    // because av_packet_unref gives up the packet's buffer.
    const auto take = [&] {
        while (avcodec_receive_packet(c, p) == 0) {
            out.push_back({(p->flags & AV_PKT_FLAG_KEY) != 0, Bytes(p->data, p->data + p->size)});
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame a buffer of its own before the pixels are overwritten.
        av_frame_make_writable(f);
        // Rows are addressed through linesize because they may be padded beyond the width. The
        // diagonal ramp wraps at 256 and shifts by 3 per picture, so successive pictures differ.
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(x + y + i * 3);
        // In YUV420P both chroma planes have half the width and height; 128 is neutral, which
        // leaves a grey picture.
        for (int y = 0; y < c->height / 2; ++y)
            for (int x = 0; x < c->width / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = 128;
                f->data[2][y * f->linesize[2] + x] = 128;
            }
        f->pts = i;
        avcodec_send_frame(c, f);
        take();
    }
    // A null frame tells the encoder that the input has ended, and the take after it collects any
    // packets still held back.
    avcodec_send_frame(c, nullptr);
    take();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// Returns all the command prints to standard output, or an empty string if the pipe cannot be
// opened. The exit status is not looked at, so a failed command shows up as missing text.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

/// "codec_name,codec_type,duration" per stream, as ffprobe reads the file.
std::string probe(const fs::path& file) {
    return run("ffprobe -v error -show_entries stream=codec_type,codec_name,duration -of csv=p=0 '" + file.string() + "'");
}

// Finds the first line that starts with the codec text and reads the number after its last comma:
// "h264,video" picks 3.0 from "h264,video,3.000000". Without such a line the result is -1, which
// lies outside every tolerance used here.
double stream_seconds(const std::string& probed, const std::string& codec) {
    std::istringstream lines(probed);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(codec + ",", 0) != 0) continue;
        return std::stod(line.substr(line.rfind(',') + 1));
    }
    return -1;
}

// Makes interleaved 16-bit little-endian samples of a 440 Hz tone. The offset is the index of the
// first sample frame, so chunks made with growing offsets join without a jump in the wave. 960
// stereo frames are 960 × 2 × 2 = 3,840 bytes.
Bytes tone(std::uint32_t rate, std::uint8_t channels, std::size_t frames, std::size_t offset) {
    Bytes out;
    for (std::size_t i = offset; i < offset + frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate)));
        for (std::uint8_t c = 0; c < channels; ++c) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        }
    }
    return out;
}

const protocol::DeviceId phone{};

TEST(Recorder, ARecordingOfPicturesAndSoundIsOneH264AndOneAacStreamOfItsLength) {
    const auto stream = encode_picture_stream(90, 30);
    ASSERT_FALSE(stream.empty()) << "libx264 is needed to make the phone's stream";
    TempDir dir;
    const WindowKey key{phone, 0};
    const auto file = dir.path() / "Mirror.mp4";
    Recorder recorder;
    recorder.video_format(key, 160, 96);
    recorder.sound_start(key, 48000, 2);
    // Started before the first picture: delta frames wait for the first key frame.
    recorder.start(key, file, AudioTrack{48000, 2}, 0);
    // Timestamps start at five seconds, yet both streams must last three: the start of the phone's
    // clock must not count towards the length.
    const std::uint64_t origin = 5'000'000;
    std::size_t sound_frames = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        recorder.video_packet(key, stream[i].key, origin + i * 33'333, stream[i].data);
        // 20 ms of sound per 20 ms of time.
        while (sound_frames * 1'000'000 / 48000 < i * 33'333) {
            recorder.sound_packet(key, origin + sound_frames * 1'000'000 / 48000, tone(48000, 2, 960, sound_frames));
            // 960 frames at 48,000 Hz are 20,000 µs. For the second picture, at 33,333 µs, the
            // loop sends the chunks of 0 and 20,000 µs and stops at 40,000, so sound keeps just
            // ahead of the pictures.
            sound_frames += 960;
        }
    }
    EXPECT_TRUE(recorder.records_sound(key));
    auto stopped = recorder.stop(key);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(recorder.is_recording(key));
    auto finished = finish_recording(std::move(*stopped));
    ASSERT_TRUE(finished) << finished.error().message;
    const auto probed = probe(file);
    // 90 pictures 33,333 µs apart make about 3.0 seconds; the tolerance leaves room for rounding
    // to whole pictures and AAC frames.
    EXPECT_NEAR(stream_seconds(probed, "h264,video"), 3.0, 0.15) << probed;
    EXPECT_NEAR(stream_seconds(probed, "aac,audio"), 3.0, 0.15) << probed;
}

TEST(Recorder, AnAppWindowIsRecordedWithoutSoundAndSilenceFillsAnEmptyTrack) {
    const auto stream = encode_picture_stream(30, 30);
    ASSERT_FALSE(stream.empty());
    TempDir dir;
    struct Case {
        WindowKey key;
        const char* expected_audio;
    };
    // The whole screen asked for sound but got none: 20 ms of silence keeps the track readable. An app window
    // never records sound.
    for (const auto& [key, expected_audio] : {Case{{phone, 0}, "aac,audio"}, Case{{phone, 3}, ""}}) {
        // Both cases share one folder, so the window number keeps their files apart: w0.mp4 and
        // w3.mp4.
        const auto file = dir.path() / ("w" + std::to_string(key.window) + ".mp4");
        Recorder recorder;
        recorder.video_format(key, 160, 96);
        recorder.start(key, file, AudioTrack{44100, 1}, 0);
        for (std::size_t i = 0; i < stream.size(); ++i) recorder.video_packet(key, stream[i].key, i * 33'333, stream[i].data);
        auto finished = finish_recording(std::move(*recorder.stop(key)));
        ASSERT_TRUE(finished) << finished.error().message;
        const auto probed = probe(file);
        EXPECT_NE(probed.find("h264,video"), std::string::npos) << probed;
        // An empty expected text means the file must have no AAC stream at all, so presence is
        // compared with presence.
        EXPECT_EQ(probed.find("aac,audio") != std::string::npos, std::string(expected_audio) != "") << probed;
    }
}

TEST(Recorder, ARecordingWithoutAKeyFrameLeavesNoFile) {
    // A group of 300 pictures is longer than the 20 encoded, so no second key frame comes up.
    const auto stream = encode_picture_stream(20, 300);
    ASSERT_GT(stream.size(), 2u);
    TempDir dir;
    const WindowKey key{phone, 0};
    const auto file = dir.path() / "Mirror.mp4";
    Recorder recorder;
    recorder.video_format(key, 160, 96);
    recorder.start(key, file, std::nullopt, 0);
    // Only the frames after the stream's one key frame: nothing opens the file.
    for (std::size_t i = 1; i < stream.size(); ++i) recorder.video_packet(key, false, i * 33'333, stream[i].data);
    auto finished = finish_recording(std::move(*recorder.stop(key)));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), MediaError::empty(std::string(no_video_text)));
    EXPECT_FALSE(fs::exists(file));
}

TEST(Recorder, SoundTimestampsThatLeapFarDoNotGrowTheFile) {
    const auto stream = encode_picture_stream(30, 30);
    ASSERT_FALSE(stream.empty());
    TempDir dir;
    const WindowKey key{phone, 0};
    const auto file = dir.path() / "Mirror.mp4";
    Recorder recorder;
    recorder.video_format(key, 160, 96);
    recorder.start(key, file, AudioTrack{48000, 2}, 0);
    for (std::size_t i = 0; i < stream.size(); ++i) recorder.video_packet(key, stream[i].key, i * 33'333, stream[i].data);
    // A hostile phone's timestamps jump by hours; each packet then follows the one before.
    for (std::uint64_t i = 0; i < 50; ++i)
        recorder.sound_packet(key, i * 3'600'000'000ull, tone(48000, 2, 960, i * 960));
    auto finished = finish_recording(std::move(*recorder.stop(key)));
    ASSERT_TRUE(finished) << finished.error().message;
    // Fifty packets of 960 frames are 48,000 frames, one second of sound, although their
    // timestamps lie an hour apart each. Filling those gaps with silence would break both this
    // length and the 1 MiB bound below.
    EXPECT_NEAR(stream_seconds(probe(file), "aac,audio"), 1.0, 0.1) << probe(file);
    EXPECT_LT(fs::file_size(file), 1u << 20);
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
