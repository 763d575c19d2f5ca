#pragma once
// What a short clipboard text is (a web link, a street address, a phone number, a parcel tracking number or an
// e-mail address), so that the interface can offer one fitting action, and the small text helpers those actions
// and file offers use. Pure functions over UTF-8 text with hand-written scanners; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::clip_kind {

enum class Kind : std::uint8_t { WebLink = 0, StreetAddress = 1, PhoneNumber = 2, TrackingNumber = 3, Email = 4 };

/// A classified text: its kind and the text in the form the action takes (a link with its scheme, the address
/// lines joined, the digits of a number, the compact tracking number, the bare e-mail address).
struct ClipKind {
    Kind kind = Kind::WebLink;
    std::string text;
    bool operator==(const ClipKind&) const = default;
};

/// The web search host `tracking_search_url` uses unless told another.
inline constexpr std::string_view default_search_host = "www.google.com";
/// The web map search address `maps_search_url` builds on.
inline constexpr std::string_view map_search_prefix = "https://www.google.com/maps/search/?api=1&query=";

/// The one kind the text is, or none (too long, a one-time code, or nothing fits). Never fails.
[[nodiscard]] std::optional<ClipKind> classify(std::string_view text);
/// The name the node's record and the desktop use for a kind: "web_link", "street_address", "phone_number",
/// "tracking_number", "email".
[[nodiscard]] std::string_view kind_name(Kind kind);

/// One URL component: letters, digits and "-._~" stay, every other byte becomes %XX (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);
/// "https://", the host, "/search?q=" and the trimmed text encoded.
[[nodiscard]] std::string tracking_search_url(std::string_view text, std::string_view host = default_search_host);
/// The web map search for the trimmed, encoded text.
[[nodiscard]] std::string maps_search_url(std::string_view text);
/// A MIME type from the name's ending; "application/octet-stream" for anything unknown.
[[nodiscard]] std::string_view mime_for_name(std::string_view name);

/// 1 to 253 bytes: "localhost", a dotted IPv4 address, or dotted labels of letters, digits and '-' ending in a
/// label of two or more letters.
[[nodiscard]] bool is_valid_host(std::string_view host);
/// Whether some word of the text is a postal code (5 or 6 digits, ZIP+4, or the two-part British and Canadian
/// forms).
[[nodiscard]] bool has_postal_code(std::string_view text);
/// Whether an already lower-cased word names a street ("rd", "strasse", or a compound such as "lindenweg").
[[nodiscard]] bool is_street_word(std::string_view word);
/// Whether a word is a house number: 12, 12a, 12-14, 3-b; not 1st, 0, six digits or 12ab.
[[nodiscard]] bool is_house_number(std::string_view word);
/// Whether two upper-case letters are a country of the international postal item numbers.
[[nodiscard]] bool is_country_code(std::string_view code);

}  // namespace vellumtide::core::clip_kind
