/*
 * Carries a phone's microphone into a playback on this PC and keeps the window and the deck told
 * of sound state. A microphone stream gets a feed from `open_mic_sink`; its format leads to
 * `open_output`, which makes the virtual microphone, picks an output and gives the opened playback
 * to the feed, and `push` then plays packets into it. Spawned tasks hold `Sound` by a weak pointer
 * and stop when it is gone. The phase, the outputs, the modules and the watch each have their own
 * mutex. `shutdown` ends the watch first, because its thread calls back into the object.
 */
#include "audio/sound.hpp"

#include "audio/audio_out.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "core_host/request_clients.hpp"
#include "audio/phone_mic.hpp"
#include "audio/pulse_lib.hpp"
#include "state/app_state.hpp"
#include "base/os_text.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vellumtide::desktop::audio {

namespace {

using logging::Level;
constexpr std::string_view target = "vellumtide_desktop::phone_mic";
namespace asio = boost::asio;

}  // namespace

// The switch has no default branch, so a compiler can point out a kind added later; `Off` and a
// value outside the enum both end at the last return.
std::string_view phase_text(MicPhaseKind kind) {
    switch (kind) {
        case MicPhaseKind::Asking: return "asking";
        case MicPhaseKind::Live: return "live";
        case MicPhaseKind::Off: break;
    }
    return "off";
}

bool is_virtual_cable(std::string_view name) {
    // The marks are ASCII: the locale must not decide whether "INPUT" holds "input".
    const auto folded = ascii_lower(name);
    // The marks are compared with the folded name, so a new one has to be written in lower case or
    // it can't match. The last mark also matches `virtual_mic_description`, so an output listed
    // under that name is taken as a cable.
    for (std::string_view mark : {"cable input", "vb-audio", "voicemeeter input", "virtual cable", "virtual microphone"})
        if (folded.find(mark) != std::string::npos) return true;
    return false;
}

std::optional<std::string> resolve_output(const std::vector<volume::OutputDevice>& outputs,
                                          const std::optional<std::string>& chosen) {
    // A choice that is no longer listed is not an error: it falls through to the automatic pick.
    // With a default "Speakers" and a second output "Cable Input", a chosen id that is gone gives
    // the second one, since cables are tried before the default.
    if (chosen) {
        for (const auto& o : outputs)
            if (o.id == *chosen) return o.id;
    }
    for (const auto& o : outputs)
        if (is_virtual_cable(o.name)) return o.id;
    for (const auto& o : outputs)
        if (o.is_default) return o.id;
    return std::nullopt;
}

// ---- one microphone stream ----------------------------------------------------------------------------------

class Sound::MicFeed final : public core::session::MicSink, public std::enable_shared_from_this<MicFeed> {
public:
    // The feed holds `Sound` weakly and `Sound` holds the newest feed weakly, so neither keeps the
    // other alive; the stream's owner decides how long a feed lives.
    MicFeed(std::weak_ptr<Sound> sound, protocol::DeviceId peer) : m_sound(std::move(sound)), m_peer(peer) {}

    /// On the stream's task: the playback opens on the blocking threads, since it waits for the server. Packets
    /// that come before it is open are not played.
    void set_format(protocol::AudioParams format) override {
        {
            // The format and its count change under one lock, so `format()` can't hand out a new
            // format with an old count. The lock is let go before the opening is asked for.
            std::lock_guard lock(m_format_mutex);
            m_format = std::move(format);
            ++m_generation;
        }
        if (auto sound = m_sound.lock()) sound->open_output_later(shared_from_this());
    }

    void push(std::uint64_t timestamp, std::vector<std::uint8_t> payload) override {
        (void)timestamp;
        // Taken before the player's lock, so that if this turns out to be the last reference,
        // `Sound` is destroyed only after the lock is released.
        auto sound = m_sound.lock();
        std::lock_guard lock(m_player_mutex);
        if (!m_player || !sound) return;
        // The gain is read for each packet, so a change in loudness is heard from the next one
        // without opening the playback again.
        phone_mic::apply_loudness(payload, sound->gain());
        m_player->push(std::move(payload));
    }

