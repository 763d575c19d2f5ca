#pragma once
// Video decoding for mirror windows and the phone's camera: one decoder per stream for "h264", "h265" or "av1"
// (any other name decodes as H.264), in software with libavcodec on one thread of its own and without frame
// delay, so each packet gives its picture at once. A packet that does not decode is an error: the caller
// flushes and waits for the next key frame.

#include "mirror/media_error.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::mirror {

/// A picture as the frame store takes it: BGRA, rows packed, top row first.
struct BgraPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

/// A decoded picture as the decoder's NV12 output surface holds it: luma rows of the surface width, then the
/// interleaved chroma rows; the visible picture at its top-left, and how its colours are coded.
struct Nv12Surface {
    std::uint32_t width = 0, height = 0;                  // the visible picture
    std::uint32_t surface_width = 0, surface_height = 0;  // the surface, at least as large and even
    bool bt601 = false;                                   // else BT.709
    bool full_range = false;                              // else limited
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    /// The codec name it was opened for ("h264", "h265", "av1").
    [[nodiscard]] virtual const std::string& codec() const = 0;
    /// Whether it decodes on a GPU; a software decoder does not.
    [[nodiscard]] virtual bool on_gpu() const { return false; }
    /// Decodes one packet (time in microseconds): the number of pictures it gave, or why it failed.
    [[nodiscard]] virtual MediaResult<std::size_t> decode(std::span<const std::uint8_t> packet,
                                                                       std::uint64_t time) = 0;
    /// The newest picture of the last `decode` in BGRA, cropped to at most `width` × `height` (0: its own size),
    /// and scaled down, its shape kept, when larger than any window shows (3840 × 2160 pixels); none when that
    /// decode gave none. Its pixels go into `reuse` (an earlier picture's, given back) when that
    /// holds room enough, so a stream of pictures does not allocate one each.
    [[nodiscard]] virtual MediaResult<BgraPicture> newest_bgra(std::uint32_t width, std::uint32_t height,
                                                                            std::vector<std::uint8_t> reuse) = 0;
    /// The newest picture of the last `decode` as its NV12 surface, which the camera's shared textures take
    /// as they are; none when that decode gave none or the decoder has no such surface.
    [[nodiscard]] virtual MediaResult<Nv12Surface> newest_nv12() {
        return std::unexpected(MediaError::unsupported("no NV12 surface"));
    }
    /// Drops what is buffered, after an error or before a new picture size.
    virtual void flush() = 0;
    /// Pictures of at most `width` × `height` from now on (0 × 0: any size): a packet announcing a larger one
    /// fails with `Oversized` before the decoder makes room for it, and so does a larger decoded picture.
    virtual void bound_pictures(std::uint32_t width, std::uint32_t height) {
        (void)width;
        (void)height;
    }
};

/// A software decoder for `codec`; why not when libavcodec has none or it does not open.
[[nodiscard]] MediaResult<std::unique_ptr<VideoDecoder>> open_decoder(std::string_view codec);
/// Whether `open_decoder` can give a decoder that runs on a GPU: this build's decoders all run in software.
[[nodiscard]] constexpr bool opens_gpu_decoders() { return false; }

}  // namespace vellumtide::desktop::mirror
