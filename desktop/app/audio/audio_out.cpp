#include "audio/audio_out.hpp"

#include "logging.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vellumtide::desktop::audio {

namespace {

using logging::Level;
constexpr std::string_view target = "vellumtide_desktop::audio_out";
constexpr int attempts = 5;
constexpr auto retry_pause = std::chrono::milliseconds(300);
// The server's buffer for the stream. It sits in the sound server, whose thread a busy PC delays: 40 ms there
// underran over and over, so it holds 100 ms and the playback store in front of it keeps the 40 ms priming.
constexpr auto device_buffer = std::chrono::milliseconds(100);
// One write; a full server buffer holds the thread, which paces it.
constexpr std::size_t write_ms = 20;

}  // namespace

void PlaybackBuffer::append(std::span<const std::uint8_t> packet) {
    m_bytes.insert(m_bytes.end(), packet.begin(), packet.end());
    if (m_bytes.size() > 200 * m_per_ms) {
        const std::size_t drop = (m_bytes.size() - 60 * m_per_ms) / m_frame * m_frame;
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(drop));
        m_dropped += drop;
    }
}

void PlaybackBuffer::fill(std::span<std::uint8_t> out) {
    if (m_priming && m_bytes.size() < 40 * m_per_ms) {
        std::ranges::fill(out, std::uint8_t{0});
        return;
    }
    m_priming = false;
    const std::size_t copied = std::min(m_bytes.size(), out.size()) / m_frame * m_frame;
    std::copy_n(m_bytes.begin(), copied, out.begin());
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(copied));
    if (copied < out.size()) {
        m_priming = true;
        ++m_stalls;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end(), std::uint8_t{0});
    }
}

struct AudioOutput::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t queued_bytes = 0;
    bool closed = false;  // the holder dropped its end
    bool ended = false;   // the thread gave up
    std::thread thread;
};

namespace {

/// One attempt: open the sink, play until the queue is closed (success) or the stream fails.
std::expected<void, std::string> play_once(AudioOutput::Shared& shared, const std::optional<std::string>& device,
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
    std::expected<void, std::string> outcome;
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
        // As much as the server takes now, whole frames, waiting briefly for room so packets keep being taken.
        auto room = playback->writable(std::chrono::milliseconds(write_ms));
        if (!room) {
            outcome = std::unexpected(room.error());
            break;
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
    logging::log(target, Level::Debug, "the phone's sound stopped",
                 {{"stalls", std::to_string(buffer.stalls())}, {"dropped_ms", std::to_string(buffer.dropped() / per_ms)}});
    return outcome;
}

void run_output(std::shared_ptr<AudioOutput::Shared> shared, std::optional<std::string> device, Format format,
                std::string name) {
    pthread_setname_np(pthread_self(), "mirror-sound");
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto played = play_once(*shared, device, format, name);
        if (played) return;
        logging::log(target, Level::Warn, "the sound stopped; trying the default device again",
                     {{"error", played.error()}});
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
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
    }
    m_shared->changed.notify_all();
    if (m_shared->thread.joinable()) m_shared->thread.join();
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

std::expected<std::unique_ptr<AudioOutput>, std::string> start_output(std::optional<std::string> device, Format format,
                                                                     std::string stream_name) {
    if (format.channels == 0 || format.rate == 0) return std::unexpected(std::string("no sound format"));
    std::unique_ptr<AudioOutput> output(new AudioOutput());
    output->m_shared = std::make_shared<AudioOutput::Shared>();
    try {
        output->m_shared->thread =
            std::thread(run_output, output->m_shared, std::move(device), format, std::move(stream_name));
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return output;
}

}  // namespace vellumtide::desktop::audio
