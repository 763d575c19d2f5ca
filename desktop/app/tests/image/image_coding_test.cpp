/*
 * Checks the picture code from end to end: shrinking raw four-byte pixels, coding them to PNG and
 * back, loading a file as a small three-byte picture, and turning clipboard data into PNG. Inputs
 * are built in memory or in a temporary folder, so no picture files have to be shipped. Expected
 * pixels are worked out here from the rule or taken from the known input, and refused input must
 * come back as an error value.
 */
#include "image/image_coding.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace vellumtide::desktop::image {
namespace {

BgraImage filled(std::uint32_t w, std::uint32_t h) {
    BgraImage out{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    // Since 7 and 251 share no factor, the pattern repeats only after 251 bytes, which lines up
    // with neither pixels nor rows of the sizes used here. A mixed-up channel or a shifted block
    // therefore shows in the comparison, and alpha varies like the colours.
    for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return out;
}

struct ScaleCase {
    const char* name;
    std::uint32_t width, height, max_side, want_width, want_height;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then show the case's name.
void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }
class Scale : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scale, ShrinksByTheFloorOfEachBlocksMean) {
    const auto& c = GetParam();
    const BgraImage source = filled(c.width, c.height);
    const BgraImage got = scale_to_fit(source, c.max_side);
    ASSERT_EQ(got.width, c.want_width);
    ASSERT_EQ(got.height, c.want_height);
    ASSERT_EQ(got.pixels.size(), std::size_t{got.width} * got.height * 4);
    // A picture that already fits must come back unchanged, so there are no blocks to average.
    if (c.want_width == c.width && c.want_height == c.height) {
        EXPECT_EQ(got, source);
        return;
    }
    // Every output byte against its block, worked out here from the rule.
    for (std::uint32_t oy = 0; oy < got.height; ++oy)
        for (std::uint32_t ox = 0; ox < got.width; ++ox) {
            // Neighbouring blocks share an edge, so each source pixel counts once. For 7 x 5
            // shrunk to 3 x 2 the columns split into 0-1, 2-3 and 4-6 and the rows into 0-1 and
            // 2-4. The maximum with the start plus one keeps a block from being empty, which would
            // make the divisor below zero.
            const std::uint64_t y0 = std::uint64_t{c.height} * oy / got.height;
            const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{c.height} * (oy + 1) / got.height);
            const std::uint64_t x0 = std::uint64_t{c.width} * ox / got.width;
            const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{c.width} * (ox + 1) / got.width);
            for (int ch = 0; ch < 4; ++ch) {
                std::uint64_t sum = 0;
                for (auto y = y0; y < y1; ++y)
                    for (auto x = x0; x < x1; ++x) sum += source.pixels[(y * c.width + x) * 4 + ch];
                ASSERT_EQ(got.pixels[(std::size_t{oy} * got.width + ox) * 4 + ch], sum / ((x1 - x0) * (y1 - y0)));
            }
        }
}

// The shorter side is scaled with integer division and then held at 1 or more: 4 * 100 / 1000 is 0
// and becomes 1, while 5 * 3 / 7 is 2.
INSTANTIATE_TEST_SUITE_P(Sizes, Scale,
                         testing::Values(ScaleCase{"height_rounds_to_zero_and_is_raised", 1000, 4, 100, 100, 1},
                                         ScaleCase{"halves_in_two_by_two_blocks", 300, 200, 150, 150, 100},
                                         ScaleCase{"longer_side_equal_is_copied", 120, 80, 120, 120, 80},
                                         ScaleCase{"uneven_blocks", 7, 5, 3, 3, 2}),
                         [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(Scale, TwoByTwoBlocksAreTheFloorOfTheirMean) {
    // The four channel sums are 7, 9, 13 and 19; divided by 4 and rounded down they give 1, 2, 3
    // and 4. Rounding to nearest would give 2 for the first and 5 for the last.
    BgraImage source{{1, 2, 3, 4, 2, 2, 3, 5, 2, 3, 4, 5, 2, 2, 3, 5}, 2, 2};
    const auto got = scale_to_fit(source, 1);
    EXPECT_EQ(got, (BgraImage{{1, 2, 3, 4}, 1, 1}));
}

std::vector<std::uint8_t> png_of(const QImage& picture, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(picture.save(&buffer, format));
    return {bytes.begin(), bytes.end()};
}

TEST(Coding, EncodedPixelsDecodeTheSameWithTheirAlpha) {
    // The first pixel is 0, 7, 14 with alpha 21. Exact equality after the round trip needs colours
    // that are not multiplied by alpha on the way, as that would round them.
    BgraImage image = filled(5, 3);
    const auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error().message;
    const auto back = decode(*png);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, image);
}

TEST(Coding, AJpegDecodesOpaque) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 90));
    const auto got = decode(png_of(picture, "JPEG"));
    ASSERT_TRUE(got) << got.error().message;
    // Starts at 3 and steps by 4 to visit just the alpha bytes. The colours are not compared
    // because JPEG is lossy.
    for (std::size_t i = 3; i < got->pixels.size(); i += 4) ASSERT_EQ(got->pixels[i], 255);
}

