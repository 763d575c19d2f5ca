/*
 * Decides whether a short text is a web link, an e-mail address, a tracking number, a phone number
 * or a street address, and returns it in a tidied form. classify trims the text, gives up on
 * one-time codes, then tries one recognizer after another; the first match wins. A recognizer
 * returns an empty result as soon as a rule fails. They share ASCII helpers, decoded-character
 * helpers and sorted word tables. The functions towards the end build search links, guess a media
 * type from a file name and hold the host, postal code and house number rules. No state is kept
 * between calls.
 */
#include "vellumtide/core/clipboard/clip_kind.hpp"

#include "utf8_chars.hpp"

#include "vellumtide/core/clipboard/otp.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vellumtide::core::clip_kind {
namespace {

// Each list is sorted by bytes, so that a word is found by exact byte comparison.
constexpr std::array<std::string_view, 87> stop_words{
    "about",   "after",     "again",   "always",   "because", "before", "between", "could", "did",   "does",
    "doing",   "down",      "during",  "error",    "every",   "failed", "found",   "going", "have",  "having",
    "here",    "however",   "into",    "just",     "know",    "like",   "make",    "many",  "miles", "minutes",
    "more",    "most",      "much",    "must",     "need",    "never",  "only",    "other", "over",  "please",
    "really",  "right",     "said",    "same",     "should",  "since",  "some",    "still", "such",  "take",
    "than",    "thank",     "thanks",  "that",     "their",   "them",   "then",    "there", "these", "they",
    "thing",   "think",     "this",    "those",    "through", "today",  "tomorrow", "under", "until", "very",
    "wait",    "waited",    "want",    "warning",  "were",    "what",   "when",    "where", "which", "while",
    "who",     "will",      "winner",  "with",     "would",   "yesterday", "your"};

// Looked up with lower-case words. Plain and accented spellings are both listed because lowering
// keeps accents; "allée" sorts after "allee" as its UTF-8 byte 0xC3 is above every ASCII letter.
constexpr std::array<std::string_view, 67> street_words{
    "allee",   "allée",    "ave",    "avenida", "avenue",  "bagh",   "blvd",    "boulevard", "calle",  "chemin",
    "chowk",   "cir",      "circle", "close",   "colony",  "corso",  "cours",   "court",     "cres",   "crescent",
    "ct",      "damm",     "dr",     "drive",   "enclave", "gardens", "gasse",  "grove",     "highway", "hwy",
    "impasse", "lane",     "ln",     "marg",    "nagar",   "parkway", "paseo",  "piazza",    "pkwy",   "pl",
    "place",   "platz",    "puram",  "quai",    "rd",      "ring",   "road",    "route",     "rua",    "rue",
    "salai",   "sector",   "sq",     "square",  "st",      "str",    "strasse", "straße",    "street", "ter",
    "terrace", "ufer",     "via",    "viale",   "vihar",   "way",    "weg"};

// Upper case only, so a code must be upper-cased before the lookup; "de" is not found.
constexpr std::array<std::string_view, 67> country_codes{
    "AD", "AE", "AR", "AT", "AU", "BE", "BG", "BR", "BY", "CA", "CH", "CL", "CN", "CO", "CY", "CZ", "DE",
    "DK", "EE", "EG", "ES", "FI", "FR", "GB", "GR", "HK", "HR", "HU", "ID", "IE", "IL", "IN", "IS", "IT",
    "JP", "KR", "LT", "LU", "LV", "MC", "MT", "MX", "MY", "NL", "NO", "NZ", "PE", "PH", "PK", "PL", "PT",
    "RO", "RS", "RU", "SA", "SE", "SG", "SI", "SK", "TH", "TR", "TW", "UA", "US", "UY", "VN", "ZA"};

constexpr std::array<std::string_view, 12> file_endings{"bmp", "dll", "exe", "gif", "ico",  "jpeg",
                                                        "jpg", "pdf", "png", "svg", "webp", "zip"};

// The lookup is a binary search, which would miss words in an unsorted list, so a wrongly placed
// entry stops the build.
static_assert(std::ranges::is_sorted(stop_words));
static_assert(std::ranges::is_sorted(street_words));
static_assert(std::ranges::is_sorted(country_codes));
static_assert(std::ranges::is_sorted(file_endings));

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::ranges::binary_search(list, word);
}

