#pragma once
// The media feature as the part that takes phones' commands to this PC's players, handed over to the core
// host's parts.

#include "vellumtide/core/session/action_parts.hpp"

#include <memory>

namespace vellumtide::desktop::media {

class Media;

/// Hands `media` over as the players phones command, held weakly: once it is gone, a command finds no player.
void hand_over(std::weak_ptr<Media> media, core::session::ActionParts& parts);

}  // namespace vellumtide::desktop::media
