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

}  // namespace vellumtide::desktop
