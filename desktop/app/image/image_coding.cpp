/*
 * Converts pictures between encoded bytes, raw BGRA pixels and small RGB thumbnails, with Qt doing
 * the decoding and encoding. decode and encode_png are the two halves of clipboard_png, which
 * first puts a file header before a clipboard bitmap so that decode can read it as a BMP file.
 * scale_to_fit works on pixels already in memory, whereas load_file lets the reader scale while it
 * decodes. The functions share no state, and failures come back as an ImageError.
 */
#include "image/image_coding.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vellumtide::desktop::image {
namespace {

constexpr std::string_view not_a_bitmap = "not a bitmap Windows knows";
/// 96 dots an inch, what a PNG this program writes says of its resolution.
constexpr int png_dots_per_meter = 3780;

// Reads little-endian whatever the machine's own order. There is no bounds check, so the caller
// must make sure that at + 3 lies inside the span. Each byte is widened before its shift, because
// a top byte of 128 or more shifted by 24 would overflow a signed int.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

/// Halves away from zero, then into 1 .. 2^32 - 1.
std::uint32_t scaled_side(double side) {
    const double rounded = std::round(side);
    const double clamped = std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    // The lower bound keeps a thin picture from losing a side: 1000 × 1 scaled by 0.1 gives 100 ×
    // 0.1, which becomes 100 × 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
}

ImageError reason(const QImageReader& reader) {
    const QString text = reader.errorString();
    return {ImageError::Kind::Unreadable, text.isEmpty() ? std::string("the picture could not be read") : text.toStdString()};
}

}  // namespace

ImageResult<BgraImage> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= (std::uint64_t{1} << 32)) return std::unexpected(ImageError{ImageError::Kind::TooLarge, "image too large"});
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    // Reads the size from the header without decoding the pixels. Some formats can't tell it this
    // way and give an invalid size, which skips the check below. The product is taken in double,
    // where large sides can't wrap round.
    const QSize size = reader.size();
    // Refused before anything of that size is allocated.
    if (size.isValid() && static_cast<double>(size.width()) * size.height() * 4 > static_cast<double>(std::numeric_limits<qsizetype>::max()))
        return std::unexpected(ImageError{ImageError::Kind::TooLarge, "image too large"});
    QImage picture;
    if (!reader.read(&picture)) return std::unexpected(reason(reader));
    // ARGB32 holds each pixel as one 32-bit value, which little-endian memory lays out blue, green, red, alpha.
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    // The read has already succeeded, so a null picture here means that the conversion couldn't
    // get its memory.
    if (picture.isNull()) return std::unexpected(ImageError{ImageError::Kind::TooLarge, "image too large"});
    BgraImage out;
    out.width = static_cast<std::uint32_t>(picture.width());
    out.height = static_cast<std::uint32_t>(picture.height());
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    // The output is packed, with exactly width × 4 bytes a row. Copying row by row through
    // constScanLine avoids relying on how QImage spaces its own lines.
    out.pixels.resize(row * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + y * row, picture.constScanLine(static_cast<int>(y)), row);
    return out;
}

ImageResult<std::vector<std::uint8_t>> encode_png(const BgraImage& image) {
    const std::uint64_t stride = std::uint64_t{image.width} * 4;
    if (image.pixels.size() >= (std::uint64_t{1} << 32) || image.pixels.size() < stride * image.height)
        return std::unexpected(ImageError{ImageError::Kind::Unwritable, "the pixels are fewer than the size says"});
    // QImage takes its sides as int, so a larger value would turn negative in the casts below.
    if (image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return std::unexpected(ImageError{ImageError::Kind::TooLarge, "image too large"});
    // This constructor doesn't copy: the picture refers to the caller's pixels, which must stay
    // alive and unchanged until the save is done.
    QImage picture(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                   static_cast<qsizetype>(stride), QImage::Format_ARGB32);
    // Pixels have no resolution of their own: one fixed one keeps the bytes the same whatever screen this runs on
    // (artwork keys are the bytes' hash).
    picture.setDotsPerMeterX(png_dots_per_meter);
    picture.setDotsPerMeterY(png_dots_per_meter);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // An image with a zero side makes a null QImage, whose save fails, so it ends up here as
    // Unwritable.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return std::unexpected(ImageError{ImageError::Kind::Unwritable, "the picture could not be written as PNG"});
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Shrinks by averaging: each output pixel is the mean of the block of source pixels it covers. An
// image that already fits, or has a zero side, is returned as a copy and never enlarged. The
// pixels must hold width × height × 4 bytes, as the indexes aren't checked. A max_side of 0 gives
// a single pixel, the average of the whole image.
BgraImage scale_to_fit(const BgraImage& image, std::uint32_t max_side) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    const std::uint32_t longer = std::max(w, h);
    if (max_side >= longer || w == 0 || h == 0) return image;
    const double r = static_cast<double>(max_side) / longer;
    const std::uint32_t nw = scaled_side(w * r);
    const std::uint32_t nh = scaled_side(h * r);
    BgraImage out;
    out.width = nw;
    out.height = nh;
    out.pixels.resize(std::size_t{nw} * nh * 4);
    for (std::uint32_t oy = 0; oy < nh; ++oy) {
        const std::uint64_t y0 = std::uint64_t{h} * oy / nh;
        const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{h} * (oy + 1) / nh);
        for (std::uint32_t ox = 0; ox < nw; ++ox) {
            // Each block ends where the next begins, so every source pixel is counted once. For a
            // width of 1000 cut to 256, column 0 covers 0 to 2 and column 1 covers 3 to 6, because
            // 1000 × 2 / 256 rounds down to 7. The 64-bit products keep large sides from wrapping.
            const std::uint64_t x0 = std::uint64_t{w} * ox / nw;
            const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{w} * (ox + 1) / nw);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 4; ++c) sum[c] += image.pixels[(y * w + x) * 4 + c];
            const std::uint64_t count = (x1 - x0) * (y1 - y0);
            // The integer division rounds down: the mean of 0 and 255 is stored as 127.
            for (int c = 0; c < 4; ++c)
                out.pixels[(std::size_t{oy} * nw + ox) * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
        }
    }
    return out;
}

