#pragma once
// The pictures this PC's screen sharing works with: the encoded size for a captured size, bilinear scaling of
// BGRA pictures, and their conversion to NV12 (BT.709, limited range), all in integer arithmetic.

#include <cstdint>
#include <span>
#include <vector>

namespace vellumtide::desktop::pc_screen {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

/// The size of the encoded picture for a source of `width` x `height` whose longest side may be at most
/// `longest` (320..1920): scaled down to fit, each side cut to a multiple of 16, and never below 64.
[[nodiscard]] Size target_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest);

/// Scales a BGRA picture (rows without padding) to `to` into `out` (resized): bilinear, 8 fractional bits.
/// A source buffer shorter than `from` says gives a black picture; equal sizes copy.
void scale_bgra(std::span<const std::uint8_t> source, Size from, Size to, std::vector<std::uint8_t>& out);

/// Converts a BGRA picture of even `size` to NV12 in `out` (resized): the luma plane, then U and V
/// interleaved for every 2 x 2 block.
void bgra_to_nv12(std::span<const std::uint8_t> bgra, Size size, std::vector<std::uint8_t>& out);

}  // namespace vellumtide::desktop::pc_screen