    // Clearing the format makes an opening that has not begun return early, and raising the count
    // makes `replace` discard one that is already under way. Without the count, a slow opening
    // could start playing after the stream had ended.
    void stop() override {
        // Declared outside the locked blocks so that the playback is destroyed with no lock held,
        // and a slow close can't hold up `push` or `format`.
        std::unique_ptr<AudioOutput> gone;
        {
            std::lock_guard lock(m_format_mutex);
            m_format.reset();
            ++m_generation;
        }
        {
            std::lock_guard lock(m_player_mutex);
            gone = std::move(m_player);
        }
    }

    /// The format now and the count of its changes, for `replace`.
    [[nodiscard]] std::pair<std::optional<protocol::AudioParams>, std::uint64_t> format() const {
        std::lock_guard lock(m_format_mutex);
        return {m_format, m_generation};
    }
    /// Keeps the new playback, opened for format change `generation`, unless the format changed or the feed
    /// stopped since: then it goes, and the one before stays.
    void replace(std::unique_ptr<AudioOutput> player, std::uint64_t generation) {
        // Declared before the locks, so it is destroyed after them: whichever playback loses, the
        // new or the former, closes with both mutexes free.
        std::unique_ptr<AudioOutput> gone;
        std::lock_guard format_lock(m_format_mutex);
        // A format sets the count to 1 and an opening starts with 1; if the stream stops
        // meanwhile, the count is 2 and the finished playback is dropped. Choosing another output
        // leaves the count alone, so a reopening for the same format passes.
        if (generation != m_generation) {
            gone = std::move(player);
            return;
        }
        // The format lock is still held here, so no stop or new format can slip in between the
        // check and the exchange. This is the one place that holds both mutexes; code that needs
        // both must take them in this order, or two threads can block each other.
        std::lock_guard lock(m_player_mutex);
        gone = std::move(m_player);
        m_player = std::move(player);
    }

private:
    std::weak_ptr<Sound> m_sound;
    protocol::DeviceId m_peer;
    mutable std::mutex m_format_mutex;
    std::optional<protocol::AudioParams> m_format;
    // Counts format changes and stops alike. It only grows, so an opening for an earlier format
    // can't be mistaken for the current one, even when both formats are equal.
    std::uint64_t m_generation = 0;
    std::mutex m_player_mutex;
    std::unique_ptr<AudioOutput> m_player;
};

// ---- the feature ------------------------------------------------------------------------------------------------

Sound::Sound(DesktopContext context, Services services)
    : m_context(std::move(context)),
      m_services(std::move(services)),
      m_ringer(ring_limit,
               [host = &m_context.host] {
                   // A ring that ran out its time takes the window's sheet down, as a stop does.
                   bool was_ringing = false;
                   {
                       // The lock ends before `notify`, and the flag carries the answer out of it:
                       // a ring already cleared from the state causes no second notice.
                       std::lock_guard lock(host->shared().state_mutex);
                       was_ringing = host->shared().state.ringing.has_value();
                       host->shared().state.ringing.reset();
                   }
                   if (was_ringing) host->notify(state::mask_ringing);
               }),
      m_stream(PcAudioStream::Parts{
          .connected =
              [host = &m_context.host] {
                  std::vector<protocol::DeviceId> out;
                  // With no node running the list is simply empty, while sending without one is an
                  // error.
                  if (auto node = client_of<core::requests::NodeClient>(*host))
                      for (const auto& session : node->live_sessions()) out.push_back(session->peer());
                  return out;
              },
          .send = [host = &m_context.host](const protocol::DeviceId& device, std::uint32_t rate, std::uint8_t channels,
                                           std::span<const std::uint8_t> pcm) -> std::expected<void, core::RequestError> {
              auto node = client_of<core::requests::NodeClient>(*host);
              if (!node) return std::unexpected(core::RequestError::internal("core node not running"));
              return send_pc_audio(*node, device, rate, channels, pcm);
          },
      }) {
    if (auto saved = m_context.saved_settings()) apply_settings(*saved);
}

Sound::~Sound() { shutdown(); }

