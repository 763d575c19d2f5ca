#pragma once
// What unlocks a locked feature, as the action name and target text the desktop's lock chip shows.
// Power levels, permissions and connection paths are the protocol's and the identity module's own
// types, and the identity module's unlock steps give the texts.

#include "vellumtide/core/identity/features.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace vellumtide::core::palette {

// The protocol's and the identity module's types under this module's names; their numbers are fixed there.
/// A feature asks for basic, assist or elevated; any other level is shown as basic.
using UnlockPowerLevel = protocol::PowerLevel;
using Permission = identity::Permission;
using UnlockPath = identity::PathKind;

enum class UnlockApp : std::uint8_t { Desktop, Phone };

struct RaisePower {
    UnlockPowerLevel level;
};
struct GrantPermission {
    Permission permission;
};
struct EnableAddon {
    std::string name;
};
struct EnablePath {
    UnlockPath path;
};
struct EnableToggle {
    std::string name;
};
struct UpdateApp {
    UnlockApp app;
};

/// Tagged by the variant index: 0 power, 1 permission, 2 add-on, 3 path, 4 toggle, 5 app update.
using FeatureUnlock = std::variant<RaisePower, GrantPermission, EnableAddon, EnablePath, EnableToggle, UpdateApp>;

struct UnlockAction {
    std::string action;
    std::string target;

    friend bool operator==(const UnlockAction&, const UnlockAction&) = default;
};

std::ostream& operator<<(std::ostream& out, const UnlockAction& action);

/// The permission's wire text ("notification_access" ... "microphone"); empty for a value outside the table.
[[nodiscard]] std::string_view permission_text(Permission permission);

/// The action name ("raisePower", "grantPermission", "enableAddon", "enablePath", "enableToggle", "updateApp")
/// and its target text.
[[nodiscard]] UnlockAction action_and_target(const FeatureUnlock& unlock);

} // namespace vellumtide::core::palette
