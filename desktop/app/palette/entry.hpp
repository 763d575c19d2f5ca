#pragma once
// One row of the command palette: what the overlay shows, what search reads, and the command it runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vellumtide::desktop::command_palette {

/// Texts are UTF-8. `keywords` are searched but never shown; `weight` is the base rank (40 to 150 in the
/// catalogue). The field order is the one the rows are described and compared in.
struct PaletteEntry {
    std::string id;        // the command run when the row is chosen
    std::string title;
    std::string subtitle;  // may be empty
    std::string category;  // shown when `badge` is empty
    std::string icon;      // a name of the Icons singleton
    std::string badge;     // may be empty
    std::string shortcut;  // a global hotkey text; empty for most rows
    std::string keywords;  // lower-case English
    std::int64_t weight = 0;
    bool operator==(const PaletteEntry&) const = default;
};

/// Prints the fields, for test failures.
void PrintTo(const PaletteEntry& entry, std::ostream* os);

/// At most this many rows are ranked into a result and written to the results JSON.
inline constexpr std::size_t max_results = 24;

/// The translation context of every translated palette text.
inline constexpr std::string_view translation_context = "CommandPalette";

/// Looks a palette text up in the installed catalogue (context `translation_context`); an empty function
/// leaves texts as they are.
using Translate = std::function<std::string(std::string_view text)>;

}  // namespace vellumtide::desktop::command_palette
