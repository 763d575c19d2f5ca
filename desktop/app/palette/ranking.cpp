/*
 * Turns the typed text into a sorted, capped list of copied entries. `rank` trims the query,
 * lower-cases its ASCII letters and splits it into words; `score_lowered` then adds an entry's
 * weight, a bonus for the whole query against the title and the best field score of each word.
 * Until the final copy, rows are only pointers into the caller's entries or to the local typed
 * row, so both must stay in place through the sort. Nothing is kept between calls.
 */
#include "palette/ranking.hpp"

#include "base/i18n.hpp"
#include "palette/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

namespace vellumtide::desktop::command_palette {
namespace {

// A typed command's verb: the prefix as typed (lower case, with its space) and whether it starts a message.
struct TypedVerb {
    std::string_view prefix;
    bool message;
};
constexpr std::array typed_verbs{
    TypedVerb{"text ", true}, TypedVerb{"message ", true}, TypedVerb{"sms ", true},
    TypedVerb{"call ", false}, TypedVerb{"dial ", false},
};
// Entries whose id names the phone a typed command goes to.
constexpr std::array phone_prefixes{std::string_view{"action:send_clipboard:"}, std::string_view{"action:ring:"}};

std::string tr(const Translate& translate, std::string_view text) {
    return translate ? translate(text) : std::string(text);
}

// Translates the template before filling it, so the lookup sees the constant "Text %1" and not a
// text with a name in it.
std::string tr_fill(const Translate& translate, std::string_view text, std::string arg) {
    const std::array<std::string, 1> args{std::move(arg)};
    return i18n::fill_args(tr(translate, text), args);
}

// Both arguments must already be lower case. A query found at byte 10 earns 850 - 40 = 810; from
// byte 50 on the deduction stays at 200. A title that does not match earns 0 and is not rejected
// here, since the words may still match other fields.
std::int64_t title_bonus(std::string_view title, std::string_view query) {
    if (title == query) return 2000;
    if (title.starts_with(query)) return 1200;
    if (const std::size_t at = title.find(query); at != std::string_view::npos) {
        return 850 - std::min<std::int64_t>(4 * static_cast<std::int64_t>(at), 200);
    }
    return fuzzy_score(title, query).value_or(0);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

struct Scored {
    std::int64_t score;
    const PaletteEntry* entry;
};

// The row a typed "call ..." or "text ..." adds, when a phone is known and the query names someone.
std::optional<PaletteEntry> typed_command(std::span<const PaletteEntry> entries, std::string_view trimmed,
                                          std::string_view lowered, const Translate& translate) {
    std::optional<std::string_view> phone;
    // The first entry in catalogue order with a matching id decides the phone: "action:ring:abc"
    // gives "abc".
    for (const PaletteEntry& e : entries) {
        for (const std::string_view prefix : phone_prefixes) {
            if (e.id.starts_with(prefix)) {
                phone = std::string_view(e.id).substr(prefix.size());
                break;
            }
        }
        if (phone) break;
    }
    if (!phone) return std::nullopt;
    for (const TypedVerb& verb : typed_verbs) {
        // The verb is tested on the lower-cased query but the argument is cut from the trimmed
        // one; folding keeps byte lengths, so the offsets agree and "Call Anna" gives "Anna" with
        // its capital. A bare "call " was trimmed to "call", lacks the prefix's space and adds no
        // row.
        if (!lowered.starts_with(verb.prefix)) continue;
        const std::string argument(unicode::trim(trimmed.substr(verb.prefix.size())));
        if (argument.empty()) continue;
        PaletteEntry entry;
        if (verb.message) {
            entry.id = "text_contact:" + std::string(*phone) + ":" + argument + "\t" + argument;
            entry.title = tr_fill(translate, "Text %1", argument);
            entry.subtitle = tr(translate, "Start a new message conversation");
            entry.category = "Messages";
            entry.icon = "messages";
            entry.badge = "New";
        } else {
            entry.id = "call_contact:" + std::string(*phone) + ":" + argument;
            entry.title = tr_fill(translate, "Call %1", argument);
            entry.subtitle = tr(translate, "Place a phone call or open in dialer");
            entry.category = "Calls";
            entry.icon = "call";
            entry.badge = "Dial";
        }
        return entry;
    }
    return std::nullopt;
}

// Lower-cased copies of an entry's searched fields, reused from entry to entry so ranking a large catalogue
// does not allocate per entry.
struct LoweredFields {
    std::string title;
    std::string keywords;
    std::string subtitle;
    std::string category;
};

// `assign` reuses the capacity `out` already has. Bytes of multi-byte UTF-8 characters are 0x80 or
// more, outside A-Z, so they pass through untouched.
void lower_into(std::string& out, std::string_view text) {
    out.assign(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// The score of an entry against the lower-cased trimmed query and its words.
std::optional<std::int64_t> score_lowered(const PaletteEntry& e, std::string_view lowered,
                                          std::span<const std::string_view> words, LoweredFields& f) {
    lower_into(f.title, e.title);
    lower_into(f.keywords, e.keywords);
    lower_into(f.subtitle, e.subtitle);
    lower_into(f.category, e.category);
    const std::array<std::pair<const std::string*, std::int64_t>, 4> fields{{{&f.title, title_base},
                                                                             {&f.keywords, keywords_base},
                                                                             {&f.subtitle, subtitle_base},
                                                                             {&f.category, category_base}}};
    // For weight 0, title "Settings" and query "set": 1200 for the title prefix plus 500 + 180 for
    // the word makes 1880.
    std::int64_t total = e.weight + title_bonus(f.title, lowered);
    for (const std::string_view word : words) {
        std::optional<std::int64_t> best;
        for (const auto& [field, base] : fields) {
            if (const auto s = field_score(*field, word, base); s && (!best || *s > *best)) best = s;
        }
        // Each word may match a different field, but one word without a match drops the entry,
        // however large its weight or title bonus.
        if (!best) return std::nullopt;
        total += *best;
    }
    return total;
}

std::vector<PaletteEntry> take_first(const std::vector<Scored>& sorted) {
    std::vector<PaletteEntry> out;
    const std::size_t count = std::min(sorted.size(), max_results);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(*sorted[i].entry);
    return out;
}

}  // namespace

void PrintTo(const PaletteEntry& e, std::ostream* os) {
    *os << "{id: " << e.id << ", title: " << e.title << ", subtitle: " << e.subtitle << ", category: " << e.category
        << ", icon: " << e.icon << ", badge: " << e.badge << ", shortcut: " << e.shortcut
        << ", keywords: " << e.keywords << ", weight: " << e.weight << "}";
}

// Greedy from the left: each needle character takes the first equal one after the previous match,
// and earlier choices are not revisited. So "ab" in "a-xab" matches positions 0 and 4 and scores
// 35 + 25 - 12 + 8 = 56, although the adjacent pair at the end would give 90.
std::optional<std::int64_t> fuzzy_score(std::string_view field, std::string_view needle) {
    // Runs on every keystroke for every field that matched nothing better, so it decodes in place and
    // allocates nothing.
    std::int64_t wanted = 0;
    for (std::size_t at = 0; at < needle.size();) {
        const unicode::Decoded d = unicode::decode(needle, at);
        if (!unicode::is_space(d.code)) ++wanted;
        at += d.length;
    }
    if (wanted == 0) return 0;
    // A field with fewer characters than the needle fails the greedy match below, so it needs no count of its own.

    std::int64_t total = 0;
    std::size_t byte = 0;       // the field's next unread byte
    std::int64_t position = 0;  // the field's next unread code point
    std::optional<char32_t> before;  // the code point before `position`
    std::int64_t first = -1;
    std::int64_t previous = 0;
    for (std::size_t at = 0; at < needle.size();) {
        const unicode::Decoded n = unicode::decode(needle, at);
        at += n.length;
        if (unicode::is_space(n.code)) continue;
        bool matched = false;
        while (byte < field.size()) {
            const unicode::Decoded f = unicode::decode(field, byte);
            // `before` also moves over skipped characters, so `prior` is the direct neighbour in
            // the field and not the last match.
            const std::optional<char32_t> prior = before;
            const std::int64_t here = position;
            byte += f.length;
            ++position;
            before = f.code;
            if (f.code != n.code) continue;
            if (!prior || !unicode::is_alnum(*prior)) total += 35;
            if (first < 0) {
                first = here;
                total += 25;
            } else {
                const std::int64_t skipped = here - previous - 1;
                // Touching the previous match earns 45; a gap costs 4 for each skipped character,
                // up to 32 from eight on.
                total += skipped == 0 ? 45 : -std::min<std::int64_t>(4 * skipped, 32);
            }
            previous = here;
            matched = true;
            break;
        }
        if (!matched) return std::nullopt;
    }
    // Density bonus: the full 20 when the matches are adjacent, less as they spread. `wanted` is
    // not 0, so something was matched by now and the span is at least 1.
    total += 20 * wanted / (previous - first + 1);
    if (total <= 20) return std::nullopt;
    return total;
}

// The tests run from strongest to weakest and the first hit returns, so their order is part of the
// score.
std::optional<std::int64_t> field_score(std::string_view field, std::string_view word, std::int64_t base) {
    if (field == word) return base + 250;
    if (field.starts_with(word)) return base + 180;

    // Segments end at every character that is not a letter or digit; empty segments count too.
    std::int64_t index = 0;
    std::size_t start = 0;
    // Reads `index` by reference, so the penalty follows the loop: in "wi-fi settings" the word
    // "fi" is segment 1 and scores 500 - 8 + 150 = 642 on a title. From segment 10 on the penalty
    // stays at 80.
    const auto segment_score = [&](std::string_view segment) -> std::optional<std::int64_t> {
        const std::int64_t penalty = std::min<std::int64_t>(8 * index, 80);
        if (segment == word) return base - penalty + 150;
        if (segment.starts_with(word)) return base - penalty + 110;
        return std::nullopt;
    };
    for (std::size_t at = 0; at < field.size();) {
        const unicode::Decoded d = unicode::decode(field, at);
        if (!unicode::is_alnum(d.code)) {
            if (auto s = segment_score(field.substr(start, at - start))) return s;
            ++index;
            start = at + d.length;
        }
        at += d.length;
    }
    if (auto s = segment_score(field.substr(start))) return s;

    // A word holding a separator, such as "wi-fi", equals no segment and is found here when it is
    // not at the field's start. At byte 5 of a title it scores 500 + 40 - 10 = 530.
    if (const std::size_t at = field.find(word); at != std::string_view::npos) {
        return base + 40 - std::min<std::int64_t>(2 * static_cast<std::int64_t>(at), 60);
    }
    // Scales with the field's base: a fuzzy 200 becomes 250 on a title and 90 on a category.
    if (const auto f = fuzzy_score(field, word)) return base * *f / 400;
    return std::nullopt;
}

std::optional<std::int64_t> score(const PaletteEntry& entry, std::string_view query) {
    const std::string lowered = unicode::ascii_lower(unicode::trim(query));
    if (lowered.empty()) return std::nullopt;
    LoweredFields fields;
    // The words are views into `lowered`, which must live until the scoring is done.
    return score_lowered(entry, lowered, unicode::words(lowered), fields);
}

std::vector<PaletteEntry> rank(std::span<const PaletteEntry> entries, std::string_view query,
                               const Translate& translate) {
    const std::string_view trimmed = unicode::trim(query);
    std::vector<Scored> scored;
    if (trimmed.empty()) {
        scored.reserve(entries.size());
        for (const PaletteEntry& e : entries) scored.push_back({e.weight, &e});
        // Titles compare byte by byte, so "Zoom" comes before "alarm". Equal titles keep catalogue
        // order, which plain `std::sort` would not promise.
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
            if (a.score != b.score) return a.score > b.score;
            return a.entry->title < b.entry->title;
        });
        return take_first(scored);
    }

    const std::string lowered = unicode::ascii_lower(trimmed);
    const std::vector<std::string_view> words = unicode::words(lowered);
    LoweredFields fields;
    for (const PaletteEntry& e : entries) {
        if (const auto s = score_lowered(e, lowered, words, fields)) scored.push_back({*s, &e});
    }

    const std::optional<PaletteEntry> typed = typed_command(entries, trimmed, lowered, translate);
    // A matched entry that already has the same translated title, such as a row "Call Anna", makes
    // the typed row a duplicate, so it is left out.
    if (typed && std::none_of(scored.begin(), scored.end(),
                              [&](const Scored& s) { return ascii_iequal(s.entry->title, typed->title); })) {
        // `typed` lives until `rank` returns and `take_first` copies the row before that, so the
        // pointer holds.
        scored.push_back({typed_command_score, &*typed});
    }

    // Sorting comes after the typed row is added, so that row takes its place by score and can be
    // cut by the limit like the others.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.entry->title < b.entry->title;
    });
    return take_first(scored);
}

}  // namespace vellumtide::desktop::command_palette