// Counted in UTF-8 bytes, after trimming.
constexpr std::size_t max_text_bytes = 512;

// These helpers compare plain ASCII ranges, so the locale plays no part and the bytes of a
// multi-byte character are neither digits nor letters.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_letter(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// The check for empty matters because all_of is true for an empty range; callers rely on an empty
// piece being refused.
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }
bool all_letters(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_letter); }

bool is_space(char32_t c) { return text_chars::is_white_space(c); }

// White space, the control characters below 0x20, and 0x7F to 0x9F. One of them inside a link or
// an address is enough to refuse it.
bool is_unsafe(char32_t c) { return is_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F); }

using text_chars::Char;
using text_chars::decode;

using text_chars::trim;

bool has_unsafe(std::string_view text) {
    return std::ranges::any_of(decode(text), [](const Char& ch) { return is_unsafe(ch.c); });
}

// Lowers beyond ASCII, one character at a time: "ALLÉE" becomes "allée", where ascii_lower would
// leave the É.
std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const auto& ch : decode(text)) {
        const auto c = static_cast<UChar32>(u_tolower(static_cast<UChar32>(ch.c)));
        std::array<std::uint8_t, 4> buffer{};
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(buffer.data(), n, 4, c, error);
        // A value that can't be written as UTF-8 is left out of the result.
        if (error) continue;
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    return out;
}

