#pragma once
// Copied text walked character by character with each character's place in the bytes, for the classifiers
// that cut or clean it.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellumtide::core::text_chars {

/// One character of UTF-8 text and where it lies; an invalid sequence is U+FFFD of one byte.
struct Char {
    char32_t c;
    std::size_t begin;
    std::size_t end;
};

inline std::vector<Char> decode(std::string_view text) {
    std::vector<Char> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const auto begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(begin),
                       static_cast<std::size_t>(i)});
    }
    return out;
}

/// Unicode's White_Space property.
inline bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

/// The text without white space at either end; a view into `text`.
inline std::string_view trim(std::string_view text) {
    const auto chars = decode(text);
    std::size_t first = 0;
    while (first < chars.size() && is_white_space(chars[first].c)) ++first;
    if (first == chars.size()) return {};
    std::size_t last = chars.size();
    while (last > first && is_white_space(chars[last - 1].c)) --last;
    return text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin);
}

}  // namespace vellumtide::core::text_chars
