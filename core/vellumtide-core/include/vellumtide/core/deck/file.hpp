#pragma once
// The deck file, "deck.json" in the data folder: a strict reader (an unknown kind, a key given twice or a value
// of the wrong type makes the whole file unreadable), a fixed pretty-printed writer, a load that always gives a
// usable layout and an atomic save.

#include "vellumtide/core/deck/deck.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vellumtide::core::deck {

/// The file's text as a layout, not yet cleaned; the complaint when it breaks the format.
[[nodiscard]] std::expected<DeckConfig, std::string> parse_config(std::string_view text);
/// The layout in the written format: two-space indent, keys in their fixed order, no final newline.
[[nodiscard]] std::string write_config(const DeckConfig& config);

/// The cleaned layout of the file; the default layout when the file is missing or unreadable. A file that
/// cannot be used (it does not parse, is not UTF-8, is not a regular file or is above 4 MiB) is moved aside to
/// "deck.json.bad" with a warning; nothing else is ever written.
[[nodiscard]] DeckConfig load_config(const std::filesystem::path& path);
/// Writes through "deck.json.tmp" and a rename, so a reader never sees half a file; the file is the user's
/// alone (0600). Does not clean.
[[nodiscard]] std::expected<void, std::error_code> save_config(const DeckConfig& config,
                                                               const std::filesystem::path& path);

}  // namespace vellumtide::core::deck
