#include "vellumtide/vcam/convert.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace vellumtide::vcam::shm {

void to_nv12(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst) {
    const std::uint64_t w = width;
    const std::uint64_t chroma_rows = height / 2;
    if (height == 0 || src.size() < w * height * 4 || dst.size() < w * (height + chroma_rows)) return;
    std::uint8_t* luma = dst.data();
    std::uint8_t* chroma = dst.data() + w * height;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = src.data() + y * w * 4;
        std::uint8_t* out = luma + y * w;
        for (std::uint32_t x = 0; x < width; ++x) {
            const int b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
            out[x] = static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
        }
        if (y % 2 != 0 || y / 2 >= chroma_rows) continue;
        std::uint8_t* c = chroma + (y / 2) * w;
        for (std::uint32_t x = 0; x < width; x += 2) {
            const int b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
            const int u = std::max(((112 * b - 87 * g - 26 * r + 128) >> 8) + 128, 16);
            const int v = ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
            c[x] = static_cast<std::uint8_t>(u);
            if (x + 1 < width) c[x + 1] = static_cast<std::uint8_t>(v);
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
    if (x0 != 0 || y0 != 0) {
        const std::uint8_t bar[4] = {0x16, 0x12, 0x10, 0xFF};
        for (std::uint64_t i = 0; i < std::uint64_t{dw} * dh; ++i) std::memcpy(dst.data() + i * 4, bar, 4);
    }
    // Source columns for each output column, worked out once per call.
    thread_local std::vector<std::uint32_t> columns;
    columns.resize(fw);
    for (std::uint64_t k = 0; k < fw; ++k) columns[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sw - 1, k * sw / fw));
    for (std::uint64_t i = 0; i < fh; ++i) {
        const std::uint64_t row = std::min<std::uint64_t>(sh - 1, i * sh / fh);
        const auto* in = reinterpret_cast<const std::uint8_t*>(src.data() + row * sw * 4);
        std::uint8_t* out = dst.data() + ((y0 + i) * dw + x0) * 4;
        for (std::uint64_t k = 0; k < fw; ++k) std::memcpy(out + k * 4, in + std::size_t{columns[k]} * 4, 4);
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

}  // namespace vellumtide::vcam::shm
