#pragma once
// Small PNG previews of images, for the clipboard history's image clips.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vellumtide::desktop::qt {

/// `image` (any format Qt reads) decoded to 32 bits, scaled so that its longer side is at most `side`
/// pixels keeping its aspect (a smaller image stays as it is), encoded as PNG; the error's text when the
/// bytes are no image or encoding fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> png_preview(const std::vector<std::uint8_t>& image,
                                                                              int side);

}  // namespace vellumtide::desktop::qt