// Empty pieces are kept, so "a..b" gives "a", "" and "b", and the callers can refuse doubled or
// trailing separators. The views point into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Cuts only at the two ends: with the set "#()-." the piece "(12-14)." becomes "12-14".
std::string_view strip(std::string_view s, std::string_view set) {
    while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

/// Pieces of the text between separators (Unicode white space and the given ASCII characters), empty ones
/// dropped.
std::vector<std::string_view> words(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (const auto& ch : decode(text)) {
        // The test for ASCII must come before the cast to char: U+012C would otherwise be cut to
        // 0x2C and taken for a comma.
        const bool sep = is_space(ch.c) || (ch.c < 0x80 && separators.find(static_cast<char>(ch.c)) != std::string_view::npos);
        if (!sep) continue;
        if (ch.begin > start) out.push_back(text.substr(start, ch.begin - start));
        start = ch.end;
    }
    // The last piece has no separator after it, so the loop doesn't add it.
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// ---- web links -----------------------------------------------------------------------------------------

std::optional<std::string> web_link(std::string_view text) {
    if (has_unsafe(text) || text.find('\\') != std::string_view::npos) return std::nullopt;
    // front() needs a non-empty text; classify has already returned for an empty one.
    if (text.front() == '/' || text.front() == '~') return std::nullopt;
    if (text.size() >= 3 && is_letter(text[0]) && text[1] == ':' && text[2] == '/') return std::nullopt;

    std::string link;
    std::string_view rest;
    if (starts_with_nocase(text, "https://") || starts_with_nocase(text, "http://")) {
        const auto scheme = text.find("://");
        link = ascii_lower(text.substr(0, scheme)) + std::string(text.substr(scheme));
        rest = text.substr(scheme + 3);
    } else if (starts_with_nocase(text, "www.")) {
        link = "https://www." + std::string(text.substr(4));
        rest = text;
    } else {
        return std::nullopt;
    }
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        // The host starts at index 1, so its length is the index of the closing bracket less one:
        // 4 - 1 = 3 for "[::1]". is_valid_host then refuses that one, as it holds no dot.
        host = authority.substr(1, authority.find(']') == std::string_view::npos ? std::string_view::npos
                                                                                 : authority.find(']') - 1);
    } else {
        // Cuts off a port; without a colon, find returns npos and the whole authority is the host.
        host = authority.substr(0, authority.find(':'));
    }
    if (!is_valid_host(host)) return std::nullopt;
    return link;
}

// ---- e-mail ---------------------------------------------------------------------------------------------

std::optional<std::string> email(std::string_view text) {
    std::string_view address = text;
    if (starts_with_nocase(address, "mailto:")) {
        address.remove_prefix(7);
        address = address.substr(0, address.find('?'));
    }
    if (address.empty() || address.size() > 254 || has_unsafe(address)) return std::nullopt;
    if (address.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    const auto at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto local = address.substr(0, at);
    const auto domain = address.substr(at + 1);
    // The split is at the first @, so a second one would sit in the domain and is refused there.
    if (local.empty() || local.size() > 64 || domain.find('@') != std::string_view::npos) return std::nullopt;
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return std::nullopt;
    // Quoted local parts and letters outside ASCII are not accepted.
    const auto local_char = [](char c) { return is_alnum(c) || std::string_view("%+-._").find(c) != std::string_view::npos; };
    if (!std::ranges::all_of(local, local_char)) return std::nullopt;
    // is_valid_host lets a bare "localhost" through, which is not wanted for an address.
    if (!is_valid_host(domain) || ascii_lower(domain) == "localhost") return std::nullopt;
    const auto last = domain.substr(domain.rfind('.') + 1);
    if (last.size() < 2 || !all_letters(last) || listed(file_endings, ascii_lower(last))) return std::nullopt;
    return std::string(address);
}

// ---- tracking numbers -----------------------------------------------------------------------------------

bool digits_from(std::string_view s, std::size_t from) { return from < s.size() && all_digits(s.substr(from)); }

// Expects the compact form that tracking_number builds, upper case without spaces or hyphens. The
// length picks the one shape that is tried.
bool tracking_by_length(const std::string& c) {
    switch (c.size()) {
    case 13:
        // Two letters, nine digits and a country code, 2 + 9 + 2 = 13: "RR123456785DE" has an R
        // from the set, a letter, the digits at index 2 to 10 and "DE" at index 11.
        return std::string_view("CEHLRSUV").find(c[0]) != std::string_view::npos && is_letter(c[1]) &&
               all_digits(std::string_view(c).substr(2, 9)) && is_country_code(std::string_view(c).substr(11, 2));
    case 14: return c.starts_with("DT") && digits_from(c, 2);
    case 15: return (c.starts_with("TBA") || c.starts_with("1LS")) && digits_from(c, 3);
    case 18: {
        if (!c.starts_with("1Z")) return false;
        const auto tail = std::string_view(c).substr(2);
        // The 16 characters after "1Z" may mix letters and digits, but at least eight must be
        // digits, so a run of mostly letters is refused.
        return std::ranges::all_of(tail, is_alnum) && std::ranges::count_if(tail, is_digit) >= 8;
    }
    default: return false;
    }
}

// The shapes whose length may vary. The two with letters in front need digits only after them; the
// last one is digits throughout and needs a listed prefix.
bool tracking_any_length(const std::string& c) {
    if (c.starts_with("JJD") && c.size() >= 13 && c.size() <= 21 && digits_from(c, 3)) return true;
    if (c.starts_with("GM") && c.size() >= 18 && c.size() <= 20 && digits_from(c, 2)) return true;
    if (c.size() < 20 || c.size() > 22 || !all_digits(c)) return false;
    static constexpr std::string_view prefixes[] = {"940",  "941",  "947",  "920",  "927",  "930", "936",
                                                    "937",  "950",  "9611", "9612", "9622", "6129"};
    if (!std::ranges::any_of(prefixes, [&](std::string_view p) { return c.starts_with(p); })) return false;
    // The digits from the fifth on must not all be equal, so "9400" followed by nothing but zeros
    // is refused.
    const auto tail = std::string_view(c).substr(4);
    return !std::ranges::all_of(tail, [&](char d) { return d == tail.front(); });
}

// Spaces and hyphens may stand anywhere inside, but no hyphen at the ends: "rr 123 456 785 de" is
// compacted to "RR123456785DE", which tracking_by_length accepts.
std::optional<std::string> tracking_number(std::string_view text) {
    const auto allowed = [](char c) { return is_alnum(c) || c == ' ' || c == '-'; };
    if (!std::ranges::all_of(text, allowed) || text.front() == '-' || text.back() == '-') return std::nullopt;
    std::string compact;
    for (const char c : text) {
        if (c != ' ' && c != '-') compact.push_back(upper(c));
    }
    if (compact.size() < 12 || compact.size() > 26) return std::nullopt;
    if (tracking_by_length(compact) || tracking_any_length(compact)) return compact;
    return std::nullopt;
}

// ---- phone numbers --------------------------------------------------------------------------------------

std::optional<std::string> phone_number(std::string_view text) {
    std::string_view number = text;
    if (starts_with_nocase(number, "tel:")) number = trim(number.substr(4));
    // "tel:" alone leaves nothing, and front() below needs at least one character.
    if (number.empty() || number.size() > 32) return std::nullopt;
    const auto allowed = [](char c) { return is_digit(c) || std::string_view(" ()+-.").find(c) != std::string_view::npos; };
    if (!std::ranges::all_of(number, allowed)) return std::nullopt;
    // A plus sign may stand only at the very start.
    if (number.find('+', 1) != std::string_view::npos) return std::nullopt;

    const auto opens = std::ranges::count(number, '(');
    const auto closes = std::ranges::count(number, ')');
    if (opens != closes || opens > 1) return std::nullopt;
    if (opens == 1) {
        const auto open = number.find('(');
        const auto close = number.find(')');
        // Also keeps the length in the next line from wrapping around, as it would for ")(".
        if (close < open) return std::nullopt;
        const auto inside = number.substr(open + 1, close - open - 1);
        if (!std::ranges::all_of(inside, [](char c) { return is_digit(c) || c == ' '; })) return std::nullopt;
        const auto n = std::ranges::count_if(inside, is_digit);
        // At most one pair of brackets, holding two to five digits, such as "(212)".
        if (n < 2 || n > 5) return std::nullopt;
    }

    if (number.find('.') != std::string_view::npos) {
        // A leading plus is skipped before the groups are measured.
        const auto groups = split(number.substr(number.find_first_not_of('+')), '.');
        if (!std::ranges::all_of(groups, [](std::string_view g) { return all_digits(g); })) return std::nullopt;
        std::vector<std::size_t> sizes;
        for (const auto g : groups) sizes.push_back(g.size());
        const bool plain = sizes == std::vector<std::size_t>{3, 3, 4};
        const bool with_one = sizes == std::vector<std::size_t>{1, 3, 3, 4} && groups[0] == "1";
        if (!plain && !with_one) return std::nullopt;
    }

    const bool international = number.front() == '+';
    const auto dashed = split(number, '-');
    if (dashed.size() == 3) {
        const auto a = dashed[0].size();
        const auto b = dashed[1].size();
        const auto c = dashed[2].size();
        const bool digits = all_digits(dashed[0]) && all_digits(dashed[1]) && all_digits(dashed[2]);
        if (digits && a == 4 && b <= 2 && c <= 2) return std::nullopt;  // a date, year first
        if (digits && a <= 2 && b <= 2 && c == 4) return std::nullopt;  // a date, year last
        // Groups of 3, 2 and 4 characters are refused unless a plus sign leads.
        if (a == 3 && b == 2 && c == 4 && !international) return std::nullopt;
    }
    // Two groups of four, such as "2019-2023", are refused as well.
    if (dashed.size() == 2 && dashed[0].size() == 4 && dashed[1].size() == 4 && !international) return std::nullopt;

    std::string digits;
    for (const char c : number) {
        if (is_digit(c)) digits.push_back(c);
    }
    if (international) {
        // With a plus sign, 8 to 15 digits are needed and the first may not be 0: "+44 20 7946
        // 0958" has 12 and gives "+442079460958".
        if (digits.size() < 8 || digits.size() > 15 || digits.front() == '0') return std::nullopt;
        return "+" + digits;
    }
    // Separators already hint at a phone number, so only the count and the first digit are
    // checked: "(212) 555-0142" gives "2125550142".
    if (number.find_first_of(" ()-.") != std::string_view::npos) {
        if (digits.size() == 10 && digits.front() != '1') return digits;
        if (digits.size() == 11 && (digits.front() == '0' || digits.front() == '1')) return digits;
        return std::nullopt;
    }
    // From here on the text is a bare run of digits, which could be any number, so the rules are
    // stricter: repeated digits, simple sequences and round numbers are refused.
    if (std::ranges::all_of(digits, [&](char d) { return d == digits.front(); })) return std::nullopt;
    const bool last_six_zero = digits.size() >= 6 && digits.ends_with("000000");
    if (digits.size() == 10) {
        if (digits == "0123456789" || digits == "1234567890" || digits == "9876543210") return std::nullopt;
        if (digits.front() < '2' || last_six_zero) return std::nullopt;
        return digits;
    }
    if (digits.size() == 11) {
        static constexpr std::string_view prefixes[] = {"01", "02", "03", "04", "07", "08", "09"};
        // A bare run of 11 digits must start with a listed prefix. "12125550142" is refused here,
        // although "1 212 555 0142" passes through the branch for separators.
        if (!std::ranges::any_of(prefixes, [&](std::string_view p) { return digits.starts_with(p); })) return std::nullopt;
        if (last_six_zero) return std::nullopt;
        return digits;
    }
    return std::nullopt;
}

// ---- street addresses -----------------------------------------------------------------------------------

bool starts_upper(std::string_view word) {
    const auto chars = decode(word);
    // Uses the Unicode property, so a name starting with É counts as capitalized.
    return !chars.empty() && u_isUUppercase(static_cast<UChar32>(chars.front().c));
}

// Needs both a house number and a street word, no word from stop_words, and then either a strong
// sign or a typical order of words. The result is one line.
std::optional<std::string> street_address(std::string_view text) {
    if (text.size() < 8 || text.size() > 200) return std::nullopt;
    std::vector<std::string_view> lines;
    for (auto line : split(text, '\n')) {
        // Lines ending in \r\n leave the \r behind after the split at \n.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) lines.push_back(line);
    }
    // Blank lines were dropped above, so up to four lines with text are allowed.
    if (lines.empty() || lines.size() > 4) return std::nullopt;
    if (text.find("://") != std::string_view::npos || text.find_first_of("@\\!$;<=>?[]`{|}") != std::string_view::npos)
        return std::nullopt;

    std::string joined;
    for (const auto line : lines) {
        // "10 High Street" and "London" on two lines become "10 High Street, London".
        if (!joined.empty()) joined += ", ";
        joined += line;
    }
    const auto pieces = words(joined, ",/");
    if (pieces.size() < 3 || pieces.size() > 24) return std::nullopt;
    bool house = false;
    bool street = false;
    for (const auto piece : pieces) {
        // Lets "#12" and "St." match as "12" and "St".
        const auto word = strip(piece, "#()-.");
        if (word.empty()) continue;
        const auto lowered = unicode_lower(word);
        // A single stop word anywhere refuses the whole text, which keeps sentences out even if
        // they mention a number and a road.
        if (listed(stop_words, lowered)) return std::nullopt;
        house = house || is_house_number(word);
        street = street || is_street_word(lowered);
    }
    if (!house || !street) return std::nullopt;

    // A comma, a second line or a postal code is enough on its own, whatever the order of the
    // words.
    const bool strong = joined.find(',') != std::string::npos || lines.size() > 1 || has_postal_code(joined);
    // Indexing 0 and 1 is within bounds because at least three pieces were required above.
    const bool number_first = is_house_number(strip(pieces[0], ".#")) && starts_upper(pieces[1]);
    const bool street_first = is_street_word(unicode_lower(strip(pieces[0], "."))) && is_house_number(strip(pieces[1], "."));
    // Without a strong sign the text must be at most seven pieces and begin like an address: "12
    // High Street" passes, "buy 3 street maps" does not, as neither a number nor a street word
    // comes first.
    if (strong || (pieces.size() <= 7 && (number_first || street_first))) return joined;
    return std::nullopt;
}

}  // namespace

std::optional<ClipKind> classify(std::string_view text) {
    const auto trimmed = trim(text);
    // The recognizers read the first character without checking, so an empty text must end here.
    if (trimmed.empty() || trimmed.size() > max_text_bytes) return std::nullopt;
    // One-time codes get no suggestion, whatever else the text holds.
    if (otp::looks_like_code(trimmed) || otp::find_code(trimmed)) return std::nullopt;

    if (auto link = web_link(trimmed)) return ClipKind{Kind::WebLink, std::move(*link)};
    if (auto address = email(trimmed)) return ClipKind{Kind::Email, std::move(*address)};
    // Tracking and phone numbers are tried only on a single line; a street address may span
    // several.
    if (trimmed.find_first_of("\r\n") == std::string_view::npos) {
        if (auto number = tracking_number(trimmed)) return ClipKind{Kind::TrackingNumber, std::move(*number)};
        if (auto number = phone_number(trimmed)) return ClipKind{Kind::PhoneNumber, std::move(*number)};
    }
    if (auto address = street_address(trimmed)) return ClipKind{Kind::StreetAddress, std::move(*address)};
    return std::nullopt;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::WebLink: return "web_link";
    case Kind::StreetAddress: return "street_address";
    case Kind::PhoneNumber: return "phone_number";
    case Kind::TrackingNumber: return "tracking_number";
    case Kind::Email: return "email";
    }
    // Reached only for a value that the switch doesn't name.
    return "web_link";
}

