/*
 * Turns captured BGRA pixels into what a video encoder takes: one function picks the encoded size,
 * one scales the picture to it, one converts the scaled picture to NV12. Nothing is kept between
 * calls, and the buffers belong to the caller. A source shorter than its stated size gives a
 * full-size output of zeros instead of a read past its end. Sides from the first step are
 * multiples of 16, hence even, as the 2 x 2 chroma blocks of the last step need.
 */
#include "pc_screen/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vellumtide::desktop::pc_screen {

// Sides under 64 are raised first, so an empty source can't divide by zero, and the scale never
// exceeds 1. 1366 x 768 with `longest` 1280 scales to 1280 x 720; 1920 x 1080 with 1920 keeps its
// scale, but its height is cut to 1072.
Size target_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest) {
    const double w = std::max<std::uint32_t>(width, 64);
    const double h = std::max<std::uint32_t>(height, 64);
    double scale = 1;
    if (static_cast<double>(longest) < std::max(w, h)) scale = static_cast<double>(longest) / std::max(w, h);
    const auto side = [](double v) {
        const double r = std::clamp(std::round(v), 0.0, 4294967295.0);
        auto n = static_cast<std::uint32_t>(r) / 16;
        // 79 / 16 is 4 and gives 64, while 80 / 16 is 5 and gives 80.
        return n < 5 ? 64u : n * 16;
    };
    return {side(w * scale), side(h * scale)};
}

void scale_bgra(std::span<const std::uint8_t> source, Size from, Size to, std::vector<std::uint8_t>& out) {
    const std::size_t out_bytes = std::size_t(to.width) * to.height * 4;
    out.resize(out_bytes);
    // The zero checks also keep `src - 1` below from wrapping round.
    if (source.size() < std::size_t(from.width) * from.height * 4 || from.width == 0 || from.height == 0) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    if (from == to) {
        std::memcpy(out.data(), source.data(), out_bytes);
        return;
    }
    struct Tap {
        std::uint32_t i0, i1, f;
    };
    // For each output position, the two source positions to blend and the second one's weight in
    // 256ths. Pixel centres are aligned: from 4 to 2, output 0 falls at 0.5 and blends pixels 0
    // and 1 with weight 128. The clamp holds the ends inside when enlarging, where output 0 would
    // fall below zero.
    const auto taps = [](std::uint32_t src, std::uint32_t dst) {
        std::vector<Tap> t(dst);
        for (std::uint32_t x = 0; x < dst; ++x) {
            double s = double(src) * (x + 0.5) / dst - 0.5;
            s = std::clamp(s, 0.0, double(src - 1));
            const auto i0 = static_cast<std::uint32_t>(std::floor(s));
            t[x] = {i0, std::min(i0 + 1, src - 1), static_cast<std::uint32_t>((s - i0) * 256)};
        }
        return t;
    };
    const auto cols = taps(from.width, to.width);
    const auto rows = taps(from.height, to.height);
    const std::size_t stride = std::size_t(from.width) * 4;
    // Equal widths make every column tap the source column itself with no weight on its neighbour: the blend is
    // then the rows' alone, the same numbers with far less work (a screen cut to a multiple of 16 rows).
    const bool same_columns = from.width == to.width;
    for (std::uint32_t y = 0; y < to.height; ++y) {
        const auto& r = rows[y];
        const std::uint8_t* row0 = source.data() + r.i0 * stride;
        const std::uint8_t* row1 = source.data() + r.i1 * stride;
        std::uint8_t* dst = out.data() + std::size_t(y) * to.width * 4;
        const std::uint32_t fy = r.f;
        if (same_columns) {
            if (fy == 0) {
                std::memcpy(dst, row0, stride);
                continue;
            }
            for (std::size_t i = 0; i < stride; ++i) {
                // The factor 256 stands for the column weight of the general blend, so both paths
                // round alike.
                dst[i] = static_cast<std::uint8_t>((256 * ((256 - fy) * row0[i] + fy * row1[i]) + 32768) / 65536);
            }
            continue;
        }
        for (std::uint32_t x = 0; x < to.width; ++x) {
            const auto& c = cols[x];
            const std::uint32_t fx = c.f;
            const std::uint8_t* p00 = row0 + c.i0 * 4;
            const std::uint8_t* p10 = row0 + c.i1 * 4;
            const std::uint8_t* p01 = row1 + c.i0 * 4;
            const std::uint8_t* p11 = row1 + c.i1 * 4;
            for (int k = 0; k < 4; ++k) {
                // The four weights add up to 65536 and adding 32768 rounds to nearest; the largest
                // sum still fits 32 bits.
                const std::uint32_t v = (fx * (fy * p11[k] + (256 - fy) * p10[k]) +
                                         (256 - fx) * ((256 - fy) * p00[k] + fy * p01[k]) + 32768) /
                                        65536;
                dst[x * 4 + k] = static_cast<std::uint8_t>(v);
            }
        }
    }
}

void bgra_to_nv12(std::span<const std::uint8_t> bgra, Size size, std::vector<std::uint8_t>& out) {
    const std::uint32_t w = size.width;
    const std::uint32_t h = size.height;
    out.resize(std::size_t(w) * h * 3 / 2);
    if (bgra.size() < std::size_t(w) * h * 4) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    std::uint8_t* luma = out.data();
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
        const int b = bgra[i * 4], g = bgra[i * 4 + 1], r = bgra[i * 4 + 2];
        // The weights add up to 220, so black gives 16 and white 219 + 16 = 235: no clamp is
        // needed.
        luma[i] = static_cast<std::uint8_t>((47 * r + 157 * g + 16 * b + 128) / 256 + 16);
    }
    std::uint8_t* chroma = out.data() + std::size_t(w) * h;
    for (std::uint32_t y = 0; y < h; y += 2) {
        const std::uint32_t y1 = std::min(y + 1, h - 1);
        for (std::uint32_t x = 0; x < w; x += 2) {
            const std::uint32_t x1 = std::min(x + 1, w - 1);
            const std::uint8_t* p[4] = {&bgra[(std::size_t(y) * w + x) * 4], &bgra[(std::size_t(y) * w + x1) * 4],
                                        &bgra[(std::size_t(y1) * w + x) * 4], &bgra[(std::size_t(y1) * w + x1) * 4]};
            int avg[3];
            for (int k = 0; k < 3; ++k) avg[k] = (p[0][k] + p[1][k] + p[2][k] + p[3][k] + 2) / 4;
            const int b = avg[0], g = avg[1], r = avg[2];
            // The shift rounds negative sums down, where a division would round them towards zero.
            // Pure blue gives U 112 + 128 = 240 and V -10 + 128 = 118.
            const int u = ((-26 * r - 87 * g + 112 * b + 128) >> 8) + 128;
            const int v = ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
            // A chroma row is `w` bytes for `w / 2` pairs, so the even `x` is already the pair's
            // byte offset.
            std::uint8_t* uv = chroma + std::size_t(y / 2) * w + x;
            uv[0] = static_cast<std::uint8_t>(std::clamp(u, 16, 240));
            uv[1] = static_cast<std::uint8_t>(std::clamp(v, 16, 240));
        }
    }
}

}  // namespace vellumtide::desktop::pc_screen
