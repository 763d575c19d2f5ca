/*
 * Runs the windows that show a phone's screen and its apps: each opening records an entry in
 * m_windows, asks the phone for a session and moves through asking, showing and ended. start,
 * start_app and reopen all go through start_session; after_apply then turns node events into
 * phases, and sink hands out a WindowSink whose decoder calls back into Mirror with pictures and
 * failures. Input from windows, keyboard and gamepad shares one queue that pump_input empties.
 * m_mutex guards the window table and the maps beside it, and it is released before phase,
 * set_phase or notify is called. Coroutines that come back to the Mirror hold it weakly and let go
 * of it before they wait.
 */
#include "mirror/mirror.hpp"

#include "audio/audio_out.hpp"
#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/mirror/mirroring.hpp"
#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/mirror/client.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>

namespace vellumtide::desktop::mirror {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";
/// Input events that wait for the phone at most; a phone that stops taking them loses the oldest.
constexpr std::size_t max_queued_input = 1024;

/// The sink of one stream: its first format attaches it to the process's decoding thread; packets go to its
/// queue there without waiting, and a full queue drops the packet and asks for a key frame.
class WindowSink final : public core::session::MirrorSink {
public:
    // The Mirror is held weakly, so a sink still in use doesn't keep it alive; each method locks
    // it anew and copes with finding it gone.
    WindowSink(std::weak_ptr<Mirror> mirror, WindowKey key) : m_mirror(std::move(mirror)), m_key(std::move(key)) {}
    // The decoder stream goes first; by declaration order alone the sound player would be
    // destroyed ahead of it.
    ~WindowSink() override { m_decoding.reset(); }

