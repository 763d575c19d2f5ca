#include "mirror/decoder_thread.hpp"

#include "logging.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <system_error>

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
    try {
        m_thread = m_output.spawn([this] {
            pthread_setname_np(pthread_self(), "mirror-decoder");
            run();
        });
    } catch (const std::system_error& error) {
        // The window cannot show the stream, but the program and the other windows go on.
        logging::log("vellumtide_desktop::mirror", logging::Level::Error, "can't start the video decoder",
                     {{"error", error.what()}});
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        if (m_output.failed) m_output.failed(std::string(cant_start_decoder));
    }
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

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";
/// How long one window of the decoding figures runs before it is logged.
constexpr auto stats_window = std::chrono::seconds(10);

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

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

}  // namespace

void DecoderThread::run() {
    std::unique_ptr<VideoDecoder> decoder;
    std::uint32_t width = 0, height = 0;
    bool synced = false;
    auto last_shown = std::chrono::steady_clock::now() - show_at_least_every;
    std::vector<std::uint8_t> spare;  // a shown picture's pixels, given back for the next
    DecodeStats stats;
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
                    finish(false);
                    if (m_output.failed) {
                        m_output.failed(h264 ? std::string(cant_decode_phone_video)
                                             : "This PC can't decode " + upper + " video.");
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
            continue;
        }
        auto& packet = std::get<Packet>(command);
        if (!decoder) continue;  // a packet before any format
        if (!packet.key_frame && !synced) continue;  // lost its place: waits for the next key frame
        const auto decode_start = std::chrono::steady_clock::now();
        auto decoded = decoder->decode(packet.bytes, packet.time);
        const auto decode_time = std::chrono::steady_clock::now() - decode_start;
        if (!decoded && decoded.error().kind == MediaError::Kind::Oversized) {
            // A phone whose pictures outgrow the format it announced is not decoded on: such pictures would
            // cost what the format never allowed for.
            logging::log(log_target, logging::Level::Warn, "a phone sent a video format this PC can't show",
                         {{"format", std::to_string(width) + "\u00d7" + std::to_string(height)},
                          {"error", decoded.error().message}});
            finish(false);
            if (m_output.failed) m_output.failed(std::string(video_outgrew_format));
            return;
        }
        if (!decoded) {
            logging::log(log_target, logging::Level::Debug, "a video packet didn't decode", {{"error", decoded.error().message}});
            ++m_failed;
            decoder->flush();
            synced = false;
            if (m_output.need_key_frame) m_output.need_key_frame();
            continue;
        }
        synced = true;
        if (*decoded == 0) {
            stats.report();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (backlog > 1 && now - last_shown < show_at_least_every) {
            ++stats.skipped;
            stats.report();
            continue;
        }
        auto picture = decoder->newest_bgra(width, height, std::move(spare));
        spare = {};
        if (!picture) continue;
        last_shown = now;
        ++m_shown;
        if (m_output.show) spare = m_output.show(fit(std::move(*picture), width, height));
        ++stats.shown;
        stats.decode_total += decode_time;
        stats.convert_total += std::chrono::steady_clock::now() - now;
        stats.report();
    }
}

}  // namespace vellumtide::desktop::mirror
