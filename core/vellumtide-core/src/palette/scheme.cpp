/*
 * Derives light and dark role colours from one seed colour. The seed's hue and chroma give four
 * tonal palettes, and a fixed table then picks a palette and a tone for each role, once per mode.
 * Seeds too grey to have a usable hue take fixed, nearly grey palettes instead, as does the
 * fallback scheme.
 */
#include "vellumtide/core/palette/scheme.hpp"

#include "palette/hct.hpp"

#include <algorithm>

namespace vellumtide::core::palette {

namespace {

enum class Source { Primary, Secondary, Neutral, NeutralVariant };

// `light` and `dark` are tones passed to the palette of `source`, not colours.
struct ToneTarget {
    Source source;
    double light;
    double dark;
};

// Indexed by `Role`. No contrast adjustment beyond these tones.
constexpr std::array<ToneTarget, role_count> tone_table = {{
    {Source::Primary, 40, 80},          // primary
    {Source::Primary, 100, 20},         // onPrimary
    {Source::Primary, 90, 30},          // primaryContainer
    {Source::Primary, 10, 90},          // onPrimaryContainer
    {Source::Secondary, 90, 30},        // secondaryContainer
    {Source::Secondary, 10, 90},        // onSecondaryContainer
    {Source::Neutral, 98, 6},           // surface
    {Source::Neutral, 96, 4},           // surfaceContainerLow
    {Source::Neutral, 94, 12},          // surfaceContainer
    {Source::Neutral, 92, 17},          // surfaceContainerHigh
    {Source::Neutral, 90, 22},          // surfaceContainerHighest
    {Source::Neutral, 10, 90},          // onSurface
    {Source::NeutralVariant, 30, 80},   // onSurfaceVariant
    {Source::NeutralVariant, 50, 60},   // outline
    {Source::NeutralVariant, 80, 30},   // outlineVariant
}};

// Returns a reference into `palettes`, which must outlive its use.
const TonalPalette& palette_of(const CorePalettes& palettes, Source source)
{
    switch (source) {
    case Source::Primary: return palettes.primary;
    case Source::Secondary: return palettes.secondary;
    case Source::Neutral: return palettes.neutral;
    case Source::NeutralVariant: return palettes.neutral_variant;
    }
    // Reached only by a value outside the enumerators.
    return palettes.primary;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const RoleColours& roles)
{
    out << '{';
    for (std::size_t i = 0; i < role_count; ++i) {
        out << (i == 0 ? "" : ", ") << role_names[i] << ' ' << colour_text(roles.colours[i]);
    }
    return out << '}';
}

std::ostream& operator<<(std::ostream& out, const AccentScheme& scheme)
{
    return out << "AccentScheme{seed " << colour_text(scheme.seed) << (scheme.achromatic ? ", achromatic" : "")
               << ", light " << scheme.light << ", dark " << scheme.dark << '}';
}

CorePalettes core_palettes(Colour seed, bool monochrome)
{
    const Hct hct = hct_from_colour(seed);
    // A near-grey seed's own hue is dropped for the fixed hue 260 at very low chroma.
    if (monochrome || hct.chroma < achromatic_chroma) {
        return {{260.0, 1.5}, {260.0, 1.5}, {260.0, 1.0}, {260.0, 1.5}};
    }
    // Weak seeds are raised to 36 and vivid ones held at 60. The secondary follows from the
    // clamped value: 36 gives 16.2, 50 gives 22.5, and 60 gives 27, cut to 26. The neutrals keep
    // the seed's hue at a fixed low chroma.
    const double primary = std::clamp(hct.chroma, 36.0, 60.0);
    const double secondary = std::clamp(0.45 * primary, 16.0, 26.0);
    return {{hct.hue, primary}, {hct.hue, secondary}, {hct.hue, 8.0}, {hct.hue, 12.0}};
}

RoleColours tone_targets(const CorePalettes& palettes, bool dark)
{
    RoleColours roles;
    // One index serves both the table and the result, so the table's rows must stay in `Role`
    // order.
    for (std::size_t i = 0; i < role_count; ++i) {
        const ToneTarget& target = tone_table[i];
        roles.colours[i] = palette_of(palettes, target.source).tone(dark ? target.dark : target.light);
    }
    return roles;
}

AccentScheme scheme_from_seed(Colour seed)
{
    // The top byte is cleared first because the seed is also stored in the scheme.
    seed &= 0xFFFFFFu;
    // The same test as in `core_palettes`, made here because the scheme reports the outcome as
    // `achromatic`.
    const bool monochrome = hct_from_colour(seed).chroma < achromatic_chroma;
    const CorePalettes palettes = core_palettes(seed, monochrome);
    return {seed, tone_targets(palettes, false), tone_targets(palettes, true), monochrome};
}

AccentScheme fallback_scheme()
{
    // Forcing monochrome makes the palettes independent of the fallback seed's own hue and chroma.
    const CorePalettes palettes = core_palettes(fallback_seed, true);
    return {fallback_seed, tone_targets(palettes, false), tone_targets(palettes, true), true};
}

} // namespace vellumtide::core::palette
