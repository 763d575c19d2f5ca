// Each media-library function the program calls, defined here and forwarded to the library, which is opened on
// the first call into it. The definitions are checked against the libraries' own headers: a parameter list that
// differs from theirs does not compile.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Each value serves both as the first argument of the forwarding macro and as an index into the
// per-library arrays in handle(), so the values must keep running from 0 without gaps.
// library_count has to stay last: it is the size of those arrays, 5 as the list stands, and no
// library itself. A further library needs its value before library_count, a case in soname() and
// forwarders that name it.
enum Library { avcodec, avformat, avutil, swscale, swresample, library_count };

/// The major version the program was built against, as its link would have asked for.
std::string soname(Library which) {
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a library added to the enum but not here.
    switch (which) {
    // The macro comes from the headers this file is compiled with, so a header major of N asks for
    // "libavcodec.so.N". The number matters because these libraries change struct layouts and
    // signatures between majors, and the forwarders pass their structs and pointers on exactly as
    // those headers declare them.
    case avcodec: return "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    case avformat: return "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    case avutil: return "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    case swscale: return "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);
    case swresample: return "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR);
    // Listed only so that the switch covers every enumerator. No forwarder passes it.
    case library_count: break;
    }
    return {};
}

// Ends the process when a library cannot be opened or a function is not found in it. Callers
// depend on its not returning: handle() and symbol() go straight on to use the pointer they have
// just tested, with no error path of their own. It must be called right after the failed dlopen or
// dlsym, because dlerror() describes the latest failure and forgets it once read; another dl call
// in between would change or lose the reason printed.
[[noreturn]] void missing(const std::string& what) {
    // The program is installed with these libraries; without one, the call cannot be made at all.
    std::fprintf(stderr, "vellumtide: cannot load %s: %s\n", what.c_str(), dlerror());
    // A forwarder has exactly the signature of the library's function, and several return void, so
    // there is no general way to hand a load failure back to the caller. Aborting runs no
    // destructors or exit handlers, which could themselves call into the library that is absent.
    std::abort();
}

// Gives the dlopen handle of one library, opening it if this is the first request. It can be
// called from several threads at once: the first one opens the library while others asking for the
// same one wait, and later calls only read the array. Nothing here closes a handle, and nothing
// may while the program runs, since each forwarder keeps a plain pointer into the library's code
// in its static target.
void* handle(Library which) {
    // Each library is opened on the first call into it: the decoder alone needs neither the muxer nor the
    // resampler and what they bring in.
    static std::once_flag once[library_count];
    // A slot is written once, inside the call_once of the same index, and is read only after that
    // call_once has returned. That order makes the plain pointers free of data races without a
    // mutex.
    static void* handles[library_count] = {};
    // One flag per library means that opening one does not hold up a thread that wants another. If
    // building the name throws, the flag stays unset and the next call tries again; a failed
    // dlopen gets no second try, because missing() ends the process.
    std::call_once(once[which], [which] {
        const auto name = soname(which);
        // RTLD_LAZY puts off binding the library's own function references until they are used,
        // which keeps the first call shorter. RTLD_LOCAL keeps its symbols out of the global
        // scope, so objects loaded later do not resolve against them by accident. The libraries
        // that this one depends on are loaded by the same call.
        handles[which] = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
        // Tested inside the once block, so a null handle never gets past it: whoever returns from
        // call_once has a usable handle.
        if (handles[which] == nullptr) missing(name);
    });
    // Not null here, on the first call and on later ones alike.
    return handles[which];
}

// Finds one function for its forwarder. The macro calls it from the initialiser of a
// function-local static, which C++ runs once even when threads race, so each forwarder pays for
// the lookup a single time. For example, the first av_frame_alloc() call asks for (avutil,
// "av_frame_alloc"), which opens libavutil if nothing has yet; a following av_frame_free() finds
// the library open and does only its own dlsym.
void* symbol(Library which, const char* name) {
    // The search starts from this library's handle and covers the library and its dependencies.
    // That matters because the forwarders in this program carry the same names: a search of the
    // global scope could find the forwarder itself, which would then call itself without end.
    void* found = dlsym(handle(which), name);
    // A null result can be taken as failure because these names are functions, whose addresses are
    // not null. The message names both library and function, so a library that opens but lacks one
    // function can be told from one that did not open at all.
    if (found == nullptr) missing(soname(which) + " " + name);
    // Returned untyped; the macro casts it to the type the header declares for that name, so the
    // name and the declaration always belong together.
    return found;
}

}  // namespace

