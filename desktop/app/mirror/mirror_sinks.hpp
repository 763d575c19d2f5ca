#pragma once
// The mirror windows as this PC's sinks of phones' mirror streams, handed over to the core host's parts.

#include "vellumtide/core/session/action_parts.hpp"

#include <memory>

namespace vellumtide::desktop::mirror {

class Mirror;

/// Hands `mirror`'s windows over as the sinks of phones' screens and app windows, held weakly: once the windows
/// are gone, a phone's stream is refused.
void hand_over(std::weak_ptr<Mirror> mirror, core::session::ActionParts& parts);

}  // namespace vellumtide::desktop::mirror
