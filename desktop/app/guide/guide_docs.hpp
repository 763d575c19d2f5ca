#pragma once
// The features guide's built-in documents: 33 keyed documents (27 features, 6 chapters) and the default
// one shown for any other name. Titles and bodies are English source texts, translated under "Guide" when
// shown; bodies are plain text.

#include <span>
#include <string>
#include <string_view>

namespace vellumtide::desktop::guide {

struct GuideDoc {
    std::string_view key;
    std::string_view title;
    std::string_view body;
};

/// Every keyed document, in table order.
[[nodiscard]] std::span<const GuideDoc> documents();
/// What any name outside the table shows.
[[nodiscard]] const GuideDoc& default_document();

/// The key a name asks for: trimmed, every trailing ".md" removed (case-sensitive), ASCII lower-cased.
[[nodiscard]] std::string normalize_name(std::string_view name);
/// The document of `name` after `normalize_name`; the default one for an empty or unknown key.
[[nodiscard]] const GuideDoc& find(std::string_view name);

}  // namespace vellumtide::desktop::guide