void Sound::shutdown() {
    {
        // The watch's thread calls back into this object: it stops before anything else goes.
        std::unique_ptr<ServerWatch> watch;
        // Locals are destroyed in reverse order, so the mutex is released before `watch` is. The
        // flag is set under the same lock, so a `watch_server` task still loading the library
        // finds it and starts nothing.
        std::lock_guard lock(m_watch_mutex);
        m_shut_down = true;
        watch = std::move(m_watch);
    }
    m_stream.shutdown();
    m_ringer.stop();
    std::vector<std::uint32_t> modules;
    {
        std::lock_guard lock(m_modules_mutex);
        // The swap leaves the member empty, so the destructor's own call after an explicit
        // `shutdown` unloads nothing twice.
        modules.swap(m_modules);
    }
    if (modules.empty()) return;
    // The virtual microphone goes with the program: the server keeps what it was told to load.
    if (auto server = Server::connect()) {
        // The source reads from the sink's monitor, so it is unloaded first: modules loaded as 7
        // for the sink and 8 for the source go as 8, then 7.
        std::ranges::reverse(modules);
        for (const auto index : modules) (void)(*server)->unload_module(index);
    }
}

// Sets what later packets and openings use. A feed that already plays keeps its output; only
// `choose_output` moves a running one. The gain is held in its bounds here as well, since saved
// settings don't pass through `set_loudness`.
void Sound::apply_settings(const settings::Settings& settings) {
    m_gain = std::clamp(settings.phone_mic_gain, min_mic_gain, max_mic_gain);
    {
        std::lock_guard lock(m_output_mutex);
        m_chosen = settings.phone_mic_output;
    }
    m_stream.set_enabled(settings.stream_pc_audio_to_phone);
}

// Listeners are told only of settings that were really written. After a failure the value the
// caller already set in memory stays in use.
void Sound::save(const std::function<void(settings::Settings&)>& change) {
    settings::Store& writer = m_context.host.settings();
    if (auto saved = writer.update(change); !saved) {
        logging::log(target, Level::Warn, "can't save the microphone's settings", {{"error", saved.error().message}});
        return;
    }
    m_context.state().notify(state::mask_settings);
}

SoundResult<void> Sound::set_pc_audio(const protocol::DeviceId& peer, std::optional<std::uint8_t> volume,
                                                     std::optional<bool> muted) {
    // The two switch values return early, so a mute sent along with them is not applied and this
    // PC's own level is left alone.
    if (volume && (*volume == 200 || *volume == 201)) {
        const bool on = *volume == 201;
        // The target is set before the stream is enabled, so the stream doesn't start towards an
        // earlier phone. Both come before the deck is told, because `deck_state` lists the phone
        // speaker by whether the stream is enabled.
        m_stream.set_target(PcAudioTarget{on, peer});
        m_stream.set_enabled(on);
        settings::Store& writer = m_context.host.settings();
        (void)writer.update([on](settings::Settings& s) { s.stream_pc_audio_to_phone = on; });
        // The phones' decks offer the phone speaker, or stop offering it, now rather than at the next reading.
        push_deck_state();
        m_context.state().notify(state::mask_settings);
        return {};
    }
    // Level comes before mute, and a failure ends the call: when the level can't be set, the mute
    // is not tried.
    if (volume) {
        if (auto set = volume::set_level(*volume); !set) return std::unexpected(set.error());
    }
    if (muted) {
        if (auto set = volume::set_muted(*muted); !set) return std::unexpected(set.error());
    }
    return {};
}

// Looks for the sink and the source separately and loads just what is absent, so it can be called
// before each opening. Loaded modules are noted for `shutdown`; a sink or source that was already
// there is not noted, and so is not unloaded by this program.
SoundResult<std::string> Sound::ensure_virtual_mic() {
    auto server = Server::connect();
    if (!server) return std::unexpected(server.error());
    auto sinks = (*server)->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    std::lock_guard lock(m_modules_mutex);
    const bool have_sink = std::ranges::any_of(*sinks, [](const Sink& s) { return s.name == virtual_mic_sink; });
    if (!have_sink) {
        // The description has spaces, so it is quoted inside a quoted property list:
        // `sink_properties='device.description="Phone virtual microphone"'`. Without both levels
        // of quotes the server would split the argument at the spaces.
        auto loaded = (*server)->load_module(
            "module-null-sink", std::string("sink_name=") + std::string(virtual_mic_sink) +
                                    " sink_properties='device.description=\"" + std::string(virtual_mic_description) +
                                    "\"'");
        if (!loaded) return std::unexpected(loaded.error());
        // Noted at once, before the source is tried: if that fails, the sink is still unloaded at
        // shutdown, and a later call has only the source left to load.
        m_modules.push_back(*loaded);
    }
    // The source comes second because its master is the sink's monitor, which exists only once the
    // sink does.
    auto has_source = (*server)->has_source(virtual_mic_source);
    if (!has_source) return std::unexpected(has_source.error());
    if (!*has_source) {
        // A source of its own, not only the monitor: programs list it among their microphones.
        auto loaded = (*server)->load_module(
            "module-remap-source", std::string("source_name=") + std::string(virtual_mic_source) + " master=" +
                                       std::string(virtual_mic_sink) + ".monitor source_properties='device.description=\"" +
                                       std::string(virtual_mic_description) + "\"'");
        if (!loaded) return std::unexpected(loaded.error());
        m_modules.push_back(*loaded);
    }
    return std::string(virtual_mic_sink);
}

