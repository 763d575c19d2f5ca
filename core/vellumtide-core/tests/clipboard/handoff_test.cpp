// Links between the PC and a phone: finding and classifying the first link, its preview title, start times,
// and the rewrites of a handoff (geo URIs, web map searches, start times, streaming pages, openable documents).

#include "vellumtide/core/clipboard/handoff.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vellumtide::core::handoff {
namespace {

using K = LinkKind::Kind;

// A text and the first link expected in it, or none when no link is found.
struct Found {
    std::string text;
    std::optional<LinkKind> link;
};

LinkKind web(std::string url, std::string host) { return {K::Web, std::move(url), std::move(host), {}, {}, {}}; }
// A video has no host; its title is the service name, followed by the start time when there is
// one.
LinkKind video(std::string url, std::string title, std::optional<std::uint32_t> start) {
    return {K::Video, std::move(url), {}, std::move(title), start, {}};
}
// The place is used twice, in the title and as its own field, so it is copied and not moved.
// Without a place the title is "Map location".
LinkKind map(std::string url, std::optional<std::string> place) {
    return {K::Map, std::move(url), {}, place ? "Map · " + *place : "Map location", {}, place};
}

TEST(ClassifyLink, FindsTheFirstLinkAndItsKind) {
    // Sized so that the prefix of 20 characters and this path of 4076 make a URL of exactly 4096,
    // the longest accepted; the row that adds one "b" must give none.
    const std::string long_path(4096 - std::string("https://example.org/").size(), 'a');
    // The URL keeps its capitals while the host is lowered, stripped of the user and left with its
    // port. A geo link may contain blanks and runs to the end of its line, then is rewritten:
    // "GEO:0,0?q=Main St 1" becomes geo:0,0?q=Main+St+1. A start time of 1m30s gives 90 and
    // "YouTube · 1:30", while 0 or 604801, one above the limit, gives no start time but is still a
    // video.
    const Found cases[] = {
        {"", std::nullopt},
        {"  \n ", std::nullopt},
        {"example.org/page", std::nullopt},
        {"see (https://Example.org/a?b=1), thanks", web("https://Example.org/a?b=1", "example.org")},
        {"at https://example.org/x). ok", web("https://example.org/x).", "example.org")},
        {"two: http://a.example/1 https://b.example/2", web("http://a.example/1", "a.example")},
        {"https://user@WWW.Example.org:8443/p", web("https://user@WWW.Example.org:8443/p", "www.example.org:8443")},
        {"https://example.org/" + long_path, web("https://example.org/" + long_path, "example.org")},
        {"https://example.org/" + long_path + "b", std::nullopt},
        {"https://", std::nullopt},
        {"geo:0,0?q=Main+St+1", map("geo:0,0?q=Main+St+1", "Main St 1")},
        {"geo:0,0", map("geo:0,0", std::nullopt)},
        {"geo:48.85,2.29;u=35", map("geo:48.85,2.29;u=35", "48.85,2.29")},
        {"GEO:0,0?q=Main St 1\nsecond line", map("geo:0,0?q=Main+St+1", "Main St 1")},
        {"geo:", std::nullopt},
        {"https://www.youtube.com/watch?v=abc&t=1m30s", video("https://www.youtube.com/watch?v=abc&t=1m30s", "YouTube · 1:30", 90)},
        {"https://youtu.be/abc?t=90s", video("https://youtu.be/abc?t=90s", "YouTube · 1:30", 90)},
        {"https://youtu.be/abc?t=0", video("https://youtu.be/abc?t=0", "YouTube", std::nullopt)},
        {"https://youtu.be/abc?t=604801", video("https://youtu.be/abc?t=604801", "YouTube", std::nullopt)},
        {"https://youtu.be/abc#t=1:30", video("https://youtu.be/abc#t=1:30", "YouTube · 1:30", 90)},
        {"https://www.youtube.com/watch/?v=abc", web("https://www.youtube.com/watch/?v=abc", "www.youtube.com")},
        {"https://vimeo.com/12345", video("https://vimeo.com/12345", "Vimeo", std::nullopt)},
        {"https://www.twitch.tv/videos/123", video("https://www.twitch.tv/videos/123", "Twitch", std::nullopt)},
        {"https://www.google.com/maps/place/Eiffel+Tower/@48.8,2.29", map("https://www.google.com/maps/place/Eiffel+Tower/@48.8,2.29", "Eiffel Tower")},
        {"https://www.google.com/search?q=tea", web("https://www.google.com/search?q=tea", "www.google.com")},
        {"https://maps.apple.com/?q=Caf%C3%A9+(Le+Dome)&z=1", map("https://maps.apple.com/?q=Caf%C3%A9+(Le+Dome)&z=1", "Le Dome")},
        {"https://maps.apple.com/?q=Caf%C3%A9+(Le+Dome)", map("https://maps.apple.com/?q=Caf%C3%A9+(Le+Dome", "Café (Le Dome")},
        {"https://www.openstreetmap.org/#map=5/51/0", map("https://www.openstreetmap.org/#map=5/51/0", std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_link(c.text), c.link) << c.text;
}

TEST(LinkPreview, TitlesByKind) {
    // title is the page title passed in, if any, and shown is the title that must come out.
    struct Case {
        std::string text;
        std::optional<std::string> title;
        std::string shown;
    };
    const Case cases[] = {
        {" https://www.example.org/docs/guide/ ", std::nullopt, "example.org/docs/guide"},
        {"https://www.example.org", std::nullopt, "example.org"},
        {"https://example.org/a?x=1", std::string(" The \x01page "), "The page"},
        {"https://example.org/a", std::string(" \t "), "example.org/a"},
        {"https://example.org/a", std::string(100, 'x'), std::string(80, 'x') + "…"},
        {"https://youtu.be/abc?t=75", std::string("Talk"), "Talk · 1:15"},
        {"https://youtu.be/abc", std::nullopt, "YouTube"},
        {"https://maps.google.com/?q=Eiffel+Tower", std::string("Ignored"), "Eiffel Tower on a map"},
        {"geo:0,0", std::nullopt, "Map location"},
        {"just words", std::nullopt, "just words"},
        {"just words", std::string("Given"), "Given"},
    };
    for (const auto& c : cases) {
        // The view points into the case's own title, which lives longer than the call.
        const auto [title, target] = link_preview(c.text, c.title ? std::optional<std::string_view>(*c.title) : std::nullopt);
        EXPECT_EQ(title, c.shown) << c.text;
        // The target is the text without outer blanks. A row that starts with a blank loses one
        // character at each end here, so it must also end with exactly one; an empty text would
        // make substr throw.
        EXPECT_EQ(target, std::string(c.text.find_first_not_of(' ') == 0 ? c.text : c.text.substr(1, c.text.size() - 2)))
            << c.text;
    }
}

TEST(StartTimes, ParseAndClockText) {
    // An empty optional stands for no start time. 1h2m3s is 3600 + 120 + 3 = 3723 and 1:02:05 is
    // 3725. 604800 is the highest value taken, and a number too big for 32 bits gives none instead
    // of wrapping round.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"90", 90},  {"90s", 90}, {"1:30", 90}, {"+90", 90},   {"1h2m3s", 3723}, {"2m", 120}, {"1:02:05", 3725},
        {"0", {}},   {"", {}},    {"abc", {}},  {"1:2:3:4", {}}, {"h", {}},      {"604800", 604800}, {"604801", {}},
        {"99999999999", {}},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_start_time(text), seconds) << text;
    // Minutes are padded to two digits only once there are hours: 75 gives 1:15, 3725 gives
    // 1:02:05.
    EXPECT_EQ(clock_text(59), "0:59");
    EXPECT_EQ(clock_text(75), "1:15");
    EXPECT_EQ(clock_text(3600), "1:00:00");
    EXPECT_EQ(clock_text(3725), "1:02:05");
}

TEST(Handoff, TextHelpers) {
    // The literal is split because b to f are hex digits and would otherwise be read as part of
    // the \x01 escape. The control character goes first, then the cut at 3 leaves "abc" and the
    // ellipsis.
    EXPECT_EQ(clean_text("a\x01" "bcdef", 3), "abc…");
    // A plus becomes a blank and %41 becomes A, while the broken escapes %zz and the last % stay
    // as they are.
    EXPECT_EQ(form_decode("a+b%41%zz%"), "a bA%zz%");
    // A lone 0xFF byte is not valid UTF-8, so it turns into the replacement character.
    EXPECT_EQ(form_decode("%FF"), "\uFFFD");
    // A name in brackets is preferred to the coordinates before it; empty brackets, as in the next
    // line, leave the text unchanged.
    EXPECT_EQ(place_label(" 48.8,2.2 (Eiffel Tower) "), "Eiffel Tower");
    EXPECT_EQ(place_label("()"), "()");
    // Keeps the capitals and the port and drops the user part; classify_link lowers the host in
    // its result.
    EXPECT_EQ(host_of("https://u:p@Host.example:80/x?y#z"), "Host.example:80");
    EXPECT_EQ(query_encode("a b&c"), "a+b%26c");
    EXPECT_EQ(query_encode("ü"), "%C3%BC");
    // Comma and dot are not escaped, so coordinates stay readable in a query.
    EXPECT_EQ(query_encode("48.85,2.29"), "48.85,2.29");
    EXPECT_EQ(geo_uri_for(" Main St 1 "), "geo:0,0?q=Main+St+1");
}

struct GeoCase {
    std::string name;
    std::string text;
    std::optional<std::string> query;  // what follows the search address; none: no web map link
};
// Makes gtest print the link of a failed case in place of the raw bytes of the struct.
void PrintTo(const GeoCase& c, std::ostream* os) { *os << c.text; }

class GeoToWebMap : public testing::TestWithParam<GeoCase> {};

TEST_P(GeoToWebMap, SearchesThePlaceOrElseTheCoordinates) {
    const auto& c = GetParam();
    // The rows hold just the query, so the shared search address is put in front here; a row
    // without a query expects no link.
    const auto expected = c.query ? std::optional(std::string(web_map_search) + *c.query) : std::nullopt;
    EXPECT_EQ(geo_to_web_map(c.text), expected);
}

// The place is decoded, trimmed and encoded again: Main+St%201,+Springfield is read as "Main St 1,
// Springfield" and written as Main+St+1,+Springfield. Blank values are judged after decoding, so
// q=%20+ falls back to the coordinates, and a later q that is not blank is still found.
// Coordinates 0,0 count as no position, so together with a blank place they give no link.
INSTANTIATE_TEST_SUITE_P(Table, GeoToWebMap, testing::ValuesIn(std::vector<GeoCase>{
    {"Coordinates", "geo:48.1,11.5", "48.1,11.5"},
    {"UncertaintyDropped", "GEO:48.85,2.29;u=35", "48.85,2.29"},
    {"NullIslandIsNoPlace", "geo:0,0", std::nullopt},
    {"NothingAfterTheScheme", "geo:", std::nullopt},
    {"NoGeoLink", "https://example.org", std::nullopt},
    {"Place", "geo:0,0?q=Main+St+1", "Main+St+1"},
    {"PlaceDecodedThenEncoded", "geo:0,0?q=Main+St%201,+Springfield", "Main+St+1,+Springfield"},
    {"PlaceAfterOtherPairs", "geo:48.1,11.5?z=10&q=caf%C3%A9", "caf%C3%A9"},
    {"UpperCaseKey", "geo:48.1,11.5?Q=Cafe", "Cafe"},
    {"TrimmedAround", "  geo:48.1,11.5?q=+Cafe+ \n", "Cafe"},
    {"TrimmedCoordinates", "geo: 48.1,11.5 ", "48.1,11.5"},
    {"EmptyPlaceKeepsTheCoordinates", "geo:48.1,11.5?q=", "48.1,11.5"},
    {"BlankPlaceKeepsTheCoordinates", "geo:48.1,11.5?q=  ", "48.1,11.5"},
    {"PlaceBlankOnceDecoded", "geo:48.1,11.5?q=%20+", "48.1,11.5"},
    {"FirstPlaceThatIsNotBlank", "geo:48.1,11.5?q=&q=Cafe", "Cafe"},
    {"BlankPlaceAtNullIsland", "geo:0,0?q=%20", std::nullopt},
    {"KeyMustBeWhole", "geo:48.1,11.5?qq=Cafe", "48.1,11.5"},
}), [](const auto& info) { return info.param.name; });

TEST(Handoff, WithStartTime) {
    // The old t is taken out where it stood and the new one goes to the end, so list=x now comes
    // first.
    EXPECT_EQ(with_start_time("https://www.youtube.com/watch?v=abc&t=10&list=x", 90),
              "https://www.youtube.com/watch?v=abc&list=x&t=90");
    // A fragment that holds a time is dropped with the old start, while #chapter in the next line
    // stays behind the new query.
    EXPECT_EQ(with_start_time("https://youtu.be/abc#t=5", 90), "https://youtu.be/abc?t=90");
    EXPECT_EQ(with_start_time("https://youtu.be/abc?START=3#chapter", 90), "https://youtu.be/abc?t=90#chapter");
    EXPECT_EQ(with_start_time("https://youtu.be/abc", 90), "https://youtu.be/abc?t=90");
    // Vimeo takes the time in the fragment, so the query stays as it is and #old is replaced by
    // #t=90s.
    EXPECT_EQ(with_start_time("https://player.vimeo.com/video/1?x=1#old", 90), "https://player.vimeo.com/video/1?x=1#t=90s");
    // A start of zero adds nothing, but the link is still trimmed.
    EXPECT_EQ(with_start_time(" https://youtu.be/abc ", 0), "https://youtu.be/abc");
}

TEST(Handoff, StreamingPages) {
    // No link, or one with another scheme such as ftp, gives the empty StreamingLink.
    EXPECT_EQ(streaming_link(std::nullopt, false, 0), StreamingLink{});
    EXPECT_EQ(streaming_link("ftp://netflix.com/x", false, 0), StreamingLink{});
    EXPECT_EQ(streaming_link(" https://www.netflix.com/watch/1 ", false, 0),
              StreamingLink(ServicePage{"https://www.netflix.com/watch/1", "Netflix"}));
    // The port is ignored and a subdomain counts as the service. The next line shows that the
    // match is on whole labels: nothulu.com merely ends in the same letters and stays a plain
    // page.
    EXPECT_EQ(streaming_link("https://eu.hulu.com:443/x", false, 0), StreamingLink(ServicePage{"https://eu.hulu.com:443/x", "Hulu"}));
    EXPECT_EQ(streaming_link("https://nothulu.com/x", false, 0), StreamingLink(PlainPage{"https://nothulu.com/x"}));
    EXPECT_EQ(streaming_link("https://www.amazon.de/gp/video/detail/1", false, 0),
              StreamingLink(ServicePage{"https://www.amazon.de/gp/video/detail/1", "Prime Video"}));
    // The flag decides whether the position is used: with true, 42 is added as t=42; with false
    // the link stays unchanged.
    EXPECT_EQ(streaming_link("https://www.youtube.com/watch?v=a", true, 42),
              StreamingLink(PlainPage{"https://www.youtube.com/watch?v=a&t=42"}));
    EXPECT_EQ(streaming_link("https://www.youtube.com/watch?v=a", false, 42),
              StreamingLink(PlainPage{"https://www.youtube.com/watch?v=a"}));
}

TEST(Handoff, OpenableDocuments) {
    // The last extension decides in any case, and trailing dots and blanks are ignored, so
    // "notes.txt. " counts as txt.
    for (const auto* name : {"Report.PDF", "notes.txt. ", "a.webm", "x.tar.JSON"}) EXPECT_TRUE(is_openable_document(name)) << name;
    // Names with no extension, including the empty one and a lone dot, are refused like those with
    // an extension that is not listed.
    for (const auto* name : {"archive.zip", "README", "photo.heic", "", "."}) EXPECT_FALSE(is_openable_document(name)) << name;
}

}  // namespace
}  // namespace vellumtide::core::handoff
