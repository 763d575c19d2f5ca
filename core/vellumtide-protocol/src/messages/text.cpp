/*
 * Checks and cleans text used as file names, paths, package names, ids, labels and links. The
 * checks only answer yes or no, while the cleaning functions drop or cut characters and may end up
 * with nothing. Both path checks split at '/' and hand each segment to the file name check, so its
 * rules hold for folders too. Limits named in bytes count UTF-8 bytes, not characters.
 */
#include "vellumtide/protocol/messages/text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <array>

namespace vellumtide::protocol::messages {

namespace utf8 = platform::encoding::utf8;

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Changes only a to z and passes other bytes through, so the bytes of longer UTF-8 characters stay
// intact.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

// Windows drops trailing dots and spaces from a name, so a name made only of them would address
// the folder itself or its parent once it lands on disk.
bool is_only_dots_and_spaces(std::string_view name) {
    return name.find_first_not_of(". ") == std::string_view::npos;
}

} // namespace

// Works on decoded characters, because a continuation byte taken by itself could look like a
// control from the 0x80 to 0x9F range.
bool has_control_char(std::string_view text) {
    for (char32_t c : utf8::Scalars(text)) {
        if (utf8::is_control(c)) {
            return true;
        }
    }
    return false;
}

// Copies the original bytes of each kept character by offset and length, without encoding it
// again. The result cannot outgrow the input, so one reserve is enough.
std::string remove_control_chars(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    utf8::Scalars scalars(text);
    for (auto it = scalars.begin(); it != scalars.end(); ++it) {
        if (!utf8::is_control(*it)) {
            kept.append(text.substr(it.offset(), it.length()));
        }
    }
    return kept;
}

