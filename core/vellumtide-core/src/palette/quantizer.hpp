#pragma once
// Image quantizer: Wu's variance-minimising box cuts give the starting clusters of a weighted k-means in
// CIELAB ("weighted square means"). Pixels are read as 0xRRGGBB; a top byte is ignored.

#include "vellumtide/core/palette/colour.hpp"

#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

namespace vellumtide::core::palette {

struct QuantizedColour {
    Colour colour = 0;
    std::size_t population = 0; // how many input pixels the colour stands for

    friend bool operator==(const QuantizedColour&, const QuantizedColour&) = default;
};

std::ostream& operator<<(std::ostream& out, const QuantizedColour& q);

/// Wu's quantizer alone: the mean colour of each of at most `max_colours` boxes of the 5-bit RGB histogram, in the
/// order the boxes were made. Empty input or `max_colours` 0 gives an empty list.
[[nodiscard]] std::vector<Colour> quantize_wu(std::span<const Colour> pixels, std::size_t max_colours);

/// Weighted k-means in CIELAB from `starting_clusters` (at most `max_colours` of them are used). Every colour of
/// the result has a population above zero; equal result colours are merged. Sorted by colour value.
[[nodiscard]] std::vector<QuantizedColour> quantize_wsmeans(std::span<const Colour> pixels,
                                                            std::span<const Colour> starting_clusters,
                                                            std::size_t max_colours);

/// Wu's quantizer followed by weighted square means: at most `max_colours` colours, sorted by colour value.
[[nodiscard]] std::vector<QuantizedColour> quantize_celebi(std::span<const Colour> pixels, std::size_t max_colours);

} // namespace vellumtide::core::palette
