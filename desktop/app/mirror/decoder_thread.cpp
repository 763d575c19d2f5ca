#include "mirror/decoder_thread.hpp"

#include "base/logging.hpp"
#include "base/threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace vellumtide::desktop::mirror {

namespace {

constexpr auto show_at_least_every = std::chrono::milliseconds(200);

/// Largest picture a small one is scaled up to: a format that announces a huge size over a tiny stream must not
/// make every picture hundreds of megabytes.
constexpr std::uint64_t max_scaled_pixels = 3840ull * 2160ull;

/// The picture scaled up to `width` × `height` by nearest neighbour when it is smaller than the stream's size.
BgraPicture fit(BgraPicture picture, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || (picture.width >= width && picture.height >= height)) return picture;
    if (std::uint64_t{width} * height > max_scaled_pixels || picture.width == 0 || picture.height == 0) return picture;
    BgraPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t sy = y * picture.height / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t sx = x * picture.width / width;
            std::copy_n(picture.pixels.data() + (std::size_t{sy} * picture.width + sx) * 4, 4,
                        out.pixels.data() + (std::size_t{y} * width + x) * 4);
        }
    }
    return out;
}

constexpr std::string_view log_target = "vellumtide_desktop::mirror";
/// How long one window of the decoding figures runs before it is logged.
constexpr auto stats_window = std::chrono::seconds(10);

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

namespace detail {

/// What a window of pictures cost, logged every ten seconds while packets come.
struct DecodeStats {
    std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
    std::uint64_t shown = 0;
    std::uint64_t skipped = 0;
    std::chrono::steady_clock::duration decode_total{};
    std::chrono::steady_clock::duration convert_total{};

