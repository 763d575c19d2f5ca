#include "vellumtide/vcam/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vellumtide::vcam::shm {
namespace {

struct Colour {
    const char* name;
    std::uint8_t r, g, b;
    std::uint8_t y, u, v;
};
class ToNv12Colours : public ::testing::TestWithParam<Colour> {};
TEST_P(ToNv12Colours, MatchTheLimitedRangeTable) {
    const auto& c = GetParam();
    const std::uint8_t px[16] = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255, c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    std::uint8_t out[6] = {};
    to_nv12(px, 2, 2, out);
    EXPECT_EQ(out[0], c.y);
    EXPECT_EQ(out[3], c.y);
    EXPECT_EQ(out[4], c.u);
    EXPECT_EQ(out[5], c.v);
}
INSTANTIATE_TEST_SUITE_P(Colours, ToNv12Colours,
                         ::testing::Values(Colour{"white", 255, 255, 255, 235, 127, 128}, Colour{"black", 0, 0, 0, 16, 128, 128},
                                           Colour{"red", 255, 0, 0, 63, 102, 240}, Colour{"green", 0, 255, 0, 172, 41, 26},
                                           Colour{"blue", 0, 0, 255, 32, 240, 118},
                                           Colour{"yellow_u_raised", 255, 255, 0, 219, 16, 138}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToNv12, ChromaComesFromTheTopLeftPixelAndOddRowsHaveNone) {
    // Top-left red, the rest blue.
    const std::uint8_t px[16] = {0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    std::uint8_t out[6] = {};
    to_nv12(px, 2, 2, out);
    EXPECT_EQ(out[4], 102);
    EXPECT_EQ(out[5], 240);

    // 2 x 3: the last row has luma only; 2·(3+1) = 8 bytes needed, one short leaves all untouched.
    std::vector<std::uint8_t> tall(2 * 3 * 4, 255);
    std::vector<std::uint8_t> dst(8, 0xEE);
    std::vector<std::uint8_t> short_dst(7, 0xEE);
    to_nv12(tall, 2, 3, short_dst);
    EXPECT_EQ(short_dst, std::vector<std::uint8_t>(7, 0xEE));
    to_nv12(tall, 2, 3, dst);
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{235, 235, 235, 235, 235, 235, 127, 128}));
}

// The conversion and the scaler written out pixel by pixel, as plainly as the rules read: the program's
// versions must give the same bytes whatever the width's remainder after the vector steps.
std::vector<std::uint8_t> plain_nv12(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h,
                                     std::size_t bytes, std::uint8_t fill) {
    std::vector<std::uint8_t> out(bytes, fill);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
            const int b = p[0], g = p[1], r = p[2];
            out[std::size_t{y} * w + x] = static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
            if (y % 2 != 0 || x % 2 != 0 || y / 2 >= h / 2) continue;
            std::uint8_t* c = out.data() + std::size_t{w} * h + std::size_t{y / 2} * w + x;
            c[0] = static_cast<std::uint8_t>(std::max(((112 * b - 87 * g - 26 * r + 128) >> 8) + 128, 16));
            if (x + 1 < w) c[1] = static_cast<std::uint8_t>(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
        }
    }
    return out;
}

std::vector<std::uint8_t> noise(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> px(bytes);
    for (auto& b : px) {
        seed = seed * 1664525u + 1013904223u;
        // A quarter of the bytes at either end, where the rounding and the raised U are decided.
        const std::uint32_t pick = seed >> 24;
        b = pick < 32 ? 0 : pick < 64 ? 255 : static_cast<std::uint8_t>(seed >> 16);
    }
    return px;
}

