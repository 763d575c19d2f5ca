/*
 * Turns a received voice recording into a WAV, MP3 or FLAC file without holding the whole sound in
 * memory. convert_audio opens the input through open_source, then gives the resulting Source to
 * write_wav or encode_to, and both pull their samples through decode_all, which calls them back
 * once per decoded frame. Each path uses a resampler to change the sample format and channel count
 * while the sample rate stays the same. A Source is spent after one run, since decode_all reads
 * the input to its end and flushes the decoder. FFmpeg objects sit in unique_ptrs with their own
 * deleters, so the early returns release them.
 */
#include "recordings/audio_convert.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace vellumtide::desktop::recordings {

namespace fs = std::filesystem;

namespace {

using Failed = std::unexpected<RecordingError>;

// The three helpers fix the kind of error a caller sees: the input's fault, the encoder's, or the
// disk's. Failed converts to any RecordingResult, so the same call serves functions that return a
// Source and functions that return nothing.
Failed decode_failed(std::string text) { return Failed(RecordingError::decode(std::move(text))); }
Failed encode_failed(std::string text) { return Failed(RecordingError::encode(std::move(text))); }
Failed disk_failed(std::string text) { return Failed(RecordingError::disk(std::move(text))); }

std::string av_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

// Writes the lowest byte first, as WAV requires, whatever the byte order of the machine: 44100 is
// 0xAC44 and goes out as 44 AC 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// These deleters take the pointer by value and pass the address of that copy, because the FFmpeg
// functions want a pointer to a pointer that they can set to null. FifoCloser is the exception, as
// its function takes the plain pointer.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoCloser {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
// avformat_free_context doesn't close the output file, so the closer does that first. When
// encode_to has already closed it, avio_closep has left pb null and it isn't closed twice.
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

/// The recording's decoder on its first audio stream.
struct Source {
    // The demuxer yields packets from all streams; `stream` is the index of the one that `decoder`
    // was set up for, and decode_all drops the rest.
    std::unique_ptr<AVFormatContext, InputCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    int stream = -1;
};

RecordingResult<Source> open_source(const fs::path& from) {
    Source source;
    AVFormatContext* raw = nullptr;
    // The phone's file is read as the MP4/M4A it says it is and from the file alone: guessing the format would
    // let a crafted file be taken for a playlist that reads other files or fetches addresses.
    const AVInputFormat* mp4 = av_find_input_format("mov");
    if (!mp4) return decode_failed(std::string("no MP4 reader"));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, from.c_str(), mp4, &options);
    // avformat_open_input leaves the options it didn't use in the dictionary, which stays ours to
    // free whether the open succeeded or not.
    av_dict_free(&options);
    if (opened < 0) return decode_failed(av_text(opened));
    // Ownership is taken only after a successful open, since a failed avformat_open_input frees
    // the context itself.
    source.format.reset(raw);
    if (const int found = avformat_find_stream_info(raw, nullptr); found < 0) return decode_failed(av_text(found));
    const AVCodec* codec = nullptr;
    // Picks the stream and a decoder for it in one call; a negative index means there is no audio
    // stream or no decoder for it.
    source.stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (source.stream < 0 || !codec) return decode_failed(std::string("the file has no sound this PC can read"));
    source.decoder.reset(avcodec_alloc_context3(codec));
    if (!source.decoder) return decode_failed(std::string("out of memory"));
    if (const int copied = avcodec_parameters_to_context(source.decoder.get(), raw->streams[source.stream]->codecpar); copied < 0)
        return decode_failed(av_text(copied));
    if (const int opened = avcodec_open2(source.decoder.get(), codec, nullptr); opened < 0) return decode_failed(av_text(opened));
    // Both output paths divide time by the rate and build a channel layout from the count, so a
    // zero in either is turned away here, before the output file is touched.
    if (source.decoder->sample_rate <= 0 || source.decoder->ch_layout.nb_channels <= 0)
        return decode_failed(std::string("the sound has no rate or channels"));
    return source;
}

