#pragma once
// The program's small image toolbox over Qt's image classes: decode any format Qt reads into 32-bit pixels,
// encode 32-bit pixels as PNG, shrink by box averaging, a small RGB thumbnail of a file for colour analysis,
// and a clipboard picture (PNG, or a bare device-independent bitmap) as PNG bytes. Stateless; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vellumtide::desktop::image {

/// 4 bytes a pixel, blue, green, red, alpha (straight), rows top to bottom without gaps.
struct BgraImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const BgraImage&) const = default;
};

/// Red, green, blue triples, rows top to bottom.
struct RgbThumbnail {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    bool operator==(const RgbThumbnail&) const = default;
};

/// A clipboard picture: a whole PNG file, or a bitmap header with its pixels (no file header).
struct PngData {
    std::vector<std::uint8_t> bytes;
};
struct DibData {
    std::vector<std::uint8_t> bytes;
};
using ClipboardImageData = std::variant<PngData, DibData>;

/// Why a picture could not be read or written.
struct ImageError {
    enum class Kind {
        TooLarge,    // its pixels could not be held
        Unreadable,  // not a picture Qt reads, a damaged one, a missing file, a bitmap header that doesn't hold
        Unwritable,  // the pixels don't match the size, or the encoder refused
    };
    Kind kind = Kind::Unreadable;
    std::string message;
    bool operator==(const ImageError&) const = default;
};

template <typename T>
using ImageResult = std::expected<T, ImageError>;

/// The longest side `load_file` gives.
inline constexpr std::uint32_t thumbnail_side = 112;

/// The first frame of `bytes` in any format Qt reads; "image too large" when its pixels could not be held,
/// Qt's reason otherwise.
[[nodiscard]] ImageResult<BgraImage> decode(std::span<const std::uint8_t> bytes);
/// A PNG file of `image`; an error when its buffer is shorter than its size says.
[[nodiscard]] ImageResult<std::vector<std::uint8_t>> encode_png(const BgraImage& image);
/// `image` shrunk so that its longer side is at most `max_side`, each output byte the floor of its block's mean;
/// a copy when it fits already. Works on any 4-byte pixel layout.
[[nodiscard]] BgraImage scale_to_fit(const BgraImage& image, std::uint32_t max_side);
/// An RGB thumbnail of the file at `path`, its longer side at most `thumbnail_side`, never enlarged; empty
/// for a picture of no pixels.
[[nodiscard]] ImageResult<RgbThumbnail> load_file(const std::filesystem::path& path);
/// PNG bytes of a clipboard picture: PNG data as it is; a bitmap wrapped in a file header, decoded and encoded.
/// "not a bitmap Windows knows" for a bitmap whose header does not hold together.
[[nodiscard]] ImageResult<std::vector<std::uint8_t>> clipboard_png(const ClipboardImageData& data);

}  // namespace vellumtide::desktop::image
