#pragma once
// The webcam feature as this PC's sink of phones' camera streams, handed over to the core host's parts.

#include "vellumtide/core/session/action_parts.hpp"

#include <memory>

namespace vellumtide::desktop::webcam {

class Webcam;

/// Hands `webcam` over as the sink of phones' camera streams, held weakly: once it is gone, a phone's stream is
/// refused.
void hand_over(std::weak_ptr<Webcam> webcam, core::session::ActionParts& parts);

}  // namespace vellumtide::desktop::webcam