    void report() {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = now > window_start ? now - window_start : std::chrono::steady_clock::duration{};
        if (elapsed < stats_window) return;
        const auto ms = [](std::chrono::steady_clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        if (shown > 0) {
            const double seconds = std::chrono::duration<double>(elapsed).count();
            logging::log(log_target, logging::Level::Info, "mirroring",
                         {{"fps", one_decimal(static_cast<double>(shown) / seconds)},
                          {"skipped", std::to_string(skipped)},
                          {"decode_ms", one_decimal(ms(decode_total) / static_cast<double>(shown))},
                          {"convert_ms", one_decimal(ms(convert_total) / static_cast<double>(shown))}});
        } else if (skipped > 0) {
            logging::log(log_target, logging::Level::Warn, "mirroring: no picture shown",
                         {{"skipped", std::to_string(skipped)}});
        }
        window_start = now;
        shown = 0;
        skipped = 0;
        decode_total = {};
        convert_total = {};
    }
};

struct Config {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Packet {
    bool key_frame = false;
    std::uint64_t time = 0;
    std::vector<std::uint8_t> bytes;
};
struct Stop {};
using Command = std::variant<Config, Packet, Stop>;

/// What the worker keeps of one stream between its turns; touched on the worker's thread only.
struct Decoding {
    std::unique_ptr<VideoDecoder> decoder;
    std::uint32_t width = 0, height = 0;
    bool synced = false;
    std::chrono::steady_clock::time_point last_shown = std::chrono::steady_clock::now() - show_at_least_every;
    std::vector<std::uint8_t> spare;  // a shown picture's pixels, given back for the next
    DecodeStats stats;
};

}  // namespace detail

struct DecoderStream::Queue {
    explicit Queue(DecoderOutput o) : output(std::move(o)) {}
    DecoderOutput output;
    // Guarded by the worker's mutex:
    std::deque<detail::Command> commands;
    std::size_t queued_bytes = 0;
    std::size_t queued_packets = 0;
    bool done = false;  // the stream ended: nothing more is taken
    bool busy = false;  // the worker is inside one of its commands
    std::atomic<std::uint64_t> shown{0};
    std::atomic<std::uint64_t> failed{0};
    detail::Decoding decoding;
};

struct DecoderWorker::State {
    explicit State(DecoderSpawn s) : spawn(std::move(s)) {}
    DecoderSpawn spawn;
    std::mutex mutex;
    // Wakes the thread for work, and senders waiting for room or for their stream to be let go.
    std::condition_variable changed;
    // In the order they came; `next` is where the next turn starts looking.
    std::vector<std::shared_ptr<DecoderStream::Queue>> streams;
    std::size_t next = 0;
    bool running = false;
    bool owner_gone = false;
    std::thread::id thread_id;
};

namespace {

using detail::Command;
using detail::Config;
using detail::Packet;
using detail::Stop;
using Queue = DecoderStream::Queue;
using State = DecoderWorker::State;

/// The next stream after the last turn's with a command waiting, and makes its turn the last; none when all
/// queues are empty.
std::shared_ptr<Queue> next_turn(State& state) {
    const std::size_t n = state.streams.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (state.next + i) % n;
        if (!state.streams[at]->commands.empty()) {
            state.next = (at + 1) % n;
            return state.streams[at];
        }
    }
    return nullptr;
}

/// Ends the stream: nothing more is taken or kept, and it leaves the worker's turns.
void finish(State& state, const std::shared_ptr<Queue>& stream, bool stream_over) {
    {
        std::lock_guard lock(state.mutex);
        stream->done = true;
        stream->commands.clear();
        stream->queued_bytes = 0;
        stream->queued_packets = 0;
        const auto at = std::find(state.streams.begin(), state.streams.end(), stream);
        if (at != state.streams.end()) {
            const auto index = static_cast<std::size_t>(at - state.streams.begin());
            state.streams.erase(at);
            if (index < state.next) --state.next;
            if (state.next >= state.streams.size()) state.next = 0;
        }
    }
    state.changed.notify_all();
    if (stream_over && stream->output.ended) stream->output.ended();
}

/// One command of one stream; `backlog` counts the stream's packets queued with this one.
void take(State& state, const std::shared_ptr<Queue>& stream, Command command, std::size_t backlog) {
    auto& output = stream->output;
    auto& [decoder, width, height, synced, last_shown, spare, stats] = stream->decoding;
    if (std::holds_alternative<Stop>(command)) return finish(state, stream, true);
    if (auto* config = std::get_if<Config>(&command)) {
        if (!decoder || decoder->codec() != (config->codec == "h265" || config->codec == "av1" ? config->codec : "h264")) {
            auto opened = output.open(config->codec);
            const bool h264 = config->codec != "h265" && config->codec != "av1";
            if (!opened) {
                std::string upper = config->codec;
                for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (h264) {
                    logging::log(log_target, logging::Level::Error, "no H.264 decoder", {{"error", opened.error().message}});
                } else {
                    logging::log(log_target, logging::Level::Error, "no decoder for codec",
                                 {{"error", opened.error().message}, {"codec", config->codec}});
                }
                // Closed before the window hears of it, so nothing more is taken once it has.
                finish(state, stream, false);
                if (output.failed) {
                    output.failed(h264 ? std::string(cant_decode_phone_video) : "This PC can't decode " + upper + " video.");
                }
                return;
            }
            decoder = std::move(*opened);
            logging::log(log_target, logging::Level::Info, "mirror decoder ready",
                         {{"gpu", decoder->on_gpu() ? "yes" : "no"}, {"codec", std::string(decoder->codec())}});
            synced = false;
        } else if ((width != 0 || height != 0) && (width != config->width || height != config->height)) {
            decoder->flush();
        }
        width = config->width;
        height = config->height;
        decoder->bound_pictures(width, height);
        return;
    }
    auto& packet = std::get<Packet>(command);
    if (!decoder) return;                         // a packet before any format
    if (!packet.key_frame && !synced) return;     // lost its place: waits for the next key frame
    const auto decode_start = std::chrono::steady_clock::now();
    auto decoded = decoder->decode(packet.bytes, packet.time);
    const auto decode_time = std::chrono::steady_clock::now() - decode_start;
    if (!decoded && decoded.error().kind == MediaError::Kind::Oversized) {
        // A phone whose pictures outgrow the format it announced is not decoded on: such pictures would
        // cost what the format never allowed for.
        logging::log(log_target, logging::Level::Warn, "a phone sent a video format this PC can't show",
                     {{"format", std::to_string(width) + "\u00d7" + std::to_string(height)},
                      {"error", decoded.error().message}});
        finish(state, stream, false);
        if (output.failed) output.failed(std::string(video_outgrew_format));
        return;
    }
    if (!decoded) {
        logging::log(log_target, logging::Level::Debug, "a video packet didn't decode", {{"error", decoded.error().message}});
        ++stream->failed;
        decoder->flush();
        synced = false;
        if (output.need_key_frame) output.need_key_frame();
        return;
    }
    synced = true;
    if (*decoded == 0) {
        stats.report();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (backlog > 1 && now - last_shown < show_at_least_every) {
        ++stats.skipped;
        stats.report();
        return;
    }
    auto picture = decoder->newest_bgra(width, height, std::move(spare));
    spare = {};
    if (!picture) return;
    last_shown = now;
    ++stream->shown;
    if (output.show) spare = output.show(fit(std::move(*picture), width, height));
    ++stats.shown;
    stats.decode_total += decode_time;
    stats.convert_total += std::chrono::steady_clock::now() - now;
    stats.report();
}

/// The thread's body: one command of each stream with work in turn, until its owner and its streams are gone.
void work(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    state->thread_id = std::this_thread::get_id();
    while (true) {
        std::shared_ptr<Queue> stream;
        state->changed.wait(lock, [&] {
            stream = next_turn(*state);
            return stream || (state->owner_gone && state->streams.empty());
        });
        if (!stream) {
            state->running = false;
            state->thread_id = {};
            return;
        }
        Command command = std::move(stream->commands.front());
        stream->commands.pop_front();
        std::size_t backlog = 0;
        if (const auto* packet = std::get_if<Packet>(&command)) {
            backlog = stream->queued_packets--;
            stream->queued_bytes -= packet->bytes.size();
        }
        stream->busy = true;
        lock.unlock();
        state->changed.notify_all();
        try {
            take(*state, stream, std::move(command), backlog);
        } catch (const std::exception& error) {
            // One stream's failure (out of memory for a picture, say) ends that stream; the thread goes on for
            // the others.
            logging::log(log_target, logging::Level::Error, "a mirror stream's decoding failed", {{"error", error.what()}});
            finish(*state, stream, false);
            if (stream->output.failed) stream->output.failed(std::string(cant_start_decoder));
        }
        lock.lock();
        stream->busy = false;
        state->changed.notify_all();
    }
}

}  // namespace

std::expected<void, std::error_code> spawn_decoder_thread(std::function<void()> body) {
    return threads::spawn_named("mirror-decoder", std::move(body));
}

DecoderWorker::DecoderWorker(DecoderSpawn spawn) : m_state(std::make_shared<State>(std::move(spawn))) {}

DecoderWorker::~DecoderWorker() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->owner_gone = true;
    }
    m_state->changed.notify_all();
}

