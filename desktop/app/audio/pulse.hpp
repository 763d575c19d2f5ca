#pragma once
// This PC's sound server as the audio features use it: PulseAudio's client library, which PipeWire's pulse server
// speaks too. A connection never starts a server of its own and gives up after a time limit, so a PC without
// sound says so instead of hanging. Streams play into or record from one sink or source in blocking writes and
// reads, each on the thread that owns it.

#include "audio/sound_error.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::audio {

/// How long a connection to the sound server may take before the server counts as missing, and how long one
/// request to a connected server may wait for its answer: 3 s, or what VELLUMTIDE_SOUND_SERVER_LIMIT_MS says
/// (read once; the suites that hold a server silent make it long, so a window that waited would show).
[[nodiscard]] std::chrono::milliseconds server_limit();

/// One output (sink) of the sound server.
struct Sink {
    std::string name;         // the server's name for it: what streams and settings name it by
    std::string description;  // the friendly name people see
    std::uint32_t module = 0;  // the module that made it
    std::uint8_t volume = 0;   // average volume, 0..100 percent of the normal level (louder counts as 100)
    bool muted = false;
    std::uint8_t channels = 2;
    bool operator==(const Sink&) const = default;
};

/// A connection to the sound server for a few requests; each request waits for its answer, up to `server_limit`.
class Server {
public:
    /// Connects to the user's sound server (or the one `PULSE_SERVER` names); the failure's text when there is
    /// none or it does not answer within `limit`.
    [[nodiscard]] static SoundResult<std::unique_ptr<Server>> connect(
        std::chrono::milliseconds limit = server_limit());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// The address of the server this connection reached: streams opened with it reach the same one.
    [[nodiscard]] const std::string& address() const;
    /// The default output's name; empty when the server has none.
    [[nodiscard]] SoundResult<std::string> default_sink();
    /// The sink with this name (or "@DEFAULT_SINK@").
    [[nodiscard]] SoundResult<Sink> sink(std::string_view name);
    /// Every sink, in the server's order.
    [[nodiscard]] SoundResult<std::vector<Sink>> sinks();
    /// Whether a source of this name exists.
    [[nodiscard]] SoundResult<bool> has_source(std::string_view name);
    /// Whether the source of this name (or "@DEFAULT_SOURCE@") is muted; none when there is no such source.
    [[nodiscard]] SoundResult<std::optional<bool>> source_muted(std::string_view name);
    /// Sets every channel of the sink to `percent` (held within 0..100) of the normal level.
    [[nodiscard]] SoundResult<void> set_sink_volume(std::string_view name, std::uint8_t percent);
    [[nodiscard]] SoundResult<void> set_sink_mute(std::string_view name, bool muted);
    /// Loads a server module with its arguments; its index.
    [[nodiscard]] SoundResult<std::uint32_t> load_module(std::string_view module, std::string_view args);
    [[nodiscard]] SoundResult<void> unload_module(std::uint32_t index);

    struct State;

private:
    friend class Playback;
    Server() = default;
    std::unique_ptr<State> m_state;
};

/// The sample layout every stream here uses: interleaved signed 16-bit little-endian samples.
struct Format {
    std::uint32_t rate = 48000;
    std::uint8_t channels = 2;
    [[nodiscard]] std::size_t frame_bytes() const { return std::size_t{channels} * 2; }
    [[nodiscard]] std::size_t bytes_per_ms() const { return std::size_t{rate} * frame_bytes() / 1000; }
};

/// A stream that plays into one sink. Nothing here waits on the server for long: the owner asks how much the
/// server takes now and writes that much, so a sink that pulls sound in large blocks never holds its thread.
/// The owner sleeps until the server asks for more rather than polling.
class Playback {
public:
    /// Into the sink named `sink` (none: the default sink), asking the server for about `buffer` of latency.
    [[nodiscard]] static SoundResult<Playback> open(std::optional<std::string> sink, Format format,
                                                                  std::string_view stream_name,
                                                                  std::chrono::milliseconds buffer);
    Playback(Playback&&) noexcept;
    Playback& operator=(Playback&&) noexcept;
    ~Playback();
    /// Bytes the server takes now, waiting up to `limit` for room; the stream's failure.
    [[nodiscard]] SoundResult<std::size_t> writable(std::chrono::milliseconds limit);
    /// Writes at most what `writable` said.
    [[nodiscard]] SoundResult<void> write(std::span<const std::uint8_t> bytes);
    /// How often the server ran out of sound to play since the stream opened.
    [[nodiscard]] std::uint32_t underruns() const;

    struct State;

private:
    explicit Playback(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

/// A stream that records from one source; reads wait for the samples.
class Capture {
public:
    [[nodiscard]] static SoundResult<Capture> open(const std::string& server, std::string source,
                                                                 Format format, std::string_view stream_name,
                                                                 std::chrono::milliseconds fragment);
    Capture(Capture&&) noexcept;
    Capture& operator=(Capture&&) noexcept;
    ~Capture();
    /// Fills `bytes` completely.
    [[nodiscard]] SoundResult<void> read(std::span<std::uint8_t> bytes);

private:
    explicit Capture(void* stream) : m_stream(stream) {}
    void* m_stream = nullptr;
};

}  // namespace vellumtide::desktop::audio
