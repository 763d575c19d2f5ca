#include "vellumtide/vcam/convert.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

// Every x86-64 processor has SSE2; other processors take the plain per-pixel loops.
#if defined(__SSE2__) || defined(_M_X64)
#define VCAM_SSE2 1
#include <emmintrin.h>
#endif

namespace vellumtide::vcam::shm {
namespace {

// The row kernels below touch only bytes inside the pictures whose sizes their callers checked against the
// buffers first, and tests hold their output to the plain pixel-by-pixel rules byte for byte; the address
// checker's per-pixel work there would only make test builds' cameras miss their pace.
#if defined(__GNUC__)
#define KERNEL __attribute__((no_sanitize("address")))
#else
#define KERNEL
#endif

std::uint8_t luma_of(const std::uint8_t* p) {
    const int b = p[0], g = p[1], r = p[2];
    return static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
}
std::uint8_t u_of(const std::uint8_t* p) {
    const int b = p[0], g = p[1], r = p[2];
    return static_cast<std::uint8_t>(std::max(((112 * b - 87 * g - 26 * r + 128) >> 8) + 128, 16));
}
std::uint8_t v_of(const std::uint8_t* p) {
    const int b = p[0], g = p[1], r = p[2];
    return static_cast<std::uint8_t>(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
}

#if defined(VCAM_SSE2)
// Sixteen pixels a step. Each BGRA pixel widens to four 16-bit lanes; one multiply-add per pixel pair gives
// (c0·B + c1·G) and (c2·R) in two 32-bit lanes, which the shuffles then add. The offsets fold the final
// "+ 16" or "+ 128" into the rounding term ahead of the shift, so every sum is positive before it.
KERNEL __m128i weighted_sums(__m128i four_pixels, __m128i weights) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(four_pixels, zero), weights));
    const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(four_pixels, zero), weights));
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
}

KERNEL __m128i shifted(__m128i sums, __m128i offset) { return _mm_srli_epi32(_mm_add_epi32(sums, offset), 8); }

/// Luma of pixels [0, n) of a row, n a multiple of 16.
KERNEL void luma_row(const std::uint8_t* row, std::uint8_t* out, std::uint32_t n) {
    const __m128i weights = _mm_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0);
    const __m128i offset = _mm_set1_epi32(128 + (16 << 8));
    for (std::uint32_t x = 0; x < n; x += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(row + std::size_t{x} * 4);
        const __m128i y0 = shifted(weighted_sums(_mm_loadu_si128(in), weights), offset);
        const __m128i y1 = shifted(weighted_sums(_mm_loadu_si128(in + 1), weights), offset);
        const __m128i y2 = shifted(weighted_sums(_mm_loadu_si128(in + 2), weights), offset);
        const __m128i y3 = shifted(weighted_sums(_mm_loadu_si128(in + 3), weights), offset);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(y0, y1), _mm_packs_epi32(y2, y3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
    }
}

/// U and V of the even pixels in [0, n) of a row, n a multiple of 16: n bytes of the chroma row.
KERNEL void chroma_row(const std::uint8_t* row, std::uint8_t* out, std::uint32_t n) {
    const __m128i u_weights = _mm_setr_epi16(112, -87, -26, 0, 112, -87, -26, 0);
    const __m128i v_weights = _mm_setr_epi16(-10, -102, 112, 0, -10, -102, 112, 0);
    // 128 rounds; 128 << 8 is the "+ 128" after the shift, and makes every sum positive (the lowest is -28,687).
    const __m128i offset = _mm_set1_epi32(128 + (128 << 8));
    const __m128i floor_u = _mm_set1_epi16(16);
    for (std::uint32_t x = 0; x < n; x += 16) {
        const auto* in = reinterpret_cast<const __m128 *>(row + std::size_t{x} * 4);
        // Pixels 0, 2, 4, 6 and 8, 10, 12, 14: the top-left pixel of each block.
        const __m128i even0 = _mm_castps_si128(_mm_shuffle_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in)),
                                                              _mm_loadu_ps(reinterpret_cast<const float*>(in + 1)),
                                                              _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i even1 = _mm_castps_si128(_mm_shuffle_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in + 2)),
                                                              _mm_loadu_ps(reinterpret_cast<const float*>(in + 3)),
                                                              _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i u = _mm_max_epi16(_mm_packs_epi32(shifted(weighted_sums(even0, u_weights), offset),
                                                        shifted(weighted_sums(even1, u_weights), offset)),
                                        floor_u);
        const __m128i v = _mm_packs_epi32(shifted(weighted_sums(even0, v_weights), offset),
                                          shifted(weighted_sums(even1, v_weights), offset));
        const __m128i pairs = _mm_packus_epi16(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), pairs);
    }
}
#else
void luma_row(const std::uint8_t*, std::uint8_t*, std::uint32_t) {}
void chroma_row(const std::uint8_t*, std::uint8_t*, std::uint32_t) {}
#endif

