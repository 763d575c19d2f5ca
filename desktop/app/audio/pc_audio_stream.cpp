/*
 * Records what the PC plays, shapes it for a small speaker and hands it in small stereo chunks to
 * one phone. The recording thread runs one cycle after another. Each cycle picks a phone, opens
 * the default output's monitor, then reads, filters and sends buffer by buffer until the stream is
 * turned off, another phone is pinned, or a read or send fails. Callers on other threads steer it
 * through an atomic on/off flag and through a target guarded by the mutex, and the loop looks at
 * both before each buffer.
 */
#include "audio/pc_audio_stream.hpp"

#include "base/logging.hpp"
#include "base/threads.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumtide::desktop::audio {

namespace {

using logging::Level;
constexpr std::string_view target = "vellumtide_desktop::pc_audio_stream";
constexpr Format capture_format{48000, 2};
// Spaces out attempts after a failed cycle, and also the looks for a phone while none is suitable.
constexpr auto retry_wait = std::chrono::milliseconds(500);
constexpr std::size_t read_ms = 10;

// The gain is the square root of the shelf's amplitude ratio, as the coefficient formulas in the
// constructor expect: 1.2232071 is about +3.5 dB and 1.0901845 about +1.5 dB.
struct Shelf {
    double frequency;
    double gain_a;  // 10^(dB/40)
    bool low;
};

// Little-endian whatever the host's order; -2 becomes 0xFFFE and goes out as FE FF.
void put16(std::vector<std::uint8_t>& out, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
}

}  // namespace

SpeakerShaper::SpeakerShaper(std::uint32_t rate) {
    // Rates below 8000, zero included, count as 8000, so the division by fs is always sound.
    const double fs = std::max<double>(rate, 8000.0);
    const auto make = [fs](Shelf shelf) {
        const double normalised = std::max(shelf.frequency / fs, 0.001);
        // Keeps the corner below half the sampling rate, where the filter would degenerate. At
        // 8000 Hz the upper shelf gives 3800 / 8000 = 0.475, over 0.45, and is held at 0.9 pi; at
        // 48000 Hz both corners pass unchanged.
        const double w0 = normalised > 0.45 ? 0.9 * std::numbers::pi : 2.0 * std::numbers::pi * normalised;
        const double a = shelf.gain_a;
        const double cosw = std::cos(w0);
        // The usual shelf formula at slope 1, where the term under the root is just 2.
        const double alpha = std::sin(w0) / 2.0 * std::numbers::sqrt2;
        const double root = 2.0 * std::sqrt(a) * alpha;
        double b0, b1, b2, a0, a1, a2;
        if (shelf.low) {
            b0 = a * ((a + 1) - (a - 1) * cosw + root);
            b1 = 2 * a * ((a - 1) - (a + 1) * cosw);
            b2 = a * ((a + 1) - (a - 1) * cosw - root);
            a0 = (a + 1) + (a - 1) * cosw + root;
            a1 = -2 * ((a - 1) + (a + 1) * cosw);
            a2 = (a + 1) + (a - 1) * cosw - root;
        } else {
            b0 = a * ((a + 1) + (a - 1) * cosw + root);
            b1 = -2 * a * ((a - 1) + (a + 1) * cosw);
            b2 = a * ((a + 1) + (a - 1) * cosw - root);
            a0 = (a + 1) - (a - 1) * cosw + root;
            a1 = 2 * ((a - 1) - (a + 1) * cosw);
            a2 = (a + 1) - (a - 1) * cosw - root;
        }
        // Dividing by a0 here leaves run() without a division per sample.
        return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    };
    m_low = make({155.0, 1.2232071, true});
    m_high = make({3800.0, 1.0901845, false});
}

// A transposed direct form II step. z1 must be updated before z2, because it needs z2 from the
// previous sample.
double SpeakerShaper::run(const Biquad& f, State& s, double x) {
    const double y = f.b0 * x + s.z1;
    s.z1 = f.b1 * x - f.a1 * y + s.z2;
    s.z2 = f.b2 * x - f.a2 * y;
    return y;
}

// Each channel passes the bass shelf, then the treble shelf, then the limiter, with filter state
// of its own. Four bytes are appended per call, left first.
void SpeakerShaper::frame(double left, double right, std::vector<std::uint8_t>& out) {
    const double in[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        double v = run(m_high, m_state[c][1], run(m_low, m_state[c][0], in[c]));
        if (!std::isfinite(v)) {
            // A filter that went wrong starts again from silence rather than ringing on.
            m_state[c][0] = {};
            m_state[c][1] = {};
            // A sample is still written, so the frame keeps its four bytes and the channels don't
            // swap places.
            put16(out, 0);
            continue;
        }
        const double m = v * 1.12;
        // Quiet sound gains about 12 percent while peaks are bent down: 1.0 becomes 1.12 / 1.2016,
        // about 0.932. The clamp only acts once the filtered value passes about 1.09.
        v = std::clamp(m / (1.0 + 0.18 * std::abs(m)), -1.0, 1.0);
        put16(out, static_cast<std::int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L)));
    }
}

