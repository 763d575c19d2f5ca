#include "vellumtide/core/clipboard/otp.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>
#include <vector>

namespace vellumtide::core::otp {
namespace {

using Chars = std::span<const char32_t>;

constexpr std::array<std::u32string_view, 46> keyword_phrases{
    U"one-time", U"one time", U"sign in", U"sign-in", U"log in", U"log-in", U"two-factor", U"two factor",
    U"security code", U"confirmation code", U"access code", U"temporary password", U"iniciar sesión",
    U"iniciar sesion", U"mot de passe", U"einmal-passwort", U"doğrulama kodu", U"dogrulama kodu", U"onay kodu",
    U"güvenlik kodu", U"验证码", U"驗證碼", U"校验码", U"校驗碼", U"动态码", U"動態碼", U"安全码", U"安全碼", U"登录码",
    U"確認碼", U"一次性密码", U"認証コード", U"確認コード", U"ワンタイムパスワード", U"セキュリティコード", U"暗証番号",
    U"認証番号", U"コード", U"인증번호", U"인증 번호", U"확인코드", U"확인 코드", U"보안코드", U"보안 코드",
    U"일회용 비밀번호", U"핀번호"};

// The words for "code" of the European Union's languages (and Norwegian) are keywords of their own: a code often
// comes after the bare word ("Twój kod to 551208").
constexpr std::array<std::u32string_view, 18> eu_code_words{
    U"kod",   U"kodu", U"kód",  U"kódu", U"kode",  U"koden", U"koodi",  U"kood",    U"koodia",
    U"kods",  U"kodas", U"koda", U"cod",  U"codul", U"cód",   U"kodiċi", U"κωδικός", U"κωδικό"};

constexpr std::array<std::u32string_view, 87> keyword_words{
    U"otp", U"code", U"codes", U"passcode", U"password", U"verification", U"verify", U"pin", U"login", U"signin",
    U"2fa", U"mfa", U"authentication", U"authenticator", U"código", U"codigo", U"verificación", U"verificacion",
    U"verificação", U"verificacao", U"acceso", U"acesso", U"clave", U"senha", U"codice", U"verifica", U"accesso",
    U"autenticación", U"autenticacao", U"autenticazione", U"vérification", U"connexion", U"authentification",
    U"bestätigungscode", U"bestatigungscode", U"bestätigung", U"einmalpasswort", U"sicherheitscode", U"anmeldung",
    U"verifizierung", U"zugangscode", U"prüfcode", U"verificatiecode", U"beveiligingscode", U"inlogcode",
    U"eenmalig", U"doğrulama", U"dogrulama", U"код", U"подтверждения", U"проверочный", U"одноразовый", U"пароль",
    U"підтвердження", U"رمز", U"تحقق", U"التحقق", U"كود", U"تأكيد", U"कोड", U"ओटीपी", U"सत्यापन", U"पासकोड", U"पिन",
    U"लॉगिन", U"weryfikacyjny", U"weryfikacji", U"jednorazowy", U"hasło", U"ověřovací", U"overovací",
    U"verifieringskod", U"engångskod", U"bekræftelseskode", U"engangskode", U"vahvistuskoodi", U"kertakäyttöinen",
    U"ellenőrző", U"megerősítő", U"verificare", U"confirmare", U"επαλήθευσης", U"потвърждение", U"potvrdu",
    U"kinnituskood", U"patvirtinimo", U"verifikācijas"};

constexpr std::array<std::u32string_view, 30> negative_words{
    U"zip",     U"postal", U"area",  U"country", U"promo",    U"promotion", U"promotional", U"discount",
    U"coupon",  U"voucher", U"referral", U"invite", U"bar",   U"qr",        U"dress",       U"source",
    U"error",   U"status", U"fault", U"tracking", U"sort",    U"swift",     U"bic",         U"ifsc",
    U"hs",      U"color",  U"colour", U"product", U"item",    U"tax"};

constexpr std::array<std::u32string_view, 22> units_after{
    U"am",  U"pm",  U"usd", U"eur",  U"gbp",  U"inr",   U"jpy",   U"cad",   U"aud",    U"chf",    U"cny",
    U"yen", U"hrs", U"euro", U"yuan", U"euros", U"pound", U"rupee", U"dollar", U"pounds", U"rupees", U"dollars"};

constexpr std::array<std::u32string_view, 12> currencies_before{U"rs",  U"inr", U"usd", U"eur", U"gbp", U"jpy",
                                                                U"cad", U"aud", U"chf", U"cny", U"brl", U"mxn"};

constexpr std::array<std::u32string_view, 6> other_code_words{U"code", U"codigo", U"código", U"codice", U"код", U"कोड"};

bool is_code_word(std::u32string_view word) {
    return std::ranges::find(other_code_words, word) != other_code_words.end() ||
           std::ranges::find(eu_code_words, word) != eu_code_words.end();
}

constexpr std::array<std::u32string_view, 28> context_words{
    U"txn",      U"ref",      U"sku",      U"ext",       U"tel",       U"acct",      U"card",
    U"item",     U"call",     U"dial",     U"order",     U"phone",     U"pedido",    U"ordine",
    U"ending",   U"ticket",   U"invoice",  U"receipt",   U"account",   U"commande",  U"tracking",
    U"shipment", U"delivery", U"reference", U"terminada", U"extension", U"bestellung", U"transaction"};

constexpr std::array<std::u32string_view, 24> month_words{
    U"jan",  U"feb",   U"mar",    U"apr",     U"may",      U"jun",     U"jul",      U"aug",
    U"sep",  U"oct",   U"nov",    U"dec",     U"june",     U"july",    U"sept",     U"march",
    U"april", U"august", U"january", U"october", U"february", U"november", U"december", U"september"};

template <std::size_t N>
bool in(const std::array<std::u32string_view, N>& list, std::u32string_view word) {
    return std::ranges::find(list, word) != list.end();
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_upper_ascii(char32_t c) { return c >= U'A' && c <= U'Z'; }

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_digit(c) || is_ascii_letter(c);
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_letter(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_currency(char32_t c) {
    switch (c) {
        case U'$': case 0x00A3: case 0x00A5: case 0x0E3F: case 0x20A6: case 0x20A9: case 0x20AA: case 0x20AB:
        case 0x20AC: case 0x20B1: case 0x20B4: case 0x20B9: case 0x20BA: case 0x20BD:
            return true;
        default:
            return false;
    }
}

char32_t lower(char32_t c) {
    if (c < 0xC0) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

/// The text's characters; a byte that starts no valid sequence stands for U+FFFD.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t c = 0;
        if (b < 0x80) len = 1, c = b;
        else if (b >= 0xC2 && b < 0xE0) len = 2, c = b & 0x1F;
        else if (b >= 0xE0 && b < 0xF0) len = 3, c = b & 0x0F;
        else if (b >= 0xF0 && b < 0xF5) len = 4, c = b & 0x07;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (n & 0x3F);
        }
        if (ok && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Candidate {
    Span span;
    std::string value;
};

std::string ascii_of(Chars chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out.push_back(static_cast<char>(chars[i]));
    return out;
}

std::size_t digit_run_end(Chars chars, std::size_t from) {
    while (from < chars.size() && is_digit(chars[from])) ++from;
    return from;
}

std::vector<Span> keyword_hits(Chars lowered) {
    std::vector<Span> hits;
    const std::u32string_view text(lowered.data(), lowered.size());
    for (const auto phrase : keyword_phrases) {
        const bool bounded = phrase.front() < 0x80 && (is_digit(phrase.front()) || is_ascii_letter(phrase.front()));
        for (auto at = text.find(phrase); at != std::u32string_view::npos; at = text.find(phrase, at + 1)) {
            const auto end = at + phrase.size();
            if (bounded && ((at > 0 && is_alphanumeric(text[at - 1])) || (end < text.size() && is_alphanumeric(text[end]))))
                continue;
            hits.push_back({at, end});
        }
    }
    std::optional<Span> previous;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_alphanumeric(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_alphanumeric(text[end])) ++end;
        const auto token = text.substr(i, end - i);
        if (in(keyword_words, token) || in(eu_code_words, token)) {
            const bool negated = (token == U"codes" || is_code_word(token)) && previous && i - previous->end <= 2 &&
                                 in(negative_words, text.substr(previous->start, previous->end - previous->start));
            if (!negated) hits.push_back({i, end});
        }
        previous = Span{i, end};
        i = end;
    }
    return hits;
}

/// Units, currencies and date or time marks written against a number in scripts without spaces.
constexpr std::array<char32_t, 18> glued_units{U'元', U'円', U'圆', U'块', U'원', U'角', U'年', U'月', U'日',
                                               U'时', U'時', U'分', U'秒', U'号', U'號', U'个', U'個', U'次'};

/// Whether a code may stand against this character, as scripts without spaces write them: a letter or mark of
/// such a script (CJK punctuation included), not a digit of any script, a currency, or a unit or date mark.
bool glued_neighbour(char32_t c) {
    if (c < 0x80 || is_currency(c) || std::ranges::find(glued_units, c) != glued_units.end()) return false;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER;
}

/// How far after a keyword's end a code written against the text may start.
constexpr std::size_t glued_reach = 8;

/// Whether a keyword ends at most `glued_reach` characters before `start` with no digit between.
bool keyword_just_before(Chars chars, std::span<const Span> hits, std::size_t longest_hit, std::size_t start) {
    const std::size_t from = start > glued_reach + longest_hit ? start - glued_reach - longest_hit : 0;
    const auto first = std::ranges::lower_bound(hits, from, {}, &Span::start);
    for (const auto& hit : std::ranges::subrange(first, hits.end())) {
        if (hit.start >= start) break;
        if (hit.end > start || start - hit.end > glued_reach) continue;
        bool digit_between = false;
        for (std::size_t k = hit.end; k < start && !digit_between; ++k) digit_between = is_digit(chars[k]);
        if (!digit_between) return true;
    }
    return false;
}

}  // namespace

bool looks_like_code(std::string_view text) {
    const auto all_digits = [](std::string_view s) {
        return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto digits = [&](std::string_view s, std::size_t n) { return s.size() == n && all_digits(s); };
    if (text.size() >= 4 && text.size() <= 8 && all_digits(text)) return true;
    if (const auto space = text.find(' '); space != std::string_view::npos) {
        const auto head = text.substr(0, space);
        const auto tail = text.substr(space + 1);
        if ((digits(head, 3) && digits(tail, 3)) || (digits(head, 4) && digits(tail, 4))) return true;
    }
    if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
        const auto head = text.substr(0, hyphen);
        const auto tail = text.substr(hyphen + 1);
        const bool letters = !head.empty() && head.size() <= 3 && std::ranges::all_of(head, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        if (letters && tail.size() >= 4 && tail.size() <= 8 && all_digits(tail)) return true;
        if ((digits(head, 3) && digits(tail, 3)) || (digits(head, 4) && digits(tail, 4))) return true;
    }
    return false;
}

bool starts_cleanly(Chars chars, std::size_t start) {
    if (start == 0) return true;
    const char32_t before = chars[start - 1];
    if (is_alphanumeric(before)) return false;
    if (before == U'$' || before == U'+' || before == U',' || before == U'.') return false;
    if (before == U'/' || before == U':') return !(start >= 2 && is_digit(chars[start - 2]));
    return !is_currency(before);
}

bool ends_cleanly(Chars chars, Chars lowered, std::size_t end) {
    const std::size_t n = chars.size();
    if (end >= n) return true;
    const char32_t at = chars[end];
    if (is_alphanumeric(at)) return false;
    if (is_currency(at) || at == U'%') return false;
    if (at == U',' || at == U'.' || at == U'/' || at == U':') return !(end + 1 < n && is_digit(chars[end + 1]));
    std::size_t j = end;
    while (j < n && (chars[j] == U' ' || chars[j] == U'\t')) ++j;
    if (j == n || j == end) return true;
    if (is_currency(chars[j]) || chars[j] == U'%') return false;
    if (is_letter(chars[j])) {
        std::size_t k = j;
        while (k < n && is_letter(chars[k])) ++k;
        if (in(units_after, std::u32string_view(lowered.data() + j, k - j))) return false;
    }
    return true;
}

bool looks_like_phone_or_date(Chars chars, Chars lowered, std::size_t start, std::size_t end) {
    const std::size_t n = chars.size();
    const std::size_t length = end - start;
    if (length == 4 && end < n && chars[end] == U'-') {
        const auto after = digit_run_end(chars, end + 1);
        const auto count = after - (end + 1);
        if (count >= 1 && count <= 2 && after < n && chars[after] == U'-') return true;
    }
    if (length == 4 && start >= 1 && chars[start - 1] == U'-') {
        std::size_t k = start - 1;
        while (k > 0 && is_digit(chars[k - 1])) --k;
        const auto count = (start - 1) - k;
        if (count >= 1 && count <= 2 && k >= 1 && chars[k - 1] == U'-' && k - 1 != 0) return true;
    }
    {
        std::size_t i = start;
        bool hyphen_or_paren = false;
        while (i > 0 && (chars[i - 1] == U' ' || chars[i - 1] == U')' || chars[i - 1] == U'-' || chars[i - 1] == U'.')) {
            hyphen_or_paren = hyphen_or_paren || chars[i - 1] == U'-' || chars[i - 1] == U')';
            --i;
        }
        std::size_t j = i;
        while (j > 0 && is_digit(chars[j - 1])) --j;
        const auto group = i - j;
        if (group >= 2 && group <= 5) {
            if (hyphen_or_paren) return true;
            if (j > 0 && (chars[j - 1] == U'(' || chars[j - 1] == U'+')) return true;
            if (chars[j] == U'0') return true;
        }
    }
    {
        std::size_t i = start;
        while (i > 0 && chars[i - 1] == U' ') --i;
        if (i > 0 && chars[i - 1] == U'+') return true;
    }
    {
        std::size_t i = start;
        while (i > 0 && (chars[i - 1] == U' ' || chars[i - 1] == U'\t' || chars[i - 1] == U'.')) --i;
        if (i > 0) {
            if (is_currency(chars[i - 1])) return true;
            if (is_letter(chars[i - 1])) {
                std::size_t k = i - 1;
                while (k > 0 && is_letter(chars[k - 1])) --k;
                const std::u32string_view word(lowered.data() + k, i - k);
                if (in(currencies_before, word) && !(k > 0 && is_digit(chars[k - 1]))) return true;
            }
        }
    }
    if (start > 0 && chars[start - 1] == U'#') {
        std::size_t i = start - 1;
        while (i > 0 && chars[i - 1] == U' ') --i;
        std::size_t k = i;
        while (k > 0 && is_alphanumeric(chars[k - 1])) --k;
        const std::u32string_view token(lowered.data() + k, i - k);
        if (token != U"otp" && token != U"pin" && token != U"code" && token != U"passcode") return true;
    }
    std::vector<std::u32string_view> tokens;
    const std::size_t window = start >= 32 ? start - 32 : 0;
    for (std::size_t i = start; i > 0 && tokens.size() < 3;) {
        const std::size_t at = i - 1;
        if (at < window) break;
        const char32_t c = chars[at];
        if (c == U'\n' || c == U'\r' || c == U'!' || c == U'.' || c == U';' || c == U'?') break;
        if (!is_alphanumeric(c)) {
            --i;
            continue;
        }
        std::size_t k = at;
        while (k > 0 && is_alphanumeric(chars[k - 1])) --k;
        tokens.emplace_back(lowered.data() + k, i - k);
        i = k;
    }
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (is_code_word(tokens[t])) return t + 1 < tokens.size() && in(negative_words, tokens[t + 1]);
        if (in(keyword_words, tokens[t]) || in(eu_code_words, tokens[t])) return false;
        if (in(context_words, tokens[t])) return true;
        if (length == 4 && in(month_words, tokens[t])) return true;
    }
    return false;
}

bool holds_keyword(std::string_view text) {
    if (text.empty()) return false;
    const auto chars = decode(text);
    std::vector<char32_t> lowered(chars.size());
    std::ranges::transform(chars, lowered.begin(), lower);
    return !keyword_hits(lowered).empty();
}

std::optional<std::string> find_code(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto chars = decode(text);
    std::vector<char32_t> lowered(chars.size());
    std::ranges::transform(chars, lowered.begin(), lower);
    auto hits = keyword_hits(lowered);
    if (hits.empty()) return std::nullopt;
    // Sorted, so each candidate looks only at the hits near it: a long text full of keywords and numbers
    // would otherwise cost candidates times hits.
    std::ranges::sort(hits, {}, &Span::start);
    std::size_t longest_hit = 0;
    for (const auto& hit : hits) longest_hit = std::max(longest_hit, hit.end - hit.start);

    const std::size_t n = chars.size();
    std::vector<Candidate> candidates;
    for (std::size_t g = 0; g < n;) {
        const char32_t c = chars[g];
        if (is_upper_ascii(c) && (g == 0 || !is_alphanumeric(chars[g - 1]))) {
            std::size_t letters = 0;
            while (letters < 4 && g + letters < n && is_upper_ascii(chars[g + letters])) ++letters;
            const std::size_t hyphen = g + letters;
            if (letters >= 1 && letters <= 3 && hyphen < n && chars[hyphen] == U'-') {
                const auto end = digit_run_end(chars, hyphen + 1);
                const auto count = end - (hyphen + 1);
                if (count >= 4 && count <= 8 && ends_cleanly(chars, lowered, end) &&
                    !looks_like_phone_or_date(chars, lowered, g, end)) {
                    candidates.push_back({{g, end}, ascii_of(chars, hyphen + 1, end)});
                    g = end;
                    continue;
                }
            }
            ++g;
            continue;
        }
        if (!is_digit(c)) {
            ++g;
            continue;
        }
        const auto t = digit_run_end(chars, g);
        const auto length = t - g;
        if ((length == 3 || length == 4) && t + 1 < n && chars[t] == U'-' && is_digit(chars[t + 1])) {
            const auto u = digit_run_end(chars, t + 1);
            if (u - (t + 1) == length && starts_cleanly(chars, g) && ends_cleanly(chars, lowered, u) &&
                !(u < n && chars[u] == U'-') && !looks_like_phone_or_date(chars, lowered, g, u)) {
                candidates.push_back({{g, u}, ascii_of(chars, g, t) + ascii_of(chars, t + 1, u)});
                g = u;
                continue;
            }
        }
        if (length >= 4 && length <= 8) {
            // A side the spaced rules refuse may still hold a code written against its text, right after a
            // keyword ("您的验证码是730214，请勿泄露").
            const bool glued_start = g > 0 && glued_neighbour(chars[g - 1]);
            const bool glued_end = t < n && glued_neighbour(chars[t]);
            const bool clean_start = starts_cleanly(chars, g);
            const bool clean_end = ends_cleanly(chars, lowered, t);
            const bool bounded = (clean_start || glued_start) && (clean_end || glued_end) &&
                                 ((clean_start && clean_end) || keyword_just_before(chars, hits, longest_hit, g));
            if (bounded && !looks_like_phone_or_date(chars, lowered, g, t))
                candidates.push_back({{g, t}, ascii_of(chars, g, t)});
        }
        g = t;
    }

    constexpr std::size_t farthest = 100;
    std::optional<std::size_t> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& span = candidates[i].span;
        std::size_t distance = std::numeric_limits<std::size_t>::max();
        // A hit starting further back ends more than `farthest` before the candidate, one starting further on
        // begins more than `farthest` after it: neither can be the nearest within reach.
        const std::size_t from = span.start > farthest + longest_hit ? span.start - farthest - longest_hit : 0;
        const auto first = std::ranges::lower_bound(hits, from, {}, &Span::start);
        const auto last = std::ranges::upper_bound(hits, span.end + farthest, {}, &Span::start);
        for (const auto& hit : std::ranges::subrange(first, last)) {
            std::size_t d = 0;
            if (hit.start >= span.end) d = hit.start - span.end;
            else if (span.start >= hit.end) d = span.start - hit.end;
            distance = std::min(distance, d);
        }
        if (distance > farthest) continue;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    if (!best) return std::nullopt;
    return candidates[*best].value;
}

}  // namespace vellumtide::core::otp
