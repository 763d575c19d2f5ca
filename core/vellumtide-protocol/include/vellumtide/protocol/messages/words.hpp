#pragma once
// Closed sets of words in records (a mouse button, a touch phase, a modifier key, the kind of an entry): how a
// reader that meets a word outside its set says so.

#include <span>
#include <string>
#include <string_view>

namespace vellumtide::protocol::messages {

/// "unknown variant `W`, expected `a` or `b`" for two words, "... expected one of `a`, `b`, `c`" for more.
[[nodiscard]] std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

}  // namespace vellumtide::protocol::messages
