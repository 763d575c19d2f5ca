#pragma once
// Small PNG previews of images, for the clipboard history's image clips.

#include "image/image_coding.hpp"

#include <cstdint>
#include <vector>

namespace vellumtide::desktop::qt {

/// `image` (any format Qt reads) decoded to 32 bits, scaled so that its longer side is at most `side`
/// pixels keeping its aspect (a smaller image stays as it is), encoded as PNG; `Unreadable` when the bytes are
/// no image, `Unwritable` when encoding fails.
[[nodiscard]] image::ImageResult<std::vector<std::uint8_t>> png_preview(const std::vector<std::uint8_t>& image,
                                                                       int side);

}  // namespace vellumtide::desktop::qt
