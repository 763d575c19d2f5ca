/*
 * Records H.264 samples and 16-bit PCM sound into an MP4 file through FFmpeg, and splits H.264
 * byte streams into units to find and cache their parameter sets. open() sets up the tracks and
 * writes the header, since tracks can't be added after it. write_video() muxes samples as they
 * come, while write_audio() converts sound to float and queues it until a whole AAC frame can be
 * encoded. finish() must come last: it flushes the encoder and writes the trailer, without which
 * the MP4 has no index. Errors in the sound's setup or final flush don't stop the recording.
 */
#include "mirror/mp4_writer.hpp"

#include "base/logging.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

namespace vellumtide::desktop::mirror {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";
constexpr std::int64_t aac_bit_rate = 160'000;
constexpr AVRational micros{1, 1'000'000};

std::string av_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

/// Where the start code at `at` ends, or 0 when none starts there.
std::size_t start_code_end(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The four-byte form is matched as a whole so that its first zero doesn't end up as the last
    // byte of the unit before it. A real end is at least 3, which leaves 0 free to mean none.
    if (at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 1)
        return at + 4;
    if (at + 3 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) return at + 3;
    return 0;
}

}  // namespace

// The units are views into `bytes`, which must outlive them; anything before the first start code
// is dropped. For 00 00 00 01 67 AA 00 00 01 68, the first unit begins at 4 and is closed by the
// start code at 6, giving 67 AA with type 0x67 & 0x1F = 7. The second is 68, type 8.
std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> bytes) {
    std::vector<NalUnit> units;
    std::optional<std::size_t> begin;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto end = start_code_end(bytes, at);
        if (end == 0) {
            ++at;
            continue;
        }
        // Two start codes in a row leave nothing between them, and no empty unit is stored, so
        // reading the type byte stays in range.
        if (begin && at > *begin) units.push_back({static_cast<std::uint8_t>(bytes[*begin] & 0x1F), bytes.subspan(*begin, at - *begin)});
        begin = end;
        at = end;
    }
    if (begin && bytes.size() > *begin)
        units.push_back({static_cast<std::uint8_t>(bytes[*begin] & 0x1F), bytes.subspan(*begin)});
    return units;
}

bool has_parameter_sets(std::span<const std::uint8_t> bytes) {
    bool sps = false, pps = false;
    for (const auto& unit : split_nal_units(bytes)) {
        sps = sps || unit.type == nal_sps;
        pps = pps || unit.type == nal_pps;
    }
    return sps && pps;
}

// Merges by kind: a set found in `bytes` replaces the cached one, and a kind that is absent keeps
// its old value. If `bytes` brings only a new PPS, the cached SPS stays. With several of a kind in
// `bytes`, the last one wins.
void update_parameter_sets(std::vector<std::uint8_t>& cache, std::span<const std::uint8_t> bytes) {
    const auto fresh = split_nal_units(bytes);
    if (std::none_of(fresh.begin(), fresh.end(), [](const NalUnit& u) { return u.type == nal_sps || u.type == nal_pps; }))
        return;
    // Copies rather than views, because they outlive the unit lists they are taken from.
    std::optional<std::vector<std::uint8_t>> sps, pps;
    for (const auto& unit : split_nal_units(cache)) {
        if (unit.type == nal_sps && !sps) sps.emplace(unit.payload.begin(), unit.payload.end());
        if (unit.type == nal_pps && !pps) pps.emplace(unit.payload.begin(), unit.payload.end());
    }
    for (const auto& unit : fresh) {
        if (unit.type == nal_sps) sps.emplace(unit.payload.begin(), unit.payload.end());
        if (unit.type == nal_pps) pps.emplace(unit.payload.begin(), unit.payload.end());
    }
    // Always SPS before PPS, each behind a four-byte start code, whatever order they arrived in.
    std::vector<std::uint8_t> rebuilt;
    for (const auto* part : {&sps, &pps}) {
        if (!*part) continue;
        rebuilt.insert(rebuilt.end(), {0, 0, 0, 1});
        rebuilt.insert(rebuilt.end(), (*part)->begin(), (*part)->end());
    }
    cache = std::move(rebuilt);
}