// Mono is doubled to both sides, and channels after the second are ignored. Filter state carries
// over between calls, so buffers of one recording must come in order.
std::vector<std::uint8_t> SpeakerShaper::process_pcm16(std::span<const std::int16_t> samples, unsigned channels) {
    std::vector<std::uint8_t> out;
    if (channels == 0) return out;
    const std::size_t frames = samples.size() / channels;
    out.reserve(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        const double left = samples[i * channels] / 32768.0;
        const double right = channels > 1 ? samples[i * channels + 1] / 32768.0 : left;
        frame(left, right, out);
    }
    return out;
}

std::vector<std::uint8_t> SpeakerShaper::process_float(std::span<const float> samples, unsigned channels) {
    std::vector<std::uint8_t> out;
    if (channels == 0) return out;
    const std::size_t frames = samples.size() / channels;
    out.reserve(frames * 4);
    // NaN and infinity become silence before the filters, whose feedback would otherwise carry
    // them into later samples.
    const auto clean = [](float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; };
    for (std::size_t i = 0; i < frames; ++i) {
        const double left = clean(samples[i * channels]);
        const double right = channels > 1 ? clean(samples[i * channels + 1]) : left;
        frame(left, right, out);
    }
    return out;
}

// An empty buffer counts as silent too.
bool silent_pcm16(std::span<const std::int16_t> samples) {
    return std::ranges::all_of(samples, [](std::int16_t s) { return s >= -2 && s <= 2; });
}

// The header takes 10 bytes, so a full 960-byte chunk makes a 970-byte datagram. A rate of 48000
// is written as 80 BB 00 00.
std::vector<std::uint8_t> audio_datagram(std::uint32_t rate, std::uint8_t channels, std::span<const std::uint8_t> pcm) {
    std::vector<std::uint8_t> out{'V', 'T', 'P', 'A'};
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(rate >> shift));
    out.push_back(channels);
    out.push_back(0);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

std::vector<std::uint8_t> audio_pcm_body(std::uint32_t rate, std::uint8_t channels, std::span<const std::uint8_t> pcm) {
    protocol::cbor::Writer body;
    // The map's count must match the number of keys written after it.
    body.map(3).key("sample_rate").uint(rate).key("channels").uint(channels).key("pcm").bytes(pcm);
    return body.take();
}

std::expected<void, core::RequestError> send_pc_audio(const core::requests::NodeClient& node,
                                                      const protocol::DeviceId& device, std::uint32_t rate,
                                                      std::uint8_t channels, std::span<const std::uint8_t> pcm) {
    auto session = node.live_session(device);
    if (!session) return std::unexpected(core::RequestError::offline());
    // Larger chunks skip the datagram and go straight into a message.
    if (pcm.size() <= pc_audio_chunk_bytes) {
        const auto datagram = audio_datagram(rate, channels, pcm);
        // A peer without datagrams, or a datagram too large for the path, gets the message instead.
        if (session->send_datagram(datagram)) return {};
    }
    protocol::Message message{"audio.pcm"};
    message.b = audio_pcm_body(rate, channels, pcm);
    // Reported like a missing session; the caller can't tell the two apart.
    if (auto queued = session->send_or_drop(std::move(message)); !queued)
        return std::unexpected(core::RequestError::offline());
    return {};
}

PcAudioStream::~PcAudioStream() { shutdown(); }

// The thread is taken out under the lock but joined without it, since run() needs the same mutex
// to read the target and to finish. A repeated call finds nothing to join. Not to be called from
// the recording thread, which would join itself.
void PcAudioStream::shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_enabled = false;
        thread.swap(m_thread);
    }
    m_changed.notify_all();
    if (thread.joinable()) thread.join();
}

void PcAudioStream::set_enabled(bool on) {
    // The exchange lets only the call that turns the flag from off to on go further.
    const bool old = m_enabled.exchange(on);
    if (!on || old) {
        m_changed.notify_all();
        return;
    }
    std::thread ended;
    {
        std::lock_guard lock(m_mutex);
        if (m_quit || m_running) return;  // the running thread takes the flag up again
        // A thread that has run out stays joinable until joined, and assigning over a joinable
        // std::thread terminates the program. It is moved out here and joined below, outside the
        // lock.
        ended.swap(m_thread);
        m_running = true;
    }
    if (ended.joinable()) ended.join();
    std::lock_guard lock(m_mutex);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // As before: no thread, and none tried again until the next start.
        logging::log(target, Level::Warn, "can't start streaming this PC's sound");
    }
}

