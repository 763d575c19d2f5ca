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

/// The encoder's refusal (the text is too long for any version) as its message.
[[nodiscard]] std::expected<PathResult, std::string> render_path(std::string_view text);

}  // namespace vellumtide::desktop::qr
