#pragma once
// How deep a JSON text nests, found before a parser builds anything of it: every reader of JSON that others
// write (peers, servers, files) refuses a text nested deeper than it needs, so that neither parsing nor
// walking the value costs more than its size, however it was made.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vellumtide::platform::encoding::json {

/// The bound for every reader: far deeper than any document the program writes or reads.
inline constexpr std::size_t max_nesting = 64;

/// Whether no array or object of `text` lies more than `limit` deep (the outermost is at 1); brackets inside
/// strings do not count. The rest of the grammar is the parser's: malformed text passes when its brackets do.
[[nodiscard]] bool nesting_within(std::string_view text, std::size_t limit = max_nesting);
[[nodiscard]] bool nesting_within(std::span<const std::uint8_t> text, std::size_t limit = max_nesting);

}  // namespace vellumtide::platform::encoding::json
