#pragma once
// A received voice recording in another audio format: decoded with libavformat/libavcodec and written as a
// 16-bit PCM WAV, an MP3 or a FLAC file at the recording's own rate, mono or stereo.

#include "recordings/recording_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vellumtide::desktop::recordings {

enum class AudioFormat { Wav, Mp3, Flac };

/// Writes `to` from `from`, streaming (nothing holds the whole sound). A decode, encode or disk error with the
/// library's or the system's text; a partial `to` is left for the caller to delete.
[[nodiscard]] RecordingResult<void> convert_audio(const std::filesystem::path& from, const std::filesystem::path& to,
                                                  AudioFormat format);

/// The 44-byte header of a 16-bit PCM WAV file of `data_bytes` bytes; sizes saturate at the largest 32-bit
/// value, a channel count of 0 is written as 1 and one above 2 as 2.
[[nodiscard]] std::string wav_header(std::uint32_t rate, std::uint32_t channels, std::uint64_t data_bytes);

}  // namespace vellumtide::desktop::recordings
