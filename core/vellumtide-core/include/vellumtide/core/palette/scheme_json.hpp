#pragma once
// The JSON form of accent schemes that the desktop theme parses. Members are sorted by name (byte order) and
// colours written as "#RRGGBB" in upper case.

#include "vellumtide/core/palette/scheme.hpp"

#include <nlohmann/json.hpp>

namespace vellumtide::core::palette {

/// {"achromatic", "dark", "light", "seed"}, each mode an object of `roles_json`.
[[nodiscard]] nlohmann::json scheme_json(const AccentScheme& scheme);

/// One member per role, named as in `role_names`; only the low 24 bits of each colour are written.
[[nodiscard]] nlohmann::json roles_json(const RoleColours& roles);

} // namespace vellumtide::core::palette
