#pragma once
// Which features a pair of devices can use now, in a limited form, after one step of the user's, or not at all:
// two fixed tables of requirements evaluated against what both devices declare.

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::identity {

/// Ways a pair can reach each other; the numbers are fixed.
enum class PathKind : std::uint8_t { Lan = 0, Usb = 1, Relay = 2 };

/// Phone permissions; the numbers are fixed.
enum class Permission : std::uint8_t {
    NotificationAccess = 0,
    DndAccess = 1,
    WriteSettings = 2,
    Sms = 3,
    Phone = 4,
    Contacts = 5,
    Photos = 6,
    Storage = 7,
    Camera = 8,
    Microphone = 9,
};

/// "lan", "usb" or "relay"; empty for a value outside the enumeration.
[[nodiscard]] std::string_view to_string(PathKind kind);
/// "notification_access" ... "microphone" by number; empty for a value outside the table.
[[nodiscard]] std::string_view to_string(Permission permission);

/// One step that would make a feature usable, with its name and target as the desktop shows them.
struct UnlockAction {
    enum class Kind { RaisePower, GrantPermission, EnableAddon, EnablePath, EnableToggle, UpdateApp };
    Kind kind = Kind::UpdateApp;
    std::string target;  // "assist", "sms", "vcam", "relay", "toggles", "phone"/"desktop"...

    [[nodiscard]] static UnlockAction raise_power(protocol::PowerLevel level);
    [[nodiscard]] static UnlockAction grant_permission(Permission permission);
    [[nodiscard]] static UnlockAction enable_addon(std::string_view addon);
    [[nodiscard]] static UnlockAction enable_path(PathKind kind);
    [[nodiscard]] static UnlockAction enable_toggle(std::string_view toggle);
    /// `desktop` false: the phone's app.
    [[nodiscard]] static UnlockAction update_app(bool desktop);

    /// "raisePower", "grantPermission", "enableAddon", "enablePath", "enableToggle" or "updateApp".
    [[nodiscard]] std::string_view action_name() const;
    bool operator==(const UnlockAction&) const = default;
};

struct FeatureState {
    enum class Kind { Available, Partial, Locked, Unsupported };
    Kind kind = Kind::Available;
    /// Partial: the limit label; Unsupported: the reason ("deviceKinds", "android:N", "windows:N",
    /// "notOnThisDevice"); otherwise empty.
    std::string text;
    /// Locked: the chosen step; Partial: the step to the full form when one is known.
    std::optional<UnlockAction> action;

    /// "available", "partial", "locked" or "unsupported".
    [[nodiscard]] std::string_view kind_name() const;
    bool operator==(const FeatureState&) const = default;
};

void PrintTo(const FeatureState& state, std::ostream* os);

/// What one device declares.
struct DeviceRecord {
    protocol::DeviceInfo info;
    std::set<std::string, std::less<>> capabilities;
    protocol::PowerLevel power = protocol::PowerLevel::Basic;
};

/// The peer's stored feature toggles; a name not stored takes its default.
using FeatureToggles = std::map<std::string, bool, std::less<>>;

/// The default of a per-device feature toggle; none for a name that is not one (such a toggle counts as off).
[[nodiscard]] std::optional<bool> toggle_default(std::string_view name);

/// Everything one evaluation reads. In the phone-with-computer table `first` is the phone and `second` the
/// computer; in the phone-with-phone table `first` is the peer and `second` this phone.
struct FeaturePair {
    const DeviceRecord& first;
    const DeviceRecord& second;
    std::span<const PathKind> paths;
    const FeatureToggles& toggles;
    bool phone_with_phone = false;
};

/// One clause of a requirement list.
struct Requirement {
    enum class Kind { Capability, Power, AndroidVersion, WindowsBuild, Path, Toggle };
    /// What a missing capability asks for.
    enum class Missing { Power, Permission, Addon, UpdateApp };

    Kind kind = Kind::Capability;
    bool on_second = false;       // Capability: checked on the pair's second device
    std::string_view name{};      // Capability: the capability; Toggle: the toggle; Missing::Addon: the add-on
    Missing missing = Missing::UpdateApp;
    std::string_view addon{};
    protocol::PowerLevel power = protocol::PowerLevel::Basic;  // Power, Missing::Power
    Permission permission = Permission::NotificationAccess;    // Missing::Permission
    std::uint32_t number = 0;                                  // AndroidVersion, WindowsBuild
    PathKind path = PathKind::Lan;                             // Path
};

struct FeatureSpec {
    std::string_view name;
    std::vector<Requirement> full;
    std::vector<Requirement> limited;  // empty when the feature has no limited form
    std::string_view limit_label;
};

/// The 42 rows of the phone-with-computer table and the 6 of the phone-with-phone table, in table order.
[[nodiscard]] const std::vector<FeatureSpec>& phone_with_computer_features();
[[nodiscard]] const std::vector<FeatureSpec>& phone_with_phone_features();

struct RequirementsOutcome {
    bool all_held = true;
    std::optional<std::string> unsupported;  // the first unsupported reason
    std::optional<UnlockAction> action;      // the chosen unlock step
    bool operator==(const RequirementsOutcome&) const = default;
};

/// Goes through `requirements` in order; see the rules on choosing among unlock steps in the source.
[[nodiscard]] RequirementsOutcome evaluate_requirements(std::span<const Requirement> requirements,
                                                        const FeaturePair& pair);

/// The state of every row of `table` for `pair`; `served` false makes every row "deviceKinds".
[[nodiscard]] std::vector<std::pair<std::string, FeatureState>> feature_states(const std::vector<FeatureSpec>& table,
                                                                               const FeaturePair& pair, bool served);

/// All 48 features for this device and a peer, ordered by name.
[[nodiscard]] std::map<std::string, FeatureState> evaluate_features(const DeviceRecord& self, const DeviceRecord& peer,
                                                                    std::span<const PathKind> paths,
                                                                    const FeatureToggles& peer_toggles);

/// The value of the longest prefix of ASCII digits; none when there is none or it exceeds 32 bits.
[[nodiscard]] std::optional<std::uint32_t> leading_number(std::string_view text);

}  // namespace vellumtide::core::identity
