#pragma once
// Ids handed to peers (sessions, tokens): unguessable text that is safe in a path or a query as it is.

#include <string>

namespace vellumtide::platform::http {

/// 16 characters from a-z and 0-9, from a strong random source.
[[nodiscard]] std::string random_id();

}  // namespace vellumtide::platform::http
