#include "base/mark.hpp"

#include <algorithm>
#include <iterator>
#include <span>

namespace vellumtide::desktop::mark {

namespace {

struct Built {
    std::uint32_t size;
    std::span<const std::uint8_t> pixels;
};

// `built_pixels`: each of `built_sizes` with its pixels, written by vellumtide_mark_pixels.
#include "mark_built_pixels.inc"

}  // namespace

std::vector<std::uint8_t> drawn(std::uint32_t size) {
    const auto found = std::ranges::find(built_pixels, size, &Built::size);
    if (found == std::end(built_pixels)) return render(size);
    return {found->pixels.begin(), found->pixels.end()};
}

}  // namespace vellumtide::desktop::mark