    // A format may come again in the middle of a stream, for instance with a new size. The
    // window's size and the recorder are updated each time, while the decoder stream is built once
    // and then configured again.
    void video_format(protocol::VideoParams format) override {
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        // m_began makes the two reports match: the beginning is told once, and video_ended tells
        // an end just for a stream whose beginning was told.
        if (!std::exchange(m_began, true)) mirror->stream_video_began(m_key);
        mirror->stream_format(m_key, format.width, format.height);
        mirror->recorder().video_format(m_key, format.width, format.height);
        if (!m_decoding) {
            DecoderOutput output;
            // The callbacks take copies of the weak pointer and the key, not this, so they don't
            // touch the sink or its members when the decoder calls them.
            const std::weak_ptr<Mirror> weak = m_mirror;
            const WindowKey key = m_key;
            // The returned bytes are the pixel buffer of the picture this one replaced, for use
            // again; an empty vector means there was none to hand back.
            output.show = [weak, key](BgraPicture picture) -> std::vector<std::uint8_t> {
                if (auto m = weak.lock()) return m->show_picture(key, std::move(picture));
                return {};
            };
            output.need_key_frame = [weak, key] {
                if (auto m = weak.lock()) m->request_keyframe(key);
            };
            output.failed = [weak, key](std::string reason) {
                auto m = weak.lock();
                if (!m) return;
                // These three reasons are fixed texts that can be looked up for translation;
                // another reason is passed on as it came.
                if (reason == cant_decode_phone_video || reason == video_outgrew_format || reason == cant_start_decoder)
                    reason = m->tr(reason);
                // The window says why; the stream it can no longer show ends on both sides.
                m->end_stream(key, std::move(reason));
            };
            output.ended = [weak, key] {
                if (auto m = weak.lock()) m->stream_ended(key);
            };
            // Without an opener among the services, output.open keeps what DecoderOutput gives it.
            if (mirror->services().open_decoder) output.open = mirror->services().open_decoder;
            m_decoding = std::make_unique<DecoderStream>(std::move(output));
        }
        // Runs for the first format as well as for later ones, since building the stream doesn't
        // tell it the codec or the size.
        m_decoding->configure(format.codec, format.width, format.height);
    }
    void video_frame(bool keyframe, std::uint64_t timestamp, std::vector<std::uint8_t> payload) override {
        // The recorder gets the packet before offer does, because offer takes the bytes away.
        if (auto mirror = m_mirror.lock()) mirror->recorder().video_packet(m_key, keyframe, timestamp, payload);
        // A packet that comes before the first format has no decoder to go to; it has still been
        // given to the recorder.
        if (!m_decoding) return;
        // A refused packet leaves a gap that later packets may depend on, so a key frame is asked
        // for. A decoder stream that has ended couldn't use one, so nothing is asked then.
        if (!m_decoding->offer(keyframe, timestamp, std::move(payload)) && !m_decoding->ended()) {
            if (auto mirror = m_mirror.lock()) mirror->request_keyframe(m_key);
        }
    }
    void video_ended() override {
        if (auto mirror = m_mirror.lock(); mirror && m_began) mirror->stream_video_ended(m_key);
        // Stopped even when the Mirror is gone; the object itself stays until the sink is
        // destroyed.
        if (m_decoding) m_decoding->stop();
    }
    // The phone's sound: played on this PC's output unless it stays on the phone, and recorded either way.
    void audio_format(protocol::AudioParams format) override {
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        // Told before the output is opened and whatever comes of that, so a PC that can't play the
        // sound can still record it.
        mirror->recorder().sound_start(m_key, format.rate, format.channels);
        auto started = audio::start_output(std::nullopt, audio::Format{format.rate, format.channels},
                                           "Vellumtide phone sound");
        if (!started) {
            // A failed output doesn't end the stream: m_player stays null and audio_chunk skips
            // the playing.
            logging::log(log_target, logging::Level::Warn, "can't play the phone's sound", {{"error", started.error().message}});
        } else {
            mirror->check_sound_output(m_key);
        }
        // Declared outside the locked block so that the old output is closed after the mutex is
        // free, and a chunk waiting for the mutex isn't held up by it.
        std::unique_ptr<audio::AudioOutput> previous;
        {
            std::lock_guard lock(m_player_mutex);
            // A new format replaces the output even when the new one failed to open: the player is
            // then null and the phone's sound is reported as not playing.
            previous = std::exchange(m_player, started ? std::move(*started) : nullptr);
            mirror->set_sound_playing(m_key.device, m_player != nullptr);
        }
    }
    void audio_chunk(std::uint64_t timestamp, std::vector<std::uint8_t> payload) override {
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        mirror->recorder().sound_packet(m_key, timestamp, payload);
        // Checked for each chunk, so muting takes effect at once while the output stays open,
        // ready for the sound to come back.
        if (mirror->sound_muted()) return;
        std::lock_guard lock(m_player_mutex);
        if (m_player) m_player->push(std::move(payload));
    }
    void audio_ended() override {
        // Destroyed when the method returns: the output closes with the mutex free and after the
        // Mirror has heard that the sound stopped.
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
    bool m_began = false;
    // Null until the first video format arrives.
    std::unique_ptr<DecoderStream> m_decoding;
    // Guards m_player, which the three audio methods replace, feed and take away.
    std::mutex m_player_mutex;
    std::unique_ptr<audio::AudioOutput> m_player;
};

/// What a new session of window `session` (0: the phone's screen) asks of the phone's encoder at first.
core::requests::MirrorOptions start_options(std::uint32_t session) {
    // Callers add the rest: start sets the sound and the power choices, start_app and reopen the
    // package to open.
    core::requests::MirrorOptions options;
    options.max_size = start_max_size;
    options.fps = start_fps;
    options.bitrate = start_bitrate;
    options.session = session;
    return options;
}

}  // namespace

// The saved windows are read from the data directory here, and later changes write m_saved back
// whole. The notices hold a pointer to the host, not to this Mirror, so the host has to outlive
// them.
Mirror::Mirror(DesktopContext context, Services services)
    : m_context(std::move(context)), m_services(std::move(services)),
      m_saved(load_saved_windows(m_context.data_dir)),
      m_notices(m_context.host.runtime().executor(), m_context.clock,
                [host = &m_context.host](state::ChangeMask mask) { host->notify(mask); }) {}

Mirror::~Mirror() = default;

// A Mirror has to live in a shared_ptr, since its methods call weak_from_this for their coroutines
// and sinks. The context is copied into it, not moved, because the next line still uses it.
std::shared_ptr<Mirror> make(DesktopContext context, Services services) {
    auto made = std::make_shared<Mirror>(context, std::move(services));
    context.host.add_stage(made);
    return made;
}

// Without a translator the source text itself is shown, so the texts passed in have to read well
// as they stand.
std::string Mirror::tr(std::string_view text) const {
    return m_services.translate ? m_services.translate("Mirror", text) : std::string(text);
}

void Mirror::notify() const { m_context.state().notify(state::mask_mirror); }

// Opens the phone's whole screen, which is window 0. Called for a screen that is already open, it
// replaces the entry and takes a new generation, so a refusal of the earlier request no longer
// touches the window.
void Mirror::start(const protocol::DeviceId& phone) {
    const WindowKey key{phone, 0};
    // Its own window takes the keys now.
    if (keyboard_device() == phone) set_keyboard_device(std::nullopt);
    // The screen brings its own sound, and its session takes the place of a sound-only one.
    {
        std::lock_guard lock(m_phone_sound_mutex);
        // With this mark left in place, sound_follows_windows could later stop session 0 as its
        // own, and by then session 0 is the screen's.
        if (m_sound_for_windows == phone) m_sound_for_windows.reset();
    }
    if (const auto sound = phone_sound(); sound && sound->device == phone) set_phone_sound(std::nullopt);
    if (m_services.drop) m_services.drop(key.text());
    bool stay_awake = false;
    bool screen_off = false;
    {
        std::lock_guard lock(m_mutex);
        // A phone no window shows any more has its screen on again.
        if (!asking_or_showing_locked(phone, nullptr)) m_screen_off.erase(phone.to_string());
        m_windows[key] = WindowEntry{};
        // The size of the earlier stream no longer holds; windows() reports 0 by 0 until the first
        // format of the new one arrives.
        m_sizes.erase(key);
        // When no other window of the phone was open, screen_off has just been erased and comes
        // out false here. The stay-awake choice outlives the windows and is carried into the new
        // session.
        stay_awake = m_stay_awake.contains(phone.to_string());
        screen_off = m_screen_off.contains(phone.to_string());
    }
    auto options = start_options(0);
    options.stay_awake = stay_awake;
    options.screen_off = screen_off;
    // The phone's sound comes along unless the user keeps it on the phone.
    options.audio = !m_sound_muted.load();
    start_session(key, std::move(options));
}

// The caller must hold m_mutex. A null pkg asks about any window of the phone; with a package, the
// whole screen doesn't match, as its entry has none. Ended entries stay in the table but don't
// count.
bool Mirror::asking_or_showing_locked(const protocol::DeviceId& phone, const std::string* pkg) const {
    for (const auto& [key, entry] : m_windows) {
        if (key.device != phone || entry.phase == Phase::Ended) continue;
        if (pkg == nullptr || entry.pkg == *pkg) return true;
    }
    return false;
}

// Opens one app of the phone in a window of its own. The entry, the recent list and the window
// number are settled under one lock, so two calls for the same app can't both get past the check
// for an open window.
void Mirror::start_app(const protocol::DeviceId& phone, const std::string& pkg, const std::string& label) {
    // A name that isn't a valid package name is dropped without a notice, before it can reach the
    // saved file or the phone.
    if (!protocol::messages::is_valid_package_name(pkg)) return;
    WindowKey key{phone, 0};
    {
        std::lock_guard lock(m_mutex);
        if (asking_or_showing_locked(phone, &pkg)) return;
        // Has to come before the new entry is written, because that entry is asking and would
        // itself count as an open window.
        if (!asking_or_showing_locked(phone, nullptr)) m_screen_off.erase(phone.to_string());
        remember_recent(m_saved.recent[phone.to_string()], pkg);
        (void)save_saved_windows(m_context.data_dir, m_saved);
        for (const auto& [existing, entry] : m_windows)
            if (existing.device == phone && existing.window != 0 && entry.pkg == pkg) key = existing;
        // Number 0 is the phone's screen, so here it means that no earlier window of this app was
        // found. If the app had window 3 and it ended, 3 is used again; otherwise, with
        // m_next_app_window at 4, this one becomes 4 and the next new one 5.
        if (key.window == 0) key.window = m_next_app_window++;
        m_windows[key] = WindowEntry{label, pkg, Phase::Asking, std::nullopt};
        m_sizes.erase(key);
    }
    if (m_services.drop) m_services.drop(key.text());
    auto options = start_options(key.window);
    options.app = pkg;
    start_session(key, std::move(options));
}

// Opens an ended window again under its own number. The screen goes through start; an app window
// needs its entry, for the package name it holds.
void Mirror::reopen(const WindowKey& key) {
    if (key.window == 0) {
        start(key.device);
        return;
    }
    std::optional<std::string> pkg;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(key);
        // A window closed by stop has no entry left, so there is nothing to open again.
        if (found == m_windows.end() || !found->second.pkg) return;
        pkg = found->second.pkg;
        // Checked while this window still has its old phase; set to asking first, it would count
        // as open itself.
        if (!asking_or_showing_locked(key.device, nullptr)) m_screen_off.erase(key.device.to_string());
        // Phase and reason go back to the beginning, while label and package stay in the entry.
        found->second.phase = Phase::Asking;
        found->second.reason.reset();
        m_sizes.erase(key);
        remember_recent(m_saved.recent[key.device.to_string()], *pkg);
        (void)save_saved_windows(m_context.data_dir, m_saved);
    }
    if (m_services.drop) m_services.drop(key.text());
    auto options = start_options(key.window);
    options.app = std::move(pkg);
    start_session(key, std::move(options));
}

