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

/// The text lower-cased with Unicode's full mapping: every letter with a lower-case form (not only A-Z), a
/// capital I with dot above to "i" and a combining dot, and a capital sigma that ends a word to the final
/// sigma. Invalid sequences become U+FFFD first.
[[nodiscard]] std::string lower(std::string_view text);

/// The text with A-Z lower-cased and every other byte as it was: for the keywords, names and headers the program
/// compares without case in ASCII alone, where `lower`'s Unicode mapping is not wanted.
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The bytes the "C" locale counts as white space.
inline constexpr std::string_view ascii_blanks = " \t\r\n\f\v";

/// `text` without the bytes of `blanks` at either end; borrows `text`.
[[nodiscard]] inline std::string_view ascii_trim(std::string_view text, std::string_view blanks = ascii_blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace vellumtide::desktop