/// Decodes the whole stream, handing each decoded frame to `take`; the first error ends it.
template <typename Take>
RecordingResult<void> decode_all(Source& source, Take&& take) {
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return decode_failed(std::string("out of memory"));
    // Empties the decoder of the frames it has ready, as one packet can yield none or several.
    // EAGAIN means it wants more input and EOF that it is fully flushed; both end the loop without
    // an error.
    const auto receive = [&]() -> RecordingResult<void> {
        while (true) {
            const int got = avcodec_receive_frame(source.decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return decode_failed(av_text(got));
            auto taken = take(*frame);
            av_frame_unref(frame.get());
            // An error from `take` is passed on unchanged, so an encode or disk failure in the
            // callback isn't reported as a decode failure.
            if (!taken) return taken;
        }
    };
    while (true) {
        const int read = av_read_frame(source.format.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return decode_failed(av_text(read));
        if (packet->stream_index != source.stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(source.decoder.get(), packet.get());
        // The decoder keeps its own reference to what it needs, so the packet is released here to
        // be reused by the next read.
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) return decode_failed(av_text(sent));
        if (auto received = receive(); !received) return received;
    }
    // A null packet tells the decoder that the input is over; the frames it still holds back come
    // out in the last receive, and without this the end of the sound would be lost.
    if (const int flushed = avcodec_send_packet(source.decoder.get(), nullptr); flushed < 0 && flushed != AVERROR_EOF)
        return decode_failed(av_text(flushed));
    return receive();
}

RecordingResult<void> write_wav(Source& source, const fs::path& to) {
    const int rate = source.decoder->sample_rate;
    // A recording with more than two channels is mixed down to stereo by the resampler: 6 becomes
    // 2, 1 stays 1.
    const int channels = std::clamp(source.decoder->ch_layout.nb_channels, 1, 2);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, channels);
    SwrContext* raw = nullptr;
    if (const int made = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16, rate, &source.decoder->ch_layout,
                                             source.decoder->sample_fmt, rate, 0, nullptr);
        made < 0)
        return encode_failed(av_text(made));
    std::unique_ptr<SwrContext, SwrCloser> swr(raw);
    if (const int ready = swr_init(raw); ready < 0) return encode_failed(av_text(ready));
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return disk_failed("can't write " + to.string());
    // This first header has a data size of 0 and mainly holds the place of the 44 bytes, so that
    // the samples start at the right offset.
    out << wav_header(static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(channels), 0);
    std::uint64_t data = 0;
    std::vector<std::uint8_t> buffer;
    auto decoded = decode_all(source, [&](AVFrame& frame) -> RecordingResult<void> {
        // An upper bound on the samples per channel that this call can give, used to size the
        // buffer before converting; swr_convert then returns the real number, which may be
        // smaller.
        const int room = swr_get_out_samples(raw, frame.nb_samples);
        buffer.resize(static_cast<std::size_t>(std::max(room, 0)) * channels * 2);
        std::uint8_t* planes[] = {buffer.data()};
        const int got = swr_convert(raw, planes, room, const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (got < 0) return encode_failed(av_text(got));
        // Two bytes per 16-bit sample and channel, interleaved in one plane: 1024 stereo samples
        // make 4096 bytes.
        const auto bytes = static_cast<std::size_t>(got) * channels * 2;
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(bytes));
        data += bytes;
        if (!out) return disk_failed("can't write " + to.string());
        return {};
    });
    if (!decoded) return decoded;
    // The header goes in again once the data's size is known.
    out.seekp(0);
    out << wav_header(static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(channels), data);
    // Closing pushes out what the stream still buffers, so the state is tested after it; a full
    // disk may show up only here.
    out.close();
    if (!out) return disk_failed("can't write " + to.string());
    return {};
}

