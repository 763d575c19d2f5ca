#pragma once
// This device's screen (session 0) or an app window of it viewed by a peer: starting and stopping a view, the
// viewer's input, key frames, window size, sound and power, and the user's say over who may view.

#include "vellumtide/core/session/refusal.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace vellumtide::core::pc_screen {

class ScreenActions {
public:
    virtual ~ScreenActions() = default;
    /// Blocking: shares this device's screen with the peer, as its "mirror.start" asked (checked, allowed).
    [[nodiscard]] virtual std::expected<void, std::string> start_mirror(const protocol::DeviceId& peer,
                                                                      protocol::MirrorStart options) {
        (void)peer, (void)options;
        return std::unexpected(std::string(session::pc_action_not_supported));
    }
    /// The peer stopped viewing a session of this device's screen.
    virtual void stop_mirror(const protocol::DeviceId& peer, std::uint32_t session) { (void)peer, (void)session; }
    /// One checked input event from the peer that views this device's screen; must return quickly.
    virtual void mirror_input(const protocol::DeviceId& peer, std::uint32_t session, protocol::MirrorInput input) {
        (void)peer, (void)session, (void)input;
    }
    /// The viewing peer lost a picture: the next one it gets should be a key frame.
    virtual void request_key_frame(const protocol::DeviceId& peer, std::uint32_t session) {
        (void)peer, (void)session;
    }
    /// Quick: the viewer's window of an app `session` of this device is now `width` x `height` pixels.
    virtual void resize_mirror(const protocol::DeviceId& peer, std::uint32_t session, std::uint32_t width,
                               std::uint32_t height) {
        (void)peer, (void)session, (void)width, (void)height;
    }
    /// Quick: the viewer wants this device's sound played along (or not).
    virtual void set_mirror_sound(const protocol::DeviceId& peer, bool on) { (void)peer, (void)on; }
    /// Quick: the viewer wants this device kept awake, or its own screen dark, while it is viewed.
    virtual void set_mirror_power(const protocol::DeviceId& peer, bool stay_awake, bool screen_off) {
        (void)peer, (void)stay_awake, (void)screen_off;
    }
    /// A peer not allowed to view this device's screen asked to: the user is asked; quick.
    virtual void pc_screen_requested(const protocol::DeviceId& peer, protocol::MirrorStart options) {
        (void)peer, (void)options;
    }
    /// Blocking: whether the peer may keep viewing this device's screen; false ends its viewing.
    virtual void pc_screen_allowed(const protocol::DeviceId& peer, bool allowed) { (void)peer, (void)allowed; }
};

}  // namespace vellumtide::core::pc_screen