// One forwarding definition: the target is looked up on its first call and kept.
#define VT_AV_FORWARD(lib, ret, name, params, args)                                                 \
    extern "C" ret name params {                                                                   \
        static const auto target = reinterpret_cast<decltype(&::name)>(symbol(lib, #name));        \
        return target args;                                                                        \
    }

// libavutil
VT_AV_FORWARD(avutil, AVAudioFifo*, av_audio_fifo_alloc, (enum AVSampleFormat f, int channels, int samples), (f, channels, samples))
VT_AV_FORWARD(avutil, void, av_audio_fifo_free, (AVAudioFifo * af), (af))
VT_AV_FORWARD(avutil, int, av_audio_fifo_read, (AVAudioFifo * af, void** data, int samples), (af, data, samples))
VT_AV_FORWARD(avutil, int, av_audio_fifo_size, (AVAudioFifo * af), (af))
VT_AV_FORWARD(avutil, int, av_audio_fifo_write, (AVAudioFifo * af, void** data, int samples), (af, data, samples))
VT_AV_FORWARD(avutil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
VT_AV_FORWARD(avutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
VT_AV_FORWARD(avutil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
VT_AV_FORWARD(avutil, void, av_dict_free, (AVDictionary * *m), (m))
VT_AV_FORWARD(avutil, int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags), (pm, key, value, flags))
VT_AV_FORWARD(avutil, AVFrame*, av_frame_alloc, (void), ())
VT_AV_FORWARD(avutil, void, av_frame_free, (AVFrame * *frame), (frame))
VT_AV_FORWARD(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
VT_AV_FORWARD(avutil, int, av_frame_make_writable, (AVFrame * frame), (frame))
VT_AV_FORWARD(avutil, void, av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src))
VT_AV_FORWARD(avutil, void, av_frame_unref, (AVFrame * frame), (frame))
VT_AV_FORWARD(avutil, void*, av_mallocz, (size_t size), (size))
VT_AV_FORWARD(avutil, void*, av_malloc, (size_t size), (size))
VT_AV_FORWARD(avutil, void, av_free, (void* ptr), (ptr))
VT_AV_FORWARD(avutil, void, av_freep, (void* ptr), (ptr))
VT_AV_FORWARD(avutil, int, av_opt_set, (void* obj, const char* name, const char* val, int flags), (obj, name, val, flags))
VT_AV_FORWARD(avutil, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int flags), (obj, name, val, flags))
VT_AV_FORWARD(avutil, int, av_strerror, (int code, char* buffer, size_t size), (code, buffer, size))
VT_AV_FORWARD(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
VT_AV_FORWARD(avutil, int64_t, av_rescale_q_rnd, (int64_t a, AVRational bq, AVRational cq, enum AVRounding rnd), (a, bq, cq, rnd))

// libavcodec
VT_AV_FORWARD(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
VT_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
VT_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_decoder_by_name, (const char* name), (name))
VT_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
VT_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
VT_AV_FORWARD(avcodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context))
VT_AV_FORWARD(avcodec, AVCodecParserContext*, av_parser_init, (int codec_id), (codec_id))
VT_AV_FORWARD(avcodec, int, av_parser_parse2,
              (AVCodecParserContext * s, AVCodecContext* avctx, uint8_t** poutbuf, int* poutbuf_size, const uint8_t* buf,
               int buf_size, int64_t pts, int64_t dts, int64_t pos),
              (s, avctx, poutbuf, poutbuf_size, buf, buf_size, pts, dts, pos))
VT_AV_FORWARD(avcodec, void, av_parser_close, (AVCodecParserContext * s), (s))
VT_AV_FORWARD(avcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
VT_AV_FORWARD(avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options), (context, codec, options))
VT_AV_FORWARD(avcodec, int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec), (par, codec))
VT_AV_FORWARD(avcodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
VT_AV_FORWARD(avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
VT_AV_FORWARD(avcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
VT_AV_FORWARD(avcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
VT_AV_FORWARD(avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet), (context, packet))
VT_AV_FORWARD(avcodec, AVPacket*, av_packet_alloc, (void), ())
VT_AV_FORWARD(avcodec, void, av_packet_free, (AVPacket * *packet), (packet))
VT_AV_FORWARD(avcodec, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to), (packet, from, to))
VT_AV_FORWARD(avcodec, void, av_packet_unref, (AVPacket * packet), (packet))
VT_AV_FORWARD(avcodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))

// libavformat
VT_AV_FORWARD(avformat, int, av_find_best_stream,
              (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
              (ic, type, wanted, related, decoder, flags))
VT_AV_FORWARD(avformat, const AVInputFormat*, av_find_input_format, (const char* name), (name))
VT_AV_FORWARD(avformat, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
VT_AV_FORWARD(avformat, int, av_read_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
VT_AV_FORWARD(avformat, int, av_write_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
VT_AV_FORWARD(avformat, int, av_write_trailer, (AVFormatContext * s), (s))
VT_AV_FORWARD(avformat, int, avformat_alloc_output_context2,
              (AVFormatContext * *context, const AVOutputFormat* format, const char* format_name, const char* filename),
              (context, format, format_name, filename))
VT_AV_FORWARD(avformat, void, avformat_close_input, (AVFormatContext * *s), (s))
VT_AV_FORWARD(avformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
VT_AV_FORWARD(avformat, void, avformat_free_context, (AVFormatContext * s), (s))
VT_AV_FORWARD(avformat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* codec), (s, codec))
VT_AV_FORWARD(avformat, int, avformat_open_input,
              (AVFormatContext * *s, const char* url, const AVInputFormat* format, AVDictionary** options),
              (s, url, format, options))
VT_AV_FORWARD(avformat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
VT_AV_FORWARD(avformat, int, avio_closep, (AVIOContext * *s), (s))
VT_AV_FORWARD(avformat, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))

// libswscale
VT_AV_FORWARD(swscale, void, sws_freeContext, (struct SwsContext * context), (context))
VT_AV_FORWARD(swscale, struct SwsContext*, sws_getCachedContext,
              (struct SwsContext * context, int src_w, int src_h, enum AVPixelFormat src_format, int dst_w, int dst_h,
               enum AVPixelFormat dst_format, int flags, SwsFilter* src_filter, SwsFilter* dst_filter, const double* param),
              (context, src_w, src_h, src_format, dst_w, dst_h, dst_format, flags, src_filter, dst_filter, param))
VT_AV_FORWARD(swscale, struct SwsContext*, sws_getContext,
              (int src_w, int src_h, enum AVPixelFormat src_format, int dst_w, int dst_h, enum AVPixelFormat dst_format,
               int flags, SwsFilter* src_filter, SwsFilter* dst_filter, const double* param),
              (src_w, src_h, src_format, dst_w, dst_h, dst_format, flags, src_filter, dst_filter, param))
VT_AV_FORWARD(swscale, const int*, sws_getCoefficients, (int colorspace), (colorspace))
VT_AV_FORWARD(swscale, int, sws_scale,
              (struct SwsContext * context, const uint8_t* const src[], const int src_stride[], int y, int h,
               uint8_t* const dst[], const int dst_stride[]),
              (context, src, src_stride, y, h, dst, dst_stride))
VT_AV_FORWARD(swscale, int, sws_setColorspaceDetails,
              (struct SwsContext * context, const int inv_table[4], int src_range, const int table[4], int dst_range,
               int brightness, int contrast, int saturation),
              (context, inv_table, src_range, table, dst_range, brightness, contrast, saturation))

// libswresample
VT_AV_FORWARD(swresample, int, swr_alloc_set_opts2,
              (struct SwrContext * *s, AVChannelLayout* out_layout, enum AVSampleFormat out_format, int out_rate,
               AVChannelLayout* in_layout, enum AVSampleFormat in_format, int in_rate, int log_offset,
               void* log_context),
              (s, out_layout, out_format, out_rate, in_layout, in_format, in_rate, log_offset, log_context))
VT_AV_FORWARD(swresample, int, swr_convert,
              (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
              (s, out, out_count, in, in_count))
VT_AV_FORWARD(swresample, int, swr_convert_frame, (SwrContext * s, AVFrame* output, const AVFrame* input), (s, output, input))
VT_AV_FORWARD(swresample, void, swr_free, (struct SwrContext * *s), (s))
VT_AV_FORWARD(swresample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
VT_AV_FORWARD(swresample, int, swr_init, (struct SwrContext * s), (s))