// Asks the phone for a session and returns at once; the answer is handled in a coroutine. A yes
// for the screen needs nothing more, since after_apply shows the window when the session's event
// comes. A yes for an app starts a time limit, and a refusal ends the window with a reason.
void Mirror::start_session(const WindowKey& key, core::requests::MirrorOptions options) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        // Each opening of a window gets its own number. If the window is opened as 1 and again as
        // 2, the coroutine of opening 1 finds 2 here when its refusal arrives and leaves the
        // window alone.
        generation = ++m_generations[key];
        // The end of a stream of an earlier opening, still on its way, is not this opening's.
        const auto count = [&key](const std::map<WindowKey, std::uint32_t>& counts) -> std::uint32_t {
            const auto found = counts.find(key);
            return found == counts.end() ? 0 : found->second;
        };
        // The sum is how many end events after_apply has to pass over for this key. With one video
        // running and nothing in m_ends_heard it is 1: the next end is taken as the earlier
        // stream's, and the one after that ends this window.
        if (const auto earlier = count(m_videos_running) + count(m_ends_heard); earlier > 0) {
            m_earlier_ends[key] = earlier;
        } else {
            m_earlier_ends.erase(key);
        }
    }
    notify();
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    // All the coroutine needs comes in as parameters, which are kept in its frame. Captures would
    // live in the lambda object, which is gone after this statement while the coroutine may still
    // be waiting. The clock comes by reference and has to outlive the wait.
    m_context.spawn([](std::weak_ptr<Mirror> weak, std::shared_ptr<const core::mirror::Client> client, WindowKey key,
                       core::requests::MirrorOptions options, std::uint64_t generation,
                       platform::runtime::Clock& clock) -> boost::asio::awaitable<void> {
        const bool app = key.window != 0;
        auto asking = client->start_mirroring(key.device, options);
        auto asked = co_await std::move(asking);
        if (asked) {
            if (!app) co_return;
            // The phone agreed; an app it never starts showing would leave the window waiting for good.
            auto waiting = clock.sleep_for(app_start_limit);
            if (!co_await std::move(waiting)) co_return;
            // Locked after the wait and not before, so the time limit doesn't keep the Mirror
            // alive.
            auto self = weak.lock();
            if (!self) co_return;
            {
                std::lock_guard lock(self->m_mutex);
                const auto found = self->m_windows.find(key);
                // Nothing is left to do when the window was opened anew, was closed, or is already
                // showing or ended.
                if (self->m_generations[key] != generation || found == self->m_windows.end() ||
                    found->second.phase != Phase::Asking)
                    co_return;
            }
            logging::log(log_target, logging::Level::Warn, "an app window never started on the phone",
                         {{"session", key.text()}});
            // Worked out while self is held, since the translator belongs to the Mirror and the
            // Mirror is let go before the next wait.
            const auto reason = self->tr(
                "The app didn't open on the phone. Try again, or open Vellumtide on the phone to check Wireless "
                "debugging.");
            self.reset();
            // The phone did agree to the session, so it is told to stop it before the window is
            // marked as ended.
            auto stopping = client->stop_mirroring(key.device, key.window);
            co_await std::move(stopping);
            if (auto again = weak.lock()) again->set_phase(key, Phase::Ended, reason);
            co_return;
        }
        auto self = weak.lock();
        if (!self) co_return;
        using Kind = core::RequestError::Kind;
        std::string reason;
        switch (asked.error().kind()) {
        case Kind::NotPaired:
        case Kind::Offline: reason = self->tr("The phone isn't connected."); break;
        case Kind::Denied: reason = self->tr("Mirroring is turned off for this phone."); break;
        case Kind::Unsupported:
            // The same refusal means different things: an app window needs Wireless debugging on
            // the phone, while the whole screen needs a phone app that can share it.
            reason = app ? self->tr("Set up Wireless debugging in Vellumtide on the phone to open its apps here.")
                         : self->tr("This phone's app doesn't share its screen yet. Update Vellumtide on the phone.");
            break;
        default:
            reason = self->m_services.error_text ? self->m_services.error_text(asked.error()) : asked.error().message();
        }
        logging::log(log_target, logging::Level::Info, "the phone didn't start mirroring",
                     {{"session", key.text()}, {"error", asked.error().message()}});
        {
            // A newer start of the window answers for itself.
            std::lock_guard lock(self->m_mutex);
            if (self->m_generations[key] != generation) co_return;
        }
        // Called with the lock released, as set_phase takes m_mutex itself.
        self->set_phase(key, Phase::Ended, std::move(reason));
    }(weak_from_this(), std::move(client), key, std::move(options), generation, m_context.clock));
}

