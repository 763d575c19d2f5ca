#include "mirror/decoder_thread.hpp"

#include <pthread.h>

#include <chrono>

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

}  // namespace

DecoderThread::DecoderThread(DecoderOutput output) : m_output(std::move(output)) {
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "mirror-decoder");
        run();
    });
}

DecoderThread::~DecoderThread() {
    stop();
    if (m_thread.joinable()) m_thread.join();
}

void DecoderThread::configure(std::string codec, std::uint32_t width, std::uint32_t height) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done || m_queue.size() < capacity; });
    if (m_done) return;
    m_queue.emplace_back(Config{std::move(codec), width, height});
    m_changed.notify_all();
}

bool DecoderThread::offer(bool key_frame, std::uint64_t time, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    if (m_done || m_queue.size() >= capacity || m_queued_bytes + bytes.size() > capacity_bytes) return false;
    m_queued_bytes += bytes.size();
    m_queue.emplace_back(Packet{key_frame, time, std::move(bytes)});
    m_changed.notify_all();
    return true;
}

void DecoderThread::stop() {
    std::lock_guard lock(m_mutex);
    if (m_done) return;
    // A stop always finds room: it is what frees the sink.
    m_queue.emplace_back(Stop{});
    m_changed.notify_all();
}

void DecoderThread::run() {
    std::unique_ptr<VideoDecoder> decoder;
    std::uint32_t width = 0, height = 0;
    bool synced = false;
    auto last_shown = std::chrono::steady_clock::now() - show_at_least_every;
    std::vector<std::uint8_t> spare;  // a shown picture's pixels, given back for the next
    const auto finish = [&](bool stream_over) {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_queue.clear();
            m_queued_bytes = 0;
        }
        m_changed.notify_all();
        if (stream_over && m_output.ended) m_output.ended();
    };
    while (true) {
        Command command;
        std::size_t backlog = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_queue.empty(); });
            command = std::move(m_queue.front());
            m_queue.pop_front();
            if (const auto* packet = std::get_if<Packet>(&command)) m_queued_bytes -= packet->bytes.size();
            backlog = m_queue.size();
        }
        m_changed.notify_all();
        if (std::holds_alternative<Stop>(command)) return finish(true);
        if (auto* config = std::get_if<Config>(&command)) {
            if (!decoder || decoder->codec() != (config->codec == "h265" || config->codec == "av1" ? config->codec : "h264")) {
                auto opened = m_output.open(config->codec);
                if (!opened) {
                    std::string upper = config->codec;
                    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    // Closed before the window hears of it, so nothing more is taken once it has.
                    finish(false);
                    if (m_output.failed) m_output.failed("This PC can't decode " + upper + " video.");
                    return;
                }
                decoder = std::move(*opened);
                synced = false;
            } else if ((width != 0 || height != 0) && (width != config->width || height != config->height)) {
                decoder->flush();
            }
            width = config->width;
            height = config->height;
            continue;
        }
        auto& packet = std::get<Packet>(command);
        if (!decoder) continue;  // a packet before any format
        if (!packet.key_frame && !synced) continue;  // lost its place: waits for the next key frame
        auto decoded = decoder->decode(packet.bytes, packet.time);
        if (!decoded) {
            ++m_failed;
            decoder->flush();
            synced = false;
            if (m_output.need_key_frame) m_output.need_key_frame();
            continue;
        }
        synced = true;
        if (*decoded == 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (backlog > 1 && now - last_shown < show_at_least_every) continue;
        auto picture = decoder->newest_bgra(width, height, std::move(spare));
        spare = {};
        if (!picture) continue;
        last_shown = now;
        ++m_shown;
        if (m_output.show) spare = m_output.show(fit(std::move(*picture), width, height));
    }
}

}  // namespace vellumtide::desktop::mirror
