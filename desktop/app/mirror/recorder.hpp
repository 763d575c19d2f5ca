#pragma once
// The recordings of mirror windows and what a recording needs to start at any moment: each window's latest
// parameter sets and picture size, each phone's sound format, and the running recordings. The window's stream
// sinks feed it from the core's stream tasks; the mirror object starts and stops recordings from the GUI thread.
// Each table has its own lock; a recording's writer is used only under the recordings lock.

#include "mirror/mp4_writer.hpp"
#include "mirror/window_key.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::mirror {

/// The rate a recording's video samples are timed at.
inline constexpr std::uint32_t recording_fps = 60;
/// The sound a whole-screen recording expects of a phone whose format is not known yet.
inline constexpr AudioTrack default_recording_audio{48000, 2};
/// What a recording that never got a picture says (translated in the context "Mp4").
inline constexpr std::string_view no_video_text = "No video frames were recorded yet.";

/// A recording taken out of the table, for finishing; owns its file's writer.
struct StoppedRecording {
    std::filesystem::path path;
    /// None when no key frame ever opened the file.
    std::unique_ptr<Mp4Writer> writer;
    /// Whole seconds it ran, at least 1.
    std::uint64_t seconds = 1;
};

class Recorder {
public:
    explicit Recorder(std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now)
        : m_now(std::move(now)) {}
    /// Recordings still running (the program quits) are finished here, so their files stay playable.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // ---- from the window's stream ----
    void video_format(const WindowKey& key, std::uint32_t width, std::uint32_t height);
    void video_packet(const WindowKey& key, bool key_flag, std::uint64_t timestamp_us, std::span<const std::uint8_t> data);
    /// Remembers the phone's sound format; a whole-screen recording without a file yet takes it up.
    void sound_start(const WindowKey& key, std::uint32_t rate, std::uint8_t channels);
    void sound_packet(const WindowKey& key, std::uint64_t timestamp_us, std::span<const std::uint8_t> pcm);

    // ---- from the user ----
    /// Starts recording the window into `path` (replacing a recording left for it), with sound when given.
    /// `fallback_size` is the last picture's size, for a window whose stream has not said its own.
    void start(const WindowKey& key, std::filesystem::path path, std::optional<AudioTrack> audio,
               std::int64_t started_unix_ms, std::pair<std::uint32_t, std::uint32_t> fallback_size = {});
    /// Takes the window's recording out; none when it had none.
    [[nodiscard]] std::optional<StoppedRecording> stop(const WindowKey& key);
    /// Takes every running recording out, with its window.
    [[nodiscard]] std::vector<std::pair<WindowKey, StoppedRecording>> stop_all();
    [[nodiscard]] bool is_recording(const WindowKey& key) const;
    /// When the window's recording began, in milliseconds since the Unix epoch.
    [[nodiscard]] std::optional<std::int64_t> started_ms(const WindowKey& key) const;
    /// The phone's latest sound format.
    [[nodiscard]] std::optional<AudioTrack> sound_format(const protocol::DeviceId& device) const;
    /// Whether the window's recording has a file with sound (false without one).
    [[nodiscard]] bool records_sound(const WindowKey& key) const;

private:
    enum class State { Created, Open, Writing };
    struct Recording {
        State state = State::Created;
        std::filesystem::path path;
        std::chrono::steady_clock::time_point started;
        std::int64_t started_ms = 0;
        std::optional<AudioTrack> audio;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> parameter_sets;
        std::unique_ptr<Mp4Writer> writer;
        std::uint64_t first_video_us = 0;
        std::int64_t last_video_us = 0;
        std::uint64_t video_written = 0;
        bool audio_started = false;
        std::uint64_t first_audio_us = 0;
    };
    void write_video(Recording& recording, bool key, std::uint64_t timestamp_us, std::span<const std::uint8_t> data);

    std::function<std::chrono::steady_clock::time_point()> m_now;
    mutable std::mutex m_cache_mutex;
    std::map<WindowKey, std::vector<std::uint8_t>> m_parameter_sets;
    std::map<WindowKey, std::pair<std::uint32_t, std::uint32_t>> m_sizes;
    mutable std::mutex m_sound_mutex;
    std::map<protocol::DeviceId, AudioTrack> m_sound_formats;
    mutable std::mutex m_mutex;
    std::map<WindowKey, Recording> m_recordings;
    /// Read without the lock, so streams that nobody records never take it.
    std::atomic<std::size_t> m_count{0};
};

/// Ends the file of a stopped recording (blocking while the index is written): its path, or the text for the
/// user. A recording that never got a video sample has its file deleted: "No video frames were recorded yet.".
[[nodiscard]] MediaResult<std::filesystem::path> finish_recording(StoppedRecording recording);

}  // namespace vellumtide::desktop::mirror
