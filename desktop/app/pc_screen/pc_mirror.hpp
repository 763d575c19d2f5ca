#pragma once
// Sharing this PC's screen with a phone that asked to see it: one session at a time, on its own thread, which
// opens the phone's mirror stream, then captures, encodes and sends the screen (or one window) until it is
// stopped, the phone goes, or no encoder opens. The slot with the running session is what the rest of the
// program reads: the shell's sharing pill, the capabilities, input from the viewing phone.

#include "state/app_state.hpp"

#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <functional>
#include <optional>
#include <string>

namespace vellumtide::desktop::core_host {
class CoreHost;
}
namespace vellumtide::desktop::flow {
class ClipboardFocus;  // clipboard/focus.hpp
}

namespace vellumtide::desktop::pc_mirror {

/// What a session that follows a player needs of the rest of the program. Any of them may be empty.
struct PlayerServices {
    /// The process of the player with that bus name; none when it is not on the bus.
    std::function<std::optional<std::uint32_t>(const std::string&)> player_process;
    /// This PC's sound to a phone: whether it streams, and to which phone when one is pinned.
    struct AudioRoute {
        bool enabled = false;
        std::optional<protocol::DeviceId> target;
    };
    std::function<AudioRoute()> pc_audio;
    std::function<void(AudioRoute)> set_pc_audio;
    /// The default output's mute; none when it cannot be read. Setting it says whether it took.
    std::function<std::optional<bool>()> muted;
    std::function<bool(bool)> set_muted;
    /// The "Mute this PC while a phone watches" switch as it is now, read when a player session starts.
    std::function<bool()> mute_while_watched;
    /// A message in the window, translated in the "PcMirror" context.
    std::function<void(std::string_view)> toast;
};

/// The screen-sharing slot of the program: its running session, the session threads, this PC's sound as it was
/// before a player session took it over, and the player services. One per program, made where it is put
/// together and handed to what starts, stops or reads a session. Any thread.
class PcMirror {
public:
    /// A session's end empties `focus` (none: nothing to empty): the viewing phone was the one the user worked
    /// with from afar.
    explicit PcMirror(std::shared_ptr<flow::ClipboardFocus> focus = nullptr);
    /// Stops every session still running and joins its thread: an owner that never called `shutdown` (a test,
    /// say) still leaves no session thread behind.
    ~PcMirror();
    PcMirror(const PcMirror&) = delete;
    PcMirror& operator=(const PcMirror&) = delete;
    PcMirror(PcMirror&&) = delete;
    PcMirror& operator=(PcMirror&&) = delete;

    /// Starts sharing the screen with the phone of `request` with the options it asked for, through `host`'s
    /// node, replacing a running session (a session of another phone is stopped and that phone told). The
    /// session and its end are announced to `host`'s listeners; `host` outlives it.
    void start_session(core_host::CoreHost& host, const state::PcMirrorPrompt& request);
    /// The same, for one top-level window of this PC when `window` is given; with the options' `watch`, the
    /// window of that player (its bus name), followed as it moves, with this PC's sound routed to the phone.
    void start_session(core_host::CoreHost& host, const protocol::DeviceId& device,
                       const protocol::MirrorStart& options, std::optional<std::uint32_t> window = std::nullopt);
    /// Ends the running session, if any, over the host it was started with; unless it is `except`'s, the phone
    /// may no longer view the PC and is told.
    void stop(std::optional<protocol::DeviceId> except = std::nullopt);
    /// Ends the running session when it is `device`'s, without telling it (it asked, or its switch went off).
    void stop_for_device(const protocol::DeviceId& device);
    /// The phone that views this PC's screen now; none while nothing is shared.
    [[nodiscard]] std::optional<protocol::DeviceId> viewer() const;
    /// The viewing phone asked for a key frame; another phone's ask changes nothing.
    void request_key_frame(const protocol::DeviceId& device);
    /// Whether `device` views the whole screen now (input from its view may drive the PC).
    [[nodiscard]] bool views_whole_screen(const protocol::DeviceId& device) const;
    /// Stops the session and waits for its thread; at the program's end.
    void shutdown();
    /// The phone watching a player of this PC now (a session that follows a player's window); none otherwise.
    [[nodiscard]] std::optional<protocol::DeviceId> player_viewer() const;
    /// Set once at start and cleared at the end (with none).
    void set_player_services(std::shared_ptr<const PlayerServices> services);

    /// What it keeps, behind its own locks (pc_mirror.cpp).
    struct Slots;

private:
    std::unique_ptr<Slots> m_slots;
};

/// The name the slot is handed to the interface's engine under (`qt::give_part`), for the prompts and the shell.
inline constexpr const char* qml_part = "vellumtide.pc_mirror";

}  // namespace vellumtide::desktop::pc_mirror
