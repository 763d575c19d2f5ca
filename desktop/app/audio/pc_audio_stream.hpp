#pragma once
// A phone as this PC's speaker: what the PC plays on its default output is recorded from that output's monitor,
// shaped for a phone's small speaker and sent to one connected phone as 16-bit stereo chunks, as datagrams
// when they fit and otherwise as one-way "audio.pcm" messages. One thread does the recording; silence is not
// sent, beyond a short tail after sound.

#include "audio/pulse.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vellumtide::core::requests {
class NodeClient;  // requests/node_client.hpp
}

namespace vellumtide::desktop::audio {

/// The largest PCM chunk sent at once: 240 stereo frames, 5 ms at 48 kHz.
inline constexpr std::size_t pc_audio_chunk_bytes = 960;
/// Silent buffers still sent after sound, so a phone's player ends softly.
inline constexpr int silence_tail = 50;

/// The phone that asked for this PC's sound; not pinned: the first connected phone gets it.
struct PcAudioTarget {
    bool pinned = false;
    protocol::DeviceId device{};
    bool operator==(const PcAudioTarget&) const = default;
};

/// Two shelving filters (more bass, a little more treble) and a soft limiter, per channel, for one recording.
class SpeakerShaper {
public:
    explicit SpeakerShaper(std::uint32_t rate);
    /// Interleaved samples of `channels` channels in, interleaved 16-bit stereo bytes out; a trailing part frame
    /// is ignored.
    [[nodiscard]] std::vector<std::uint8_t> process_pcm16(std::span<const std::int16_t> samples, unsigned channels);
    [[nodiscard]] std::vector<std::uint8_t> process_float(std::span<const float> samples, unsigned channels);

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    struct State {
        double z1 = 0, z2 = 0;
    };
    void frame(double left, double right, std::vector<std::uint8_t>& out);
    double run(const Biquad& f, State& s, double x);

    Biquad m_low;
    Biquad m_high;
    State m_state[2][2];  // [channel][filter]
};

/// Whether a buffer of 16-bit samples counts as silence: every sample within -2..2.
[[nodiscard]] bool silent_pcm16(std::span<const std::int16_t> samples);

/// The "VTPA" datagram of one chunk: magic, rate (little-endian), channel count, a reserved zero, the PCM.
[[nodiscard]] std::vector<std::uint8_t> audio_datagram(std::uint32_t rate, std::uint8_t channels,
                                                       std::span<const std::uint8_t> pcm);
/// The body of an "audio.pcm" message: {sample_rate, channels, pcm}.
[[nodiscard]] std::vector<std::uint8_t> audio_pcm_body(std::uint32_t rate, std::uint8_t channels,
                                                       std::span<const std::uint8_t> pcm);

/// Sends one chunk of at most 960 bytes to the phone: as a datagram, else as an "audio.pcm" message queued
/// without waiting (dropped while the session's writer is busy). "device is offline" without a session.
[[nodiscard]] std::expected<void, core::RequestError> send_pc_audio(const core::requests::NodeClient& node,
                                                                    const protocol::DeviceId& device,
                                                                    std::uint32_t rate, std::uint8_t channels,
                                                                    std::span<const std::uint8_t> pcm);

class PcAudioStream {
public:
    struct Parts {
        /// The connected phones, in the node's order.
        std::function<std::vector<protocol::DeviceId>()> connected;
        /// Sends one chunk to one phone.
        std::function<std::expected<void, core::RequestError>(const protocol::DeviceId&, std::uint32_t, std::uint8_t,
                                                              std::span<const std::uint8_t>)>
            send;
    };
    explicit PcAudioStream(Parts parts) : m_parts(std::move(parts)) {}
    /// Ends the recording thread.
    ~PcAudioStream();
    PcAudioStream(const PcAudioStream&) = delete;
    PcAudioStream& operator=(const PcAudioStream&) = delete;

    /// Streaming wanted or not; any thread. The first "on" starts the thread, "off" lets it end.
    void set_enabled(bool on);
    [[nodiscard]] bool enabled() const { return m_enabled.load(); }
    /// Ends the thread for good; later starts do nothing.
    void shutdown();
    /// The phone that asked (or none pinned); a running recording moves to a newly pinned phone that is connected.
    void set_target(PcAudioTarget target);
    [[nodiscard]] PcAudioTarget current_target() const;

private:
    void run();
    /// One recording to one phone; returns when it should end or failed (the text, logged).
    SoundResult<void> cycle();
    /// Waits up to `span` or until the stream is ended; false when ended.
    bool pause(std::chrono::milliseconds span);

    Parts m_parts;
    std::atomic<bool> m_enabled{false};
    mutable std::mutex m_mutex;  // the target, the thread and the quit flag
    std::condition_variable m_changed;
    PcAudioTarget m_target;
    bool m_quit = false;
    bool m_running = false;
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::audio
