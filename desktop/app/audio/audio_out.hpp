#pragma once
// Plays raw sound that arrives from a phone on one PC output. Each playback is a thread of its own that owns
// the server stream; whoever receives the sound hands it over packet by packet through a bounded queue and
// never waits for the device. Dropping the handle stops the playback.

#include "audio/pulse.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::desktop::audio {

/// Packets waiting for a playback thread; more are dropped.
inline constexpr std::size_t packet_queue_capacity = 64;
/// Bytes waiting for a playback thread: a phone's packets may be large (its reader takes up to 8 MiB each), and
/// 64 of those must not pile up. More are dropped, as a full queue's are.
inline constexpr std::size_t packet_queue_bytes = 4 << 20;

/// Sound held before playback starts, and starts again after it ran out: a phone's 20 ms packets and their
/// jitter on the way.
inline constexpr std::size_t priming_ms = 30;
/// More than this held is trimmed back to `trimmed_ms`: a phone whose clock runs fast never makes the sound lag.
inline constexpr std::size_t held_limit_ms = 200;
inline constexpr std::size_t trimmed_ms = 60;
/// Sound held through a whole `lag_window_ms` of playing, beyond `spare_ms`, is dropped as late.
inline constexpr std::size_t lag_window_ms = 1000;
inline constexpr std::size_t spare_ms = 10;

/// The thread's store between the queue and the device: at most 200 ms waiting (trimmed to 60 ms), playback
/// starting (and starting again after every underrun) once `priming_ms` are held, never a partial frame.
class PlaybackBuffer {
public:
    explicit PlaybackBuffer(Format format) : m_frame(format.frame_bytes()), m_per_ms(format.bytes_per_ms()) {}
    void append(std::span<const std::uint8_t> packet);
    /// Exactly `out.size()` bytes: held sound, silence while priming or after it ran out.
    void fill(std::span<std::uint8_t> out);
    [[nodiscard]] std::size_t held() const { return m_bytes.size() - m_read; }
    [[nodiscard]] std::uint64_t dropped() const { return m_dropped; }
    [[nodiscard]] std::uint32_t stalls() const { return m_stalls; }
    [[nodiscard]] bool priming() const { return m_priming; }

private:
    std::size_t m_frame;
    std::size_t m_per_ms;
    // Held sound is m_bytes from m_read on; the played front is cut off once it outgrows what is held.
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_read = 0;
    std::uint64_t m_dropped = 0;
    std::uint32_t m_stalls = 0;
    bool m_priming = true;
    // The least held after a fill, over the bytes played since the window began.
    std::size_t m_low = static_cast<std::size_t>(-1);
    std::size_t m_window = 0;
};

/// The sending end of one playback's queue; one holder.
class AudioOutput {
public:
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    /// Offers the packet without waiting: dropped when 64 (or 4 MiB) wait already, or when the playback has ended.
    void push(std::vector<std::uint8_t> packet);
    /// How often the sound server ran out of this playback's sound, over every attempt so far.
    [[nodiscard]] std::uint32_t underruns() const;

    struct Shared;

private:
    friend SoundResult<std::unique_ptr<AudioOutput>> start_output(std::optional<std::string>, Format,
                                                                                 std::string);
    AudioOutput() = default;
    std::shared_ptr<Shared> m_shared;
};

/// Starts a playback thread on the sink named `device` (none, or one that is gone: the default sink); the
/// device is opened inside the thread, whose failures are logged there and retried up to five times. The
/// operating system's error when the thread cannot be made.
[[nodiscard]] SoundResult<std::unique_ptr<AudioOutput>> start_output(std::optional<std::string> device,
                                                                                    Format format,
                                                                                    std::string stream_name);

}  // namespace vellumtide::desktop::audio
