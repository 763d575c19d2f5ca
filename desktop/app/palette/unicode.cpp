/*
 * Reads UTF-8 one code point at a time and tells white space, letters and digits apart for the
 * palette's search. The text functions walk forward with `decode`, which passes anything beyond
 * ASCII to `decode_multibyte`. A result always covers at least one byte, so these loops advance
 * even on broken input. Trimming and splitting return views into the caller's text and copy none
 * of it. The letter test is a binary search and needs its table sorted by first code point.
 */
#include "palette/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vellumtide::desktop::command_palette::unicode {
namespace {

// Both ends belong to the range; a single character repeats its value.
struct Range {
    char32_t first;
    char32_t last;
};

// Letters (Alphabetic) and numerics (Nd, Nl, No) outside ASCII, for Latin, Greek, Cyrillic, Armenian, Hebrew,
// Arabic, Devanagari, Thai, Georgian, the CJK scripts and Hangul, and the common number forms. Sorted.
constexpr std::array alnum_ranges{
    Range{0x00AA, 0x00AA}, Range{0x00B2, 0x00B3}, Range{0x00B5, 0x00B5}, Range{0x00B9, 0x00BA},
    Range{0x00BC, 0x00BE}, Range{0x00C0, 0x00D6}, Range{0x00D8, 0x00F6}, Range{0x00F8, 0x02C1},
    Range{0x02C6, 0x02D1}, Range{0x02E0, 0x02E4}, Range{0x02EC, 0x02EC}, Range{0x02EE, 0x02EE},
    Range{0x0345, 0x0345}, Range{0x0370, 0x0374}, Range{0x0376, 0x0377}, Range{0x037A, 0x037D},
    Range{0x037F, 0x037F}, Range{0x0386, 0x0386}, Range{0x0388, 0x038A}, Range{0x038C, 0x038C},
    Range{0x038E, 0x03A1}, Range{0x03A3, 0x03F5}, Range{0x03F7, 0x0481}, Range{0x048A, 0x052F},
    Range{0x0531, 0x0556}, Range{0x0559, 0x0559}, Range{0x0560, 0x0588}, Range{0x05D0, 0x05EA},
    Range{0x05EF, 0x05F2}, Range{0x0620, 0x064A}, Range{0x0660, 0x0669}, Range{0x066E, 0x06D3},
    Range{0x06D5, 0x06D5}, Range{0x06F0, 0x06FC}, Range{0x0904, 0x0939}, Range{0x093D, 0x093D},
    Range{0x0950, 0x0950}, Range{0x0958, 0x0961}, Range{0x0966, 0x096F}, Range{0x0E01, 0x0E30},
    Range{0x0E32, 0x0E33}, Range{0x0E40, 0x0E46}, Range{0x0E50, 0x0E59}, Range{0x10A0, 0x10C5},
    Range{0x10D0, 0x10FA}, Range{0x10FC, 0x10FF}, Range{0x1100, 0x11FF}, Range{0x1E00, 0x1F15},
    Range{0x1F18, 0x1F1D}, Range{0x1F20, 0x1F45}, Range{0x1F48, 0x1F4D}, Range{0x1F50, 0x1F57},
    Range{0x1F59, 0x1F59}, Range{0x1F5B, 0x1F5B}, Range{0x1F5D, 0x1F5D}, Range{0x1F5F, 0x1F7D},
    Range{0x1F80, 0x1FB4}, Range{0x1FB6, 0x1FBC}, Range{0x1FBE, 0x1FBE}, Range{0x1FC2, 0x1FC4},
    Range{0x1FC6, 0x1FCC}, Range{0x1FD0, 0x1FD3}, Range{0x1FD6, 0x1FDB}, Range{0x1FE0, 0x1FEC},
    Range{0x1FF2, 0x1FF4}, Range{0x1FF6, 0x1FFC}, Range{0x2070, 0x2071}, Range{0x2074, 0x2079},
    Range{0x207F, 0x2089}, Range{0x2090, 0x209C}, Range{0x2102, 0x2102}, Range{0x2107, 0x2107},
    Range{0x210A, 0x2113}, Range{0x2115, 0x2115}, Range{0x2119, 0x211D}, Range{0x2124, 0x2124},
    Range{0x2126, 0x2126}, Range{0x2128, 0x2128}, Range{0x212A, 0x212D}, Range{0x212F, 0x2139},
    Range{0x213C, 0x213F}, Range{0x2145, 0x2149}, Range{0x214E, 0x214E}, Range{0x2150, 0x2189},
    Range{0x2460, 0x249B}, Range{0x24B6, 0x24FF}, Range{0x2776, 0x2793}, Range{0x2C00, 0x2CE4},
    Range{0x3005, 0x3007}, Range{0x3021, 0x3029}, Range{0x3031, 0x3035}, Range{0x3038, 0x303C},
    Range{0x3041, 0x3096}, Range{0x309D, 0x309F}, Range{0x30A1, 0x30FA}, Range{0x30FC, 0x30FF},
    Range{0x3105, 0x312F}, Range{0x3131, 0x318E}, Range{0x3192, 0x3195}, Range{0x31A0, 0x31BF},
    Range{0x31F0, 0x31FF}, Range{0x3220, 0x3229}, Range{0x3248, 0x324F}, Range{0x3251, 0x325F},
    Range{0x3280, 0x3289}, Range{0x32B1, 0x32BF}, Range{0x3400, 0x4DBF}, Range{0x4E00, 0x9FFF},
    Range{0xA000, 0xA48C}, Range{0xAC00, 0xD7A3}, Range{0xF900, 0xFAFF}, Range{0xFF10, 0xFF19},
    Range{0xFF21, 0xFF3A}, Range{0xFF41, 0xFF5A}, Range{0xFF66, 0xFFBE}, Range{0x1D400, 0x1D7FF},
    Range{0x1F100, 0x1F10C}, Range{0x20000, 0x2FFFF}, Range{0x30000, 0x3134F},
};

}  // namespace

