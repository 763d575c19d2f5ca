#pragma once
// Sharing this PC's screen with a phone that asked to see it: one session at a time, on its own thread, which
// opens the phone's mirror stream, then captures, encodes and sends the screen (or one window) until it is
// stopped, the phone goes, or no encoder opens. The slot with the running session is what the rest of the
// program reads: the shell's sharing pill, the capabilities, input from the viewing phone.

#include "state.hpp"

#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <cstdint>
#include <optional>

namespace vellumtide::desktop::pc_mirror {

/// Starts sharing the screen with the phone of `request` with the options it asked for, replacing a running
/// session (a session of another phone is stopped and that phone told).
void start_session(const state::PcMirrorPrompt& request);
/// The same, for one top-level window of this PC when `window` is given.
void start_session(const protocol::DeviceId& device, const protocol::MirrorStart& options,
                   std::optional<std::uint32_t> window = std::nullopt);
/// Ends the running session, if any; unless it is `except`'s, the phone may no longer view the PC and is told.
void stop(std::optional<protocol::DeviceId> except = std::nullopt);
/// Ends the running session when it is `device`'s, without telling it (it asked, or its switch went off).
void stop_for_device(const protocol::DeviceId& device);
/// The phone that views this PC's screen now; none while nothing is shared.
[[nodiscard]] std::optional<protocol::DeviceId> viewer();
/// The viewing phone asked for a key frame; another phone's ask changes nothing.
void request_key_frame(const protocol::DeviceId& device);
/// Whether `device` views the whole screen now (input from its view may drive the PC).
[[nodiscard]] bool views_whole_screen(const protocol::DeviceId& device);
/// Stops the session and waits for its thread; at the program's end.
void shutdown();

}  // namespace vellumtide::desktop::pc_mirror