const std::shared_ptr<DecoderWorker>& DecoderWorker::process_wide() {
    // Leaked on purpose: streams may still end while the process exits, and the thread is detached.
    static const auto* worker = new std::shared_ptr<DecoderWorker>(std::make_shared<DecoderWorker>());
    return *worker;
}

std::size_t DecoderWorker::streams() {
    std::lock_guard lock(m_state->mutex);
    return m_state->streams.size();
}

DecoderStream::DecoderStream(DecoderOutput output, std::shared_ptr<DecoderWorker> worker)
    : m_worker(worker->m_state), m_queue(std::make_shared<Queue>(std::move(output))) {
    std::optional<std::error_code> not_started;
    {
        std::lock_guard lock(m_worker->mutex);
        if (!m_worker->running) {
            if (auto started = m_worker->spawn([state = m_worker] { work(state); }); started) {
                m_worker->running = true;
            } else {
                not_started = started.error();
            }
        }
        if (!not_started) m_worker->streams.push_back(m_queue);
        else m_queue->done = true;
    }
    if (not_started) {
        // This window cannot show its stream, but the program and the other windows go on; the next stream
        // tries to start the thread again.
        logging::log(log_target, logging::Level::Error, "can't start the video decoder",
                     {{"error", not_started->message()}});
        if (m_queue->output.failed) m_queue->output.failed(std::string(cant_start_decoder));
    }
}

DecoderStream::~DecoderStream() {
    stop();
    std::unique_lock lock(m_worker->mutex);
    // From inside one of its own outputs the worker holds the stream until it is done with it.
    if (std::this_thread::get_id() == m_worker->thread_id) return;
    m_worker->changed.wait(lock, [&] { return m_queue->done && !m_queue->busy; });
}

void DecoderStream::configure(std::string codec, std::uint32_t width, std::uint32_t height) {
    std::unique_lock lock(m_worker->mutex);
    m_worker->changed.wait(lock, [&] { return m_queue->done || m_queue->commands.size() < capacity; });
    if (m_queue->done) return;
    m_queue->commands.emplace_back(Config{std::move(codec), width, height});
    lock.unlock();
    m_worker->changed.notify_all();
}

bool DecoderStream::offer(bool key_frame, std::uint64_t time, std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(m_worker->mutex);
        auto& q = *m_queue;
        if (q.done || q.commands.size() >= capacity || q.queued_bytes + bytes.size() > capacity_bytes) return false;
        q.queued_bytes += bytes.size();
        ++q.queued_packets;
        q.commands.emplace_back(Packet{key_frame, time, std::move(bytes)});
    }
    m_worker->changed.notify_all();
    return true;
}

void DecoderStream::stop() {
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_queue->done) return;
        // A stop always finds room: it is what frees the sink.
        m_queue->commands.emplace_back(Stop{});
    }
    m_worker->changed.notify_all();
}

std::uint64_t DecoderStream::shown() const { return m_queue->shown.load(); }
std::uint64_t DecoderStream::failed_packets() const { return m_queue->failed.load(); }

bool DecoderStream::ended() {
    std::lock_guard lock(m_worker->mutex);
    return m_queue->done;
}

}  // namespace vellumtide::desktop::mirror
