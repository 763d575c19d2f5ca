#include "audio/audio_out.hpp"

#include "base/logging.hpp"
#include "base/threads.hpp"


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace vellumtide::desktop::audio {

namespace {

using logging::Level;
constexpr std::string_view target = "vellumtide_desktop::audio_out";
constexpr int attempts = 5;
constexpr auto retry_pause = std::chrono::milliseconds(300);
// The whole way from the server's buffer to the speaker. The thread refills it as soon as the server asks (it
// sleeps on the server's request, never polling), so a short one holds on a busy PC too.
constexpr auto device_buffer = std::chrono::milliseconds(25);
// One write; a full server buffer holds the thread, which paces it.
constexpr std::size_t write_ms = 20;
// How long the thread waits for the server's request before it looks at the queue anyway. While the sound plays
// the server asks every half buffer, so packets are taken and a close is seen at that pace; the limit only
// matters when it stops asking. A shorter one would wake this thread and the client library's for nothing.
constexpr auto request_wait = std::chrono::milliseconds(200);
// How long dropping a playback waits for its thread. The thread sees the close within one `request_wait`; one
// held by a server that stopped answering is let go rather than waited for, on whatever thread drops it (a core
// worker, often): it owns its share of the state and ends on its own once the server's limits run out.
constexpr auto close_limit = std::chrono::milliseconds(1000);

}  // namespace

void PlaybackBuffer::append(std::span<const std::uint8_t> packet) {
    m_bytes.insert(m_bytes.end(), packet.begin(), packet.end());
    if (held() > held_limit_ms * m_per_ms) {
        const std::size_t drop = (held() - trimmed_ms * m_per_ms) / m_frame * m_frame;
        m_read += drop;
        m_dropped += drop;
    }
    // The played front goes once it is larger than what is held: each held byte moves a bounded number of times.
    if (m_read > held()) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_read));
        m_read = 0;
    }
}

void PlaybackBuffer::fill(std::span<std::uint8_t> out) {
    const std::size_t priming = priming_ms * m_per_ms;
    if (m_priming) {
        if (held() < priming) {
            std::ranges::fill(out, std::uint8_t{0});
            return;
        }
        // Sound that piled up beyond the priming (while the device opened, or in a burst after the network
        // stalled) is late already, and would delay everything after it for as long as the playback runs.
        const std::size_t late = (held() - priming) / m_frame * m_frame;
        m_read += late;
        m_dropped += late;
        m_priming = false;
    }
    const std::size_t copied = std::min(held(), out.size()) / m_frame * m_frame;
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_read), copied, out.begin());
    m_read += copied;
    if (m_read == m_bytes.size()) {
        m_bytes.clear();
        m_read = 0;
    }
    if (copied < out.size()) {
        m_priming = true;
        ++m_stalls;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end(), std::uint8_t{0});
        m_low = std::numeric_limits<std::size_t>::max();
        m_window = 0;
        return;
    }
    // Sound that stayed held for a whole second, through every packet's gap, only makes the playback late (a
    // backlog from a moment the thread was held up, or a phone whose clock runs fast): it goes, but for
    // `spare_ms` against the next gap.
    m_low = std::min(m_low, held());
    m_window += copied;
    if (m_window >= lag_window_ms * m_per_ms) {
        if (m_low > spare_ms * m_per_ms) {
            const std::size_t late = (m_low - spare_ms * m_per_ms) / m_frame * m_frame;
            m_read += late;
            m_dropped += late;
        }
        m_low = std::numeric_limits<std::size_t>::max();
        m_window = 0;
    }
}

struct AudioOutput::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t queued_bytes = 0;
    bool closed = false;  // the holder dropped its end
    bool ended = false;   // the thread gave up
    bool finished = false;  // the thread is done with the server and about to return
    std::uint32_t underruns = 0;  // of the attempts that ended
    std::uint32_t running_underruns = 0;  // of the attempt playing now
    std::thread thread;
};

