/*
 * Makes valid UTF-8 out of raw system bytes and lower-cases text beyond ASCII. Both jobs decode to
 * scalars and encode again; lower-casing takes its mappings from the C library through a locale of
 * its own, and handles by hand the two letters a one-to-one mapping can't express.
 */
#include "base/os_text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>
#include <wctype.h>

namespace vellumtide::desktop {
namespace {

namespace utf8 = platform::encoding::utf8;

/// The C library's Unicode case tables, whatever locale the program runs in.
locale_t unicode_ctype() {
    // Made once, on first use, and kept for the life of the process. It is null if the system has
    // no "C.UTF-8" locale, so each caller tests it before use.
    static const locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char32_t lower_simple(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    const locale_t loc = unicode_ctype();
    // Without the locale, letters beyond ASCII keep their case.
    if (loc == static_cast<locale_t>(0)) return c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
}

bool is_cased(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    const locale_t loc = unicode_ctype();
    if (loc == static_cast<locale_t>(0)) return false;
    const auto w = static_cast<wint_t>(c);
    // A character in neither class still counts as cased if one of the two mappings changes it.
    return ::iswupper_l(w, loc) || ::iswlower_l(w, loc) || ::towlower_l(w, loc) != w || ::towupper_l(w, loc) != w;
}

/// Characters that a word may hold between its letters without ending it: apostrophes, dots, combining marks
/// and modifier letters.
bool is_case_ignorable(char32_t c) {
    switch (c) {
    case U'\'': case U'.': case U':': case U'^': case U'`': case 0x00A8: case 0x00AD: case 0x00AF: case 0x00B4:
    case 0x00B7: case 0x00B8: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
        return true;
    default:
        break;
    }
    return (c >= 0x02B0 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

std::string to_text(std::string_view raw) {
    if (utf8::is_valid(raw)) return std::string(raw);
    std::string out;
    // A lone bad byte grows to the three bytes of U+FFFD, so the spare 8 bytes cover four of them
    // before the string must grow.
    out.reserve(raw.size() + 8);
    for (char32_t c : utf8::Scalars(raw)) utf8::append_scalar(out, c);
    return out;
}

std::string path_text(const std::filesystem::path& path) { return to_text(path.native()); }

std::string lower(std::string_view text) {
    std::vector<char32_t> chars;
    // All scalars are gathered first because a sigma's form depends on its neighbours on both
    // sides.
    for (char32_t c : utf8::Scalars(text)) chars.push_back(c);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        // One scalar becomes two here, which `lower_simple` can't return.
        if (c == 0x0130) {
            utf8::append_scalar(out, U'i');
            utf8::append_scalar(out, 0x0307);
            continue;
        }
        if (c == 0x03A3) {
            // Final sigma: a cased letter before (past ignorable characters) and none after.
            std::size_t before = i;
            while (before > 0 && is_case_ignorable(chars[before - 1])) --before;
            std::size_t after = i + 1;
            while (after < chars.size() && is_case_ignorable(chars[after])) ++after;
            // In "ΟΔΟΣ" the last letter has a cased one before it and none after, so it becomes
            // "ς"; a sigma standing alone has none before it and becomes "σ".
            const bool final = before > 0 && is_cased(chars[before - 1]) && !(after < chars.size() && is_cased(chars[after]));
            utf8::append_scalar(out, final ? char32_t{0x03C2} : char32_t{0x03C3});
            continue;
        }
        utf8::append_scalar(out, lower_simple(c));
    }
    return out;
}

}  // namespace vellumtide::desktop
