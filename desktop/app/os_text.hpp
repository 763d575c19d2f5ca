#pragma once
// Text from the operating system's raw bytes (arguments, paths) as the program's UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>

namespace vellumtide::desktop {

/// `raw` read as UTF-8 with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string to_text(std::string_view raw);
/// The path's bytes as text (`to_text`).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

/// The text lower-cased with Unicode's full mapping: every letter with a lower-case form (not only A-Z), a
/// capital I with dot above to "i" and a combining dot, and a capital sigma that ends a word to the final
/// sigma. Invalid sequences become U+FFFD first.
[[nodiscard]] std::string lower(std::string_view text);

}  // namespace vellumtide::desktop
