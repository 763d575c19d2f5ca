#include "vellumtide/core/palette/scheme_json.hpp"

namespace vellumtide::core::palette {

// nlohmann::json keeps object members in a std::map, so members come out sorted by name in byte order, which is
// the order the desktop theme's readers and our golden files expect.

nlohmann::json roles_json(const RoleColours& roles)
{
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < role_count; ++i) {
        object[std::string(role_names[i])] = colour_text(roles.colours[i]);
    }
    return object;
}

nlohmann::json scheme_json(const AccentScheme& scheme)
{
    nlohmann::json object = nlohmann::json::object();
    object["seed"] = colour_text(scheme.seed);
    object["achromatic"] = scheme.achromatic;
    object["light"] = roles_json(scheme.light);
    object["dark"] = roles_json(scheme.dark);
    return object;
}

} // namespace vellumtide::core::palette
