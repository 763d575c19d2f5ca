#pragma once
// Small text rules shared by the LocalSend code: Unicode white space trimming of UTF-8 text.

#include <cstdint>
#include <string_view>

namespace vellumtide::core::localsend {

/// Length in bytes of a Unicode white space character at the start of `text`, or 0.
[[nodiscard]] inline std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && text.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                      // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 ||
                                      b(2) == 0xAF))
        return 3;                                                                  // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                       // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                       // U+3000
    return 0;
}

/// Length in bytes of a Unicode white space character at the end of `text`, or 0.
[[nodiscard]] inline std::size_t trailing_space(std::string_view text) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (leading_space(text.substr(text.size() - n)) == n) return n;
    }
    return 0;
}

[[nodiscard]] inline std::string_view trim(std::string_view text) {
    while (const auto n = leading_space(text)) text.remove_prefix(n);
    while (const auto n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace vellumtide::core::localsend
