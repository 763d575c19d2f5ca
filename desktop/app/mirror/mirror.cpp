#include "mirror/mirror.hpp"

#include "audio/audio_out.hpp"
#include "logging.hpp"

#include "vellumtide/core/node/requests/mirroring.hpp"

#include <algorithm>

namespace vellumtide::desktop::mirror {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";
/// Input events that wait for the phone at most; a phone that stops taking them loses the oldest.
constexpr std::size_t max_queued_input = 1024;

/// The sink of one stream: its format starts the window's decoding thread once; packets go to it without
/// waiting, and a full queue drops the packet and asks for a key frame.
class WindowSink final : public core::session::MirrorSink {
public:
    WindowSink(std::weak_ptr<Mirror> mirror, WindowKey key) : m_mirror(std::move(mirror)), m_key(std::move(key)) {}
    ~WindowSink() override { m_thread.reset(); }

    void video_format(protocol::VideoParams format) override {
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        mirror->stream_format(m_key, format.width, format.height);
        mirror->recorder().video_format(m_key, format.width, format.height);
        if (!m_thread) {
            DecoderOutput output;
            const std::weak_ptr<Mirror> weak = m_mirror;
            const WindowKey key = m_key;
            output.show = [weak, key](BgraPicture picture) {
                if (auto m = weak.lock()) m->show_picture(key, std::move(picture));
            };
            output.need_key_frame = [weak, key] {
                if (auto m = weak.lock()) m->request_keyframe(key);
            };
            output.failed = [weak, key](std::string reason) {
                if (auto m = weak.lock()) m->set_phase(key, Phase::Ended, std::move(reason));
            };
            output.ended = [weak, key] {
                if (auto m = weak.lock()) m->stream_ended(key);
            };
            if (mirror->services().open_decoder) output.open = mirror->services().open_decoder;
            m_thread = std::make_unique<DecoderThread>(std::move(output));
        }
        m_thread->configure(format.codec, format.width, format.height);
    }
    void video_frame(bool keyframe, std::uint64_t timestamp, std::vector<std::uint8_t> payload) override {
        if (auto mirror = m_mirror.lock()) mirror->recorder().video_packet(m_key, keyframe, timestamp, payload);
        if (!m_thread) return;
        if (!m_thread->offer(keyframe, timestamp, std::move(payload))) {
            if (auto mirror = m_mirror.lock()) mirror->request_keyframe(m_key);
        }
    }
    void video_ended() override {
        if (auto mirror = m_mirror.lock()) mirror->stream_video_ended(m_key);
        if (m_thread) m_thread->stop();
    }
    // The phone's sound: played on this PC's output unless it stays on the phone, and recorded either way.
    void audio_format(protocol::AudioParams format) override {
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        mirror->recorder().sound_start(m_key, format.rate, format.channels);
        auto started = audio::start_output(std::nullopt, audio::Format{format.rate, format.channels},
                                           "Vellumtide phone sound");
        if (!started) {
            logging::log(log_target, logging::Level::Warn, "can't play the phone's sound", {{"error", started.error()}});
        } else {
            mirror->check_sound_output(m_key);
        }
        std::unique_ptr<audio::AudioOutput> previous;
        {
            std::lock_guard lock(m_player_mutex);
            previous = std::exchange(m_player, started ? std::move(*started) : nullptr);
            mirror->set_sound_playing(m_key.device, m_player != nullptr);
        }
    }
    void audio_chunk(std::uint64_t timestamp, std::vector<std::uint8_t> payload) override {
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        mirror->recorder().sound_packet(m_key, timestamp, payload);
        if (mirror->sound_muted()) return;
        std::lock_guard lock(m_player_mutex);
        if (m_player) m_player->push(std::move(payload));
    }
    void audio_ended() override {
        std::unique_ptr<audio::AudioOutput> gone;
        {
            std::lock_guard lock(m_player_mutex);
            gone = std::move(m_player);
        }
        if (auto mirror = m_mirror.lock()) mirror->set_sound_playing(m_key.device, false);
    }

private:
    std::weak_ptr<Mirror> m_mirror;
    WindowKey m_key;
    std::unique_ptr<DecoderThread> m_thread;
    std::mutex m_player_mutex;
    std::unique_ptr<audio::AudioOutput> m_player;
};

}  // namespace