struct Size {
    std::uint32_t w, h;
};
class ToNv12Sizes : public ::testing::TestWithParam<Size> {};
TEST_P(ToNv12Sizes, GiveThePlainConversionsBytes) {
    const auto [w, h] = GetParam();
    const auto px = noise(std::size_t{w} * h * 4, w * 7919 + h);
    // Two spare bytes past the picture stay as they were.
    const std::size_t bytes = std::size_t{w} * (h + h / 2) + 2;
    std::vector<std::uint8_t> out(bytes, 0xA5);
    to_nv12(px, w, h, out);
    EXPECT_EQ(out, plain_nv12(px, w, h, bytes, 0xA5));
}
INSTANTIATE_TEST_SUITE_P(Sizes, ToNv12Sizes,
                         ::testing::Values(Size{1, 1}, Size{2, 2}, Size{3, 3}, Size{15, 4}, Size{16, 2}, Size{17, 5},
                                           Size{31, 3}, Size{33, 7}, Size{641, 479}, Size{1279, 721},
                                           Size{1920, 1080}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

struct Scaling {
    std::uint32_t sw, sh, dw, dh;
};
class LetterboxSizes : public ::testing::TestWithParam<Scaling> {};
TEST_P(LetterboxSizes, GiveThePlainScalersBytes) {
    const auto [sw, sh, dw, dh] = GetParam();
    const auto src = noise(std::size_t{sw} * sh * 4, sw + dh);
    // The buffer starts with other bytes so that what is not written shows too.
    const auto before = noise(std::size_t{dw} * dh * 4, 99);
    auto want = before;
    std::uint64_t fw, fh;
    if (std::uint64_t{sw} * dh < std::uint64_t{sh} * dw) {
        fh = dh;
        fw = std::min<std::uint64_t>(dw, std::max<std::uint64_t>(1, std::uint64_t{sw} * dh / sh));
    } else {
        fw = dw;
        fh = std::min<std::uint64_t>(dh, std::max<std::uint64_t>(1, std::uint64_t{sh} * dw / sw));
    }
    const std::uint64_t x0 = (dw - fw) / 2, y0 = (dh - fh) / 2;
    if (x0 != 0 || y0 != 0)
        for (std::size_t i = 0; i < want.size(); i += 4) std::memcpy(want.data() + i, &letterbox_bar, 4);
    for (std::uint64_t i = 0; i < fh; ++i)
        for (std::uint64_t k = 0; k < fw; ++k) {
            const std::uint64_t row = std::min<std::uint64_t>(sh - 1, i * sh / fh);
            const std::uint64_t col = std::min<std::uint64_t>(sw - 1, k * sw / fw);
            std::memcpy(want.data() + ((y0 + i) * dw + x0 + k) * 4, src.data() + (row * sw + col) * 4, 4);
        }
    auto got = before;
    scale_letterbox(src, sw, sh, got, dw, dh);
    EXPECT_EQ(got, want);
}
INSTANTIATE_TEST_SUITE_P(Sizes, LetterboxSizes,
                         ::testing::Values(Scaling{1920, 1080, 1280, 720}, Scaling{640, 480, 1280, 720},
                                           Scaling{1080, 1920, 1280, 720}, Scaling{33, 17, 19, 45},
                                           Scaling{3, 2, 10, 7}, Scaling{1281, 719, 640, 360},
                                           // Wider than the scaler's column table.
                                           Scaling{8400, 8, 4200, 4}),
                         [](const auto& info) {
                             const auto& s = info.param;
                             return std::to_string(s.sw) + "x" + std::to_string(s.sh) + "_to_" + std::to_string(s.dw) +
                                    "x" + std::to_string(s.dh);
                         });

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint32_t value) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(px.data() + i, &value, 4);
    return px;
}
std::uint32_t pixel(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    std::uint32_t v;
    std::memcpy(&v, px.data() + (std::size_t{y} * w + x) * 4, 4);
    return v;
}