void Sound::open_output_later(std::shared_ptr<MicFeed> feed) {
    // The lambda captures nothing and gets everything as parameters. Parameters are kept in the
    // coroutine's frame, while captures live in the lambda object, which is gone after this
    // statement though the coroutine still runs.
    m_context.spawn([](std::weak_ptr<Sound> weak, std::shared_ptr<MicFeed> feed,
                       platform::runtime::Runtime& runtime) -> asio::awaitable<void> {
        auto opening = runtime.run_blocking([weak, feed] {
            if (auto self = weak.lock()) self->open_output(*feed);
        });
        co_await std::move(opening);
    }(weak_from_this(), std::move(feed), m_context.host.runtime()));
}

void Sound::open_output(MicFeed& feed) {
    // Format and count are taken together before the slow steps, so `replace` can tell whether the
    // result still fits.
    const auto [format, generation] = feed.format();
    if (!format) return;
    // The virtual microphone is made before the outputs are listed, so that a new one can be
    // picked. A failure is only logged: the sound can still go to another output.
    if (auto made = ensure_virtual_mic(); !made)
        logging::log(target, Level::Warn, "can't make the virtual microphone", {{"error", made.error().message}});
    const auto output = resolve_output(volume::output_devices(), chosen_output());
    auto player = start_output(output, Format{format->rate, format->channels}, "Vellumtide phone microphone");
    // On failure the feed keeps the playback it had, if any.
    if (!player) {
        logging::log(target, Level::Warn, "can't play the phone's microphone", {{"error", player.error().message}});
        return;
    }
    feed.replace(std::move(*player), generation);
}

std::shared_ptr<core::session::MicSink> Sound::open_mic_sink(const protocol::DeviceId& peer) {
    auto feed = std::make_shared<MicFeed>(weak_from_this(), peer);
    std::lock_guard lock(m_output_mutex);
    // Only the newest feed is remembered, so `choose_output` moves that one; an older feed still
    // running stays where it plays.
    m_newest = feed;
    return feed;
}

MicPhase Sound::mic_phase() const {
    std::lock_guard lock(m_phase_mutex);
    return m_phase;
}

std::optional<std::string> Sound::chosen_output() const {
    std::lock_guard lock(m_output_mutex);
    return m_chosen;
}

std::vector<volume::OutputDevice> Sound::outputs() const {
    std::lock_guard lock(m_output_mutex);
    return m_outputs;
}

// An equal list returns without notice, which matters because the deck's loop stores one on every
// round. The notice goes out after the lock is released: a listener that calls `outputs()` from it
// would otherwise block on this same mutex.
void Sound::store_outputs(std::vector<volume::OutputDevice> outputs) {
    {
        std::lock_guard lock(m_output_mutex);
        if (m_outputs == outputs) return;
        m_outputs = std::move(outputs);
    }
    m_context.state().notify(state::mask_phone_mic);
}

void Sound::read_outputs() {
    {
        std::lock_guard lock(m_output_mutex);
        // A request during a reading only leaves a mark, so three of them bring one further
        // reading, not three. That one starts after they were made and so sees what they asked
        // about.
        if (m_outputs_reading) {
            m_outputs_again = true;
            return;
        }
        m_outputs_reading = true;
    }
    m_context.spawn([](std::weak_ptr<Sound> weak, platform::runtime::Runtime& runtime) -> asio::awaitable<void> {
        while (true) {
            auto reading = runtime.run_blocking([] { return volume::output_devices(); });
            auto listed = co_await std::move(reading);
            // Taken anew in each round and dropped at its end, so a reading that waits for the
            // server doesn't keep `Sound` alive.
            auto self = weak.lock();
            if (!self) co_return;
            self->store_outputs(std::move(listed));
            // Locked only after `store_outputs`, which takes the same mutex. Testing the mark and
            // clearing the running flag under one lock leaves no gap: a request either is seen
            // here or finds no reading and starts its own.
            std::lock_guard lock(self->m_output_mutex);
            if (!std::exchange(self->m_outputs_again, false)) {
                self->m_outputs_reading = false;
                co_return;
            }
        }
    }(weak_from_this(), m_context.host.runtime()));
}