// Keeps ASCII letters, digits and "-._~" and writes each other byte as % with two hex digits: "a
// b" gives "a%20b" and "é" gives "%C3%A9".
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The longest possible result, with three characters for each byte.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
            continue;
        }
        // char may be signed; without the cast a byte such as 0xC3 would be negative and index
        // outside the hex table.
        const auto b = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

// Only the text is encoded; the host goes in as given, so the caller must pass a plain host name.
std::string tracking_search_url(std::string_view text, std::string_view host) {
    return "https://" + std::string(host) + "/search?q=" + percent_encode(trim(text));
}

std::string maps_search_url(std::string_view text) { return std::string(map_search_prefix) + percent_encode(trim(text)); }

// Goes by the ending alone, in either case, so "photo.JPG" gives image/jpeg; an unknown ending
// gets the general binary type.
std::string_view mime_for_name(std::string_view name) {
    const auto n = ascii_lower(name);
    if (n.ends_with(".jpg") || n.ends_with(".jpeg")) return "image/jpeg";
    if (n.ends_with(".png")) return "image/png";
    if (n.ends_with(".pdf")) return "application/pdf";
    if (n.ends_with(".txt") || n.ends_with(".md")) return "text/plain";
    if (n.ends_with(".mp4")) return "video/mp4";
    if (n.ends_with(".mp3")) return "audio/mpeg";
    return "application/octet-stream";
}

