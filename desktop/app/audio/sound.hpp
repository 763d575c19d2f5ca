#pragma once
// The sound feature: ringing this PC, its output volume and mute as phones set them, this PC's sound streamed
// to a phone, and a phone's microphone played into a virtual microphone that other programs record from. Made
// over the program's context; its parts (sound_parts.hpp) take the phones' requests here.

#include "audio/pc_audio_stream.hpp"
#include "audio/ring.hpp"
#include "audio/server_watch.hpp"
#include "audio/volume.hpp"
#include "core_host/context.hpp"
#include "state/event_stage.hpp"

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::audio {

/// The name the program's part is given to the QML engine with.
inline constexpr const char* qml_part = "vellumtide.audio";

/// The output the phone's microphone plays into, and the source of its sound that other programs record from.
inline constexpr std::string_view virtual_mic_sink = "vellumtide_phone_mic";
inline constexpr std::string_view virtual_mic_source = "vellumtide_phone_mic_source";
inline constexpr std::string_view virtual_mic_description = "Phone virtual microphone";

/// The phone microphone's loudness bounds and first value, in percent.
inline constexpr std::uint32_t min_mic_gain = 50;
inline constexpr std::uint32_t max_mic_gain = 400;
inline constexpr std::uint32_t default_mic_gain = 150;
/// How long the phone's user has to tap Start before the PC stops asking.
inline constexpr std::chrono::seconds mic_start_limit{120};

enum class MicPhaseKind { Off, Asking, Live };
struct MicPhase {
    MicPhaseKind kind = MicPhaseKind::Off;
    protocol::DeviceId device{};
    bool operator==(const MicPhase&) const = default;
};
[[nodiscard]] std::string_view phase_text(MicPhaseKind kind);

/// Whether an output's friendly name looks like a virtual audio cable.
[[nodiscard]] bool is_virtual_cable(std::string_view name);
/// Where the microphone plays: the chosen output while it exists, else the first cable, else the default
/// output, else none (the default sink).
[[nodiscard]] std::optional<std::string> resolve_output(const std::vector<volume::OutputDevice>& outputs,
                                                        const std::optional<std::string>& chosen);

struct Services {
    std::function<void(std::string)> toast;
    std::function<std::string(std::string_view, std::string_view)> translate;
    std::function<std::string(const core::RequestError&)> error_text;
    /// Hands the deck this PC's sound as it is now: outputs, level, mute and the microphone's mute.
    std::function<void(protocol::PcAudioState)> deck_audio;
    /// Whether this PC's media plays, for the deck's media line.
    std::function<bool()> media_playing;
};

/// How often the deck's view of this PC's sound is read again.
inline constexpr std::chrono::seconds deck_audio_interval{2};
/// The output the deck lists while this PC's sound is streamed to a phone.
inline constexpr std::string_view phone_speaker_id = "vellumtide:phone_speaker";
inline constexpr std::string_view phone_speaker_name = "Phone speaker (Vellumtide)";

class Sound : public core_host::EventStage, public std::enable_shared_from_this<Sound> {
public:
    Sound(DesktopContext context, Services services);
    ~Sound() override;
    /// Stops this PC's sound to phones and a ring, and unloads the virtual microphone; before the host goes.
    void shutdown();

    // ---- what phones ask ----
    void ring() { m_ringer.start(); }
    void stop_ring() { m_ringer.stop(); }
    [[nodiscard]] bool ringing() const { return m_ringer.ringing(); }
    /// A phone's volume (0..100) and mute for this PC's output; 200 and 201 stop and start this PC's sound
    /// on that phone instead, and save the switch.
    [[nodiscard]] SoundResult<void> set_pc_audio(const protocol::DeviceId& peer,
                                                                std::optional<std::uint8_t> volume,
                                                                std::optional<bool> muted);
    /// The player of one microphone stream of the phone.
    [[nodiscard]] std::shared_ptr<core::session::MicSink> open_mic_sink(const protocol::DeviceId& peer);

    // ---- the user's settings ----
    void apply_settings(const settings::Settings& settings);
    void set_stream_enabled(bool on) { m_stream.set_enabled(on); }
    [[nodiscard]] bool stream_enabled() const { return m_stream.enabled(); }
    /// The phone this PC's sound goes to; a pinned one is taken over by a phone that watches a player here.
    [[nodiscard]] PcAudioTarget stream_target() const { return m_stream.current_target(); }
    void set_stream_target(PcAudioTarget target) { m_stream.set_target(target); }

    // ---- the phone microphone ----
    /// Asks the phone for its microphone: the phase is asking until its stream arrives.
    void mic_start(const protocol::DeviceId& phone);
    void mic_stop();
    /// Plays into this output from now on (a running feed moves at once) and saves the choice.
    void choose_output(std::string id);
    /// Held within 50..400; saved; applies to the next packet.
    void set_loudness(int percent);
    [[nodiscard]] MicPhase mic_phase() const;
    [[nodiscard]] std::uint32_t gain() const { return m_gain.load(); }
    [[nodiscard]] std::optional<std::string> chosen_output() const;
    /// This PC's outputs as last read (empty before the first reading and without a server); any thread.
    [[nodiscard]] std::vector<volume::OutputDevice> outputs() const;
    /// Reads the outputs again on the runtime's blocking threads, never on the caller's: a server that does not
    /// answer holds a reading for seconds. A change notifies the microphone's listeners; asked while a reading
    /// runs, one more follows it.
    void read_outputs();
    /// Makes the virtual microphone when it is not there; its output's name, or why not.
    [[nodiscard]] SoundResult<std::string> ensure_virtual_mic();

    /// Whether a sound server answers, as the watch's open connection last said; none before it first says.
    [[nodiscard]] std::optional<bool> server_running() const;
    /// Follows the sound server from now on: the microphone's listeners hear each change, and the outputs are
    /// read again once one answers. Opens the client library on the runtime's blocking threads.
    void watch_server();

    void after_apply(const core::node::NodeEvent& event) override;
    /// Reads this PC's sound for the deck now and then every `deck_audio_interval`, on the core runtime.
    void start_deck_sync();

    class MicFeed;

private:
    /// What the deck shows of this PC's sound, from one reading of the server (none: no server).
    [[nodiscard]] protocol::PcAudioState deck_state(const SoundResult<volume::DeckAudio>& read) const;
    /// Reads this PC's sound once and hands it to the deck now, out of the loop's turn.
    void push_deck_state();
    void set_phase(MicPhase phase);
    void set_server_running(bool running);
    void store_outputs(std::vector<volume::OutputDevice> outputs);
    /// Opens the feed's playback on the runtime's blocking threads: it waits for the server.
    void open_output_later(std::shared_ptr<MicFeed> feed);
    void open_output(MicFeed& feed);
    void save(const std::function<void(settings::Settings&)>& change);

    DesktopContext m_context;
    Services m_services;
    Ringer m_ringer;
    PcAudioStream m_stream;
    std::atomic<std::uint32_t> m_gain{default_mic_gain};
    std::atomic<std::uint64_t> m_start_generation{0};
    mutable std::mutex m_phase_mutex;
    MicPhase m_phase;
    mutable std::mutex m_output_mutex;  // the chosen output and the newest feed
    std::optional<std::string> m_chosen;
    std::weak_ptr<MicFeed> m_newest;
    std::vector<volume::OutputDevice> m_outputs;
    bool m_outputs_reading = false;  // a reading runs; under m_output_mutex
    bool m_outputs_again = false;    // one more was asked for while it ran
    std::mutex m_modules_mutex;  // the server modules this program loaded for the virtual microphone
    std::vector<std::uint32_t> m_modules;
    std::atomic<int> m_server{-1};  // -1 not known yet, else 0 or 1
    std::mutex m_watch_mutex;
    std::unique_ptr<ServerWatch> m_watch;
    bool m_shut_down = false;  // under m_watch_mutex: no watch starts after shutdown
};

/// Makes the feature and adds it to the host's reaction stages; the deck's readings wait for `start_deck_sync`.
[[nodiscard]] std::shared_ptr<Sound> make(DesktopContext context, Services services);

}  // namespace vellumtide::desktop::audio
