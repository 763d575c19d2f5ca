#pragma once
// A paired device that is a PC itself may announce its own deck and sound to this one. The node keeps them for
// the device's session; nothing on this PC shows another PC's deck, so the desktop only notes that they came.

#include "state/event_stage.hpp"

#include <memory>
#include <string_view>

namespace vellumtide::desktop::deck {

/// Where the notes go, at debug.
inline constexpr std::string_view peer_decks_log_target = "vellumtide_desktop::deck::peers";

/// The stage that hears a device's deck layout and sound announcements.
[[nodiscard]] std::shared_ptr<core_host::EventStage> peer_decks_stage();

}  // namespace vellumtide::desktop::deck
