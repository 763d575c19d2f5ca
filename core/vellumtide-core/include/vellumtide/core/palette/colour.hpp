#pragma once
// A 24-bit sRGB colour as the integer 0xRRGGBB, and the few channel helpers every palette step shares.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::core::palette {

/// 0xRRGGBB; a top byte (alpha of an ARGB pixel) is ignored wherever a colour is read.
using Colour = std::uint32_t;

[[nodiscard]] constexpr int red(Colour c) { return static_cast<int>((c >> 16) & 0xFFu); }
[[nodiscard]] constexpr int green(Colour c) { return static_cast<int>((c >> 8) & 0xFFu); }
[[nodiscard]] constexpr int blue(Colour c) { return static_cast<int>(c & 0xFFu); }
[[nodiscard]] constexpr Colour rgb(int r, int g, int b)
{
    return (static_cast<Colour>(r & 0xFF) << 16) | (static_cast<Colour>(g & 0xFF) << 8) | static_cast<Colour>(b & 0xFF);
}

/// "#RRGGBB", upper-case hexadecimal with leading zeros; the top byte is ignored.
[[nodiscard]] std::string colour_text(Colour c);

/// CIE L* (0..100) of an sRGB colour; equal to the HCT tone.
[[nodiscard]] double lstar_from_colour(Colour c);

/// Pixels from packed bytes R,G,B,A per pixel (alpha dropped); a trailing partial pixel is ignored.
[[nodiscard]] std::vector<Colour> pixels_from_rgba(std::span<const std::uint8_t> bytes);
/// Pixels from packed bytes R,G,B per pixel; a trailing partial pixel is ignored.
[[nodiscard]] std::vector<Colour> pixels_from_rgb(std::span<const std::uint8_t> bytes);

} // namespace vellumtide::core::palette
