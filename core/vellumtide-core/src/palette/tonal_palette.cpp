/*
 * Gives a palette's colour at a tone, keeping hue and chroma fixed.
 */
#include "vellumtide/core/palette/tonal_palette.hpp"

#include "palette/hct.hpp"

namespace vellumtide::core::palette {

Colour TonalPalette::tone(double t) const { return colour_from_hct(hue, chroma, t); }

} // namespace vellumtide::core::palette