ImageResult<RgbThumbnail> load_file(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    const QSize size = reader.size();
    // An unknown size alone isn't an error, since the format may still be readable; only when
    // canRead fails too is the file refused.
    if (!size.isValid() && !reader.canRead()) return std::unexpected(reason(reader));
    // Returned early because the scale below divides by the longer side; the caller gets an empty
    // thumbnail, not an error.
    if (size.isValid() && (size.width() == 0 || size.height() == 0)) return RgbThumbnail{};
    if (size.isValid()) {
        // The cap at 1.0 keeps small pictures at their own size. Both sides use the same factor,
        // so the proportions hold apart from rounding.
        const double f = std::min(static_cast<double>(thumbnail_side) / std::max(size.width(), size.height()), 1.0);
        // The reader scales as it decodes, so a large picture is never held whole where its format allows.
        reader.setScaledSize(QSize(static_cast<int>(scaled_side(size.width() * f)),
                                   static_cast<int>(scaled_side(size.height() * f))));
    }
    QImage picture;
    if (!reader.read(&picture)) return std::unexpected(reason(reader));
    // One known 32-bit layout lets the loop below read each line as QRgb, whatever format the file
    // had; alpha isn't carried into the thumbnail.
    picture = picture.convertToFormat(QImage::Format_RGB32);
    RgbThumbnail out;
    out.width = static_cast<std::uint32_t>(picture.width());
    out.height = static_cast<std::uint32_t>(picture.height());
    out.pixels.reserve(std::size_t{out.width} * out.height * 3);
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            out.pixels.push_back(static_cast<std::uint8_t>(qRed(line[x])));
            out.pixels.push_back(static_cast<std::uint8_t>(qGreen(line[x])));
            out.pixels.push_back(static_cast<std::uint8_t>(qBlue(line[x])));
        }
    }
    return out;
}

// PNG data is passed on as it came, without decoding. A DIB is a BMP file without its 14-byte file
// header, so that header is rebuilt here, the result decoded and then written as PNG.
ImageResult<std::vector<std::uint8_t>> clipboard_png(const ClipboardImageData& data) {
    if (const auto* png = std::get_if<PngData>(&data)) return png->bytes;
    const std::span<const std::uint8_t> dib = std::get<DibData>(data).bytes;
    const std::uint64_t length = dib.size();
    // The last field read below is the four-byte colour count at offset 32, so 36 bytes are the
    // least that can be read.
    if (length < 36) return std::unexpected(ImageError{ImageError::Kind::Unreadable, std::string(not_a_bitmap)});
    const std::uint32_t header = read_u32(dib, 0);
    const std::uint16_t bits = read_u16(dib, 14);
    const std::uint32_t compression = read_u32(dib, 16);
    const std::uint32_t colours = read_u32(dib, 32);
    // 40 bytes is the classic BITMAPINFOHEADER and 124 the longest, BITMAPV5HEADER. The older
    // 12-byte header lays out its fields differently and is refused.
    if (header < 40 || header > 124) return std::unexpected(ImageError{ImageError::Kind::Unreadable, std::string(not_a_bitmap)});
    std::uint64_t table = 0;
    if (bits > 8 || colours != 0) {
        // Four times this count is the largest table whose size still fits in 32 bits.
        if (colours > 0x3FFFFFFFu) return std::unexpected(ImageError{ImageError::Kind::Unreadable, std::string(not_a_bitmap)});
        table = std::uint64_t{colours} * 4;
    } else {
        // A count of 0 at 8 bits or fewer means a full palette of four-byte entries: 8 bits give 4
        // × 256 = 1024 bytes and 1 bit gives 8.
        table = std::uint64_t{4} << bits;
    }
    std::uint64_t masks = 0;
    // With the 40-byte header, bit-field bitmaps keep their colour masks after it: three of four
    // bytes for compression 3, four for compression 6. Longer headers hold the masks inside and
    // need nothing added.
    if (header == 40 && compression == 3) masks = 12;
    if (header == 40 && compression == 6) masks = 16;
    // Where the pixels start, counted from the file's first byte. A 24-bit bitmap without a table
    // gives 14 + 40 = 54, and an 8-bit one with a full palette 14 + 40 + 1024 = 1078.
    const std::uint64_t offset = 14 + std::uint64_t{header} + masks + table;
    // The file header stores both the offset and the total size in 32 bits. 0xFFFFFFF1 is the
    // longest bitmap that still fits with 14 bytes added, and the last test refuses pixels that
    // would start beyond the end.
    if (offset > std::numeric_limits<std::uint32_t>::max() || length > 0xFFFFFFF1u || length + 14 < offset)
        return std::unexpected(ImageError{ImageError::Kind::Unreadable, std::string(not_a_bitmap)});
    std::vector<std::uint8_t> file{'B', 'M'};
    file.reserve(length + 14);
    put_u32(file, static_cast<std::uint32_t>(length + 14));
    // Two reserved 16-bit fields, written together as zero.
    put_u32(file, 0);
    put_u32(file, static_cast<std::uint32_t>(offset));
    file.insert(file.end(), dib.begin(), dib.end());
    const auto decoded = decode(file);
    if (!decoded) return std::unexpected(decoded.error());
    return encode_png(*decoded);
}

}  // namespace vellumtide::desktop::image
