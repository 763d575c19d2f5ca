#pragma once
// The HCT colour space: hue and chroma of CAM16 under the standard viewing conditions (D65 white, adapting
// luminance from L* 50 grey, background L* 50, average surround), and tone = CIE L*.

#include "vellumtide/core/palette/colour.hpp"

#include <ostream>

namespace vellumtide::core::palette {

struct Hct {
    double hue = 0.0;    // degrees, 0 <= hue < 360
    double chroma = 0.0; // CAM16 chroma, >= 0
    double tone = 0.0;   // CIE L*, 0..100

    friend bool operator==(const Hct&, const Hct&) = default;
};

std::ostream& operator<<(std::ostream& out, const Hct& hct);

/// The HCT coordinates of an sRGB colour.
[[nodiscard]] Hct hct_from_colour(Colour c);

/// The sRGB colour at this hue, chroma and tone. When the chroma is out of the sRGB gamut at that hue and tone,
/// the colour of the largest chroma that fits is returned (hue and tone kept); a hue outside 0..360 wraps.
[[nodiscard]] Colour colour_from_hct(double hue, double chroma, double tone);
[[nodiscard]] inline Colour colour_from_hct(const Hct& hct) { return colour_from_hct(hct.hue, hct.chroma, hct.tone); }

/// Relative luminance Y (0..100) of the tone L*.
[[nodiscard]] double y_from_lstar(double lstar);

} // namespace vellumtide::core::palette