// Owns every FFmpeg object of one recording. While there is sound, audio_end equals `encoded` plus
// the frames waiting in `pending`, whose channels all have the same length.
struct Mp4Writer::Impl {
    fs::path path;
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVStream* audio_stream = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::optional<AudioTrack> audio;
    bool header_written = false;
    bool done = false;
    std::uint64_t video_samples = 0;
    std::uint64_t audio_packets = 0;
    /// Frames handed to the encoder or waiting for it: where the next sound goes.
    std::int64_t audio_end = 0;
    /// Frames given to the encoder so far (the next frame's timestamp).
    std::int64_t encoded = 0;
    /// Per channel, converted samples waiting for a whole encoder frame.
    std::vector<std::vector<float>> pending;

    // Also cleans up after an open() that failed halfway, as the free functions accept null. The
    // file handle hangs off the format context and so is closed first; after finish() it is
    // already null.
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Must run before the header is written. `audio` is set only at the very end, so after any
    // failure the writer reports no audio track and write_audio() refuses sound.
    [[nodiscard]] bool add_audio(const AudioTrack& track) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        const auto fail = [&](const std::string& error) {
            logging::log(log_target, logging::Level::Warn, "couldn't add AAC audio stream to MP4; recording video only",
                         {{"error", error}});
            avcodec_free_context(&encoder);
            return false;
        };
        if (!codec) return fail("no AAC encoder");
        encoder = avcodec_alloc_context3(codec);
        if (!encoder) return fail("out of memory");
        // Planar float: each channel has its own buffer, which is why `pending` is kept per
        // channel.
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = static_cast<int>(track.rate);
        av_channel_layout_default(&encoder->ch_layout, track.channels);
        encoder->bit_rate = aac_bit_rate;
        encoder->time_base = AVRational{1, static_cast<int>(track.rate)};
        // MP4 keeps the codec setup in the file header, so the encoder must put it in its
        // extradata instead of in the packets.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int opened = avcodec_open2(encoder, codec, nullptr); opened < 0) return fail(av_text(opened));
        audio_stream = avformat_new_stream(format, nullptr);
        if (!audio_stream) return fail("out of memory");
        if (const int copied = avcodec_parameters_from_context(audio_stream->codecpar, encoder); copied < 0)
            return fail(av_text(copied));
        audio_stream->time_base = encoder->time_base;
        frame = av_frame_alloc();
        if (!frame) return fail("out of memory");
        pending.assign(track.channels, {});
        audio = track;
        return true;
    }

    [[nodiscard]] MediaResult<void> drain() {
        while (true) {
            const int got = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder needs more input, EOF that it is fully flushed; both are
            // the normal end of the loop.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return std::unexpected(MediaError::refused(av_text(got)));
            // Writing the header may change the stream's time base, so the encoder's ticks are
            // converted for each packet.
            av_packet_rescale_ts(packet, encoder->time_base, audio_stream->time_base);
            packet->stream_index = audio_stream->index;
            const int written = av_write_frame(format, packet);
            av_packet_unref(packet);
            if (written < 0) return std::unexpected(MediaError::write(av_text(written)));
            ++audio_packets;
        }
    }

    /// Encodes `frames` frames of what waits (all of it when it is less).
    [[nodiscard]] MediaResult<void> encode(int frames) {
        frames = std::min<int>(frames, static_cast<int>(pending.front().size()));
        if (frames <= 0) return {};
        // Drops the reference to the previous buffer, which the encoder may still hold, and resets
        // the fields. Format, sample count and layout must therefore be set again before
        // av_frame_get_buffer(), which sizes the new buffer from them.
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = encoder->sample_rate;
        frame->nb_samples = frames;
        if (const int copied = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout); copied < 0)
            return std::unexpected(MediaError::refused(av_text(copied)));
        if (const int got = av_frame_get_buffer(frame, 0); got < 0) return std::unexpected(MediaError::refused(av_text(got)));
        for (std::size_t c = 0; c < pending.size(); ++c) {
            std::memcpy(frame->data[c], pending[c].data(), static_cast<std::size_t>(frames) * sizeof(float));
            pending[c].erase(pending[c].begin(), pending[c].begin() + frames);
        }
        // Timestamps count sample frames, matching the 1/rate time base: with frames of 1024, pts
        // runs 0, 1024, 2048.
        frame->pts = encoded;
        encoded += frames;
        if (const int sent = avcodec_send_frame(encoder, frame); sent < 0) return std::unexpected(MediaError::refused(av_text(sent)));
        return drain();
    }

    [[nodiscard]] MediaResult<void> encode_whole_frames() {
        // A frame_size of 0 means the encoder takes any length, so 1024 is used. What is left over
        // waits in `pending` for more sound or for finish().
        const int size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        while (pending.front().size() >= static_cast<std::size_t>(size)) {
            if (auto encoded_now = encode(size); !encoded_now) return encoded_now;
        }
        return {};
    }

    void append_silence(std::int64_t frames) {
        for (auto& channel : pending) channel.insert(channel.end(), static_cast<std::size_t>(frames), 0.0f);
        audio_end += frames;
    }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defaulted here, where Impl is a complete type. It closes the file but writes no trailer.
