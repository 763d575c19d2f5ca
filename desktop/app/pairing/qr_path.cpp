#include "pairing/qr_path.hpp"

#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace vellumtide::desktop::qr {

std::expected<PathResult, QrError> render_path(std::string_view text) {
    // The encoder reports data too long for any version by throwing; that stays inside this function.
    std::optional<qrcodegen::QrCode> code;
    try {
        // Text holding a NUL byte cannot pass through a C string: it goes in as bytes.
        const auto segments = text.find('\0') == std::string_view::npos
                                  ? qrcodegen::QrSegment::makeSegments(std::string(text).c_str())
                                  : std::vector{qrcodegen::QrSegment::makeBytes(
                                        std::vector<std::uint8_t>(text.begin(), text.end()))};
        // Level M as asked: no boost of the error correction into a larger level.
        code.emplace(qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false));
    } catch (const std::exception& e) {
        return std::unexpected(QrError{QrError::Kind::TooLong, e.what()});
    }
    const int width = code->getSize();
    PathResult result;
    result.width = width;
    result.path.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
    for (int y = 0; y < width; ++y) {
        int x = 0;
        while (x < width) {
            if (!code->getModule(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && code->getModule(x, y)) ++x;
            const auto n = std::to_string(x - start);
            result.path += 'M';
            result.path += std::to_string(start);
            result.path += ' ';
            result.path += std::to_string(y);
            result.path += 'h';
            result.path += n;
            result.path += "v1h-";
            result.path += n;
            result.path += 'z';
        }
    }
    return result;
}

}  // namespace vellumtide::desktop::qr
