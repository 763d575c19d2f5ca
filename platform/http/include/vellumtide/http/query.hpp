#pragma once
// A request target's query: read as names and values, and values written into one.

#include <map>
#include <string>
#include <string_view>

namespace vellumtide::platform::http {

/// A request's query as names and values: "+" is a space, %XX a byte (a bad escape stays as written); the
/// last of a repeated name counts.
[[nodiscard]] std::map<std::string, std::string> parse_query(std::string_view query);

/// Letters, digits and "-._~" as they are, every other byte as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace vellumtide::platform::http