RecordingResult<void> encode_to(Source& source, const fs::path& to, AudioFormat format) {
    const AVCodec* codec = format == AudioFormat::Mp3 ? avcodec_find_encoder_by_name("libmp3lame")
                                                      : avcodec_find_encoder(AV_CODEC_ID_FLAC);
    // libmp3lame is preferred by name; when the FFmpeg in use lacks it, whichever MP3 encoder is
    // registered will do.
    if (!codec && format == AudioFormat::Mp3) codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) return encode_failed(std::string(format == AudioFormat::Mp3 ? "no MP3 encoder" : "no FLAC encoder"));
    const int rate = source.decoder->sample_rate;
    const int channels = std::clamp(source.decoder->ch_layout.nb_channels, 1, 2);
    std::unique_ptr<AVCodecContext, CodecCloser> encoder(avcodec_alloc_context3(codec));
    if (!encoder) return encode_failed(std::string("out of memory"));
    encoder->sample_rate = rate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    // The encoder's first sample format; FLAC gets 16-bit samples.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (format == AudioFormat::Flac) encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    if (format == AudioFormat::Mp3) encoder->bit_rate = 128'000;
    // Timestamps count samples: at 48000 Hz a pts of 48000 is one second.
    encoder->time_base = AVRational{1, rate};
    AVFormatContext* out_raw = nullptr;
    if (const int made = avformat_alloc_output_context2(&out_raw, nullptr, format == AudioFormat::Mp3 ? "mp3" : "flac",
                                                        to.c_str());
        made < 0)
        return encode_failed(av_text(made));
    std::unique_ptr<AVFormatContext, OutputCloser> out(out_raw);
    // Some containers keep the codec's setup data in the file header instead of the stream. The
    // encoder must know that before avcodec_open2, as it produces that data while opening.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(encoder.get(), codec, nullptr); opened < 0) return encode_failed(av_text(opened));
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (!stream) return encode_failed(std::string("out of memory"));
    if (const int copied = avcodec_parameters_from_context(stream->codecpar, encoder.get()); copied < 0)
        return encode_failed(av_text(copied));
    stream->time_base = encoder->time_base;
    if (const int opened = avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE); opened < 0)
        return disk_failed(av_text(opened));
    if (const int written = avformat_write_header(out.get(), nullptr); written < 0) return encode_failed(av_text(written));

    SwrContext* swr_raw = nullptr;
    if (const int made = swr_alloc_set_opts2(&swr_raw, &encoder->ch_layout, encoder->sample_fmt, rate,
                                             &source.decoder->ch_layout, source.decoder->sample_fmt, rate, 0, nullptr);
        made < 0)
        return encode_failed(av_text(made));
    std::unique_ptr<SwrContext, SwrCloser> swr(swr_raw);
    if (const int ready = swr_init(swr_raw); ready < 0) return encode_failed(av_text(ready));
    // Decoded frames and encoder frames differ in length, so converted samples wait here until a
    // full encoder frame is there. The 4096 is only a starting size, since av_audio_fifo_write
    // grows the queue.
    std::unique_ptr<AVAudioFifo, FifoCloser> fifo(av_audio_fifo_alloc(encoder->sample_fmt, channels, 4096));
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!fifo || !frame || !packet) return encode_failed(std::string("out of memory"));
    // A frame_size of 0 means the encoder takes any length; 1152 samples is then used as the block
    // size.
    const int frame_size = encoder->frame_size > 0 ? encoder->frame_size : 1152;
    std::int64_t pts = 0;

    const auto drain = [&]() -> RecordingResult<void> {
        while (true) {
            const int got = avcodec_receive_packet(encoder.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return encode_failed(av_text(got));
            // avformat_write_header may have replaced the stream's time base with one the
            // container prefers, so packet times are converted from the encoder's.
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, which is why
            // there is no unref before the next receive.
            const int written = av_interleaved_write_frame(out.get(), packet.get());
            if (written < 0) return encode_failed(av_text(written));
        }
    };
    // Moves `samples` samples from the queue to the encoder as one frame. Callers must not ask for
    // more than the queue holds, or the short read ends the conversion with an error.
    const auto encode = [&](int samples) -> RecordingResult<void> {
        // The encoder may still hold the previous buffer, so each frame drops its reference and
        // gets a new one instead of overwriting the old samples.
        av_frame_unref(frame.get());
        frame->nb_samples = samples;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = rate;
        if (const int copied = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout); copied < 0)
            return encode_failed(av_text(copied));
        if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0) return encode_failed(av_text(got));
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), samples) < samples)
            return encode_failed(std::string("lost samples"));
        frame->pts = pts;
        // With 1152-sample frames the timestamps run 0, 1152, 2304.
        pts += samples;
        if (const int sent = avcodec_send_frame(encoder.get(), frame.get()); sent < 0) return encode_failed(av_text(sent));
        return drain();
    };
    std::unique_ptr<AVFrame, FrameCloser> converted(av_frame_alloc());
    auto decoded = decode_all(source, [&](AVFrame& in) -> RecordingResult<void> {
        // swr_convert_frame allocates the output itself when the frame has no buffer, but needs
        // format, rate and layout set; the unref clears these, so they are filled in again for
        // each frame.
        av_frame_unref(converted.get());
        converted->format = encoder->sample_fmt;
        converted->sample_rate = rate;
        if (const int copied = av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout); copied < 0)
            return encode_failed(av_text(copied));
        if (const int done = swr_convert_frame(swr_raw, converted.get(), &in); done < 0) return encode_failed(av_text(done));
        if (converted->nb_samples > 0 &&
            av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted->data), converted->nb_samples) < 0)
            return encode_failed(std::string("out of memory"));
        // With input frames of 1024 samples and a frame size of 1152, the first leaves 1024
        // waiting, the second makes 2048, of which 1152 are encoded and 896 stay. It is a loop
        // because one long input frame can fill several encoder frames.
        while (av_audio_fifo_size(fifo.get()) >= frame_size)
            if (auto encoded = encode(frame_size); !encoded) return encoded;
        return {};
    });
    if (!decoded) return decoded;
    // Only the last frame may be shorter than frame_size, so the remainder is sent after all
    // decoding is done.
    if (const int left = av_audio_fifo_size(fifo.get()); left > 0)
        if (auto encoded = encode(left); !encoded) return encoded;
    // A null frame ends the input; the drain that follows collects the packets the encoder was
    // still holding, and must come before the trailer.
    if (const int flushed = avcodec_send_frame(encoder.get(), nullptr); flushed < 0) return encode_failed(av_text(flushed));
    if (auto drained = drain(); !drained) return drained;
    if (const int trailer = av_write_trailer(out.get()); trailer < 0) return encode_failed(av_text(trailer));
    // Closed here and not left to OutputCloser, which has no way to report that the last buffered
    // bytes couldn't be written.
    if (const int closed = avio_closep(&out->pb); closed < 0) return disk_failed(av_text(closed));
    return {};
}

}  // namespace

std::string wav_header(std::uint32_t rate, std::uint32_t channels, std::uint64_t data_bytes) {
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, max));
    // The RIFF size leaves out its own first 8 bytes, so it is the data plus 36 of the 44 header
    // bytes: 1000 bytes of data give 1036.
    const auto riff = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes + 36, max));
    const auto ch = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(channels, 1, 2));
    std::string out = "RIFF";
    put_u32(out, riff);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, ch);
    put_u32(out, rate);
    // Bytes per second, then bytes per sample across all channels: 48000 Hz stereo gives 192000
    // and 4.
    put_u32(out, rate * ch * 2);
    put_u16(out, static_cast<std::uint16_t>(ch * 2));
    put_u16(out, 16);
    out += "data";
    put_u32(out, data);
    return out;
}

// The input is opened before the output is created, so a recording that can't be read leaves `to`
// as it was.
RecordingResult<void> convert_audio(const fs::path& from, const fs::path& to, AudioFormat format) {
    auto source = open_source(from);
    if (!source) return Failed(std::move(source.error()));
    if (format == AudioFormat::Wav) return write_wav(*source, to);
    return encode_to(*source, to, format);
}

}  // namespace vellumtide::desktop::recordings