// `at` must be below the text's size. The lead byte fixes the length and gives the first bits, and
// each following byte adds six: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
Decoded decode_multibyte(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 and up
    // would pass U+10FFFF, so none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    if (at + length > text.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        // Only the lead byte is given up, so the byte that broke the sequence is read again by
        // itself: E2 41 42 becomes U+FFFD, "A", "B".
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms and UTF-16 surrogates: E0 80 80 decodes to 0, under the three-byte
    // minimum 0x800, and ED A0 80 to 0xD800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
    return {code, length};
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    // A code point takes at least one byte, so the byte count is room enough.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        out.push_back(d.code);
        at += d.length;
    }
    return out;
}

std::size_t length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) ++count;
    return count;
}

bool is_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // U+200B, the zero-width space, lies just past this range and so does not split words.
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alnum_beyond_ascii(char32_t c) {
    // `is_alnum` answers ASCII itself and does not call back here, so this cannot recurse.
    if (c < 0x80) return is_alnum(c);
    // Finds the first range starting after `c`; only the one before it can hold `c`. For 0xB4 that
    // is B2-B3, which ends too soon, so the answer is no.
    const auto* it = std::upper_bound(alnum_ranges.begin(), alnum_ranges.end(), c,
                                      [](char32_t value, const Range& r) { return value < r.first; });
    // Below 0xAA there is no earlier range, and `std::prev` on the first element would be
    // undefined.
    return it != alnum_ranges.begin() && c <= std::prev(it)->last;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode(text, begin);
        if (!is_space(d.code)) break;
        begin += d.length;
    }
    // The end of the kept text: just after the last code point that is not white space.
    std::size_t end = begin;
    // Inner white space is passed over without moving `end`, so "a b " keeps "a b". Text of white
    // space only never enters the loop and gives an empty view.
    for (std::size_t at = begin; at < text.size();) {
        const Decoded d = decode(text, at);
        at += d.length;
        if (!is_space(d.code)) end = at;
    }
    return text.substr(begin, end - begin);
}

// The results are views into `text`, which must outlive them. `start` is npos while the scan is
// between words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        if (is_space(d.code)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += d.length;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

}  // namespace vellumtide::desktop::command_palette::unicode
