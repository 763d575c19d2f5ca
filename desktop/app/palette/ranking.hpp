#pragma once
// Ranking the palette's catalogue against the typed text: an additive score per row (its weight, how well the
// whole query fits its title, the best field for every word), plus one extra row for a typed "call ..." or
// "text ..." command. Pure computation on the caller's thread.

#include "palette/entry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::command_palette {

/// Field bases of the per-word score.
inline constexpr std::int64_t title_base = 500;
inline constexpr std::int64_t keywords_base = 300;
inline constexpr std::int64_t subtitle_base = 240;
inline constexpr std::int64_t category_base = 180;
/// The score of the typed contact command's row, whatever its weight.
inline constexpr std::int64_t typed_command_score = 1800;

/// At most `max_results` copies of `entries` in display order. A blank query orders by weight then title
/// bytes; otherwise only rows where every query word matches some field are kept, by score then title bytes,
/// ties in catalogue order. Only ASCII letters are folded. `translate` serves the typed command's texts.
[[nodiscard]] std::vector<PaletteEntry> rank(std::span<const PaletteEntry> entries, std::string_view query,
                                             const Translate& translate = {});

/// One entry's score against a query that is not blank: its weight, the whole-query title bonus and every
/// word's best field score; none when some word matches none of title, keywords, subtitle and category.
[[nodiscard]] std::optional<std::int64_t> score(const PaletteEntry& entry, std::string_view query);

/// The score of one query word on one field, both already ASCII lower-cased (the word not empty); none when
/// the word does not match the field at all.
[[nodiscard]] std::optional<std::int64_t> field_score(std::string_view field, std::string_view word,
                                                      std::int64_t base);

/// A subsequence match of the needle's non-white-space characters in the field, in code points: 0 for a
/// needle of only white space, none when it does not match or scores 20 or less.
[[nodiscard]] std::optional<std::int64_t> fuzzy_score(std::string_view field, std::string_view needle);

}  // namespace vellumtide::desktop::command_palette
