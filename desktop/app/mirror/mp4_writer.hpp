#pragma once
// An MP4 file of a mirror window: the phone's H.264 written as it came (no decoding, one copy per packet) and
// the phone's 16-bit PCM encoded to AAC, over libavformat and libavcodec. Also the few H.264 rules a recording
// needs: where the NAL units of an Annex B packet lie, and the window's latest parameter sets.

#include "mirror/media_error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::desktop::mirror {

inline constexpr std::uint8_t nal_idr = 5;
inline constexpr std::uint8_t nal_sps = 7;
inline constexpr std::uint8_t nal_pps = 8;

struct NalUnit {
    /// The low five bits of the unit's first byte.
    std::uint8_t type = 0;
    /// Into the bytes given to `split_nal_units`, valid while they are.
    std::span<const std::uint8_t> payload;
};

/// The units of Annex B data (start codes 00 00 00 01 or 00 00 01); bytes before the first start code and empty
/// units are left out.
[[nodiscard]] std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> bytes);
/// True when the bytes hold both a sequence and a picture parameter set.
[[nodiscard]] bool has_parameter_sets(std::span<const std::uint8_t> bytes);
/// Replaces the cached SPS and PPS (Annex B, SPS first) by the last of each in `bytes`; nothing when it has none.
void update_parameter_sets(std::vector<std::uint8_t>& cache, std::span<const std::uint8_t> bytes);

struct VideoTrack {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// Frames per second for the samples' durations; 0 counts as 1.
    std::uint32_t fps = 60;
    /// SPS and PPS in Annex B form.
    std::vector<std::uint8_t> parameter_sets;
};

struct AudioTrack {
    std::uint32_t rate = 48000;
    std::uint8_t channels = 2;
    bool operator==(const AudioTrack&) const = default;
};

/// Most silence put in for a gap in the phone's sound: a timestamp that leaps further does not make the file
/// grow by its leap; the packet then follows the sound before it.
inline constexpr std::uint32_t max_gap_ms = 2000;

class Mp4Writer {
public:
    /// Creates the file (its folders too, replacing a file there). An audio track that cannot be made (no AAC
    /// encoder, a rate it refuses) is logged and left out; the writer is then video only.
    [[nodiscard]] static MediaResult<std::unique_ptr<Mp4Writer>> open(
        const std::filesystem::path& path, const VideoTrack& video, std::optional<AudioTrack> audio);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    /// One H.264 sample in Annex B form at `time_us` from the file's start.
    [[nodiscard]] MediaResult<void> write_video(std::span<const std::uint8_t> data, std::int64_t time_us,
                                                               std::int64_t duration_us, bool key);
    /// Interleaved 16-bit PCM starting `start_frame` frames after the sound's origin: a gap before it is filled
    /// with silence (up to `max_gap_ms`), a start inside what was written already follows it instead.
    [[nodiscard]] MediaResult<void> write_audio(std::span<const std::uint8_t> pcm, std::int64_t start_frame);
    [[nodiscard]] bool has_audio() const;
    [[nodiscard]] std::optional<AudioTrack> audio() const;
    [[nodiscard]] std::uint64_t video_samples() const;
    [[nodiscard]] std::uint64_t audio_packets() const;
    /// Ends the file: an audio track that got no sound gets 20 ms of silence, the encoder is drained and the index
    /// written. The writer is done afterwards, whatever the result.
    [[nodiscard]] MediaResult<void> finish();

    struct Impl;

private:
    explicit Mp4Writer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::desktop::mirror
