#pragma once
// Putting a peer's clipboard on this device's clipboard, for its clipboard messages and for a copy again from
// the clipboard history.

#include "vellumtide/core/session/refusal.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::core::session {

class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;
    /// Blocking: puts a text on the clipboard, with its HTML and RTF forms when given.
    [[nodiscard]] virtual std::expected<void, std::string> write_clipboard_text(std::string text,
                                                                              std::optional<std::string> html,
                                                                              std::optional<std::string> rtf) {
        (void)text, (void)html, (void)rtf;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// Blocking: puts a picture (PNG or JPEG bytes) on the clipboard.
    [[nodiscard]] virtual std::expected<void, std::string> write_clipboard_image(std::string_view mime,
                                                                               std::span<const std::uint8_t> bytes) {
        (void)mime, (void)bytes;
        return std::unexpected(std::string(pc_action_not_supported));
    }
};

}  // namespace vellumtide::core::session
