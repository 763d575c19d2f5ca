#pragma once
// Finding a seed colour in an image: border trimming, sampling, quantisation and a hue vote weighted by chroma,
// share and tone, the seed being the Oklab mean of the winning hue's colours.
// Pixels are 0xRRGGBB (a top byte is ignored), row by row.

#include "vellumtide/core/palette/colour.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::core::palette {

struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<Colour> pixels; // width * height, row by row
};

struct Oklab {
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
};

/// The seed of a list of pixels with no known shape: as an s x (n / s) image when s = floor(sqrt(n)) > 3,
/// otherwise the most colourful pixel (chroma >= 8, L* 5..95; the first wins ties). None when nothing qualifies.
[[nodiscard]] std::optional<Colour> seed_from_pixels(std::span<const Colour> pixels);

/// The seed of a `width` x `height` image; none for fewer pixels than that, for a grey image or one whose
/// colourful part is too small.
[[nodiscard]] std::optional<Colour> image_seed(std::span<const Colour> pixels, std::size_t width, std::size_t height);

/// The image reduced by box averaging to at most 112 pixels on its longer side (unchanged when already that
/// small); empty when a side is 0 or there are fewer pixels than width x height.
[[nodiscard]] Image downsample(std::span<const Colour> pixels, std::size_t width, std::size_t height);

/// Oklab coordinates of an sRGB colour.
[[nodiscard]] Oklab oklab_from_colour(Colour c);
/// The sRGB colour of an Oklab colour, each channel rounded and clamped to 0..255.
[[nodiscard]] Colour oklab_to_rgb(const Oklab& lab);

} // namespace vellumtide::core::palette