std::optional<bool> Sound::server_running() const {
    const int now = m_server.load();
    if (now < 0) return std::nullopt;
    return now == 1;
}

void Sound::set_server_running(bool running) {
    // The exchange lets one caller through for each change. The unknown state is -1, which equals
    // neither answer, so a first "no server" counts as a change and is announced too.
    if (m_server.exchange(running ? 1 : 0) == (running ? 1 : 0)) return;
    logging::log(target, Level::Info, running ? "sound server answers" : "no sound server runs");
    m_context.state().notify(state::mask_phone_mic);
    if (running)
        read_outputs();
    else
        store_outputs({});
}

void Sound::watch_server() {
    m_context.spawn([](std::weak_ptr<Sound> weak, platform::runtime::Runtime& runtime) -> asio::awaitable<void> {
        // Opening the client library binds a score of libraries: not on the caller's thread.
        auto loading = runtime.run_blocking([] { return pulse_lib::load().has_value(); });
        const bool loaded = co_await std::move(loading);
        auto self = weak.lock();
        if (!self) co_return;
        if (!loaded) {
            self->set_server_running(false);
            co_return;
        }
        // Held while the watch starts, so `shutdown` either takes the finished watch or has set
        // its flag before this point. It is declared after `self` and so released before `self`,
        // which may be the last reference to the mutex's owner.
        std::lock_guard lock(self->m_watch_mutex);
        // A second call finds the watch in place and leaves it, so following the server twice does
        // no harm.
        if (self->m_shut_down || self->m_watch) co_return;
        // The watch goes in shutdown, before this object: its thread never outlives the pointer.
        self->m_watch = ServerWatch::start([raw = self.get()](bool running) { raw->set_server_running(running); });
        if (!self->m_watch) self->set_server_running(false);
    }(weak_from_this(), m_context.host.runtime()));
}

void Sound::set_phase(MicPhase phase) {
    {
        std::lock_guard lock(m_phase_mutex);
        // The phone is part of the comparison: asking a second phone while the first is still
        // asked is a change, asking the same one again is not.
        if (m_phase == phase) return;
        logging::log(target, Level::Info, "phone microphone", {{"phase", std::string(phase_text(phase.kind))}});
        m_phase = phase;
    }
    m_context.state().notify(state::mask_phone_mic);
    // The decks' list of outputs depends on it.
    push_deck_state();
}

