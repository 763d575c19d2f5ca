#pragma once
// A text as a QR code (error correction M, smallest version, best mask) written as SVG path data in module units:
// one closed one-module-high rectangle per horizontal run of dark modules, no quiet zone. The drawer adds the
// margin and the scale.

#include <expected>
#include <string>
#include <string_view>

namespace vellumtide::desktop::qr {

struct PathResult {
    std::string path;
    /// Modules per side.
    int width = 0;
};

/// Why a text has no QR code. One kind: the encoder refuses only a text too long for any version; the kind
/// lets a caller tell it from a failure added later without reading the words.
struct QrError {
    enum class Kind {
        TooLong,  // the text does not fit the largest version at level M
    };
    Kind kind = Kind::TooLong;
    std::string message;
    bool operator==(const QrError&) const = default;
};

/// `TooLong` with the encoder's words when the text is too long for any version.
[[nodiscard]] std::expected<PathResult, QrError> render_path(std::string_view text);

}  // namespace vellumtide::desktop::qr