Mirror::Mirror(DesktopContext context, Services services)
    : m_context(std::move(context)),
      m_services(std::move(services)),
      m_notices(m_context.host.runtime().executor(), m_context.clock,
                [host = &m_context.host](state::ChangeMask mask) { host->notify(mask); }) {}

Mirror::~Mirror() = default;

std::shared_ptr<Mirror> make(DesktopContext context, Services services) {
    auto made = std::make_shared<Mirror>(context, std::move(services));
    context.host.add_stage(made);
    return made;
}

std::string Mirror::tr(std::string_view text) const {
    return m_services.translate ? m_services.translate("Mirror", text) : std::string(text);
}

void Mirror::notify() const { m_context.host.notify(state::mask_mirror); }

void Mirror::start(const protocol::DeviceId& phone) {
    const WindowKey key{phone, 0};
    // The screen brings its own sound.
    if (const auto sound = phone_sound(); sound && sound->device == phone) set_phone_sound(std::nullopt);
    if (m_services.drop) m_services.drop(key.text());
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_windows[key] = WindowEntry{};
        m_sizes.erase(key);
        generation = ++m_generations[key];
    }
    (void)generation;
    notify();
    auto node = m_context.node();
    if (!node) return;
    core::node::requests::MirrorOptions options;
    options.max_size = start_max_size;
    options.fps = start_fps;
    options.bitrate = start_bitrate;
    // The phone's sound comes along unless the user keeps it on the phone.
    options.audio = !m_sound_muted.load();
    options.session = 0;
    options.stay_awake = stay_awake(phone);
    options.screen_off = screen_off(phone);
    m_context.spawn([](std::weak_ptr<Mirror> weak, std::shared_ptr<core::node::Node> node, WindowKey key,
                       core::node::requests::MirrorOptions options) -> boost::asio::awaitable<void> {
        auto asking = core::node::requests::start_mirroring(node, key.device, options);
        auto asked = co_await std::move(asking);
        auto self = weak.lock();
        if (!self || asked) co_return;
        using Kind = core::RequestError::Kind;
        std::string reason;
        switch (asked.error().kind()) {
        case Kind::NotPaired:
        case Kind::Offline: reason = self->tr("The phone isn't connected."); break;
        case Kind::Denied: reason = self->tr("Mirroring is turned off for this phone."); break;
        case Kind::Unsupported:
            reason = self->tr("This phone's app doesn't share its screen yet. Update Vellumtide on the phone.");
            break;
        default:
            reason = self->m_services.error_text ? self->m_services.error_text(asked.error()) : asked.error().message();
        }
        logging::log(log_target, logging::Level::Info, "the phone didn't start mirroring",
                     {{"session", key.text()}, {"error", asked.error().message()}});
        self->set_phase(key, Phase::Ended, std::move(reason));
    }(weak_from_this(), std::move(node), key, std::move(options)));
}

void Mirror::stop(const WindowKey& key) {
    bool had = false;
    {
        std::lock_guard lock(m_mutex);
        had = m_windows.erase(key) > 0;
        m_sizes.erase(key);
        m_key_frames.erase(key);
    }
    if (m_services.drop) m_services.drop(key.text());
    forget_window(key);
    if (!had) return;
    notify();
    auto node = m_context.node();
    if (!node) return;
    m_context.spawn(core::node::requests::stop_mirroring(std::move(node), key.device, key.window));
}

void Mirror::set_phase(const WindowKey& key, Phase phase, std::optional<std::string> reason) {
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(key);
        if (found == m_windows.end()) return;
        found->second.phase = phase;
        found->second.reason = phase == Phase::Ended ? std::move(reason) : std::nullopt;
    }
    notify();
}

std::optional<Phase> Mirror::phase(const WindowKey& key) const {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(key);
    if (found == m_windows.end()) return std::nullopt;
    return found->second.phase;
}

std::vector<WindowRow> Mirror::windows() const {
    std::lock_guard lock(m_mutex);
    std::vector<WindowRow> out;
    for (const auto& [key, entry] : m_windows) {
        WindowRow row{key, entry};
        if (auto size = m_sizes.find(key); size != m_sizes.end()) std::tie(row.width, row.height) = size->second;
        out.push_back(std::move(row));
    }
    return out;
}

