#pragma once
// Telling links from other shared text.

#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::links {

/// True when `text`, trimmed of white space, is one token of 1 to 4096 bytes without white space that begins
/// with "http://", "https://" or "geo:".
[[nodiscard]] bool is_link(std::string_view text);

/// For a "geo:" link, the web map search for its "q" place, or else for its coordinates (none when they are
/// empty or 0,0); none for any other text.
[[nodiscard]] std::optional<std::string> geo_web_link(std::string_view text);

}  // namespace vellumtide::desktop::links