TEST(Coding, BadBytesAndShortBuffersAreRefused) {
    const std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
    EXPECT_FALSE(decode(junk));
    // 2 x 2 pixels need 16 bytes, so this buffer is one short.
    EXPECT_FALSE(encode_png(BgraImage{std::vector<std::uint8_t>(15), 2, 2}));
}

struct ThumbCase {
    const char* name;
    int width, height;
    std::uint32_t want_width, want_height;
};
void PrintTo(const ThumbCase& c, std::ostream* out) { *out << c.name; }
class Thumbnail : public testing::TestWithParam<ThumbCase> {};

TEST_P(Thumbnail, TheLongerSideIsAtMost112AndNeverEnlarged) {
    const auto& c = GetParam();
    TempDir dir;
    QImage picture(c.width, c.height, QImage::Format_RGB32);
    picture.fill(qRgb(58, 110, 165));
    const auto file = dir.path() / "picture.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
    const auto got = load_file(file);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->width, c.want_width);
    EXPECT_EQ(got->height, c.want_height);
    ASSERT_EQ(got->pixels.size(), std::size_t{got->width} * got->height * 3);
    // The picture has a single colour, so scaling cannot change it, and its three different
    // channel values prove the order is red, green, blue.
    EXPECT_EQ((std::vector<std::uint8_t>(got->pixels.begin(), got->pixels.begin() + 3)),
              (std::vector<std::uint8_t>{58, 110, 165}));
}

// For the thin picture 10 * 112 / 100000 is below one pixel, and the height must still come out as
// 1.
INSTANTIATE_TEST_SUITE_P(Files, Thumbnail,
                         testing::Values(ThumbCase{"large", 4000, 3000, 112, 84}, ThumbCase{"small", 50, 40, 50, 40},
                                         ThumbCase{"long_and_thin", 100000, 10, 112, 1}),
                         [](const testing::TestParamInfo<ThumbCase>& info) { return std::string(info.param.name); });

TEST(Thumbnail, AMissingFileIsAnError) { EXPECT_FALSE(load_file("/nonexistent/picture.png")); }

/// A bitmap's info header: `header` bytes (at least 40), the given bit count, compression and colours used.
std::vector<std::uint8_t> dib(std::uint32_t header, std::uint16_t bits, std::uint32_t compression, std::uint32_t colours,
                              std::int32_t width = 2, std::int32_t height = 2) {
    // At least 36 bytes are allocated whatever header size is declared, because the last field
    // written covers bytes 32 to 35.
    std::vector<std::uint8_t> b(std::max<std::uint32_t>(header, 36), 0);
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
        // Writes the low byte first, the byte order of bitmap headers.
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, header, 4);
    put(4, static_cast<std::uint32_t>(width), 4);
    put(8, static_cast<std::uint32_t>(height), 4);
    put(12, 1, 2);
    put(14, bits, 2);
    put(16, compression, 4);
    put(32, colours, 4);
    return b;
}

TEST(Clipboard, PngIsPassedThroughByteForByte) {
    const std::vector<std::uint8_t> not_png{9, 8, 7};
    // The bytes are no PNG on purpose: getting them back shows that this path neither decodes nor
    // checks them.
    EXPECT_EQ(clipboard_png(PngData{not_png}), not_png);
}

TEST(Clipboard, BitmapsWhoseHeaderDoesNotHoldTogetherAreRefused) {
    // With 8 bits per pixel and a colour count of 0 the table has its full 256 entries of 4 bytes.
    auto eight_bit = dib(40, 8, 0, 0);
    eight_bit.resize(40 + 500);  // ends inside the 1024-byte colour table
    // In turn: fewer bytes than a header, a declared header size that is too small, one that is
    // too large, and the cut-off colour table.
    for (const auto& bytes : {std::vector<std::uint8_t>(35, 0), dib(12, 24, 0, 0), dib(125, 24, 0, 0), eight_bit}) {
        const auto got = clipboard_png(DibData{bytes});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), (ImageError{ImageError::Kind::Unreadable, "not a bitmap Windows knows"}));
    }
}

TEST(Clipboard, ABitfieldsBitmapBecomesThePngOfItsPixels) {
    // 2 x 2, 32 bits, BI_BITFIELDS with its three masks after the 40-byte header, rows bottom up.
    auto bytes = dib(40, 32, 3, 0);
    // The masks go in as red, green, blue, each low byte first. Red's mask covers the third byte
    // of a pixel, so the pixels below are stored as blue, green, red and an unused byte.
    for (const std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
    // A row is 8 bytes, already a multiple of 4, so it needs no padding.
    const std::uint8_t rows[] = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0};
    bytes.insert(bytes.end(), std::begin(rows), std::end(rows));
    const auto png = clipboard_png(DibData{bytes});
    ASSERT_TRUE(png) << png.error().message;
    const auto back = decode(*png);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 2u);
    ASSERT_EQ(back->height, 2u);
    // The top row is the bitmap's last: blue, green, red as stored.
    EXPECT_EQ((std::vector<std::uint8_t>(back->pixels.begin(), back->pixels.begin() + 3)),
              (std::vector<std::uint8_t>{70, 80, 90}));
}

}  // namespace
}  // namespace vellumtide::desktop::image
