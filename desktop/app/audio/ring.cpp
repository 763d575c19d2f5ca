/*
 * Plays a generated one-second alarm in a loop on a thread of its own. The generation counter is
 * the only stop signal: a ring plays while the counter equals the number it was started with, so
 * start, stop and the destructor first move it and then join. Joining first would wait for the
 * ring's whole limit. The mutex guards just the thread handle.
 */
#include "audio/ring.hpp"

#include "audio/pulse.hpp"
#include "base/logging.hpp"
#include "base/threads.hpp"


#include <cmath>
#include <numbers>
#include <vector>

namespace vellumtide::desktop::audio {

namespace {

using logging::Level;
constexpr std::string_view target = "vellumtide_desktop::sound";
constexpr Format ring_format{48000, 2};
constexpr std::size_t block_ms = 20;

/// The alarm, one second of it: two 250 ms beeps with soft edges, then silence, at about half of full scale.
std::vector<std::uint8_t> alarm_second() {
    std::vector<std::uint8_t> out;
    out.reserve(ring_format.rate * ring_format.frame_bytes());
    const double rate = ring_format.rate;
    for (std::uint32_t i = 0; i < ring_format.rate; ++i) {
        const double t = i / rate;
        const double in_beep = std::fmod(t, 0.5);
        double level = 0;
        // Each beep fades in and out over 10 ms, which avoids clicks: 5 ms after its start or
        // before its end the level is 0.5.
        if (in_beep < 0.25) level = std::min(1.0, std::min(in_beep, 0.25 - in_beep) / 0.01);
        const auto sample = static_cast<std::int16_t>(
            std::lround(level * 16000.0 * std::sin(2.0 * std::numbers::pi * ring_tone_hz * t)));
        for (int c = 0; c < ring_format.channels; ++c) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) & 0xFF));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
        }
    }
    return out;
}

}  // namespace

Ringer::~Ringer() {
    m_generation.fetch_add(1);
    join();
}

void Ringer::join() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        // The handle is taken out under the lock and joined outside it, so the wait for a ring to
        // end doesn't hold the mutex.
        thread.swap(m_thread);
    }
    if (thread.joinable()) thread.join();
}

void Ringer::start() {
    const auto generation = m_generation.fetch_add(1) + 1;
    // The ring before sees the new generation within one block and ends; this one starts after it.
    join();
    std::lock_guard lock(m_mutex);
    // A start or stop that came during the join wins. If this start took 5 and a stop then moved
    // the counter to 6, no thread is made.
    if (m_generation.load() != generation) return;
    try {
        m_thread = std::thread([this, generation] { run(generation); });
    } catch (const std::system_error&) {
        logging::log(target, Level::Warn, "no sound available to ring with", {{"error", "no thread"}});
    }
}

void Ringer::stop() {
    m_generation.fetch_add(1);
    join();
}

void Ringer::run(std::uint64_t generation) {
    threads::name_current("ring-timeout");
    auto server = Server::connect();
    if (!server) {
        logging::log(target, Level::Warn, "no sound available to ring with", {{"error", server.error().message}});
        return;
    }
    auto sink = (*server)->default_sink();
    const std::string output = sink && !sink->empty() ? *sink : std::string("@DEFAULT_SINK@");
    auto playback = Playback::open(output, ring_format, "Vellumtide ringing", std::chrono::milliseconds(100));
    if (!playback) {
        logging::log(target, Level::Warn, "no sound available to ring with", {{"error", playback.error().message}});
        return;
    }
    const auto before = (*server)->sink(output);
    // True only when the output was muted and the unmute succeeded, so an output that was audible
    // before is never muted afterwards.
    const bool unmuted = before && before->muted && (*server)->set_sink_mute(output, false).has_value();
    m_ringing = true;
    logging::log(target, Level::Info, "ringing this PC", {{"output", output}});
    const auto alarm = alarm_second();
    const std::size_t block = ring_format.bytes_per_ms() * block_ms;
    const auto until = std::chrono::steady_clock::now() + m_limit;
    std::size_t at = 0;
    bool ran_out = false;
    while (m_generation.load() == generation) {
        if (std::chrono::steady_clock::now() >= until) {
            // The ring's own end counts as a stop: a later timer of this ring finds the generation moved.
            auto expected = generation;
            // Fails when a stop or a new start moved the counter first; that ring counts as
            // stopped and m_on_limit isn't called.
            ran_out = m_generation.compare_exchange_strong(expected, generation + 1);
            break;
        }
        auto room = playback->writable(std::chrono::milliseconds(block_ms));
        if (!room) break;
        // The smallest of block, rest of the alarm and free room, rounded down to whole frames:
        // with 4-byte frames, room for 1002 bytes writes 1000. A result of 0 goes back to check
        // the generation and the limit.
        const std::size_t n = std::min(std::min(block, alarm.size() - at), *room) / ring_format.frame_bytes() * ring_format.frame_bytes();
        if (n == 0) continue;
        if (!playback->write(std::span(alarm).subspan(at, n))) break;
        at = (at + n) % alarm.size();
    }
    m_ringing = false;
    // The output as it was, unless the user changed its mute meanwhile.
    if (unmuted) {
        if (auto now = (*server)->sink(output); now && !now->muted) (void)(*server)->set_sink_mute(output, true);
    }
    logging::log(target, Level::Info, "this PC stopped ringing");
    // Runs last, with the mute already restored. It is still the ring's thread, so the callback
    // must not call start or stop, which would join the thread from itself.
    if (ran_out && m_on_limit) m_on_limit();
}

}  // namespace vellumtide::desktop::audio
