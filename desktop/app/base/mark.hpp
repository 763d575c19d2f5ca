#pragma once
// The logo mark, drawn in code at any pixel size: a rounded tile with a radial shade, a thin rim, a centre
// dot and two curved strokes tilted by 25 degrees; below 33 pixels a heavier variant stays legible.

#include <array>
#include <cstdint>
#include <vector>

namespace vellumtide::desktop::mark {

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

/// The 65-point polyline of a stroke given by seven control points (two cubic Bézier segments, 0-3 and 3-6).
[[nodiscard]] std::array<Point, 65> flatten(const std::array<Point, 7>& control);

/// A size × size image, 4 bytes per pixel (red, green, blue, straight alpha), rows top to bottom; untouched
/// pixels are all zero. Size 0 gives no bytes. A pure function of the size.
[[nodiscard]] std::vector<std::uint8_t> render(std::uint32_t size);

/// The sizes the program sets as its window, tray and setup icons: drawn when the program is built, since every
/// start would otherwise draw them again (the largest costs tens of milliseconds).
inline constexpr std::uint32_t built_sizes[] = {16, 20, 22, 24, 32, 40, 48, 64, 192, 256};

/// `render(size)`, taken from the pixels drawn at build time for one of `built_sizes`.
[[nodiscard]] std::vector<std::uint8_t> drawn(std::uint32_t size);

}  // namespace vellumtide::desktop::mark
