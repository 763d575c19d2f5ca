#pragma once
// A peer driving this device: its remote-input events applied here, and what it holds pressed let go.

#include "vellumtide/core/session/refusal.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <expected>
#include <string>

namespace vellumtide::core::remote {

class InputSink {
public:
    virtual ~InputSink() = default;
    /// Blocking: applies one remote-input event (pointer, keys, text, slides, laser).
    [[nodiscard]] virtual std::expected<void, std::string> remote_input(const protocol::DeviceId& peer,
                                                                      protocol::RemoteInput event) {
        (void)peer, (void)event;
        return std::unexpected(std::string(session::pc_action_not_supported));
    }
    /// The peer may no longer drive this device (its "remote_input" toggle went off): what it holds pressed goes
    /// up.
    virtual void remote_input_stopped(const protocol::DeviceId& peer) { (void)peer; }
};

}  // namespace vellumtide::core::remote