Mp4Writer::~Mp4Writer() = default;

// Any file already at `path` is removed before the new one is opened, so it is lost even if a
// later step fails. Errors from the directory and removal calls are ignored; an unusable path
// shows up in avio_open().
MediaResult<std::unique_ptr<Mp4Writer>> Mp4Writer::open(const fs::path& path, const VideoTrack& video,
                                                                      std::optional<AudioTrack> audio) {
    if (video.width == 0 || video.height == 0) return std::unexpected(MediaError::empty("the picture's size is not known"));
    if (video.parameter_sets.empty()) return std::unexpected(MediaError::empty("no parameter sets yet"));
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    fs::remove(path, ignored);
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    const auto name = path.string();
    if (const int made = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", name.c_str()); made < 0)
        return std::unexpected(MediaError::refused(av_text(made)));
    impl->packet = av_packet_alloc();
    if (!impl->packet) return std::unexpected(MediaError::refused("out of memory"));
    impl->video = avformat_new_stream(impl->format, nullptr);
    if (!impl->video) return std::unexpected(MediaError::refused("out of memory"));
    auto* par = impl->video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = static_cast<int>(video.width);
    par->height = static_cast<int>(video.height);
    par->bit_rate = 8'000'000;
    par->sample_aspect_ratio = AVRational{1, 1};
    // Must come from FFmpeg's allocator, since the format context frees it. The zeroed padding is
    // there for parsers that read past the end, and is not counted in extradata_size.
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(video.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return std::unexpected(MediaError::refused("out of memory"));
    std::memcpy(par->extradata, video.parameter_sets.data(), video.parameter_sets.size());
    par->extradata_size = static_cast<int>(video.parameter_sets.size());
    impl->video->time_base = micros;
    impl->video->avg_frame_rate = AVRational{static_cast<int>(std::max<std::uint32_t>(video.fps, 1)), 1};
    // The result is dropped on purpose: without a working encoder the file is recorded with video
    // only.
    if (audio && audio->rate > 0 && audio->channels > 0) (void)impl->add_audio(*audio);
    if (const int opened = avio_open(&impl->format->pb, name.c_str(), AVIO_FLAG_WRITE); opened < 0)
        return std::unexpected(MediaError::write(av_text(opened)));
    if (const int written = avformat_write_header(impl->format, nullptr); written < 0) {
        // Closed before removal, because Windows may refuse to delete an open file.
        avio_closep(&impl->format->pb);
        fs::remove(path, ignored);
        return std::unexpected(MediaError::write(av_text(written)));
    }
    impl->header_written = true;
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

MediaResult<void> Mp4Writer::write_video(std::span<const std::uint8_t> data, std::int64_t time_us,
                                                        std::int64_t duration_us, bool key) {
    auto& d = *m_impl;
    if (d.done) return std::unexpected(MediaError::ended("the recording has ended"));
    if (data.empty()) return std::unexpected(MediaError::empty("an empty sample"));
    if (const int made = av_new_packet(d.packet, static_cast<int>(data.size())); made < 0)
        return std::unexpected(MediaError::refused(av_text(made)));
    std::memcpy(d.packet->data, data.data(), data.size());
    // Decoding and presentation time are the same, so samples must arrive in display order,
    // without reordered frames.
    d.packet->pts = d.packet->dts = time_us;
    d.packet->duration = std::max<std::int64_t>(duration_us, 1);
    d.packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    d.packet->stream_index = d.video->index;
    av_packet_rescale_ts(d.packet, micros, d.video->time_base);
    const int written = av_write_frame(d.format, d.packet);
    // av_write_frame() leaves the packet with the caller, so its data is released here, also when
    // the write failed.
    av_packet_unref(d.packet);
    if (written < 0) return std::unexpected(MediaError::write(av_text(written)));
    ++d.video_samples;
    return {};
}

MediaResult<void> Mp4Writer::write_audio(std::span<const std::uint8_t> pcm, std::int64_t start_frame) {
    auto& d = *m_impl;
    if (d.done) return std::unexpected(MediaError::ended("the recording has ended"));
    if (!d.audio) return std::unexpected(MediaError::refused("the file has no audio track"));
    const std::size_t channels = d.audio->channels;
    // Two bytes per sample; an incomplete frame at the end is ignored. In stereo, 4098 bytes make
    // 1024 frames and the last 2 bytes are dropped.
    const std::size_t frames = pcm.size() / (channels * 2);
    if (frames == 0) return {};
    const std::int64_t gap = start_frame - d.audio_end;
    const std::int64_t max_gap = std::int64_t{d.audio->rate} * max_gap_ms / 1000;
    // Fills short gaps so that sound stays in step with its frame numbers: with audio_end at 4800
    // and a start at 5280, 480 silent frames go in if the limit allows. After a longer gap, or
    // when the start lies before audio_end, the samples simply follow what is there.
    if (gap > 0 && gap <= max_gap) d.append_silence(gap);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t at = (f * channels + c) * 2;
            // Little-endian, low byte first: 00 80 becomes 0x8000, which is -32768 as a signed
            // value and -1.0 after the division.
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[at]) |
                                                          static_cast<std::uint16_t>(pcm[at + 1]) << 8);
            d.pending[c].push_back(static_cast<float>(sample) / 32768.0f);
        }
    }
    d.audio_end += static_cast<std::int64_t>(frames);
    return d.encode_whole_frames();
}