// Fills the app list in two steps: a list saved on disk serves at once when none is in memory,
// then the phone's own answer takes its place.
void Mirror::refresh_apps(const protocol::DeviceId& phone) {
    const auto id = phone.to_string();
    bool keep_last = false;
    {
        std::lock_guard lock(m_mutex);
        auto& state = m_apps[id];
        // An earlier failure comes through here as well, so trying again shows the saved list or
        // the loading state in place of the old error.
        if (!std::holds_alternative<AppsLoaded>(state)) {
            if (auto saved = read_saved_apps(m_context.data_dir, phone)) {
                state = AppsLoaded{std::move(*saved)};
            } else {
                state = AppsLoading{};
            }
        }
        // Remembers that a usable list is on view, so that a failed refresh is just logged and
        // doesn't replace it with an error.
        keep_last = std::holds_alternative<AppsLoaded>(state);
    }
    notify();
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn([](std::weak_ptr<Mirror> weak, std::shared_ptr<const core::mirror::Client> client,
                       protocol::DeviceId phone, std::filesystem::path data_dir, bool keep_last,
                       platform::runtime::Runtime& runtime) -> boost::asio::awaitable<void> {
        const auto began = std::chrono::steady_clock::now();
        auto asking = client->mirror_apps(phone);
        auto answer = co_await std::move(asking);
        if (!answer) {
            auto self = weak.lock();
            if (!self) co_return;
            if (keep_last) {
                logging::log(log_target, logging::Level::Info, "can't refresh a phone's apps; keeping the last list",
                             {{"error", answer.error().message()}});
                co_return;
            }
            std::string text;
            if (answer.error().kind() == core::RequestError::Kind::Unsupported) {
                text = self->tr("Set up Wireless debugging in Vellumtide on the phone to open its apps here.");
            } else {
                text = self->m_services.error_text ? self->m_services.error_text(answer.error())
                                                   : answer.error().message();
            }
            {
                std::lock_guard lock(self->m_mutex);
                self->m_apps[phone.to_string()] = AppsFailed{std::move(text)};
            }
            self->notify();
            co_return;
        }
        auto apps = std::move(*answer);
        sort_apps(apps);
        // Icons and the saved list are files: written on the blocking pool, never on a runtime worker.
        auto storing = [&data_dir, &phone, &apps] { return store_phone_apps(data_dir, phone, apps); };
        // storing refers to data_dir, phone and apps in this coroutine's frame; they stay valid
        // because the job is awaited before the frame can go.
        auto job = runtime.run_blocking(storing);
        auto stored = co_await std::move(job);
        logging::log(log_target, logging::Level::Info, "loaded a phone's apps",
                     {{"apps", std::to_string(stored.size())},
                      {"ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - began)
                                                .count())}});
        // Locked after the files are written, so an answer that has arrived is stored for the next
        // run even when the Mirror is gone.
        auto self = weak.lock();
        if (!self) co_return;
        {
            std::lock_guard lock(self->m_mutex);
            // The list that store_phone_apps gave back is kept, not the phone's raw answer.
            self->m_apps[phone.to_string()] = AppsLoaded{std::move(stored)};
        }
        self->notify();
    }(weak_from_this(), std::move(client), phone, m_context.data_dir, keep_last, m_context.host.runtime()));
}

// Gives a copy made under the lock. No value means the phone has no entry, as after phone_gone,
// which is different from a list that is loading or failed.
std::optional<AppsState> Mirror::apps_state(const protocol::DeviceId& phone) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_apps.find(phone.to_string());
    if (found == m_apps.end()) return std::nullopt;
    return found->second;
}

// Remembers where an app's window stood. It may be called for each move or resize, as an unchanged
// geometry isn't written again.
void Mirror::save_geometry(const WindowKey& key, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height) {
    // The phone's screen has no saved place, and a window with either side under min_saved_side is
    // ignored, so the last usable size stays.
    if (key.window == 0 || width < min_saved_side || height < min_saved_side) return;
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(key);
    if (found == m_windows.end() || !found->second.pkg) return;
    const WindowGeometry geometry{x, y, width, height};
    // Kept by phone and package, not by window number, so the place is found again when the app
    // opens later under another number.
    auto& kept = m_saved.geometry[key.device.to_string() + "/" + *found->second.pkg];
    if (kept == geometry) return;
    kept = geometry;
    (void)save_saved_windows(m_context.data_dir, m_saved);
}

// The choices belong to the phone, not to one window: set in one window, they show in the rows of
// all windows of that phone. The window's key is needed to check that it exists and to place the
// notice.
void Mirror::set_power(const WindowKey& key, PowerOption option, bool on) {
    bool stay_awake = false, screen_off = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_windows.contains(key)) return;
        const auto id = key.device.to_string();
        auto& chosen = option == PowerOption::StayAwake ? m_stay_awake : m_screen_off;
        if (on) {
            chosen.insert(id);
        } else {
            chosen.erase(id);
        }
        // Both choices are read under the lock that changed one of them, so the pair sent is one
        // that really stood together.
        stay_awake = m_stay_awake.contains(id);
        screen_off = m_screen_off.contains(id);
    }
    const char* notice = option == PowerOption::StayAwake
                             ? (on ? "Keeping phone awake while mirroring" : "Phone sleep timeout restored")
                             : (on ? "Phone screen turned off" : "Phone screen turned back on");
    // Shown without waiting for the phone; send_power logs a failure, and the choice stays as the
    // user made it.
    m_notices.show_notice(MirrorWindowKey{key.device, key.window}, tr(notice));
    notify();
    // The phone is told both choices together.
    send_power(key.device, stay_awake, screen_off);
}

