#pragma once
// The sound feature as this PC's parts for phones: ringing, the output as phones set it and the player of a
// phone's microphone, handed over to the core host's parts.

#include "vellumtide/core/session/action_parts.hpp"

#include <memory>

namespace vellumtide::desktop::audio {

class Sound;

/// Hands `sound` over as this PC's ringer, output and microphone player, held weakly: once it is gone, each
/// refuses again.
void hand_over(std::weak_ptr<Sound> sound, core::session::ActionParts& parts);

}  // namespace vellumtide::desktop::audio