void Sound::mic_start(const protocol::DeviceId& phone) {
    auto node = m_context.client<core::requests::NodeClient>();
    if (!node) return;
    std::string name = node->device_name(phone);
    if (name.empty()) name = "your phone";
    // Set before either task starts, since both act only while the phase still names this phone as
    // asking.
    set_phase({MicPhaseKind::Asking, phone});
    // Marks this attempt for its timer. If a second start follows after 100 seconds, the first
    // timer wakes at 120, finds 2 instead of 1 and leaves, so the second attempt keeps its full
    // time.
    const auto generation = m_start_generation.fetch_add(1) + 1;
    auto weak = weak_from_this();
    m_context.spawn([](std::weak_ptr<Sound> weak, std::uint64_t generation, protocol::DeviceId phone) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, mic_start_limit);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        auto self = weak.lock();
        if (!self || self->m_start_generation.load() != generation) co_return;
        if (self->mic_phase() == MicPhase{MicPhaseKind::Asking, phone}) self->mic_stop();
    }(weak, generation, phone));
    m_context.spawn([](std::weak_ptr<Sound> weak, core_host::CoreHost& host,
                       std::shared_ptr<const core::requests::NodeClient> node, protocol::DeviceId phone,
                       std::string name) -> asio::awaitable<void> {
        // Starts out as success; each branch below only stores a failure. What can be told on this
        // PC is checked first, so a phone that has the microphone off or can't stream it is not
        // asked.
        std::expected<void, core::RequestError> outcome;
        // The microphone other programs record from is there before the phone's sound is.
        if (auto self = weak.lock()) {
            if (auto made = self->ensure_virtual_mic(); !made)
                logging::log(target, Level::Warn, "can't make the virtual microphone", {{"error", made.error().message}});
        }
        auto session = node->paired_session(phone);
        if (!session) {
            outcome = std::unexpected(session.error());
        } else if (!node->toggle_on(phone, "mic")) {
            outcome = std::unexpected(core::RequestError::denied());
        } else {
            auto peer = host.store().peer(phone);
            if (!peer || !*peer || !(*peer)->caps.contains("mic.stream")) {
                outcome = std::unexpected(core::RequestError::unsupported());
            } else {
                auto asked = core::requests::request_on(*session, protocol::Message{"mic.start"});
                auto reply = core::requests::expect_reply(co_await std::move(asked), protocol::type_ok);
                if (!reply) outcome = std::unexpected(reply.error());
            }
        }
        // The reply may take long, so `Sound` is held only from here on and not across the wait.
        auto self = weak.lock();
        if (!self) co_return;
        const auto say = [&](std::string_view text) {
            std::string message = self->m_services.translate ? self->m_services.translate("PhoneMic", text)
                                                              : std::string(text);
            // The name goes in after translation, so each language can place it where its grammar
            // needs it.
            if (const auto at = message.find("%1"); at != std::string::npos) message.replace(at, 2, name);
            if (self->m_services.toast) self->m_services.toast(std::move(message));
        };
        // The phone's agreement leaves the phase at asking; it becomes live when the stream's
        // event reaches `after_apply`.
        if (outcome) {
            say("Tap Start on %1 to use its microphone.");
            co_return;
        }
        // Only the attempt still asking goes off: a later start or a live stream stays.
        if (self->mic_phase() == MicPhase{MicPhaseKind::Asking, phone}) self->set_phase({});
        using Kind = core::RequestError::Kind;
        if (outcome.error().kind() == Kind::Denied) {
            say("The microphone is turned off for this PC on %1.");
        } else if (outcome.error().kind() == Kind::Unsupported) {
            say("Update Vellumtide on %1 to use its microphone.");
        } else if (self->m_services.toast) {
            self->m_services.toast(self->m_services.error_text ? self->m_services.error_text(outcome.error())
                                                               : outcome.error().message());
        }
    }(weak, m_context.host, node, phone, std::move(name)));
}

void Sound::mic_stop() {
    // Read before the reset, because the phone to tell is named only in the phase. Both an
    // unanswered request and a live stream are ended this way.
    const auto phase = mic_phase();
    if (phase.kind == MicPhaseKind::Off) return;
    set_phase({});
    auto node = m_context.client<core::requests::NodeClient>();
    if (!node) return;
    m_context.spawn([](std::shared_ptr<const core::requests::NodeClient> node,
                       protocol::DeviceId phone) -> asio::awaitable<void> {
        (void)node->end_mic(phone);
        if (auto session = node->live_session(phone))
            (void)session->send_or_drop(protocol::Message{"mic.stop"});
        co_return;
    }(node, phase.device));
}

void Sound::choose_output(std::string id) {
    std::shared_ptr<MicFeed> feed;
    {
        // The choice and the newest feed are handled under one lock, while saving, reopening and
        // notifying wait until it is released. `open_output` reads the choice itself, so it must
        // be set before the reopening is asked for.
        std::lock_guard lock(m_output_mutex);
        if (m_chosen == id) return;
        m_chosen = id;
        feed = m_newest.lock();
    }
    save([id](settings::Settings& s) { s.phone_mic_output = id; });
    // The window chooses: the running feed moves on the blocking threads, which may wait for the server.
    if (feed) open_output_later(std::move(feed));
    m_context.state().notify(state::mask_phone_mic);
}

void Sound::set_loudness(int percent) {
    const auto value = static_cast<std::uint32_t>(
        std::clamp(percent, static_cast<int>(min_mic_gain), static_cast<int>(max_mic_gain)));
    // Compared after clamping: at 400, a request for 1000 is no change and writes no settings.
    if (m_gain.exchange(value) == value) return;
    save([value](settings::Settings& s) { s.phone_mic_gain = value; });
    m_context.state().notify(state::mask_phone_mic);
}

