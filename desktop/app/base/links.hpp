#pragma once
// Telling links from other shared text.

#include <string_view>

namespace vellumtide::desktop::links {

/// True when `text`, trimmed of white space, is one token of 1 to 4096 bytes without white space that begins
/// with "http://", "https://" or "geo:".
[[nodiscard]] bool is_link(std::string_view text);

}  // namespace vellumtide::desktop::links