bool Mp4Writer::has_audio() const { return m_impl->audio.has_value(); }
std::optional<AudioTrack> Mp4Writer::audio() const { return m_impl->audio; }
std::uint64_t Mp4Writer::video_samples() const { return m_impl->video_samples; }
std::uint64_t Mp4Writer::audio_packets() const { return m_impl->audio_packets; }

MediaResult<void> Mp4Writer::finish() {
    auto& d = *m_impl;
    if (d.done) return std::unexpected(MediaError::ended("the recording has ended"));
    // Set before any work, so later writes and a second finish() are refused even if this one
    // fails.
    d.done = true;
    if (d.audio) {
        // A track without any sound would confuse players: 20 ms of silence at its start.
        if (d.audio_end == 0) d.append_silence(std::max<std::int64_t>(d.audio->rate / 50, 1));
        auto last = d.encode_whole_frames();
        // The short remainder goes in only after all whole frames, as AAC accepts a smaller frame
        // only as the last. The null frame then starts the flush, and drain() collects the packets
        // the encoder held back.
        if (last) last = d.encode(static_cast<int>(d.pending.front().size()));
        if (last && avcodec_send_frame(d.encoder, nullptr) >= 0) last = d.drain();
        if (!last)
            logging::log(log_target, logging::Level::Debug, "mirror recording audio packet failed", {{"error", last.error().message}});
    }
    const int trailer = av_write_trailer(d.format);
    // Runs even when the trailer failed, so the file is closed either way; the trailer's error is
    // reported first.
    const int closed = avio_closep(&d.format->pb);
    if (trailer < 0) return std::unexpected(MediaError::write(av_text(trailer)));
    if (closed < 0) return std::unexpected(MediaError::write(av_text(closed)));
    return {};
}

}  // namespace vellumtide::desktop::mirror
