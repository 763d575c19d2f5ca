#pragma once
// The video encoder of this PC's screen sharing: NV12 pictures in, H.264 (libx264) or HEVC (libx265) access
// units out in Annex B form, set for streaming: the constrained profile, zero-latency tuning, a key frame every
// two seconds of frames and whenever one is asked for, and a bit rate held within what a phone link carries.
// Key frames always carry their parameter sets.

#include "pc_screen/picture.hpp"
#include "pc_screen/screen_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::pc_screen {

inline constexpr std::uint32_t min_bitrate = 500'000;
inline constexpr std::uint32_t max_bitrate = 20'000'000;

struct EncodedPacket {
    bool keyframe = false;
    std::vector<std::uint8_t> bytes;
};

/// What the encoder was opened with, after its limits were applied.
struct EncoderSettings {
    std::string codec;
    Size size;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t key_interval = 0;
};

class VideoEncoder {
public:
    /// "h264" or "h265", exactly; any other text is refused ("unsupported codec"). The picture size must be even;
    /// an fps of 0 counts as 1; the bit rate is held to `min_bitrate`..`max_bitrate`.
    [[nodiscard]] static ScreenResult<std::unique_ptr<VideoEncoder>> open(
        std::string_view codec, Size size, std::uint32_t fps, std::uint32_t bitrate);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    [[nodiscard]] const EncoderSettings& settings() const;
    /// Encodes one NV12 picture of the encoder's size shown at `time_us`; the packets it gave back, in order.
    [[nodiscard]] ScreenResult<std::vector<EncodedPacket>> encode(std::span<const std::uint8_t> nv12,
                                                                                std::uint64_t time_us);
    /// The next picture is encoded as a key frame.
    void force_key_frame();
    /// A new bit rate (held to the limits) from the next picture on; refused by an encoder that can't change it
    /// while running (then the caller opens a new one).
    [[nodiscard]] ScreenResult<void> set_bitrate(std::uint32_t bitrate);
    /// The parameter sets (Annex B) put in front of key frames that lack them.
    [[nodiscard]] const std::vector<std::uint8_t>& sequence_header() const;

    /// Whether `bytes` (Annex B) hold a key-frame picture of `codec` (an H.264 IDR slice; an HEVC IRAP picture).
    [[nodiscard]] static bool holds_key_picture(std::string_view codec, std::span<const std::uint8_t> bytes);
    /// Whether `bytes` hold the codec's parameter sets (H.264: an SPS; HEVC: VPS, SPS and PPS).
    [[nodiscard]] static bool holds_parameter_sets(std::string_view codec, std::span<const std::uint8_t> bytes);

private:
    VideoEncoder() = default;
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace vellumtide::desktop::pc_screen