namespace {

/// One attempt: open the sink, play until the queue is closed (success) or the stream fails.
SoundResult<void> play_once(AudioOutput::Shared& shared, const std::optional<std::string>& device,
                                           Format format, const std::string& name) {
    std::optional<std::string> sink;
    {
        auto server = Server::connect();
        if (!server) return std::unexpected(server.error());
        // A named output that is gone plays on the default one, without a word.
        if (device && (*server)->sink(*device)) sink = device;
    }
    auto playback = Playback::open(sink, format, name, device_buffer);
    if (!playback) return std::unexpected(playback.error());
    logging::log(target, Level::Debug, "playing a phone's sound",
                 {{"rate", std::to_string(format.rate)},
                  {"channels", std::to_string(format.channels)},
                  {"frames", std::to_string(format.rate * device_buffer.count() / 1000)}});
    PlaybackBuffer buffer(format);
    std::vector<std::uint8_t> block(std::max<std::size_t>(format.bytes_per_ms() * write_ms / format.frame_bytes(), 1) *
                                    format.frame_bytes());
    SoundResult<void> outcome;
    while (true) {
        std::deque<std::vector<std::uint8_t>> taken;
        bool closed = false;
        {
            std::lock_guard lock(shared.mutex);
            taken.swap(shared.queue);
            shared.queued_bytes = 0;
            closed = shared.closed;
        }
        for (const auto& packet : taken) buffer.append(packet);
        // Sound still held when the holder lets go is not played: it stops at once.
        if (closed) break;
        // As much as the server takes now, whole frames, waiting for its request when it takes nothing.
        auto room = playback->writable(request_wait);
        if (!room) {
            outcome = std::unexpected(room.error());
            break;
        }
        {
            std::lock_guard lock(shared.mutex);
            shared.running_underruns = playback->underruns();
        }
        const std::size_t n = std::min(*room, block.size()) / format.frame_bytes() * format.frame_bytes();
        if (n == 0) continue;
        buffer.fill(std::span(block).first(n));
        if (auto written = playback->write(std::span(block).first(n)); !written) {
            outcome = std::unexpected(written.error());
            break;
        }
    }
    const auto per_ms = std::max<std::size_t>(format.bytes_per_ms(), 1);
    const auto underruns = playback->underruns();
    {
        std::lock_guard lock(shared.mutex);
        shared.underruns += underruns;
        shared.running_underruns = 0;
    }
    logging::log(target, Level::Debug, "the phone's sound stopped",
                 {{"stalls", std::to_string(buffer.stalls())},
                  {"dropped_ms", std::to_string(buffer.dropped() / per_ms)},
                  {"underruns", std::to_string(underruns)}});
    return outcome;
}

void play_attempts(AudioOutput::Shared& shared, const std::optional<std::string>& device, Format format,
                   const std::string& name);

void run_output(std::shared_ptr<AudioOutput::Shared> shared, std::optional<std::string> device, Format format,
                std::string name) {
    threads::name_current("mirror-sound");
    play_attempts(*shared, device, format, name);
    {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
    }
    shared->changed.notify_all();
}

void play_attempts(AudioOutput::Shared& shared_state, const std::optional<std::string>& device, Format format,
                   const std::string& name) {
    auto* shared = &shared_state;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto played = play_once(*shared, device, format, name);
        if (played) return;
        logging::log(target, Level::Warn, "the sound stopped; trying the default device again",
                     {{"error", played.error().message}});
        std::unique_lock lock(shared->mutex);
        if (shared->changed.wait_for(lock, retry_pause, [&] { return shared->closed; })) return;
    }
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->queue.clear();
    shared->queued_bytes = 0;
}

}  // namespace

AudioOutput::~AudioOutput() {
    if (!m_shared) return;
    std::unique_lock lock(m_shared->mutex);
    m_shared->closed = true;
    m_shared->changed.notify_all();
    const bool done = m_shared->changed.wait_for(lock, close_limit, [this] { return m_shared->finished; });
    lock.unlock();
    if (!m_shared->thread.joinable()) return;
    if (done) {
        m_shared->thread.join();
    } else {
        logging::log(target, Level::Info, "a playback still waits for the sound server; it ends on its own");
        m_shared->thread.detach();
    }
}

void AudioOutput::push(std::vector<std::uint8_t> packet) {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->ended) return;
    if (m_shared->queue.size() >= packet_queue_capacity ||
        m_shared->queued_bytes + packet.size() > packet_queue_bytes) {
        logging::log(target, Level::Debug, "a sound packet was dropped");
        return;
    }
    m_shared->queued_bytes += packet.size();
    m_shared->queue.push_back(std::move(packet));
}

std::uint32_t AudioOutput::underruns() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->underruns + m_shared->running_underruns;
}

SoundResult<std::unique_ptr<AudioOutput>> start_output(std::optional<std::string> device, Format format,
                                                                     std::string stream_name) {
    if (format.channels == 0 || format.rate == 0) return std::unexpected(SoundError::format("no sound format"));
    std::unique_ptr<AudioOutput> output(new AudioOutput());
    output->m_shared = std::make_shared<AudioOutput::Shared>();
    try {
        output->m_shared->thread =
            std::thread(run_output, output->m_shared, std::move(device), format, std::move(stream_name));
    } catch (const std::system_error& error) {
        return std::unexpected(SoundError::failed(error.what()));
    }
    return output;
}

}  // namespace vellumtide::desktop::audio
