#include "vellumtide/core/palette/feature_unlock.hpp"

namespace vellumtide::core::palette {

namespace {

std::string_view power_text(UnlockPowerLevel level)
{
    switch (level) {
    case UnlockPowerLevel::Basic: return "basic";
    case UnlockPowerLevel::Assist: return "assist";
    case UnlockPowerLevel::Elevated: return "elevated";
    }
    return {};
}

std::string_view path_text(UnlockPath path)
{
    return path <= UnlockPath::Relay ? identity::to_string(path) : std::string_view{};
}

std::string_view app_text(UnlockApp app)
{
    switch (app) {
    case UnlockApp::Desktop: return "desktop";
    case UnlockApp::Phone: return "phone";
    }
    return {};
}

struct Describe {
    UnlockAction operator()(const RaisePower& u) const { return {"raisePower", std::string(power_text(u.level))}; }
    UnlockAction operator()(const GrantPermission& u) const
    {
        return {"grantPermission", std::string(permission_text(u.permission))};
    }
    UnlockAction operator()(const EnableAddon& u) const { return {"enableAddon", u.name}; }
    UnlockAction operator()(const EnablePath& u) const { return {"enablePath", std::string(path_text(u.path))}; }
    UnlockAction operator()(const EnableToggle& u) const { return {"enableToggle", u.name}; }
    UnlockAction operator()(const UpdateApp& u) const { return {"updateApp", std::string(app_text(u.app))}; }
};

} // namespace

std::ostream& operator<<(std::ostream& out, const UnlockAction& action)
{
    return out << action.action << '(' << action.target << ')';
}

std::string_view permission_text(Permission permission)
{
    return permission <= Permission::Microphone ? identity::to_string(permission) : std::string_view{};
}

UnlockAction action_and_target(const FeatureUnlock& unlock) { return std::visit(Describe{}, unlock); }

} // namespace vellumtide::core::palette
