#include "vellumtide/core/clipboard/handoff.hpp"

#include "utf8_chars.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace vellumtide::core::handoff {
namespace {

constexpr std::size_t max_link_bytes = 4096;
constexpr std::uint32_t max_start_seconds = 604800;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

bool starts_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

bool equals_nocase(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == b; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_space(char32_t c) { return text_chars::is_white_space(c); }

using text_chars::Char;
using text_chars::decode;

void append(std::string& out, char32_t c) {
    std::array<std::uint8_t, 4> buffer{};
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer.data(), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

using text_chars::trim;

std::string_view drop_www(std::string_view host) { return host.starts_with("www.") ? host.substr(4) : host; }

std::string_view after_scheme_of(std::string_view link) {
    const auto at = link.find("://");
    if (at == std::string_view::npos) return {};
    auto rest = link.substr(at + 3);
    return rest.substr(0, rest.find("://"));
}

/// The query's pairs, split at '&', each at its first '='.
std::vector<std::pair<std::string_view, std::string_view>> pairs_of(std::string_view query) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const auto pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        out.emplace_back(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

std::optional<std::uint32_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> units_total(std::string_view text) {
    std::uint64_t total = 0;
    std::uint64_t number = 0;
    bool digits = false;
    bool unit = false;
    for (const char c : text) {
        if (is_digit(c)) {
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
            if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            digits = true;
            continue;
        }
        const std::uint64_t factor = c == 'h' ? 3600 : c == 'm' ? 60 : c == 's' ? 1 : 0;
        if (factor == 0 || !digits) return std::nullopt;
        total += number * factor;
        if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        number = 0;
        digits = false;
        unit = true;
    }
    if (!unit) return std::nullopt;
    return total + number;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> streaming_services{{
    {"netflix.com", "Netflix"},
    {"primevideo.com", "Prime Video"},
    {"hotstar.com", "JioHotstar"},
    {"jiohotstar.com", "JioHotstar"},
    {"disneyplus.com", "Disney+"},
    {"max.com", "Max"},
    {"hbomax.com", "Max"},
    {"tv.apple.com", "Apple TV"},
    {"hulu.com", "Hulu"},
    {"peacocktv.com", "Peacock"},
    {"paramountplus.com", "Paramount+"},
    {"sonyliv.com", "Sony LIV"},
    {"zee5.com", "ZEE5"},
    {"crunchyroll.com", "Crunchyroll"},
}};

constexpr std::array<std::string_view, 35> openable_extensions{
    "pdf",  "txt", "md",  "rtf", "csv",  "tsv",  "json", "xml", "yaml", "yml", "doc", "docx",
    "xls",  "xlsx", "ppt", "pptx", "odt", "ods",  "odp", "epub", "png", "jpg", "jpeg", "webp",
    "gif",  "bmp", "mp3", "m4a", "wav",  "flac", "ogg",  "mp4", "mkv",  "mov", "webm"};

bool is_host_or_below(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

std::string host_of(std::string_view url) {
    const auto scheme = url.find("://");
    auto rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return std::string(rest);
}

bool is_map_link(std::string_view host, std::string_view after_scheme) {
    host = drop_www(host);
    if (host == "maps.apple.com" || host == "maps.app.goo.gl" || host == "openstreetmap.org" ||
        host.starts_with("maps.google."))
        return true;
    if (host.starts_with("google.") || host == "bing.com" || host == "goo.gl") {
        const auto slash = after_scheme.find('/');
        const auto path = slash == std::string_view::npos ? std::string() : ascii_lower(after_scheme.substr(slash));
        return path.starts_with("/maps") || path.find("/maps/") != std::string::npos;
    }
    return false;
}

std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    std::string out;
    out.reserve(bytes.size());
    for (const auto& ch : decode(bytes)) append(out, ch.c);
    return out;
}

std::string clean_text(std::string_view text, std::size_t maximum) {
    std::string kept;
    for (const auto& ch : decode(text)) {
        if (!is_control(ch.c)) append(kept, ch.c);
    }
    const auto trimmed = trim(kept);
    const auto chars = decode(trimmed);
    if (chars.size() <= maximum) return std::string(trimmed);
    return std::string(trimmed.substr(0, chars[maximum].begin)) + "\u2026";
}

std::string place_label(std::string_view text) {
    auto trimmed = trim(text);
    const auto open = trimmed.find('(');
    const auto close = trimmed.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        const auto inner = trim(trimmed.substr(open + 1, close - open - 1));
        if (!inner.empty()) trimmed = inner;
    }
    return clean_text(trimmed, 60);
}

std::optional<std::string> map_place_label(std::string_view url) {
    url = url.substr(0, url.find('#'));
    if (const auto q = url.find('?'); q != std::string_view::npos) {
        const auto pairs = pairs_of(url.substr(q + 1));
        for (const auto key : {"q", "query", "daddr", "where1", "address"}) {
            for (const auto& [k, v] : pairs) {
                if (!equals_nocase(k, key)) continue;
                if (auto label = place_label(form_decode(v)); !label.empty()) return label;
            }
        }
    }
    const auto scheme = url.find("://");
    const auto rest = scheme == std::string_view::npos ? std::string_view{} : url.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto path = rest.substr(slash);
    const auto lowered = ascii_lower(path);
    for (const std::string_view marker : {"/maps/place/", "/maps/search/"}) {
        const auto at = lowered.find(marker);
        if (at == std::string::npos) continue;
        auto segment = path.substr(at + marker.size());
        segment = segment.substr(0, segment.find('/'));
        if (segment.empty() || segment.front() == '@') return std::nullopt;
        if (auto label = place_label(form_decode(segment)); !label.empty()) return label;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_start_time(std::string_view text) {
    const auto trimmed = trim(text);
    auto bare = trimmed;
    while (!bare.empty() && bare.back() == 's') bare.remove_suffix(1);
    bare = trim(bare);
    if (bare.empty()) return std::nullopt;
    std::optional<std::uint64_t> total;
    if (const auto plain = decimal(bare)) {
        total = *plain;
    } else if (bare.find(':') != std::string_view::npos) {
        std::vector<std::uint32_t> parts;
        std::size_t start = 0;
        while (start <= bare.size()) {
            const auto end = std::min(bare.find(':', start), bare.size());
            const auto part = decimal(bare.substr(start, end - start));
            if (!part) return std::nullopt;
            parts.push_back(*part);
            start = end + 1;
        }
        if (parts.size() == 2) total = std::uint64_t{parts[0]} * 60 + parts[1];
        else if (parts.size() == 3) total = std::uint64_t{parts[0]} * 3600 + std::uint64_t{parts[1]} * 60 + parts[2];
        else return std::nullopt;
    } else {
        total = units_total(ascii_lower(trimmed));
    }
    if (!total || *total == 0 || *total > max_start_seconds) return std::nullopt;
    return static_cast<std::uint32_t>(*total);
}

std::string clock_text(std::uint32_t seconds) {
    const auto two = [](std::uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (seconds >= 3600) return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    return std::to_string(seconds / 60) + ":" + two(seconds % 60);
}

std::optional<std::pair<std::string, std::optional<std::uint32_t>>> video_link(std::string_view host,
                                                                            std::string_view url) {
    host = drop_www(host);
    const auto scheme = url.find("://");
    const auto rest = scheme == std::string_view::npos ? std::string_view{} : url.substr(scheme + 3);
    const auto slash = rest.find('/');
    std::string path;
    if (slash != std::string_view::npos) {
        const auto p = rest.substr(slash);
        path = ascii_lower(p.substr(0, p.find_first_of("?#")));
    }
    std::string service;
    if (host == "youtu.be" && path.size() >= 2) service = "YouTube";
    else if ((host == "vimeo.com" || host == "player.vimeo.com") && path.size() >= 2) service = "Vimeo";
    else if ((host == "twitch.tv" || host == "m.twitch.tv") && path.size() >= 8 && path.starts_with("/videos/"))
        service = "Twitch";
    else if ((host == "youtube.com" || host == "m.youtube.com" || host == "music.youtube.com") &&
             (path == "/watch" || path.starts_with("/shorts/") || path.starts_with("/live/") || path.starts_with("/embed/")))
        service = "YouTube";
    else return std::nullopt;

    std::optional<std::uint32_t> start;
    const auto hash = url.find('#');
    const auto before_fragment = url.substr(0, hash);
    if (const auto q = before_fragment.find('?'); q != std::string_view::npos) {
        for (const auto& [k, v] : pairs_of(before_fragment.substr(q + 1))) {
            if (!equals_nocase(k, "t") && !equals_nocase(k, "start") && !equals_nocase(k, "time_continue")) continue;
            if ((start = parse_start_time(v))) break;
        }
    }
    if (!start && hash != std::string_view::npos) {
        for (const auto& [k, v] : pairs_of(url.substr(hash + 1))) {
            if (!equals_nocase(k, "t") && !equals_nocase(k, "start")) continue;
            if ((start = parse_start_time(v))) break;
        }
    }
    return std::pair{service, start};
}

std::optional<LinkKind> classify_link(std::string_view text) {
    const auto trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::string link;
    if (starts_nocase(trimmed, "geo:")) {
        auto line = trimmed.substr(0, trimmed.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string cleaned;
        for (const auto& ch : decode(trim(line))) {
            if (is_control(ch.c)) continue;
            if (ch.c == U' ') cleaned.push_back('+');
            else append(cleaned, ch.c);
        }
        if (cleaned.size() > 4) link = std::move(cleaned);
    }
    if (link.empty()) {
        const auto chars = decode(trimmed);
        std::size_t start = 0;
        const auto consider = [&](std::size_t from, std::size_t to) {
            auto token = trimmed.substr(from, to - from);
            constexpr std::string_view strip = "!\"'(),;<>[]{}";
            while (!token.empty() && strip.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
            while (!token.empty() && strip.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
            if (token.size() < 4) return false;
            if (!starts_nocase(token, "http://") && !starts_nocase(token, "https://") && !starts_nocase(token, "geo:"))
                return false;
            link = std::string(token);
            return true;
        };
        bool found = false;
        for (const auto& ch : chars) {
            if (!is_space(ch.c)) continue;
            if (ch.begin > start && (found = consider(start, ch.begin))) break;
            start = ch.end;
        }
        if (!found && start < trimmed.size()) found = consider(start, trimmed.size());
        if (!found) return std::nullopt;
    }
    if (link.size() > max_link_bytes) return std::nullopt;
    if (std::ranges::any_of(decode(link), [](const Char& ch) { return is_space(ch.c) || is_control(ch.c); }))
        return std::nullopt;

    if (starts_nocase(link, "geo:")) {
        if (link.size() <= 4) return std::nullopt;
        const std::string_view rest = std::string_view(link).substr(4);
        std::optional<std::string> place;
        if (const auto q = rest.find('?'); q != std::string_view::npos) {
            for (const auto& [k, v] : pairs_of(rest.substr(q + 1))) {
                if (k != "q" && k != "Q") continue;
                if (auto label = place_label(form_decode(v)); !label.empty()) {
                    place = std::move(label);
                    break;
                }
            }
        }
        if (!place) {
            auto coordinates = rest.substr(0, rest.find('?'));
            coordinates = trim(coordinates.substr(0, coordinates.find(';')));
            if (!coordinates.empty() && coordinates != "0,0") place = std::string(coordinates);
        }
        LinkKind kind{LinkKind::Kind::Map, "geo:" + std::string(rest), {}, "Map location", std::nullopt, place};
        if (place) kind.title = "Map \u00B7 " + *place;
        return kind;
    }
    if (!starts_nocase(link, "http://") && !starts_nocase(link, "https://")) return std::nullopt;
    const auto after_scheme = after_scheme_of(link);
    if (after_scheme.empty()) return std::nullopt;
    const auto host = ascii_lower(host_of(link));
    if (host.empty()) return std::nullopt;
    if (is_map_link(host, after_scheme)) {
        auto place = map_place_label(link);
        LinkKind kind{LinkKind::Kind::Map, link, {}, "Map location", std::nullopt, place};
        if (place) kind.title = "Map \u00B7 " + *place;
        return kind;
    }
    if (auto video = video_link(host, link)) {
        auto title = video->first;
        if (video->second) title += " \u00B7 " + clock_text(*video->second);
        return LinkKind{LinkKind::Kind::Video, link, {}, std::move(title), video->second, std::nullopt};
    }
    return LinkKind{LinkKind::Kind::Web, link, host, {}, std::nullopt, std::nullopt};
}

std::pair<std::string, std::string> link_preview(std::string_view text, std::optional<std::string_view> title) {
    std::string target(trim(text));
    std::optional<std::string> given;
    if (title) {
        if (auto cleaned = clean_text(*title, 80); !cleaned.empty()) given = std::move(cleaned);
    }
    const auto kind = classify_link(target);
    if (!kind) {
        if (given) return {*given, target};
        auto host = host_of(target);
        return {host.empty() ? target : host, target};
    }
    switch (kind->kind) {
    case LinkKind::Kind::Web: {
        if (given) return {*given, target};
        std::string shown(drop_www(kind->host));
        const auto after = after_scheme_of(kind->url);
        if (const auto slash = after.find('/'); slash != std::string_view::npos) {
            auto path = after.substr(slash);
            path = path.substr(0, path.find_first_of("?#"));
            while (!path.empty() && path.front() == '/') path.remove_prefix(1);
            while (!path.empty() && path.back() == '/') path.remove_suffix(1);
            if (!path.empty()) shown += "/" + std::string(path);
        }
        return {clean_text(shown, 60), target};
    }
    case LinkKind::Kind::Video:
        if (given) return {kind->start ? *given + " \u00B7 " + clock_text(*kind->start) : *given, target};
        return {kind->title, target};
    case LinkKind::Kind::Map: return {kind->place ? *kind->place + " on a map" : "Map location", target};
    }
    return {target, target};
}

std::string query_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (is_alnum(c) || c == ',' || c == '-' || c == '.' || c == ':' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += {'%', hex[b >> 4], hex[b & 0x0F]};
        }
    }
    return out;
}

std::string geo_uri_for(std::string_view text) { return "geo:0,0?q=" + query_encode(trim(text)); }

std::optional<std::string> geo_to_web_map(std::string_view text) {
    const auto trimmed = trim(text);
    if (!starts_nocase(trimmed, "geo:")) return std::nullopt;
    const auto rest = trimmed.substr(4);
    std::optional<std::string> query;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        for (const auto& [k, v] : pairs_of(rest.substr(q + 1))) {
            if (k != "q" && k != "Q") continue;
            // Blank once decoded ("q=+", "q=%20") names no place: the coordinates stand, not an empty search.
            const auto place = form_decode(v);
            if (const auto trimmed_place = trim(place); !trimmed_place.empty()) {
                query = query_encode(trimmed_place);
                break;
            }
        }
    }
    if (!query) {
        auto coordinates = rest.substr(0, rest.find('?'));
        coordinates = trim(coordinates.substr(0, coordinates.find(';')));
        if (!coordinates.empty() && coordinates != "0,0") query = query_encode(coordinates);
    }
    if (!query) return std::nullopt;
    return std::string(web_map_search) + *query;
}

std::string with_start_time(std::string_view url, std::uint32_t seconds) {
    const auto trimmed = trim(url);
    if (seconds == 0) return std::string(trimmed);
    const auto hash = trimmed.find('#');
    const auto base = trimmed.substr(0, hash);
    const std::optional<std::string_view> fragment =
        hash == std::string_view::npos ? std::nullopt : std::optional(trimmed.substr(hash + 1));
    const auto host = ascii_lower(host_of(base));
    if (is_host_or_below(host, "vimeo.com")) return std::string(base) + "#t=" + std::to_string(seconds) + "s";
    const auto q = base.find('?');
    const auto address = base.substr(0, q);
    std::string joined;
    if (q != std::string_view::npos) {
        const auto query = base.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            const auto end = std::min(query.find('&', start), query.size());
            const auto pair = query.substr(start, end - start);
            start = end + 1;
            if (pair.empty()) continue;
            const auto key = pair.substr(0, pair.find('='));
            if (equals_nocase(key, "t") || equals_nocase(key, "start") || equals_nocase(key, "time_continue")) continue;
            joined += std::string(pair) + "&";
        }
    }
    joined += "t=" + std::to_string(seconds);
    std::string out = std::string(address) + "?" + joined;
    if (fragment && !fragment->starts_with("t=")) out += "#" + std::string(*fragment);
    return out;
}

StreamingLink streaming_link(std::optional<std::string_view> address, bool carry_position, std::uint32_t seconds) {
    if (!address) return std::monostate{};
    const std::string trimmed(trim(*address));
    const auto lowered = ascii_lower(trimmed);
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) return std::monostate{};
    auto rest = std::string_view(lowered).substr(lowered.find("://") + 3);
    auto host = rest.substr(0, rest.find_first_of("#/?"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    host = drop_www(host.substr(0, host.find(':')));
    for (const auto& [domain, name] : streaming_services) {
        if (is_host_or_below(host, domain)) return ServicePage{trimmed, std::string(name)};
    }
    const auto path = rest.find('/') == std::string_view::npos ? std::string_view{} : rest.substr(rest.find('/'));
    if (host.substr(0, host.find('.')) == "amazon" && path.starts_with("/gp/video")) return ServicePage{trimmed, "Prime Video"};
    if (carry_position && (is_host_or_below(host, "youtube.com") || host == "youtu.be"))
        return PlainPage{with_start_time(trimmed, seconds)};
    return PlainPage{trimmed};
}

bool is_openable_document(std::string_view name) {
    auto n = trim(name);
    while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.remove_suffix(1);
    const auto dot = n.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto extension = ascii_lower(n.substr(dot + 1));
    return std::ranges::find(openable_extensions, extension) != openable_extensions.end();
}

}  // namespace vellumtide::core::handoff
