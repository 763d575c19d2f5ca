#pragma once
// The words of a refusal for something this device does not do.

#include <string_view>

namespace vellumtide::core::session {

/// The refusal of an action this PC does not perform yet.
inline constexpr std::string_view pc_action_not_supported = "not supported on this PC yet";

}  // namespace vellumtide::core::session