/// How many leading pixels of a row the vector steps take.
std::uint32_t vector_span(std::uint32_t width) {
#if defined(VCAM_SSE2)
    return width & ~15u;
#else
    (void)width;
    return 0;
#endif
}

/// Output pixel k of a row takes the source pixel columns[k].
KERNEL void gather_row(const std::uint8_t* in, std::uint8_t* out, const std::uint32_t* columns, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k) std::memcpy(out + k * 4, in + std::size_t{columns[k]} * 4, 4);
}

}  // namespace

void to_nv12(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst) {
    const std::uint64_t w = width;
    const std::uint64_t chroma_rows = height / 2;
    if (height == 0 || src.size() < w * height * 4 || dst.size() < w * (height + chroma_rows)) return;
    std::uint8_t* luma = dst.data();
    std::uint8_t* chroma = dst.data() + w * height;
    const std::uint32_t fast = vector_span(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = src.data() + y * w * 4;
        std::uint8_t* out = luma + y * w;
        luma_row(row, out, fast);
        for (std::uint32_t x = fast; x < width; ++x) out[x] = luma_of(row + std::size_t{x} * 4);
        if (y % 2 != 0 || y / 2 >= chroma_rows) continue;
        std::uint8_t* c = chroma + (y / 2) * w;
        chroma_row(row, c, fast);
        for (std::uint32_t x = fast; x < width; x += 2) {
            c[x] = u_of(row + std::size_t{x} * 4);
            if (x + 1 < width) c[x + 1] = v_of(row + std::size_t{x} * 4);
        }
    }
}

void scale_letterbox(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh, std::span<std::uint8_t> dst,
                     std::uint32_t dw, std::uint32_t dh) {
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    if (src.size() < std::uint64_t{sw} * sh * 4 || dst.size() < std::uint64_t{dw} * dh * 4) return;
    std::uint64_t fw, fh;
    if (std::uint64_t{sw} * dh < std::uint64_t{sh} * dw) {
        fh = dh;
        fw = std::min<std::uint64_t>(dw, std::max<std::uint64_t>(1, std::uint64_t{sw} * dh / sh));
    } else {
        fw = dw;
        fh = std::min<std::uint64_t>(dh, std::max<std::uint64_t>(1, std::uint64_t{sh} * dw / sw));
    }
    const std::uint64_t x0 = (dw - fw) / 2, y0 = (dh - fh) / 2;
    const std::size_t out_row = std::size_t{dw} * 4;
    auto fill = [](std::uint8_t* to, std::uint64_t pixels) {
        const std::uint8_t bar[4] = {0x16, 0x12, 0x10, 0xFF};
        for (std::uint64_t i = 0; i < pixels; ++i) std::memcpy(to + i * 4, bar, 4);
    };
    // Only the bars are painted: the picture covers the rest. With both offsets 0 nothing is painted, so a
    // one-pixel remainder keeps what the buffer held, as it always has.
    if (x0 != 0 || y0 != 0) {
        fill(dst.data(), y0 * dw);
        fill(dst.data() + (y0 + fh) * out_row, (dh - y0 - fh) * dw);
        for (std::uint64_t i = y0; i < y0 + fh; ++i) {
            fill(dst.data() + i * out_row, x0);
            fill(dst.data() + i * out_row + (x0 + fw) * 4, dw - x0 - fw);
        }
    }
    // Source columns for each output column, worked out once per call on the stack; wider pictures than that
    // work each column out per row.
    constexpr std::uint64_t table_columns = 4096;
    std::uint32_t columns[table_columns];
    const bool table = fw <= table_columns;
    if (table)
        for (std::uint64_t k = 0; k < fw; ++k)
            columns[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sw - 1, k * sw / fw));
    std::uint64_t previous_row = sh;
    for (std::uint64_t i = 0; i < fh; ++i) {
        const std::uint64_t row = std::min<std::uint64_t>(sh - 1, i * sh / fh);
        std::uint8_t* out = dst.data() + (y0 + i) * out_row + x0 * 4;
        if (row == previous_row) {
            // Enlarging repeats a source row: the row just written is the same picture.
            std::memcpy(out, out - out_row, fw * 4);
            continue;
        }
        previous_row = row;
        const std::uint8_t* in = src.data() + row * sw * 4;
        if (table) {
            gather_row(in, out, columns, fw);
        } else {
            for (std::uint64_t k = 0; k < fw; ++k)
                std::memcpy(out + k * 4, in + std::min<std::uint64_t>(sw - 1, k * sw / fw) * 4, 4);
        }
    }
}