// Covers the direction marks and the embedding, override and isolate controls of Unicode. They are
// tested apart from utf8::is_control(), so code that cares about how text is shown has to ask
// both.
bool is_bidi_format_char(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// Windows takes these names as devices whatever the extension and letter case. So "nul.txt" and
// "COM1 .log" are reserved, while "console" and "COM10" are ordinary names.
bool is_reserved_device_name(std::string_view name) {
    // The part before the first dot, without the white space Windows ignores before an extension.
    const std::string_view base = utf8::trim_end(name.substr(0, name.find('.')));
    static constexpr std::array<std::string_view, 6> fixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : fixed) {
        if (equals_ignoring_ascii_case(base, device)) {
            return true;
        }
    }
    // A port name needs three letters and at least one byte more. This test also keeps the
    // substr() calls below in range.
    if (base.size() < 4) {
        return false;
    }
    const std::string_view stem = base.substr(0, 3);
    if (!equals_ignoring_ascii_case(stem, "COM") && !equals_ignoring_ascii_case(stem, "LPT")) {
        return false;
    }
    const std::string_view digit = base.substr(3);
    // Ports 0 to 9, and the superscript digits one to three that Windows reads as ports too.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

// Judges one path segment. The names "." and ".." fall to the test for dots and spaces, and that
// is what keeps the path checks from accepting a step to a parent folder.
bool is_valid_file_name(std::string_view name) {
    if (name.empty() || name.size() > max_file_name_bytes) {
        return false;
    }
    if (is_only_dots_and_spaces(name)) {
        return false;
    }
    // ':' would name an alternate data stream on Windows; a bidirectional control would show the name in
    // another order than it has ("photo\u202Egpj.exe" reads as an image).
    const auto refused = [](char32_t c) {
        return utf8::is_control(c) || c == U'/' || c == U'\\' || c == U':' || is_bidi_format_char(c);
    };
    // Most names are ASCII, each byte its own character, and are read as bytes: a phone's folder listing holds
    // up to a hundred thousand names, each checked here.
    if (utf8::is_ascii(name)) {
        if (std::ranges::any_of(name, [&](char b) { return refused(static_cast<unsigned char>(b)); })) {
            return false;
        }
    } else {
        for (char32_t c : utf8::Scalars(name)) {
            if (refused(c)) {
                return false;
            }
        }
    }
    return !is_reserved_device_name(name);
}

namespace {

// Checks every '/'-separated segment (empty ones included); false past `max_segments`.
bool segments_are_file_names(std::string_view path) {
    std::size_t segments = 0;
    while (true) {
        const std::size_t slash = path.find('/');
        // Counting comes before checking: a path with exactly `max_path_segments` segments can
        // pass, and the next one ends the walk unread.
        if (++segments > max_path_segments) {
            return false;
        }
        // For the last segment `slash` is npos, and substr() takes all that is left. A leading,
        // doubled or trailing slash gives an empty segment, which the name check refuses.
        if (!is_valid_file_name(path.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

} // namespace

// The walk checks at least one segment, so an empty path is refused. An absolute path fails too,
// on the empty segment before its first slash.
bool is_valid_relative_path(std::string_view path) {
    if (path.size() > max_path_bytes) {
        return false;
    }
    return segments_are_file_names(path);
}

// The tests for empty text and outer slashes answer early; the walk would refuse the same paths
// for their empty segments.
bool is_valid_storage_path(std::string_view path) {
    if (path.empty() || path.size() > max_path_bytes) {
        return false;
    }
    if (path.front() == '/' || path.back() == '/') {
        return false;
    }
    return segments_are_file_names(path);
}

// Needs two or more segments between dots, each starting with an ASCII letter and going on with
// letters, digits or underscores. "com.example.app_2" passes; "app", "com..app" and "com.2d" do
// not.
bool is_valid_package_name(std::string_view name) {
    if (name.empty() || name.size() > max_package_name_bytes) {
        return false;
    }
    if (name.find('.') == std::string_view::npos) {
        return false;
    }
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view segment = name.substr(0, dot);
        // The test for empty has to come first, since front() on an empty view is undefined.
        if (segment.empty() || !is_ascii_letter(segment.front())) {
            return false;
        }
        for (char c : segment) {
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        name.remove_prefix(dot + 1);
    }
}

// Upper-case digits are refused, so one id has one spelling and can be compared as plain text.
bool is_valid_install_id(std::string_view id) {
    if (id.size() != install_id_bytes) {
        return false;
    }
    for (char c : id) {
        if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) {
            return false;
        }
    }
    return true;
}

void truncate_chars(std::string& text, std::size_t n) { utf8::truncate_chars(text, n); }

// Trimming comes before the cut, so leading white space does not use up the limit. Missing text,
// blank text and an `n` of 0 all end as nothing, so a returned string is never empty.
std::optional<std::string> clean_text(std::optional<std::string> text, std::size_t n) {
    if (!text) {
        return std::nullopt;
    }
    std::string cleaned(utf8::trim(*text));
    truncate_chars(cleaned, n);
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

// Only kept characters count towards `n`, so hidden ones do not shorten the text. Trimming comes
// last and may leave fewer: with `n` of 3, " ab c" is first taken as " ab" and returned as "ab".
std::string clean_display_text(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t taken = 0;
    utf8::Scalars scalars(text);
    for (auto it = scalars.begin(); it != scalars.end() && taken < n; ++it) {
        const char32_t c = *it;
        if (utf8::is_control(c) || is_bidi_format_char(c)) {
            continue;
        }
        out.append(text.substr(it.offset(), it.length()));
        ++taken;
    }
    return std::string(utf8::trim(out));
}

std::optional<std::string> strip_control_chars(std::string_view text) {
    const std::string kept = remove_control_chars(text);
    std::string_view label = utf8::trim(kept);
    if (label.empty()) {
        return std::nullopt;
    }
    // The cut can fall right behind a space within the text, so the label is trimmed a second
    // time.
    label = utf8::trim(utf8::cut_bytes(label, max_label_bytes));
    if (label.empty()) {
        return std::nullopt;
    }
    return std::string(label);
}

namespace {

constexpr std::size_t max_link_bytes = 4096;

// The first test takes in the low controls and the space, the second DEL and the controls up to
// 0x9F, and the last the remaining Unicode white space.
bool is_link_space(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || utf8::is_white_space(c); }

// Folds only `text`, so `lower_prefix` must already be in lower case. The size test keeps the
// indexing in range.
bool ascii_prefix_is(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        if (folded != lower_prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Accepts http, https and geo links in any ASCII letter case, as long as something follows the
// scheme and no space or control occurs anywhere. A bare "geo:" is 4 bytes long and fails the last
// size test.
bool is_web_link(std::string_view text) {
    if (text.empty() || text.size() > max_link_bytes) return false;
    for (const char32_t c : utf8::Scalars(text)) {
        if (is_link_space(c)) return false;
    }
    // True when the first `n` bytes end on a character boundary, or when the text is shorter than
    // that. cut_bytes() gives back fewer bytes if the cut would split a character, and the sizes
    // then differ.
    const auto whole_chars = [&](std::size_t n) { return utf8::cut_bytes(text, n).size() == std::min(n, text.size()); };
    if (whole_chars(8) && (ascii_prefix_is(text, "http://") || ascii_prefix_is(text, "https://"))) {
        const auto start = text.find("://") + 3;
        const auto end = text.find("://", start);
        // A second "://" ends the part being measured, so a link with one directly behind its
        // scheme has nothing in between and fails.
        return (end == std::string_view::npos ? text.size() : end) > start;
    }
    return whole_chars(4) && ascii_prefix_is(text, "geo:") && text.size() > 4;
}

} // namespace vellumtide::protocol::messages