void Mirror::send_power(const protocol::DeviceId& phone, bool stay_awake, bool screen_off) {
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn([](std::shared_ptr<const core::mirror::Client> client, protocol::DeviceId phone, bool stay_awake,
                       bool screen_off) -> boost::asio::awaitable<void> {
        auto sending = client->set_mirror_power(phone, stay_awake, screen_off);
        auto sent = co_await std::move(sending);
        if (!sent) {
            logging::log(log_target, logging::Level::Debug, "mirror.power didn't reach the phone",
                         {{"error", sent.error().message()}});
        }
    }(std::move(client), phone, stay_awake, screen_off));
}

// Builds the list in order of preference, without repeats, up to max_recent_apps. With a and b
// opened here and notifications from b and c, it gives a, b, c.
std::vector<std::string> Mirror::recent_apps(const protocol::DeviceId& phone) const {
    // The apps opened here first, then those of the phone's notifications now, then those of its history.
    std::vector<std::string> out;
    const auto add = [&out](const std::string& pkg) {
        // A full list, an empty name and a name already in the list are all passed over, so the
        // sources can be added without checks of their own.
        if (out.size() == max_recent_apps || pkg.empty() || std::ranges::find(out, pkg) != out.end()) return;
        out.push_back(pkg);
    };
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_saved.recent.find(phone.to_string()); found != m_saved.recent.end())
            for (const auto& pkg : found->second) add(pkg);
    }
    // A list filled by the apps opened here spares taking the shared state's lock.
    if (out.size() == max_recent_apps) return out;
    auto& shared = m_context.state().shared();
    std::lock_guard lock(shared.state_mutex);
    for (const auto& entry : shared.state.notifications)
        if (entry.device == phone) add(entry.notification.app);
    for (const auto& entry : shared.state.history)
        if (entry.device == phone) add(entry.notification.app);
    return out;
}

// Closes a window for good. Calling it again is harmless: with no entry left it returns before
// anything is sent to the phone.
void Mirror::stop(const WindowKey& key) {
    bool had = false;
    {
        std::lock_guard lock(m_mutex);
        // The entry is removed, not marked as ended. phase then gives no value, so session events,
        // formats and phase changes that arrive late for this key do nothing.
        had = m_windows.erase(key) > 0;
        m_sizes.erase(key);
        m_key_frames.erase(key);
        // Comes after the erase, so the window being closed doesn't count as one that is still
        // open.
        if (!asking_or_showing_locked(key.device, nullptr)) m_screen_off.erase(key.device.to_string());
    }
    if (m_services.drop) m_services.drop(key.text());
    forget_window(key);
    if (!had) return;
    notify();
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn(client->stop_mirroring(key.device, key.window));
    // Without waiting for the phone's answer to the stop, which may never come.
    sound_follows_windows(key.device);
}

// Starts or stops the sound-only session to suit the phone's windows. It is called after a window
// closes and after an app window starts showing. Its three locks are taken one after the other,
// none while another is held.
void Mirror::sound_follows_windows(const protocol::DeviceId& phone) {
    // The phone's sound comes with its screen; while only its app windows are open it comes on its own.
    bool apps = false, screen = false;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, entry] : m_windows) {
            if (key.device != phone || (entry.phase != Phase::Asking && entry.phase != Phase::Showing)) continue;
            (key.window == 0 ? screen : apps) = true;
        }
    }
    // With an app window showing and no screen this is true. A screen that is still asking makes
    // it false already, since its session brings the sound.
    const bool wanted = apps && !screen;
    std::optional<PhoneSound> now;
    bool ours = false;
    {
        std::lock_guard lock(m_phone_sound_mutex);
        now = m_phone_sound;
        // True just for a sound session marked as started for this phone's app windows, so phone
        // sound without that mark goes on when the windows close.
        ours = !wanted && m_sound_for_windows == phone;
        // Cleared under the same lock that read it, so two calls at once can't both stop the
        // session.
        if (ours) m_sound_for_windows.reset();
    }
    if (ours) {
        // The session is stopped on the phone even when its sound already ended: the phone keeps it open.
        if (now && now->device == phone) {
            stop_phone_sound(phone);
        } else if (auto client = m_context.client<core::mirror::Client>()) {
            m_context.spawn(client->stop_mirroring(phone, 0));
        }
        return;
    }
    // Phone sound that is already there is left alone, even when it comes from another phone.
    if (now || !wanted) return;
    std::optional<std::string> name;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto caps = shared.state.peer_caps.find(phone);
        // A phone that hasn't reported what it can do is treated like one without the feature: no
        // sound session is asked for.
        if (caps == shared.state.peer_caps.end()) return;
        const auto feature = caps->second.find("mirroring.sound");
        if (feature == caps->second.end() || feature->second.kind != core::identity::FeatureState::Kind::Available)
            return;
        name = shared.state.device_name(phone);
    }
    start_phone_sound(phone, name.value_or("Phone"), true);
}

// Ends a window from this side, with a reason. The phase is set before the phone is told to stop,
// so when the session's end comes back, after_apply finds the window ended and leaves the reason
// in place.
void Mirror::end_stream(const WindowKey& key, std::string reason) {
    set_phase(key, Phase::Ended, std::move(reason));
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn(client->stop_mirroring(key.device, key.window));
}