// Takes effect when a cycle starts or before the next buffer. A pause sleeps on, as it ends early
// only for quit or off.
void PcAudioStream::set_target(PcAudioTarget target) {
    {
        std::lock_guard lock(m_mutex);
        m_target = target;
    }
    m_changed.notify_all();
}

PcAudioTarget PcAudioStream::current_target() const {
    std::lock_guard lock(m_mutex);
    return m_target;
}

bool PcAudioStream::pause(std::chrono::milliseconds span) {
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, span, [&] { return m_quit || !m_enabled.load(); });
}

void PcAudioStream::run() {
    threads::name_current("vellumtide-pc-audio-loopback");
    // Captured sound must not wait behind the program's other work: the thread asks for the highest priority
    // of a normal thread. Without the right to raise it, it captures at the normal one.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);
    while (true) {
        if (!m_enabled.load()) {
            std::lock_guard lock(m_mutex);
            // A start that came between the check and here still finds a thread running.
            if (m_quit || !m_enabled.load()) {
                // Cleared under the lock set_enabled checks it under: either this thread sees the
                // new flag, or that call sees no running thread and makes one.
                m_running = false;
                return;
            }
        }
        // Only an error leads to the pause; a normal return goes round at once.
        auto done = cycle();
        if (!done) {
            logging::log(target, Level::Debug, "PC audio loopback stream cycle ended", {{"error", done.error().message}});
            (void)pause(retry_wait);
        }
    }
}

SoundResult<void> PcAudioStream::cycle() {
    const auto connected = m_parts.connected ? m_parts.connected() : std::vector<protocol::DeviceId>{};
    const auto wanted = current_target();
    std::optional<protocol::DeviceId> phone;
    if (wanted.pinned) {
        if (std::ranges::find(connected, wanted.device) != connected.end()) phone = wanted.device;
    } else if (!connected.empty()) {
        phone = connected.front();
    }
    if (!phone) {
        (void)pause(retry_wait);
        return {};
    }
    auto server = Server::connect();
    if (!server) return std::unexpected(server.error());
    auto sink = (*server)->default_sink();
    if (!sink) return std::unexpected(sink.error());
    if (sink->empty()) return std::unexpected(SoundError::no_device("no default output"));
    auto capture = Capture::open((*server)->address(), *sink + ".monitor", capture_format, "Vellumtide PC audio to phone",
                                 std::chrono::milliseconds(read_ms));
    if (!capture) return std::unexpected(capture.error());
    logging::log(target, Level::Info, "streaming this PC's sound", {{"peer", phone->short_form()}});
    SpeakerShaper shaper(capture_format.rate);
    // 48000 * 10 / 1000 * 2 = 960 samples, or 10 ms in 1920 bytes.
    std::vector<std::int16_t> samples(capture_format.rate * read_ms / 1000 * capture_format.channels);
    int tail = 0;
    while (m_enabled.load()) {
        const auto now = current_target();
        // Unpinning, or pinning the phone already playing, leaves the recording running.
        if (now.pinned && (!wanted.pinned || now.device != wanted.device) && now.device != *phone &&
            std::ranges::find(connected, now.device) != connected.end()) {
            break;  // a phone that was connected asked for the sound: the next recording goes to it
        }
        if (auto read = capture->read(std::span(reinterpret_cast<std::uint8_t*>(samples.data()),
                                                samples.size() * sizeof(std::int16_t)));
            !read) {
            return std::unexpected(read.error());
        }
        std::vector<std::uint8_t> packet;
        if (silent_pcm16(samples)) {
            // Recording goes on during silence, so sound is noticed within a buffer. The tail
            // starts at zero, so silence before the first sound isn't sent.
            if (tail == 0) continue;
            --tail;
            // Plain zeros, without running the shaper; 50 such buffers of 10 ms make a tail of
            // half a second.
            packet.assign(samples.size() / capture_format.channels * 4, 0);
        } else {
            packet = shaper.process_pcm16(samples, capture_format.channels);
            tail = silence_tail;
        }
        // 1920 bytes go out as two chunks of 960, a multiple of the 4-byte frame, so no frame is
        // split.
        for (std::size_t at = 0; at < packet.size(); at += pc_audio_chunk_bytes) {
            const auto n = std::min(pc_audio_chunk_bytes, packet.size() - at);
            auto sent = m_parts.send(*phone, capture_format.rate, 2, std::span(packet).subspan(at, n));
            if (!sent) {
                logging::log(target, Level::Debug, "PC audio to the phone ended", {{"error", sent.error().message()}});
                // Counts as a normal end, so run() chooses a phone afresh without the retry pause.
                return {};
            }
        }
    }
    return {};
}

}  // namespace vellumtide::desktop::audio