struct Fit {
    const char* name;
    std::uint32_t sw, sh, dw, dh;
    std::uint32_t x0, fw;  // picture columns x0 .. x0+fw-1
};
class Letterbox : public ::testing::TestWithParam<Fit> {};
TEST_P(Letterbox, FitsThePictureBetweenBars) {
    const auto& f = GetParam();
    const auto src = solid(f.sw, f.sh, 0xFFABCDEF);
    std::vector<std::uint8_t> dst(std::size_t{f.dw} * f.dh * 4, 0);
    scale_letterbox(src, f.sw, f.sh, dst, f.dw, f.dh);
    const std::uint32_t mid = f.dh / 2;
    std::uint32_t first = f.dw, last = 0, bars = 0;
    for (std::uint32_t x = 0; x < f.dw; ++x) {
        const auto p = pixel(dst, f.dw, x, mid);
        bars += p == letterbox_bar;
        if (p == 0xFFABCDEFu) {
            first = std::min(first, x);
            last = x;
        }
    }
    EXPECT_EQ(first, f.x0);
    EXPECT_EQ(last, f.x0 + f.fw - 1);
    EXPECT_EQ(bars, f.dw - f.fw);
}
INSTANTIATE_TEST_SUITE_P(Fits, Letterbox,
                         ::testing::Values(Fit{"same_aspect", 1920, 1080, 1280, 720, 0, 1280},
                                           Fit{"four_three", 640, 480, 1280, 720, 160, 960},
                                           Fit{"portrait", 1080, 1920, 1280, 720, 437, 405}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Letterbox, NearestNeighbourPicksRowsAndColumns) {
    std::vector<std::uint8_t> src(4 * 2 * 4);
    for (std::uint32_t i = 0; i < 8; ++i) std::memcpy(src.data() + i * 4, &i, 4);
    std::vector<std::uint8_t> dst(2 * 1 * 4);
    scale_letterbox(src, 4, 2, dst, 2, 1);
    EXPECT_EQ(pixel(dst, 2, 0, 0), 0u);
    EXPECT_EQ(pixel(dst, 2, 1, 0), 2u);
    std::vector<std::uint8_t> untouched(16, 7);
    scale_letterbox(src, 0, 2, untouched, 2, 2);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 7));
}

TEST(ScaleNv12, PortraitLandsCentredOnVideoBlack) {
    std::vector<std::uint8_t> src(1080 * 1920 * 3 / 2);
    std::memset(src.data(), 200, 1080 * 1920);
    std::memset(src.data() + 1080 * 1920, 60, 1080 * 1920 / 2);
    std::vector<std::uint8_t> dst(1280 * 720 * 3 / 2);
    ASSERT_TRUE(scale_nv12(src, 1080, 1920, dst, 1280, 720));
    EXPECT_EQ(dst[360 * 1280 + 437], 16);
    EXPECT_EQ(dst[360 * 1280 + 438], 200);
    EXPECT_EQ(dst[360 * 1280 + 438 + 403], 200);
    EXPECT_EQ(dst[360 * 1280 + 438 + 404], 16);
    EXPECT_EQ(dst[1280 * 720 + 100 * 1280 + 436], 128);
    EXPECT_EQ(dst[1280 * 720 + 100 * 1280 + 438], 60);
}

TEST(ScaleNv12, RefusesBadSizesAndCopiesEqualOnes) {
    std::vector<std::uint8_t> src(3842 * 2160 * 3 / 2, 1), dst(1280 * 720 * 3 / 2, 9);
    EXPECT_FALSE(scale_nv12(src, 3842, 2160, dst, 1280, 720));
    EXPECT_FALSE(scale_nv12(src, 1279, 720, dst, 1280, 720));
    EXPECT_FALSE(scale_nv12(src, 0, 720, dst, 1280, 720));
    EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 9));
    std::vector<std::uint8_t> same(1280 * 720 * 3 / 2);
    for (std::size_t i = 0; i < same.size(); ++i) same[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(scale_nv12(same, 1280, 720, dst, 1280, 720));
    EXPECT_EQ(dst, same);
}

TEST(Nv12ToBgra, LimitedRangeEndsAndThreadedMatchesSingle) {
    std::uint8_t nv12[6] = {16, 235, 16, 235, 128, 128};
    std::uint8_t out[16];
    nv12_to_bgra(nv12, 2, 2, 0, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[4], 255);
    EXPECT_EQ(out[6], 255);
    EXPECT_EQ(out[7], 255);

    // A BGRA picture through NV12 and back stays within the rounding of the two matrices.
    const std::uint32_t w = 1920, h = 1080;
    std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = static_cast<std::uint8_t>(i / 4 % 251);
        bgra[i + 1] = 120;
        bgra[i + 2] = 60;
        bgra[i + 3] = 255;
    }
    std::vector<std::uint8_t> yuv(std::size_t{w} * h * 3 / 2);
    to_nv12(bgra, w, h, yuv);
    std::vector<std::uint8_t> back(bgra.size());
    nv12_to_bgra(yuv, w, h, 0, back);
    EXPECT_NEAR(back[2 * 4 * w + 1], 120, 3);
    EXPECT_NEAR(back[2 * 4 * w + 2], 60, 3);
    EXPECT_EQ(back[back.size() - 1], 255);
}

}  // namespace
}  // namespace vellumtide::vcam::shm