// Moves a window to a phase and keeps the active window in step with it. It takes m_mutex, so
// callers must not hold it.
void Mirror::set_phase(const WindowKey& key, Phase phase, std::optional<std::string> reason) {
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(key);
        // A window closed in the meantime has no entry, and a late phase change must not bring it
        // back.
        if (found == m_windows.end()) return;
        found->second.phase = phase;
        // A reason is kept with an ended window; the other phases clear it.
        found->second.reason = phase == Phase::Ended ? std::move(reason) : std::nullopt;
        // The active window follows the phases: a window that stops showing hands it to another that shows.
        if (phase == Phase::Showing && !m_active_window) m_active_window = key;
        if (phase != Phase::Showing && m_active_window == key) {
            m_active_window.reset();
            // The new phase is stored already, so the loop can't pick this window again. The first
            // showing one in key order takes over; with none, there is no active window.
            for (const auto& [other, entry] : m_windows) {
                if (entry.phase == Phase::Showing) {
                    m_active_window = other;
                    break;
                }
            }
        }
    }
    if (phase == Phase::Showing) start_gamepad_poll();
    notify();
}

// Takes the window as it is, showing or not; input_target_window checks the phase when the value
// is used.
void Mirror::enter_window(const WindowKey& key) {
    std::lock_guard lock(m_mutex);
    m_active_window = key;
}

// Picks the window for gamepad input and dropped files: the active one if it shows, otherwise the
// first showing one in key order. It leaves m_active_window unchanged.
std::optional<WindowKey> Mirror::input_target_window() const {
    std::lock_guard lock(m_mutex);
    if (m_active_window) {
        if (auto found = m_windows.find(*m_active_window); found != m_windows.end() && found->second.phase == Phase::Showing)
            return m_active_window;
    }
    for (const auto& [key, entry] : m_windows)
        if (entry.phase == Phase::Showing) return key;
    return std::nullopt;
}

std::optional<protocol::DeviceId> Mirror::keyboard_device() const {
    std::lock_guard lock(m_mutex);
    return m_keyboard_device;
}

// Chooses the phone that gets this PC's keys, or none. The old phone is told off before the new
// one is told on, and a call that changes nothing sends nothing.
void Mirror::set_keyboard_device(std::optional<protocol::DeviceId> phone) {
    std::optional<protocol::DeviceId> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_keyboard_device, phone);
    }
    if (old == phone) return;
    // Uses queue_input, not send_input, because the keyboard can be lent to a phone whose screen
    // has no window, and send_input would drop the event.
    if (old) queue_input(WindowKey{*old, 0}, protocol::MirrorInput{protocol::MirrorInput::Key{"keyboard_off"}});
    if (phone) queue_input(WindowKey{*phone, 0}, protocol::MirrorInput{protocol::MirrorInput::Key{"keyboard_on"}});
    notify();
}

// The phone that has the keyboard gives it back; for another phone the keyboard moves straight
// over, without a step in between.
void Mirror::toggle_keyboard_device(const protocol::DeviceId& phone) {
    set_keyboard_device(keyboard_device() == phone ? std::nullopt : std::optional(phone));
}

void Mirror::keyboard_text(const protocol::DeviceId& phone, std::string_view text) {
    if (keyboard_device() != phone) return;
    // Long text goes as several events; the shared queue keeps them in order.
    for (auto& piece : text_pieces(text))
        queue_input(WindowKey{phone, 0}, protocol::MirrorInput{protocol::MirrorInput::Text{std::move(piece)}});
}

void Mirror::keyboard_press(const protocol::DeviceId& phone, std::string name) {
    if (keyboard_device() != phone) return;
    queue_input(WindowKey{phone, 0}, protocol::MirrorInput{protocol::MirrorInput::Key{std::move(name)}});
}

namespace {
// Drops a carriage return just where a line feed follows it, so text from different sources
// compares equal. A carriage return on its own stays, at the end of the text too.
std::string unix_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}
}  // namespace

// Remembers text that was put on this PC's clipboard, so that sync_clipboard_on_focus finds it
// unchanged and doesn't send it to the phone.
void Mirror::clipboard_written(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_last_clipboard_text = unix_lines(text);
}

void Mirror::sync_clipboard_on_focus(const protocol::DeviceId& phone) {
    auto clipboard = m_context.client<core::clipboard::Client>();
    if (!clipboard || !m_services.clipboard_text) return;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto caps = shared.state.peer_caps.find(phone);
        if (caps == shared.state.peer_caps.end()) return;
        // The phone has to offer this feature before the clipboard is read at all.
        const auto feature = caps->second.find("clipboard.pc_to_phone");
        if (feature == caps->second.end() || feature->second.kind != core::identity::FeatureState::Kind::Available)
            return;
    }
    auto clip = m_services.clipboard_text(false);
    if (!clip) return;
    {
        std::lock_guard lock(m_mutex);
        // The line ends are evened out for the comparison; the clip that is sent keeps its own.
        auto text = unix_lines(clip->text);
        if (m_last_clipboard_text == text) return;
        m_last_clipboard_text = std::move(text);
    }
    m_context.spawn([](std::shared_ptr<const core::clipboard::Client> clipboard, protocol::DeviceId phone,
                       ClipboardText clip) -> boost::asio::awaitable<void> {
        auto sending = clipboard->send_clipboard_text(phone, std::move(clip.text), std::move(clip.html),
                                                      std::move(clip.rtf));
        (void)co_await std::move(sending);
    }(std::move(clipboard), phone, std::move(*clip)));
}

