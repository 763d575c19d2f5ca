#pragma once
// Shared internals of the palette code: the sRGB transfer function, CIE XYZ and CIELAB.

#include "vellumtide/core/palette/colour.hpp"

#include <array>

namespace vellumtide::core::palette::detail {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

[[nodiscard]] constexpr Vec3 multiply(const Mat3& m, const Vec3& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

[[nodiscard]] Mat3 inverse(const Mat3& m);

/// D65 white in XYZ, Y = 100.
inline constexpr Vec3 white_d65 = {95.047, 100.0, 108.883};

/// sRGB (IEC 61966-2-1) linear RGB to XYZ under D65; the Y row is the Rec. 709 luminance weights.
inline constexpr Mat3 srgb_to_xyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
[[nodiscard]] const Mat3& xyz_to_srgb();

/// An 8-bit channel to linear light 0..100.
[[nodiscard]] double linearize(int channel);
/// Linear light 0..100 to an 8-bit channel, rounded and clamped.
[[nodiscard]] int delinearize(double linear);

/// Linear RGB (0..100 per channel) of a colour.
[[nodiscard]] Vec3 linear_rgb(Colour c);
/// The colour of linear RGB (0..100), each channel rounded and clamped.
[[nodiscard]] Colour colour_from_linear(const Vec3& linear);

[[nodiscard]] double lab_f(double t);
[[nodiscard]] double lab_f_inverse(double f);
[[nodiscard]] double lstar_from_y(double y);

/// CIELAB under D65.
[[nodiscard]] Vec3 lab_from_colour(Colour c);
[[nodiscard]] Colour colour_from_lab(const Vec3& lab);

} // namespace vellumtide::core::palette::detail
