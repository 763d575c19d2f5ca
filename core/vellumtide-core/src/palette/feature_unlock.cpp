/*
 * Turns each kind of unlock step into the action name and target text of the identity module's
 * matching step, by visiting the variant with one overload per alternative.
 */
#include "palette/feature_unlock.hpp"

namespace vellumtide::core::palette {

namespace {

// The identity module owns the action names and target texts; this only picks the step.
struct Step {
    identity::UnlockAction operator()(const RaisePower& u) const { return identity::UnlockAction::raise_power(u.level); }
    identity::UnlockAction operator()(const GrantPermission& u) const
    {
        return identity::UnlockAction::grant_permission(u.permission);
    }
    identity::UnlockAction operator()(const EnableAddon& u) const { return identity::UnlockAction::enable_addon(u.name); }
    identity::UnlockAction operator()(const EnablePath& u) const { return identity::UnlockAction::enable_path(u.path); }
    identity::UnlockAction operator()(const EnableToggle& u) const
    {
        return identity::UnlockAction::enable_toggle(u.name);
    }
    identity::UnlockAction operator()(const UpdateApp& u) const
    {
        return identity::UnlockAction::update_app(u.app == UnlockApp::Desktop);
    }
};

} // namespace

std::ostream& operator<<(std::ostream& out, const UnlockAction& action)
{
    return out << action.action << '(' << action.target << ')';
}

std::string_view permission_text(Permission permission) { return identity::to_string(permission); }

// An alternative added to FeatureUnlock does not compile here until Step has an overload that
// accepts it.
UnlockAction action_and_target(const FeatureUnlock& unlock)
{
    auto step = std::visit(Step{}, unlock);
    // Braced initialisers run left to right, so the name is copied into its own string before the
    // target is moved out of step.
    return {std::string(step.action_name()), std::move(step.target)};
}

} // namespace vellumtide::core::palette