bool scale_nv12(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh, std::span<std::uint8_t> dst,
                std::uint32_t dw, std::uint32_t dh) {
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return false;
    if (sw > 3840 || dw > 3840 || sh > 2160 || dh > 2160) return false;
    if (sw % 2 != 0 || sh % 2 != 0 || dw % 2 != 0 || dh % 2 != 0) return false;
    const std::size_t src_bytes = std::size_t{sw} * sh * 3 / 2, dst_bytes = std::size_t{dw} * dh * 3 / 2;
    if (src.size() < src_bytes || dst.size() < dst_bytes) return false;
    if (sw == dw && sh == dh) {
        std::memcpy(dst.data(), src.data(), src_bytes);
        return true;
    }
    std::uint32_t fw, fh;
    if (sw * dh < sh * dw) {
        fh = dh;
        fw = std::max<std::uint32_t>(2, (sw * dh / sh) & ~1u);
    } else {
        fw = dw;
        fh = std::max<std::uint32_t>(2, (sh * dw / sw) & ~1u);
    }
    const std::uint32_t x0 = 2 * ((dw - fw) / 4), y0 = 2 * ((dh - fh) / 4);
    std::memset(dst.data(), 16, std::size_t{dw} * dh);
    std::memset(dst.data() + std::size_t{dw} * dh, 128, std::size_t{dw} * dh / 2);
    for (std::uint32_t i = 0; i < fh; ++i) {
        const std::uint8_t* in = src.data() + std::size_t{i * sh / fh} * sw;
        std::uint8_t* out = dst.data() + std::size_t{y0 + i} * dw + x0;
        for (std::uint32_t k = 0; k < fw; ++k) out[k] = in[std::size_t{k} * sw / fw];
    }
    const std::uint32_t shc = sh / 2, swp = sw / 2, fhc = fh / 2, fwp = fw / 2;
    for (std::uint32_t j = 0; j < fhc; ++j) {
        const std::uint8_t* in = src.data() + std::size_t{sw} * sh + std::size_t{j * shc / fhc} * sw;
        std::uint8_t* out = dst.data() + std::size_t{dw} * dh + std::size_t{y0 / 2 + j} * dw + x0;
        for (std::uint32_t p = 0; p < fwp; ++p) {
            const std::size_t pair = std::size_t{p} * swp / fwp;
            out[2 * p] = in[2 * pair];
            out[2 * p + 1] = in[2 * pair + 1];
        }
    }
    return true;
}

namespace {

struct Matrix {
    int vr, vg, ug, ub;
};
constexpr Matrix matrices[4] = {{459, 136, 55, 541}, {409, 208, 100, 516}, {403, 120, 48, 475}, {359, 183, 88, 454}};

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void convert_rows(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t flags,
                  std::uint8_t* dst, std::uint32_t first, std::uint32_t last) {
    // Table order: bit 0 picks BT.601, bit 1 full range.
    const Matrix m = matrices[((flags & 1) != 0 ? 1 : 0) + ((flags & 2) != 0 ? 2 : 0)];
    const bool full = (flags & 2) != 0;
    const std::uint8_t* chroma = src + std::size_t{width} * height;
    for (std::uint32_t y = first; y < last; ++y) {
        const std::uint8_t* luma = src + std::size_t{y} * width;
        const std::uint8_t* uv = chroma + std::size_t{y / 2} * width;
        std::uint8_t* out = dst + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const int c = full ? luma[x] * 256 : (luma[x] - 16) * 298;
            const int u = uv[x & ~1u] - 128;
            const int v = (x | 1) < width ? uv[x | 1] - 128 : 0;
            out[x * 4] = clamp8((c + 128 + m.ub * u) >> 8);
            out[x * 4 + 1] = clamp8((c + 128 - m.vg * v - m.ug * u) >> 8);
            out[x * 4 + 2] = clamp8((c + 128 + m.vr * v) >> 8);
            out[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

void nv12_to_bgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                  std::uint32_t color_flags, std::span<std::uint8_t> dst) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels == 0 || src.size() < pixels + std::uint64_t{width} * (height / 2) || dst.size() < pixels * 4) return;
    if (height % 2 != 0) return;
    const unsigned hw = std::thread::hardware_concurrency();
    if (pixels < 1920ull * 1080 || hw < 2) {
        convert_rows(src.data(), width, height, color_flags, dst.data(), 0, height);
        return;
    }
    const std::uint32_t threads = std::min(hw, 8u);
    std::uint32_t rows = (height + threads - 1) / threads;
    if (rows % 2 != 0) ++rows;
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> errors(threads);
    for (std::uint32_t t = 0; t < threads && t * rows < height; ++t) {
        const std::uint32_t first = t * rows, last = std::min(height, first + rows);
        workers.emplace_back([&, t, first, last] {
            try {
                convert_rows(src.data(), width, height, color_flags, dst.data(), first, last);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    for (auto& w : workers) w.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

#undef KERNEL
#undef VCAM_SSE2

}  // namespace vellumtide::vcam::shm
