/*
 * Converts packed sRGB colours to and from linear RGB, XYZ and Lab, and turns raw image bytes into
 * colours. Linear RGB and XYZ run on a scale of 0 to 100, so lab_f gets its input divided by the
 * white point or by 100. Going back, delinearize rounds and clamps, so a Lab value outside sRGB
 * becomes a nearby colour rather than an error.
 */
#include "vellumtide/core/palette/colour.hpp"

#include "colour_math.hpp"

#include <algorithm>
#include <cmath>

namespace vellumtide::core::palette {

namespace detail {

// Divides the transposed cofactors by the determinant, which must not be zero, as it is not
// checked.
Mat3 inverse(const Mat3& m)
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double k = 1.0 / det;
    return {{
        {c00 * k, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k},
        {c01 * k, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k},
        {c02 * k, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k},
    }};
}

const Mat3& xyz_to_srgb()
{
    // Computed once on first use; the returned reference stays valid afterwards.
    static const Mat3 m = inverse(srgb_to_xyz);
    return m;
}

double linearize(int channel)
{
    const double v = channel / 255.0;
    // Dark channels take the straight segment: 10 gives v = 0.0392, below the threshold, and so
    // about 0.30.
    return 100.0 * (v <= 0.040449936 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

int delinearize(double linear)
{
    const double v = linear / 100.0;
    const double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    // Clamping comes before the cast, so values beyond the range end at 0 or 255 instead of
    // wrapping.
    return static_cast<int>(std::clamp(std::round(encoded * 255.0), 0.0, 255.0));
}

Vec3 linear_rgb(Colour c) { return {linearize(red(c)), linearize(green(c)), linearize(blue(c))}; }

Colour colour_from_linear(const Vec3& linear)
{
    return rgb(delinearize(linear[0]), delinearize(linear[1]), delinearize(linear[2]));
}

double lab_f(double t)
{
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    // The two branches meet at epsilon, where both give 6/29.
    return t > epsilon ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

double lab_f_inverse(double f)
{
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double cube = f * f * f;
    // Testing the cube against the same epsilon picks the branch lab_f used.
    return cube > epsilon ? cube : (116.0 * f - 16.0) / kappa;
}

double lstar_from_y(double y) { return 116.0 * lab_f(y / 100.0) - 16.0; }

Vec3 lab_from_colour(Colour c)
{
    const Vec3 xyz = multiply(srgb_to_xyz, linear_rgb(c));
    const double fx = lab_f(xyz[0] / white_d65[0]);
    const double fy = lab_f(xyz[1] / white_d65[1]);
    const double fz = lab_f(xyz[2] / white_d65[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Colour colour_from_lab(const Vec3& lab)
{
    // fy comes first because fx and fz are offsets from it.
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = lab[1] / 500.0 + fy;
    const double fz = fy - lab[2] / 200.0;
    const Vec3 xyz = {lab_f_inverse(fx) * white_d65[0], lab_f_inverse(fy) * white_d65[1],
                      lab_f_inverse(fz) * white_d65[2]};
    return colour_from_linear(multiply(xyz_to_srgb(), xyz));
}

} // namespace detail

std::string colour_text(Colour c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "#000000";
    for (int i = 0; i < 6; ++i) {
        // Fills from the right: i = 0 writes the lowest four bits at index 6. Bits above the lower
        // 24 are ignored, so 0xFF1A2B3C gives #1A2B3C.
        text[static_cast<std::size_t>(6 - i)] = digits[(c >> (4 * i)) & 0xFu];
    }
    return text;
}

double lstar_from_colour(Colour c)
{
    const detail::Vec3 linear = detail::linear_rgb(c);
    // The weights add up to 1, so white gives y = 100 and a lightness of 100.
    const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
    return detail::lstar_from_y(y);
}

std::vector<Colour> pixels_from_rgba(std::span<const std::uint8_t> bytes)
{
    std::vector<Colour> pixels;
    pixels.reserve(bytes.size() / 4);
    // Alpha is skipped and an incomplete last pixel dropped: 10 bytes give two pixels.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        pixels.push_back(rgb(bytes[i], bytes[i + 1], bytes[i + 2]));
    }
    return pixels;
}

std::vector<Colour> pixels_from_rgb(std::span<const std::uint8_t> bytes)
{
    std::vector<Colour> pixels;
    pixels.reserve(bytes.size() / 3);
    // Leftover bytes are dropped here as well: 10 bytes give three pixels.
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        pixels.push_back(rgb(bytes[i], bytes[i + 1], bytes[i + 2]));
    }
    return pixels;
}

} // namespace vellumtide::core::palette
