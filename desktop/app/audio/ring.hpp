#pragma once
// Ringing this PC so its user finds it: a looping alarm on the default output until it is stopped, or by itself
// after a minute. A muted output is unmuted for the ring and muted again after it, or the ring would find
// nobody. Every start and stop moves one generation on, so an older ring's end changes nothing.

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vellumtide::desktop::audio {

/// How long a ring lasts unless stopped.
inline constexpr std::chrono::seconds ring_limit{60};
/// The alarm's pitch: two beeps a second of this tone.
inline constexpr unsigned ring_tone_hz = 880;

class Ringer {
public:
    /// `on_limit` runs on the ring's thread when a ring ends by running out its limit (not when stopped).
    explicit Ringer(std::chrono::milliseconds limit = ring_limit, std::function<void()> on_limit = {})
        : m_limit(limit), m_on_limit(std::move(on_limit)) {}
    ~Ringer();
    Ringer(const Ringer&) = delete;
    Ringer& operator=(const Ringer&) = delete;

    /// Starts the alarm, or starts it again with a fresh limit. Never fails towards the caller: a PC without
    /// sound logs "no sound available to ring with" and stays silent.
    void start();
    /// Stops the alarm at once; nothing else when none rings.
    void stop();
    [[nodiscard]] bool ringing() const { return m_ringing.load(); }
    [[nodiscard]] std::uint64_t generation() const { return m_generation.load(); }

private:
    void run(std::uint64_t generation);
    void join();

    std::chrono::milliseconds m_limit;
    std::function<void()> m_on_limit;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_ringing{false};
    std::mutex m_mutex;  // the thread handle
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::audio
