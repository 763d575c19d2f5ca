#pragma once
// Links that travel between the PC and a phone: finding the first link in a text and telling a map place, a
// video (with its start time) and a web page apart, the short title shown for it, and the small rewrites a
// handoff needs (an address as a geo URI and a web map search, a video link that starts at a second, the
// streaming service of a page, documents opened on arrival). Pure functions over UTF-8 text; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vellumtide::core::handoff {

/// A classified link.
struct LinkKind {
    enum class Kind : std::uint8_t { Web, Video, Map };
    Kind kind = Kind::Web;
    /// The link as found (surrounding punctuation removed), or "geo:" and the rest of a geo URI.
    std::string url;
    /// Web: the host part, ASCII lower-cased, with "www." and the port as they stand.
    std::string host;
    /// Video: the service's name, with " · " and the start's clock text when it has one. Map: "Map location"
    /// or "Map · " and the place.
    std::string title;
    /// Video: the start in seconds.
    std::optional<std::uint32_t> start;
    /// Map: the place named in the link.
    std::optional<std::string> place;
    bool operator==(const LinkKind&) const = default;
};

/// The first http(s) link or geo URI in the text, classified; none when there is none.
[[nodiscard]] std::optional<LinkKind> classify_link(std::string_view text);
/// The title shown for a shared text or link and its target (the trimmed text); `title` is one that came with
/// it, used as the kind of link allows.
[[nodiscard]] std::pair<std::string, std::string> link_preview(std::string_view text,
                                                               std::optional<std::string_view> title);

/// The host part of a link: after "://", before the path, query or fragment, after any user part; the port
/// stays.
[[nodiscard]] std::string host_of(std::string_view url);
/// Whether a (lower-cased) host and the text after the scheme name a map service's page.
[[nodiscard]] bool is_map_link(std::string_view host, std::string_view after_scheme);
/// The place a map link names in its query ("q", "query", "daddr", "where1", "address") or its path.
[[nodiscard]] std::optional<std::string> map_place_label(std::string_view url);
/// The video service a link belongs to, with the start it carries.
[[nodiscard]] std::optional<std::pair<std::string, std::optional<std::uint32_t>>> video_link(std::string_view host,
                                                                                          std::string_view url);
/// A start time ("90", "90s", "1:30", "1h2m3s") in seconds, 1 to 604,800.
[[nodiscard]] std::optional<std::uint32_t> parse_start_time(std::string_view text);
/// "1:15" below an hour, "1:02:05" from an hour on.
[[nodiscard]] std::string clock_text(std::uint32_t seconds);
/// The name in parentheses after coordinates, else the whole trimmed text, cleaned to 60 characters.
[[nodiscard]] std::string place_label(std::string_view text);
/// Control characters deleted, trimmed, and cut to `maximum` characters followed by "…".
[[nodiscard]] std::string clean_text(std::string_view text, std::size_t maximum);
/// A query value decoded: '+' a space, %XX a byte, invalid UTF-8 replaced.
[[nodiscard]] std::string form_decode(std::string_view text);

/// What a play-on-phone offer makes of a browser page.
struct ServicePage {
    std::string address;
    std::string service;
    bool operator==(const ServicePage&) const = default;
};
struct PlainPage {
    std::string address;
    bool operator==(const PlainPage&) const = default;
};
using StreamingLink = std::variant<std::monostate, ServicePage, PlainPage>;

/// The web map search address `geo_to_web_map` builds on.
inline constexpr std::string_view web_map_search = "https://www.google.com/maps/search/?api=1&query=";

/// One query value: letters, digits and ",-.:_" stay, a space is '+', every other byte %XX.
[[nodiscard]] std::string query_encode(std::string_view text);
/// "geo:0,0?q=" and the trimmed, encoded address.
[[nodiscard]] std::string geo_uri_for(std::string_view text);
/// The web map search for a geo URI's place or coordinates; none for "geo:0,0" and what is no geo URI.
[[nodiscard]] std::optional<std::string> geo_to_web_map(std::string_view text);
/// The video link starting at `seconds` (0: the link unchanged).
[[nodiscard]] std::string with_start_time(std::string_view url, std::uint32_t seconds);
/// Whether a browser page belongs to a known streaming service, and which.
[[nodiscard]] StreamingLink streaming_link(std::optional<std::string_view> address, bool carry_position,
                                           std::uint32_t seconds);
/// Whether a file name ends in one of the document, picture, audio or video types opened on arrival.
[[nodiscard]] bool is_openable_document(std::string_view name);

}  // namespace vellumtide::core::handoff