// Accepts "localhost", a dotted IPv4 address, or a name of at least two labels. Ports, brackets
// and letters outside ASCII must be gone before the call, as they fail the label check.
bool is_valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    if (ascii_lower(host) == "localhost") return true;
    if (host.front() == '.' || host.back() == '.' || host.find('.') == std::string_view::npos) return false;
    const auto labels = split(host, '.');
    // Empty labels count as digits here, so "1..2" takes this branch too and is refused by the
    // count of four or the check for empty.
    if (std::ranges::all_of(labels, [](std::string_view l) { return std::ranges::all_of(l, is_digit); })) {
        if (labels.size() != 4) return false;
        return std::ranges::all_of(labels, [](std::string_view l) {
            return !l.empty() && l.size() <= 3 && std::stoi(std::string(l)) <= 255;
        });
    }
    for (const auto label : labels) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::ranges::all_of(label, [](char c) { return is_alnum(c) || c == '-'; })) return false;
    }
    // The last label must be letters only, two or more, so "notes.v2" is not a host.
    return labels.back().size() >= 2 && all_letters(labels.back());
}

// Looks for a code within one piece, or spread over two pieces that stand side by side.
bool has_postal_code(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (const auto w : words(text, ",")) {
        const auto p = strip(w, ".");
        if (!p.empty()) pieces.push_back(p);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto p = pieces[i];
        if (all_digits(p) && (p.size() == 5 || p.size() == 6)) return true;
        // Five digits, a hyphen and four digits, such as "12345-6789".
        if (p.size() == 10 && p[5] == '-' && all_digits(p.substr(0, 5)) && all_digits(p.substr(6))) return true;
        // The remaining forms need a following piece, which the last one lacks.
        if (i + 1 >= pieces.size()) continue;
        const auto next = pieces[i + 1];
        const bool digit_letter_letter = next.size() == 3 && is_digit(next[0]) && is_letter(next[1]) && is_letter(next[2]);
        // With the next piece this matches "SW1A 1AA": the first starts with a letter and has a
        // digit among its next three characters, the second is a digit and two letters.
        const bool outward = p.size() >= 2 && p.size() <= 4 && is_letter(p[0]) &&
                             std::ranges::any_of(p.substr(1, 3), is_digit);
        if (outward && digit_letter_letter) return true;
        // Matches pairs such as "K1A 0B6", with letters and digits alternating across both pieces.
        const bool letter_digit_letter = p.size() == 3 && is_letter(p[0]) && is_digit(p[1]) && is_letter(p[2]);
        const bool digit_letter_digit = next.size() == 3 && is_digit(next[0]) && is_letter(next[1]) && is_digit(next[2]);
        if (letter_digit_letter && digit_letter_digit) return true;
    }
    return false;
}