void Mirror::drop_files(std::optional<WindowKey> target, std::vector<std::filesystem::path> paths) {
    // With the error_code form, a path that can't be checked counts as missing and is left out,
    // where the other form would throw.
    std::erase_if(paths, [](const std::filesystem::path& p) {
        std::error_code ec;
        return p.empty() || !std::filesystem::exists(p, ec);
    });
    if (paths.empty() || !m_services.send_files) return;
    if (!target) target = input_target_window();
    if (!target) return;
    std::string name = paths.front().filename().string();
    // A path that ends in a separator has no file name, and the notice still needs a word to show.
    if (name.empty()) name = "file";
    // Fills %1 in the notice: one file gives its name, three files give "3".
    const std::string args[] = {paths.size() == 1 ? name : std::to_string(paths.size())};
    show_notice(*target, i18n::fill_args(tr(paths.size() == 1 ? "Sending %1\u2026" : "Sending %1 files\u2026"), args));
    m_services.send_files(target->device, std::move(paths));
}

void Mirror::request_control(const WindowKey& key) {
    show_notice(key, tr("On your phone, tap Allow / turn on Control from your PC in Vellumtide"));
    // A touch that ends in the middle of the picture without having begun: the phone gets an input
    // event, but this method starts no press. It is queued directly, so the window's phase doesn't
    // matter.
    queue_input(key, protocol::MirrorInput{protocol::MirrorInput::Touch{protocol::MirrorInput::TouchAction::Up, 0.5f, 0.5f}});
}

void Mirror::start_gamepad_poll() {
    // The service is tested first, so the flag isn't set when no poll can start. The exchange lets
    // one caller through, however many windows start showing at once.
    if (!m_services.gamepad || m_gamepad_polling->exchange(true)) return;
    const std::weak_ptr<Mirror> weak = weak_from_this();
    GamepadTarget target{
        [weak]() -> std::optional<WindowKey> {
            auto self = weak.lock();
            return self ? self->input_target_window() : std::nullopt;
        },
        [weak](const WindowKey& key, const GamepadState& state) {
            // send_input checks the phase again, as the window may have stopped showing since it
            // was picked.
            if (auto self = weak.lock()) self->send_input(key, protocol::MirrorInput{state});
        }};
    m_context.spawn(gamepad_poll(m_services.gamepad, std::move(target), m_gamepad_polling));
}


std::optional<Phase> Mirror::phase(const WindowKey& key) const {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(key);
    if (found == m_windows.end()) return std::nullopt;
    return found->second.phase;
}

// Gives a snapshot for the user interface: each row is a copy, so it can be read without the lock.
// Size, power choices, notice and saved place come from maps beside the window table.
std::vector<WindowRow> Mirror::windows() const {
    std::lock_guard lock(m_mutex);
    std::vector<WindowRow> out;
    for (const auto& [key, entry] : m_windows) {
        WindowRow row{key, entry, 0, 0, std::nullopt, false, false, {}};
        if (auto size = m_sizes.find(key); size != m_sizes.end()) std::tie(row.width, row.height) = size->second;
        row.stay_awake = m_stay_awake.contains(key.device.to_string());
        row.screen_off = m_screen_off.contains(key.device.to_string());
        if (const auto notice = m_notices.notice(MirrorWindowKey{key.device, key.window})) row.notice = notice->text;
        // Looked up with the same phone and package key that save_geometry writes.
        if (key.window != 0 && entry.pkg && !entry.pkg->empty()) {
            if (auto g = m_saved.geometry.find(key.device.to_string() + "/" + *entry.pkg); g != m_saved.geometry.end())
                row.saved = g->second;
        }
        out.push_back(std::move(row));
    }
    return out;
}

void Mirror::send_input(const WindowKey& key, protocol::MirrorInput input) {
    if (phase(key) != Phase::Showing) return;
    queue_input(key, std::move(input));
}

// Adds an event without looking at the window's phase; send_input is the way in for events that
// need a showing window. One queue serves all phones and windows.
void Mirror::queue_input(const WindowKey& key, protocol::MirrorInput input) {
    bool start_pump = false;
    {
        std::lock_guard lock(m_mutex);
        // With 1024 events waiting, the next one pushes out the first, so the newest input gets
        // through and the queue can't grow without end.
        if (m_input.size() >= max_queued_input) m_input.pop_front();
        m_input.emplace_back(key, std::move(input));
        // Set under the lock that guards the queue, and pump_input clears it under the same lock
        // when it finds the queue empty. So an event can't be left behind without a task to send
        // it, and two tasks can't run at once.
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
            auto client = self->m_context.client<core::mirror::Client>();
            // Let go before the send is awaited, so a slow phone doesn't keep the Mirror alive;
            // the loop locks it again for the next event.
            self.reset();
            // With no client the event is dropped and the loop goes on, so the queue still empties
            // and the flag is cleared.
            if (!client) continue;
            auto sending =
                client->send_mirror_input(next->first.device, next->first.window, std::move(next->second));
            auto sent = co_await std::move(sending);
            if (!sent) {
                logging::log(log_target, logging::Level::Debug, "input didn't reach the phone",
                             {{"error", sent.error().message()}});
            }
        }
    }(weak_from_this()));
}

// Asks the phone to fit an app's display to its window. The phone's own screen keeps its size, and
// a size for which resize_target gives nothing is ignored.
void Mirror::resize(const WindowKey& key, std::uint32_t width, std::uint32_t height) {
    if (key.window == 0) return;
    const auto target = resize_target(width, height);
    if (!target) return;
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn([](std::shared_ptr<const core::mirror::Client> client, WindowKey key,
                       std::pair<std::uint32_t, std::uint32_t> size) -> boost::asio::awaitable<void> {
        auto sending = client->resize_mirror(key.device, key.window, size.first, size.second);
        auto sent = co_await std::move(sending);
        if (!sent) {
            logging::log(log_target, logging::Level::Debug, "resize didn't reach the phone",
                         {{"error", sent.error().message()}});
        }
    }(std::move(client), key, *target));
}

