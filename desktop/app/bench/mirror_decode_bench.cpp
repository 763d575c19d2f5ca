// Decoding a mirrored phone screen: a 1080p60 H.264 stream (x264 baseline, made here once) decoded and turned
// into the view's BGRA picture packet by packet, as a window's decoding thread does, against `ffmpeg -threads 1`
// decoding the same stream to nothing in the same run. Figures: "ratio mirror_decode_ffmpeg" (our frame rate over
// ffmpeg's; goal at least 0.9) and "ms mirror_frame_ready" (a packet's decode and conversion, the time from its
// last byte read to its picture being ready for the frame store; goal under 8 ms at 1080p on one core).

#include "mirror/video_decoder.hpp"

#include "vellumtide/bench/figures.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace mirror = vellumtide::desktop::mirror;

// Encodes a synthetic moving picture once and times two decoders on it: the program's own, fed
// from packets in memory, and an ffmpeg process reading the same bytes from a file. stream()
// builds both forms on first use and hands the same object to every later caller. Each benchmark
// works out its fps counter by the same formula, so main can divide one by the other, and main
// deletes the file at the end.
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frames = 120;

// Without a usable encoder both members stay empty, and the benchmarks take empty packets as the
// sign to skip.
struct Stream {
    std::vector<std::vector<std::uint8_t>> packets;
    std::filesystem::path file;
};

/// Two seconds of a moving picture at 1080p60, kept in memory and written to a file for ffmpeg.
const Stream& stream() {
    // A function-local static runs the lambda once, on the first call.
    static const Stream made = [] {
        Stream out;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return out;
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = width;
        ctx->height = height;
        // With a time base of 1/60 s, the frame number can serve directly as the pts.
        ctx->time_base = {1, 60};
        ctx->framerate = {60, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = 120;
        // Without B-frames, packets come in display order, so each can be decoded and shown in
        // turn.
        ctx->max_b_frames = 0;
        ctx->bit_rate = 8'000'000;
        // These are x264's own options and have to be set before avcodec_open2 to take effect.
        av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "profile", "baseline", 0);
        if (avcodec_open2(ctx, codec, nullptr) < 0) return out;
        AVFrame* frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        (void)av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        // Takes out every packet that is ready; a nonzero return means more input is needed or the
        // stream has ended. The bytes are copied because the unref lets go of the packet's buffer.
        const auto take = [&] {
            while (avcodec_receive_packet(ctx, packet) == 0) {
                out.packets.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        // The encoder may still hold a reference to the last picture, so the frame is made
        // writable before it is drawn over.
        for (int n = 0; n < frames; ++n) {
            (void)av_frame_make_writable(frame);
            // Rows are linesize bytes apart, which can be more than the width. The diagonal
            // pattern shifts by 8 each frame: x 10, y 20 in frame 1 gives 38.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>((x + y + n * 8) & 0xFF);
            // In 4:2:0 the two colour planes have half the width and height, 960x540. The mask
            // wraps negative values too: y 0 in frame 1 gives -1, stored as 255.
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x) {
                    frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>((x * 2 + n) & 0xFF);
                    frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>((y * 2 - n) & 0xFF);
                }
            frame->pts = n;
            (void)avcodec_send_frame(ctx, frame);
            take();
        }
        (void)avcodec_send_frame(ctx, nullptr);
        // The null frame sent just before tells the encoder to finish, and this collects what it
        // still held.
        take();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        out.file = std::filesystem::temp_directory_path() / ("vellumtide-mirror-bench-" + std::to_string(::getpid()) + ".h264");
        std::ofstream file(out.file, std::ios::binary);
        // The packets written end to end form a raw H.264 stream, which is why ffmpeg is told the
        // format with -f h264.
        for (const auto& p : out.packets) file.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
        return out;
    }();
    return made;
}

void BM_MirrorDecodeAndConvert(benchmark::State& state) {
    // Called before the timed loop, so the encoding is not measured.
    const auto& s = stream();
    if (s.packets.empty()) {
        state.SkipWithError("no x264 encoder");
        return;
    }
    double per_packet_ms = 0;
    for (auto _ : state) {
        // Every iteration gets a new decoder, so no state carries over from the last packet to the
        // first. Opening it counts towards fps but not packet_ms, whose clock starts afterwards.
        auto decoder = mirror::open_decoder("h264");
        if (!decoder) {
            state.SkipWithError(decoder.error().message.c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t t = 0;
        std::vector<std::uint8_t> spare;  // as a window's decoder thread gets its shown pictures back
        for (const auto& p : s.packets) {
            auto decoded = (*decoder)->decode(p, t++);
            // A packet may yield no picture, and then there is nothing to convert.
            if (decoded && *decoded > 0) {
                auto picture = (*decoder)->newest_bgra(width, height, std::move(spare));
                benchmark::DoNotOptimize(picture);
                // Handing the pixel buffer back lets the next conversion reuse its memory instead
                // of allocating a full 1080p picture each time.
                if (picture) spare = std::move(picture->pixels);
            }
        }
        // An average over the stream, 600 ms over 120 packets being 5 ms. Each iteration
        // overwrites it, so the last one is reported.
        per_packet_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(s.packets.size());
    }
    // kIsRate divides the total by the elapsed time: 3 iterations of 120 packets in 2 s would be
    // 180 frames a second.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(s.packets.size()) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["packet_ms"] = per_packet_ms;
}
BENCHMARK(BM_MirrorDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegOneThreadToNull(benchmark::State& state) {
    const auto& s = stream();
    if (s.packets.empty()) {
        state.SkipWithError("no x264 encoder");
        return;
    }
    const std::string command = "ffmpeg -v error -threads 1 -f h264 -i '" + s.file.string() + "' -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        // A nonzero status also covers a shell that cannot find ffmpeg. The time includes starting
        // the process.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg did not run");
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(s.packets.size()) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
// The decoding runs in a child process, so only wall time can show it.
BENCHMARK(BM_FfmpegOneThreadToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const int code = vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& r) {
        const auto ours = r.find("BM_MirrorDecodeAndConvert", "fps");
        const auto theirs = r.find("BM_FfmpegOneThreadToNull", "fps");
        // Above 1 means the program's decoder was faster, even though its side also converts to
        // BGRA: 450 against 500 frames a second prints 0.9.
        if (ours && theirs && *theirs > 0) vellumtide::bench::print_figure("ratio", "mirror_decode_ffmpeg", *ours / *theirs);
        vellumtide::bench::print_figure("ms", "mirror_frame_ready", r.find("BM_MirrorDecodeAndConvert", "packet_ms"));
    });
    // The file has to last until both benchmarks are done. The error_code overload keeps a failed
    // removal from throwing, so the run's exit code is still returned.
    std::error_code ec;
    std::filesystem::remove(stream().file, ec);
    return code;
}