void Mirror::send_input(const WindowKey& key, protocol::MirrorInput input) {
    if (phase(key) != Phase::Showing) return;
    bool start_pump = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_input.size() >= max_queued_input) m_input.pop_front();
        m_input.emplace_back(key, std::move(input));
        start_pump = !std::exchange(m_pumping, true);
    }
    if (start_pump) pump_input();
}

void Mirror::pump_input() {
    // One task sends the events one after the other, so they reach each phone in the order they were made.
    m_context.spawn([](std::weak_ptr<Mirror> weak) -> boost::asio::awaitable<void> {
        while (true) {
            auto self = weak.lock();
            if (!self) co_return;
            std::optional<std::pair<WindowKey, protocol::MirrorInput>> next;
            {
                std::lock_guard lock(self->m_mutex);
                if (self->m_input.empty()) {
                    self->m_pumping = false;
                    co_return;
                }
                next = std::move(self->m_input.front());
                self->m_input.pop_front();
            }
            auto node = self->m_context.node();
            self.reset();
            if (!node) continue;
            auto sending = core::node::requests::send_mirror_input(node, next->first.device, next->first.window,
                                                                   std::move(next->second));
            auto sent = co_await std::move(sending);
            if (!sent) {
                logging::log(log_target, logging::Level::Debug, "input didn't reach the phone",
                             {{"error", sent.error().message()}});
            }
        }
    }(weak_from_this()));
}

void Mirror::resize(const WindowKey& key, std::uint32_t width, std::uint32_t height) {
    if (key.window == 0) return;
    const auto target = resize_target(width, height);
    if (!target) return;
    auto node = m_context.node();
    if (!node) return;
    m_context.spawn([](std::shared_ptr<core::node::Node> node, WindowKey key,
                       std::pair<std::uint32_t, std::uint32_t> size) -> boost::asio::awaitable<void> {
        auto sending = core::node::requests::resize_mirror(node, key.device, key.window, size.first, size.second);
        auto sent = co_await std::move(sending);
        if (!sent) {
            logging::log(log_target, logging::Level::Debug, "resize didn't reach the phone",
                         {{"error", sent.error().message()}});
        }
    }(std::move(node), key, *target));
}

void Mirror::request_keyframe(const WindowKey& key) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        auto& last = m_key_frames[key];
        if (last != std::chrono::steady_clock::time_point{} && now - last < key_frame_interval) return;
        last = now;
    }
    logging::log(log_target, logging::Level::Info, "asking the phone for a key frame", {{"session", key.text()}});
    auto node = m_context.node();
    if (!node) return;
    m_context.spawn(core::node::requests::request_keyframe(std::move(node), key.device, key.window));
}

std::shared_ptr<core::session::MirrorSink> Mirror::sink(const protocol::DeviceId& phone, std::uint32_t window) {
    const WindowKey key{phone, window};
    const auto now = phase(key);
    if (now != Phase::Asking && now != Phase::Showing) return phone_sound_sink(phone, window);
    return std::make_shared<WindowSink>(weak_from_this(), key);
}

void Mirror::after_apply(const core::node::NodeEvent& event) {
    if (const auto* session = std::get_if<core::node::event::MirrorSession>(&event)) {
        const WindowKey key{session->peer, session->session};
        const auto now = phase(key);
        if (!now) return;
        if (session->active) {
            if (*now == Phase::Asking) set_phase(key, Phase::Showing);
        } else {
            set_phase(key, Phase::Ended);
        }
    }
}

void Mirror::stream_format(const WindowKey& key, std::uint32_t width, std::uint32_t height) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_windows.contains(key)) return;
        m_sizes[key] = {width, height};
    }
    notify();
}

void Mirror::show_picture(const WindowKey& key, BgraPicture picture) {
    // Kept (not copied) for screenshots: one picture per window.
    auto kept = std::make_shared<const BgraPicture>(std::move(picture));
    {
        std::lock_guard lock(m_frames_mutex);
        m_last_frames[key] = kept;
    }
    if (m_services.show) m_services.show(key.text(), *kept);
}

void Mirror::stream_ended(const WindowKey& key) {
    if (m_services.drop) m_services.drop(key.text());
}

}  // namespace vellumtide::desktop::mirror