void Sound::after_apply(const core::node::NodeEvent& event) {
    if (const auto* mic = std::get_if<core::node::event::PhoneMicStream>(&event)) {
        // A stream makes its phone live whatever the phase was, so one that arrives without a
        // request from here shows too. An ended stream counts only for the phone in the phase:
        // when another phone's stream ends, the live one stays.
        if (mic->active) {
            set_phase({MicPhaseKind::Live, mic->peer});
        } else if (const auto now = mic_phase(); now.kind != MicPhaseKind::Off && now.device == mic->peer) {
            set_phase({});
        }
    }
}

void Sound::start_deck_sync() {
    if (!m_services.deck_audio) return;
    m_context.spawn([](std::weak_ptr<Sound> weak, platform::runtime::Runtime& runtime) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        bool said_missing = false;
        // Empty at first, so the first reading is handed over whatever it says; later ones only
        // when something differs.
        std::optional<protocol::PcAudioState> last;
        while (true) {
            auto reading = runtime.run_blocking([] { return volume::deck_audio(); });
            auto read = co_await std::move(reading);
            auto self = weak.lock();
            if (!self) co_return;
            if (read) {
                said_missing = false;
            } else if (!std::exchange(said_missing, true)) {
                logging::log(target, Level::Warn, "no sound server: the deck shows no PC sound", {{"error", read.error().message}});
            }
            // The same reading keeps the microphone's list of outputs fresh.
            self->store_outputs(read ? read->outputs : std::vector<volume::OutputDevice>{});
            auto state = self->deck_state(read);
            if (state != last) {
                self->m_services.deck_audio(state);
                last = std::move(state);
            }
            // Dropped before the wait; otherwise this loop would keep `Sound` alive through each
            // interval and delay its destructor.
            self.reset();
            // The interval starts after the reading is done, so a slow server stretches the rounds
            // and readings never pile up.
            timer.expires_after(deck_audio_interval);
            boost::system::error_code ec;
            co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }(weak_from_this(), m_context.host.runtime()));
}

protocol::PcAudioState Sound::deck_state(const SoundResult<volume::DeckAudio>& read) const {
    protocol::PcAudioState state;
    // Without a reading, level and mutes keep their initial values and the list holds at most the
    // phone speaker.
    if (read) {
        // The virtual microphone is this program's own output, where a phone's microphone plays: no speaker for a
        // phone to choose (its sound would loop back into the microphone).
        for (const auto& output : read->outputs) {
            if (output.id == virtual_mic_sink) continue;
            state.output_devices.push_back({output.id, output.name, output.is_default});
        }
        state.volume = read->output.level;
        state.muted = read->output.muted;
        state.mic_muted = read->mic_muted;
    }
    // While this PC's sound goes to a phone, the phone is one more output the deck can show.
    if (m_stream.enabled())
        state.output_devices.push_back({std::string(phone_speaker_id), std::string(phone_speaker_name), false});
    state.playing = m_services.media_playing && m_services.media_playing();
    // Done last, so the added phone speaker goes through it with the rest.
    return protocol::PcAudioState::sanitize(std::move(state));
}

// Hands the state over without comparing it to an earlier one. The loop in `start_deck_sync` keeps
// its own last state and doesn't learn of this, so it may hand over the same state once more.
void Sound::push_deck_state() {
    if (!m_services.deck_audio) return;
    m_context.spawn([](std::weak_ptr<Sound> weak, platform::runtime::Runtime& runtime) -> boost::asio::awaitable<void> {
        auto reading = runtime.run_blocking([] { return volume::deck_audio(); });
        auto read = co_await std::move(reading);
        auto self = weak.lock();
        if (!self) co_return;
        self->m_services.deck_audio(self->deck_state(read));
    }(weak_from_this(), m_context.host.runtime()));
}

std::shared_ptr<Sound> make(DesktopContext context, Services services) {
    // Taken out before the context is moved into the new object.
    auto& host = context.host;
    // A shared pointer must own the object: `weak_from_this` gives an empty pointer otherwise, and
    // the spawned tasks would end without doing anything.
    auto sound = std::make_shared<Sound>(std::move(context), std::move(services));
    host.add_stage(sound);
    return sound;
}

}  // namespace vellumtide::desktop::audio
