#pragma once
// Accent colour schemes: four core tonal palettes from a seed colour, and fifteen colour roles per mode taken
// from them at fixed tones.

#include "vellumtide/core/palette/colour.hpp"
#include "vellumtide/core/palette/tonal_palette.hpp"

#include <array>
#include <cstddef>
#include <ostream>
#include <string_view>

namespace vellumtide::core::palette {

/// The colour roles in their fixed order; the desktop theme reads them by name.
enum class Role : std::size_t {
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    SecondaryContainer,
    OnSecondaryContainer,
    Surface,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    OnSurface,
    OnSurfaceVariant,
    Outline,
    OutlineVariant,
};

inline constexpr std::size_t role_count = 15;

/// Role names as the desktop theme reads them, indexed by `Role`.
inline constexpr std::array<std::string_view, role_count> role_names = {
    "primary",
    "onPrimary",
    "primaryContainer",
    "onPrimaryContainer",
    "secondaryContainer",
    "onSecondaryContainer",
    "surface",
    "surfaceContainerLow",
    "surfaceContainer",
    "surfaceContainerHigh",
    "surfaceContainerHighest",
    "onSurface",
    "onSurfaceVariant",
    "outline",
    "outlineVariant",
};

/// The fifteen role colours of one mode, indexed by `Role`.
struct RoleColours {
    std::array<Colour, role_count> colours{};

    [[nodiscard]] Colour operator[](Role role) const { return colours[static_cast<std::size_t>(role)]; }
    [[nodiscard]] Colour& operator[](Role role) { return colours[static_cast<std::size_t>(role)]; }

    friend bool operator==(const RoleColours&, const RoleColours&) = default;
};

struct CorePalettes {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette neutral;
    TonalPalette neutral_variant;

    friend bool operator==(const CorePalettes&, const CorePalettes&) = default;
};

struct AccentScheme {
    Colour seed = 0;
    RoleColours light;
    RoleColours dark;
    bool achromatic = false; // the seed is too grey to colour the palettes

    friend bool operator==(const AccentScheme&, const AccentScheme&) = default;
};

/// Seeds with an HCT chroma below this are treated as grey.
inline constexpr double achromatic_chroma = 6.0;
/// The seed of the grey scheme used when an image offers no seed.
inline constexpr Colour fallback_seed = 0x5E5E62;

std::ostream& operator<<(std::ostream& out, const RoleColours& roles);
std::ostream& operator<<(std::ostream& out, const AccentScheme& scheme);

/// The four palettes of a seed: the grey hue-260 set when `monochrome` or the seed's chroma is below 6, else the
/// seed's hue with its chroma clamped to 36..60 for primary.
[[nodiscard]] CorePalettes core_palettes(Colour seed, bool monochrome);

/// The role colours of one mode, each its palette's colour at the role's tone for that mode.
[[nodiscard]] RoleColours tone_targets(const CorePalettes& palettes, bool dark);

/// The light and dark roles of a seed colour; a seed of chroma below 6 gives the grey palettes and `achromatic`.
[[nodiscard]] AccentScheme scheme_from_seed(Colour seed);

/// The grey scheme shown when no seed was found: seed #5E5E62, hue-260 grey palettes, `achromatic` true.
[[nodiscard]] AccentScheme fallback_scheme();

} // namespace vellumtide::core::palette