// The word must already be in lower case. Compound names are matched by their ending, with at
// least three bytes before it: "marktplatz" passes by its 10 bytes, and "hauptstraße" has 12, as ß
// takes two.
bool is_street_word(std::string_view word) {
    if (listed(street_words, word)) return true;
    if (word.size() > 9 && (word.ends_with("straße") || word.ends_with("strasse"))) return true;
    if (word.size() >= 8 && (word.ends_with("platz") || word.ends_with("allee") || word.ends_with("gasse"))) return true;
    if (word.size() >= 7 && word.ends_with("damm")) return true;
    return word.size() >= 6 && word.ends_with("weg");
}

// Accepts one to five digits without a leading zero, alone or followed by one letter or a short
// range: "12", "12b" and "12-14" pass.
bool is_house_number(std::string_view word) {
    if (word.empty() || word.size() > 8 || word.front() < '1' || word.front() > '9') return false;
    std::size_t n = 0;
    while (n < word.size() && is_digit(word[n])) ++n;
    if (n > 5) return false;
    const auto rest = ascii_lower(word.substr(n));
    if (rest.empty()) return true;
    // Ordinals such as "21st" name a street or a date, not a house.
    if (rest == "st" || rest == "nd" || rest == "rd" || rest == "th") return false;
    if (rest.size() == 1) return is_letter(rest[0]);
    // For "12-14" the rest is "-14": a hyphen, then one to four letters or digits.
    return rest.front() == '-' && rest.size() >= 2 && rest.size() <= 5 &&
           std::ranges::all_of(std::string_view(rest).substr(1), is_alnum);
}

bool is_country_code(std::string_view code) { return listed(country_codes, code); }

}  // namespace vellumtide::core::clip_kind
