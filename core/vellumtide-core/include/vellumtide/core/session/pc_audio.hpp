#pragma once
// This device's sound as a peer sets it ("pc.audio.set"): the output's volume and mute, or its sound streamed to
// the asking peer.

#include "vellumtide/core/session/refusal.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vellumtide::core::session {

class PcAudio {
public:
    virtual ~PcAudio() = default;
    /// Blocking: sets the output volume (0 to 100) and mute; a volume of 200 stops and 201 starts the sound
    /// stream to the peer instead.
    [[nodiscard]] virtual std::expected<void, std::string> set_pc_audio(const protocol::DeviceId& peer,
                                                                      std::optional<std::uint8_t> volume,
                                                                      std::optional<bool> muted) {
        (void)peer, (void)volume, (void)muted;
        return std::unexpected(std::string(pc_action_not_supported));
    }
};

}  // namespace vellumtide::core::session
