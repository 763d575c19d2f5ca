#pragma once
// A tonal palette: the colours of one hue and chroma at every tone.

#include "vellumtide/core/palette/colour.hpp"

namespace vellumtide::core::palette {

struct TonalPalette {
    double hue = 0.0;
    double chroma = 0.0;

    /// The colour of this palette at `tone` (0..100), its chroma reduced only where sRGB cannot hold it.
    [[nodiscard]] Colour tone(double tone) const;

    friend bool operator==(const TonalPalette&, const TonalPalette&) = default;
};

} // namespace vellumtide::core::palette
