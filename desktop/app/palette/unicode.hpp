#pragma once
// The few Unicode facts the palette's search and catalogue need: code points of UTF-8 text, white space,
// letters and digits, and ASCII-only case folding. Private to the palette.

#include "base/os_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::command_palette::unicode {

/// One code point and the bytes it took; an invalid or cut sequence is one byte read as U+FFFD.
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

/// A code point of two to four bytes, or U+FFFD for one byte that starts none.
[[nodiscard]] Decoded decode_multibyte(std::string_view text, std::size_t at);

/// The code point starting at byte `at` of `text` (`at` below the text's size). Inline for ASCII: ranking
/// decodes every byte of every searched field on every keystroke.
[[nodiscard]] inline Decoded decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    return lead < 0x80 ? Decoded{lead, 1} : decode_multibyte(text, at);
}
/// All code points of `text`.
[[nodiscard]] std::vector<char32_t> code_points(std::string_view text);
/// The number of code points of `text`.
[[nodiscard]] std::size_t length(std::string_view text);

/// Unicode's White_Space property.
[[nodiscard]] bool is_space(char32_t c);
[[nodiscard]] bool is_alnum_beyond_ascii(char32_t c);

/// A letter (the Alphabetic property) or a numeric character (Nd, Nl, No), for the scripts the program's
/// texts are written in.
[[nodiscard]] inline bool is_alnum(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return is_alnum_beyond_ascii(c);
}

/// `text` without white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text);
/// `text` with A-Z made a-z; every other byte as it is.
using desktop::ascii_lower;
/// `text` split at runs of white space; no empty words.
[[nodiscard]] std::vector<std::string_view> words(std::string_view text);

}  // namespace vellumtide::desktop::command_palette::unicode
