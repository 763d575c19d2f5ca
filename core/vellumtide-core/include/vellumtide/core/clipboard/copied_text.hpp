#pragma once
// The title and subtitle the timeline shows for a copied text: a web or map link, a file path or plain text,
// worded from the first line that holds something. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::clipboard {

struct CopiedTextPreview {
    std::string title;
    /// Absent for short plain text.
    std::optional<std::string> subtitle;
    bool operator==(const CopiedTextPreview&) const = default;
};

/// The preview of a UTF-8 text (invalid bytes read as U+FFFD). Never fails: the empty text gives an empty title.
[[nodiscard]] CopiedTextPreview copied_text_preview(std::string_view text);

}  // namespace vellumtide::core::clipboard
