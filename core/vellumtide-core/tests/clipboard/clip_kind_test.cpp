// The clipboard text classifier: which kind a copied text is and in what form its action takes it, the near
// misses of each kind, and the small URL and file-type helpers.

#include "vellumtide/core/clipboard/clip_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumtide::core::clip_kind {
namespace {

// A copied text and what classify must make of it: the kind with the text in the form its action
// takes, or none when no kind fits.
struct Case {
    std::string text;
    std::optional<ClipKind> kind;
};

// Compares presence first, then kind and text. A failed ASSERT leaves this function alone, so the
// calling loop still runs the remaining cases.
void check(const Case& c) {
    const auto got = classify(c.text);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << "[" << c.text << "] gave " << (got ? got->text : "none");
    // Both sides are empty here, which is a pass; the lines below would read empty optionals.
    if (!got) return;
    // Compared by name, so a failure prints the kinds as words.
    EXPECT_EQ(kind_name(got->kind), kind_name(c.kind->kind)) << c.text;
    EXPECT_EQ(got->text, c.kind->text) << c.text;
}

// These five builders wrap an expected text in its kind, so that each row of the tables states the
// wanted form directly.
ClipKind web(std::string s) { return {Kind::WebLink, std::move(s)}; }
ClipKind mail(std::string s) { return {Kind::Email, std::move(s)}; }
ClipKind track(std::string s) { return {Kind::TrackingNumber, std::move(s)}; }
ClipKind phone(std::string s) { return {Kind::PhoneNumber, std::move(s)}; }
ClipKind address(std::string s) { return {Kind::StreetAddress, std::move(s)}; }

TEST(ClipKind, WebLinks) {
    const Case cases[] = {
        {"  www.Example.org/path?q=1#top \n", web("https://www.Example.org/path?q=1#top")},
        {"WWW.example.org", web("https://www.example.org")},
        {"HTTPS://Example.org/A", web("https://Example.org/A")},
        {"Http://example.org", web("http://example.org")},
        {"https://user:pw@example.org:8443/x", web("https://user:pw@example.org:8443/x")},
        {"http://localhost:8080/status", web("http://localhost:8080/status")},
        {"http://192.168.1.20/admin", web("http://192.168.1.20/admin")},
        {"http://[::1]:8080/", std::nullopt},
        {"http://256.1.1.1/", std::nullopt},
        {"http://intranet/", std::nullopt},
        {"https://example.c0m/", std::nullopt},
        {"https://-bad.example.org/", std::nullopt},
        {"example.org", std::nullopt},
        {"/usr/share/doc", std::nullopt},
        {"~/notes.txt", std::nullopt},
        {"C:/Users/me", std::nullopt},
        {"https://example.org/a b", std::nullopt},
        {"https://example.org/a\\b", std::nullopt},
        {"ftp://example.org/", std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(ClipKind, EmailAddresses) {
    const Case cases[] = {
        {"mailto:Ana.Lopez@Example.org?subject=Hi", mail("Ana.Lopez@Example.org")},
        {"  first+tag@mail.example.co.uk ", mail("first+tag@mail.example.co.uk")},
        {"a..b@example.org", std::nullopt},
        {".ab@example.org", std::nullopt},
        {"ab.@example.org", std::nullopt},
        {"me@localhost", std::nullopt},
        {"me@example.c", std::nullopt},
        {"logo@2x.png", std::nullopt},
        {"icon@example.PNG", std::nullopt},
        {"me@a@example.org", std::nullopt},
        {"me example@example.org", std::nullopt},
        {"no-at-sign.example.org", std::nullopt},
        {std::string(65, 'a') + "@example.org", std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

// Blanks are removed and letters raised, so "1Z 999 AA1 01 2345 6784" becomes 1Z999AA10123456784.
// RR123456789XX fails where rr123456789de passes because XX is not a country code. A leading
// hyphen also rules a number out.
TEST(ClipKind, TrackingNumbers) {
    const Case cases[] = {
        {"1Z 999 AA1 01 2345 6784", track("1Z999AA10123456784")},
        {"rr123456789de", track("RR123456789DE")},
        {"RR123456789XX", std::nullopt},
        {"DT123456789012", track("DT123456789012")},
        {"TBA123456789012", track("TBA123456789012")},
        {"JJD0001234567890", track("JJD0001234567890")},
        {"GM1234567890123456", track("GM1234567890123456")},
        {"9400 1000 0000 0000 0000 01", track("9400100000000000000001")},
        {"94001111111111111111", std::nullopt},  // the digits after the prefix are all one digit
        {"-1Z999AA10123456784", std::nullopt},
        {"1Z999AAAAAAAAAAAAA", std::nullopt},  // fewer than eight digits after 1Z
    };
    for (const auto& c : cases) check(c);
}

// Separators go and a leading plus stays, so "(415) 555-2671" gives 4155552671. Ten digits alone
// are not enough: one repeated digit, a plain run such as 1234567890 and a long tail of zeros are
// refused, and so are dates. 07946095812 passes while 05946095812 does not, so the second digit
// counts after a leading zero. A plus inside the number, or a zero right after it, is refused too.
TEST(ClipKind, PhoneNumbers) {
    const Case cases[] = {
        {"+44 20 7946 0958", phone("+442079460958")},
        {"(415) 555-2671", phone("4155552671")},
        {"415.555.2671", phone("4155552671")},
        {"1.415.555.2671", phone("14155552671")},
        {"tel: +1-415-555-2671", phone("+14155552671")},
        {"4155552671", phone("4155552671")},
        {"07946095812", phone("07946095812")},
        {"2024-01-15", std::nullopt},
        {"15-01-2024", std::nullopt},
        {"123-45-6789", std::nullopt},
        {"5555-1234", std::nullopt},
        {"7777777777", std::nullopt},
        {"4150000000", std::nullopt},
        {"1234567890", std::nullopt},
        {"0415552671", std::nullopt},
        {"415+555+2671", std::nullopt},
        {"(41) (55) 52671", std::nullopt},
        {"+0441234567", std::nullopt},
        {"05946095812", std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

// Lines are trimmed, blank ones dropped and the rest joined with ", ". A house number after the
// street needs more behind it: "Hauptstraße 5" fails, "Hauptstraße 5, Berlin" passes. A sentence
// around an address, a question mark in it, or five lines of text give nothing.
TEST(ClipKind, StreetAddresses) {
    const Case cases[] = {
        {"12 Main Street", address("12 Main Street")},
        {"Hauptstraße 5", std::nullopt},
        {"Hauptstraße 5, Berlin", address("Hauptstraße 5, Berlin")},
        {"  221b Baker St\r\n  London NW1 6XE\n\n", address("221b Baker St, London NW1 6XE")},
        {"Rue de Rivoli 99 75001 Paris France Europe Earth", address("Rue de Rivoli 99 75001 Paris France Europe Earth")},
        {"I will be at 12 Main Street", std::nullopt},
        {"12 main street", std::nullopt},  // no strong sign and the second word is not capitalised
        {"Main Street is long", std::nullopt},
        {"12 Main Street? Maybe", std::nullopt},
        {"a\nb\nc\nd\n12 Main Street", std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(ClipKind, NothingForCodesAndOverlongOrBlankText) {
    const Case cases[] = {
        {"", std::nullopt},
        {" \t\u00a0\n", std::nullopt},
        {"482913", std::nullopt},
        {"Your verification code is 482913. https://example.org", std::nullopt},
        {"https://example.org/" + std::string(493, 'a'), std::nullopt},
        {"https://example.org/" + std::string(492, 'a'), web("https://example.org/" + std::string(492, 'a'))},
        {"just some words here", std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(ClipKind, BuildingBlocks) {
    for (const auto* w : {"12", "12a", "12-14", "3-b", "12345"}) EXPECT_TRUE(is_house_number(w)) << w;
    for (const auto* w : {"1st", "0", "123456", "12ab", "", "12-abcde"}) EXPECT_FALSE(is_house_number(w)) << w;
    // Words are given in lower case. A street ending also counts at the end of a longer word, as
    // in birkenweg, but "deweg", a digit behind the ending or the plural strassen do not pass.
    for (const auto* w : {"rd", "straße", "allée", "lindenstrasse", "marktplatz", "kurfürstendamm", "birkenweg"})
        EXPECT_TRUE(is_street_word(w)) << w;
    for (const auto* w : {"weg2", "deweg", "strassen", "main"}) EXPECT_FALSE(is_street_word(w)) << w;
    for (const auto* t : {"Berlin 10115", "NY 10001-1234", "London SW1A 1AA", "Ottawa K1A 0B1"})
        EXPECT_TRUE(has_postal_code(t)) << t;
    // Digits next to a word are not enough: four in "1234 Elm" are too few and seven in "Room
    // 1234567" too many.
    for (const auto* t : {"1234 Elm", "Room 1234567", "ABCDE 1AA"}) EXPECT_FALSE(has_postal_code(t)) << t;
    // Capitals are required here, so a caller with lower-case input has to raise it first, as the
    // rr…de tracking number shows.
    EXPECT_TRUE(is_country_code("DE"));
    EXPECT_FALSE(is_country_code("de"));
    EXPECT_FALSE(is_country_code("XX"));
    // localhost passes in any case, whereas three numbers are neither an IPv4 address nor a name.
    EXPECT_TRUE(is_valid_host("LOCALHOST"));
    EXPECT_FALSE(is_valid_host("1.2.3"));
    // A label in a host name may have at most 63 characters, so 64 is the first length to fail.
    EXPECT_FALSE(is_valid_host(std::string(64, 'a') + ".org"));
}

TEST(ClipKind, UrlAndFileTypeHelpers) {
    // Works on UTF-8 bytes, so é becomes the two escapes %C3%A9. The slash is encoded as well,
    // which makes the result fit for a single query value.
    EXPECT_EQ(percent_encode("a b/é"), "a%20b%2F%C3%A9");
    EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
    // Outer blanks are trimmed before encoding; the one inside stays as %20.
    EXPECT_EQ(tracking_search_url("  1Z 999 "), "https://www.google.com/search?q=1Z%20999");
    // The second argument replaces the host, while the path and the query key stay the same.
    EXPECT_EQ(tracking_search_url("RR1", "search.example"), "https://search.example/search?q=RR1");
    EXPECT_EQ(maps_search_url(" 12 Main St "), std::string(map_search_prefix) + "12%20Main%20St");
    // The last extension decides, whatever its case: archive.tar.gz is judged by gz, which is not
    // known here and falls back to application/octet-stream, as does an empty name.
    const std::pair<const char*, const char*> types[] = {
        {"Photo.JPEG", "image/jpeg"}, {"a.jpg", "image/jpeg"},      {"x.png", "image/png"},
        {"doc.PDF", "application/pdf"}, {"notes.md", "text/plain"}, {"a.txt", "text/plain"},
        {"v.mp4", "video/mp4"},        {"s.mp3", "audio/mpeg"},     {"archive.tar.gz", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, mime] : types) EXPECT_EQ(mime_for_name(name), mime) << name;
}

}  // namespace
}  // namespace vellumtide::core::clip_kind