void Mirror::request_keyframe(const WindowKey& key) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        auto& last = m_key_frames[key];
        // A time point of zero means this window hasn't asked yet, so its first request goes out
        // at once. Later ones within key_frame_interval are dropped, since a run of refused
        // packets would otherwise send one request each.
        if (last != std::chrono::steady_clock::time_point{} && now - last < key_frame_interval) return;
        last = now;
    }
    logging::log(log_target, logging::Level::Info, "asking the phone for a key frame", {{"session", key.text()}});
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn(client->request_keyframe(key.device, key.window));
}

// A window that is asking counts as well as one that shows, because its stream may be set up
// before the session's event arrives. A stream without an open window goes to phone_sound_sink.
std::shared_ptr<core::session::MirrorSink> Mirror::sink(const protocol::DeviceId& phone, std::uint32_t window) {
    const WindowKey key{phone, window};
    const auto now = phase(key);
    if (now != Phase::Asking && now != Phase::Showing) return phone_sound_sink(phone, window);
    return std::make_shared<WindowSink>(weak_from_this(), key);
}

void Mirror::phone_gone(const protocol::DeviceId& phone) {
    const auto id = phone.to_string();
    // The keys are gathered under the lock and the phases set after it, because set_phase takes
    // the same lock and may change the active window.
    std::vector<WindowKey> open;
    {
        std::lock_guard lock(m_mutex);
        m_apps.erase(id);
        m_screen_off.erase(id);
        // Cleared without telling the phone, which is gone.
        if (m_keyboard_device == phone) m_keyboard_device.reset();
        // A window whose stream ended with the connection, just before the link's news, says so too; one
        // ended for a reason of its own keeps it.
        for (const auto& [key, entry] : m_windows)
            if (key.device == phone && (entry.phase != Phase::Ended || !entry.reason)) open.push_back(key);
    }
    // Its windows, app windows as well as its screen, say so and offer to try again once it is back.
    for (const auto& key : open) set_phase(key, Phase::Ended, tr("The phone isn't connected."));
    // Needed even when no window was open, since the app list and the keyboard may have changed.
    notify();
}

// Follows the node's events: a phone removed or offline ends its windows, and a mirror session
// that starts or stops moves its window's phase.
void Mirror::after_apply(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    if (const auto* removed = std::get_if<ev::PeerRemoved>(&event)) return phone_gone(removed->peer);
    if (const auto* link = std::get_if<ev::PeerLink>(&event);
        link && std::holds_alternative<core::node::LinkOffline>(link->state))
        return phone_gone(link->peer);
    if (const auto* session = std::get_if<ev::MirrorSession>(&event)) {
        const WindowKey key{session->peer, session->session};
        if (!session->active) {
            std::lock_guard lock(m_mutex);
            // Lowers a count by one and removes it at zero. With 2 in m_earlier_ends, two end
            // events are passed over and the third one ends the window.
            const auto take = [&key](std::map<WindowKey, std::uint32_t>& counts) {
                const auto found = counts.find(key);
                if (found == counts.end()) return false;
                if (--found->second == 0) counts.erase(found);
                return true;
            };
            (void)take(m_ends_heard);
            // A window opened again after its stream was stopped stays open when that stream's end comes late.
            if (take(m_earlier_ends)) return;
        }
        const auto now = phase(key);
        if (!now) return;
        if (session->active) {
            // A start that comes after this PC ended the window doesn't open it again, and a
            // repeated one for a showing window changes nothing.
            if (*now != Phase::Asking) return;
            set_phase(key, Phase::Showing);
            if (key.window == 0) return;
            // An app's display starts with the phone's own sleep and screen: the choices made for the phone
            // are sent again (the whole screen's start carries them).
            bool stay_awake = false, screen_off = false;
            {
                std::lock_guard lock(m_mutex);
                stay_awake = m_stay_awake.contains(key.device.to_string());
                screen_off = m_screen_off.contains(key.device.to_string());
            }
            // With neither choice made there is nothing to send, as the app's display starts that
            // way already.
            if (stay_awake || screen_off) send_power(key.device, stay_awake, screen_off);
            sound_follows_windows(key.device);
        } else {
            // The phone's screen is gone: the keyboard is this PC's again, without telling the phone.
            if (key.window == 0) {
                bool had = false;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_keyboard_device == key.device) {
                        m_keyboard_device.reset();
                        had = true;
                    }
                }
                if (had) notify();
            }
            // A window this PC ended already keeps the reason it gave.
            if (*now != Phase::Ended) set_phase(key, Phase::Ended);
        }
    }
}

void Mirror::stream_format(const WindowKey& key, std::uint32_t width, std::uint32_t height) {
    {
        std::lock_guard lock(m_mutex);
        // A format that arrives after the window was closed must not leave a size behind for it.
        if (!m_windows.contains(key)) return;
        m_sizes[key] = {width, height};
    }
    notify();
}

// Keeps the picture as the window's last one, shows it, and returns the replaced picture's buffer
// when it is free. The first picture of a window gets an empty vector back.
std::vector<std::uint8_t> Mirror::show_picture(const WindowKey& key, BgraPicture picture) {
    // Kept (not copied) for screenshots: one picture per window.
    auto kept = std::make_shared<BgraPicture>(std::move(picture));
    std::shared_ptr<BgraPicture> replaced;
    {
        std::lock_guard lock(m_frames_mutex);
        replaced = std::exchange(m_last_frames[key], kept);
    }
    // Called outside the lock, so slow drawing doesn't hold up others who want m_last_frames; kept
    // holds the picture alive even if another replaces it meanwhile.
    if (m_services.show) m_services.show(key.text(), *kept);
    // Out of the list no one can take it any more: when no screenshot holds it either, its buffer serves the
    // next picture.
    if (replaced && replaced.use_count() == 1) return std::move(replaced->pixels);
    return {};
}

// Has the picture dropped but leaves the phase alone; that changes through end_stream or the
// session's end event.
void Mirror::stream_ended(const WindowKey& key) {
    if (m_services.drop) m_services.drop(key.text());
}

}  // namespace vellumtide::desktop::mirror
