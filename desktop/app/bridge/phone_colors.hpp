#pragma once
// The colour choices the theme offers from the paired phones' accent colours: one element per phone name,
// with the phone's scheme built from its accent, or a single placeholder when no phone is paired.

#include "state/app_state.hpp"

#include <span>
#include <string>

namespace vellumtide::desktop::bridge::app {

/// JSON array of {hasAccent, id, key, label, name, scheme}; connected phones first, then the most recently
/// paired; one element per trimmed, case-folded name.
[[nodiscard]] std::string phone_colors_json(std::span<const state::DeviceEntry> devices);

}  // namespace vellumtide::desktop::bridge::app
