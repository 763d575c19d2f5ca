/*
 * Checks how release feeds are parsed, validated, verified by signature and weighed against the
 * running version. The FeedDocuments tests work on text alone: document and installer assemble the
 * JSON, and read_feed, parse_feed and the small validators judge it. The FeedCheck tests go
 * through a local TLS server, where publish stores a feed together with its signature and the
 * checker fetches both. One checker lives through a whole test and remembers what it saw, so the
 * order of publishing and checking inside a test matters.
 */
#include "updater/feed.hpp"

#include "updater/release_server.hpp"

#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/encoding/base64.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;
using test_support::ReleaseServer;
using test_support::TestCa;

// Has the form of a SHA-256 digest in hex but belongs to no file here; these tests read feeds and
// never download an installer.
const std::string digest(64, 'a');

// Leaves the signing key at its default, which is enough for read_feed. The fixture further down
// adds a key before it checks signatures.
FeedSource source_at(std::string origin) {
    FeedSource s;
    s.origin = std::move(origin);
    return s;
}

// The parts are pasted in without escaping, so they must already be fit for a JSON string, and
// files must be a whole JSON array.
std::string document(std::string_view channel, std::string_view version, std::string_view files,
                     std::string_view origin = "https://r.example") {
    return R"({"schema": 1, "channel": ")" + std::string(channel) + R"(", "version": ")" + std::string(version) +
           R"(", "name": null, "notes": ")" + std::string(origin) + R"(/wrenfold/vellumtide/releases/tag/x", "files": )" +
           std::string(files) + "}";
}

// Follows the layout the validators expect: the address lies below the origin's releases/download
// folder and the name ends in linux-x64.tar.gz. Another origin than the source's makes an entry
// that has to be dropped.
std::string installer(std::string_view origin, std::string_view version, std::string_view sha = digest) {
    const std::string name = "Vellumtide-" + std::string(version) + "-linux-x64.tar.gz";
    return R"({"name": ")" + name + R"(", "url": ")" + std::string(origin) + "/wrenfold/vellumtide/releases/download/v" +
           std::string(version) + "/" + name + R"(", "sha256": ")" + std::string(sha) + R"(", "size": 10})";
}

TEST(FeedDocuments, AreReadStrictly) {
    const FeedSource source = source_at("https://r.example");
    struct Case {
        std::string name;
        std::string body;
        std::string channel;
        std::string error;  // empty: accepted
    };
    // Each refused row has one thing wrong, and its exact message is compared. Blanks around a
    // channel are forgiven, but its case counts: "Stable" isn't stable. A version must also suit
    // its channel, so a nightly build is refused in the stable feed and a plain release in the
    // nightly one.
    const Case cases[] = {
        {"plain", document("stable", "0.1.6", "[]"), "stable", ""},
        {"channel with blanks", document(" stable ", "0.1.6", "[]"), "stable", ""},
        {"as an array", R"([1, "stable", "0.1.6", null, null, "n", []])", "stable", ""},
        {"schema 2", R"({"schema": 2, "channel": "stable", "version": "0.1.6", "notes": "n", "files": []})", "stable",
         "feed schema 2 (this version reads 1)"},
        {"another channel", document("Stable", "0.1.6", "[]"), "stable", "the stable feed says it's Stable"},
        {"nightly in stable", document("stable", "0.2.0-nightly.4", "[]"), "stable",
         "0.2.0-nightly.4 isn't a stable build"},
        {"release in nightly", document("nightly", "0.2.0", "[]"), "nightly", "0.2.0 isn't a nightly build"},
        {"65-byte version", document("stable", "1.0.0-" + std::string(59, 'a'), "[]"), "stable",
         "not a version: 1.0.0-" + std::string(59, 'a')},
        {"not a version", document("stable", "v1", "[]"), "stable", "not a version: v1"},
    };
    for (const auto& c : cases) {
        auto feed = read_feed(c.body, c.channel, source);
        if (c.error.empty()) {
            EXPECT_TRUE(feed) << c.name << ": " << feed.error();
        } else {
            // Asking a successful result for its error isn't allowed, so an accepted feed is
            // turned into an install error, which can't equal the expected feed error and fails
            // the row.
            EXPECT_EQ(feed ? UpdateError::install("accepted") : feed.error(), UpdateError::feed(c.error)) << c.name;
        }
    }
    // The other side of the limit: "1.0.0-" is 6 bytes, so 58 letters make 64 and are accepted,
    // while 59 make the 65 refused above.
    EXPECT_TRUE(read_feed(document("stable", "1.0.0-" + std::string(58, 'a'), "[]"), "stable", source))
        << "64 bytes is a version";
    // Malformed in ways a lenient reader might let pass: a repeated key, no text at all, a
    // negative or fractional schema, no file list, a number as version, and text after the end of
    // the object.
    for (std::string_view broken :
         {R"({"schema": 1, "schema": 1, "channel": "stable", "version": "0.1.6", "notes": "n", "files": []})", "",
          R"({"schema": -1, "channel": "stable", "version": "0.1.6", "notes": "n", "files": []})",
          R"({"schema": 1.0, "channel": "stable", "version": "0.1.6", "notes": "n", "files": []})",
          R"({"schema": 1, "channel": "stable", "version": "0.1.6", "notes": "n"})",
          R"({"schema": 1, "channel": "stable", "version": 6, "notes": "n", "files": []})", R"({} x)"}) {
        auto feed = parse_feed(broken);
        ASSERT_FALSE(feed) << broken;
        EXPECT_EQ(feed.error().kind, UpdateError::Kind::Feed) << broken;
        EXPECT_TRUE(feed.error().message.starts_with("feed: ")) << feed.error();
    }
}

TEST(FeedDocuments, RepairWhatTheyMayAndDropBadFiles) {
    const FeedSource source = source_at("https://r.example");
    // The first entry has its digest in capitals, the second points to a host other than the
    // source's.
    const std::string files = "[" + installer("https://r.example", "0.1.6", std::string(64, 'F')) + "," +
                              installer("https://elsewhere.example", "0.1.6") + "]";
    std::string body = document("stable", "0.1.6", files);
    // The 12 is the length of the text replaced. The doubled backslash leaves \t in the JSON,
    // which the parser decodes to a real tab inside the name.
    body.replace(body.find("\"name\": null"), 12, "\"name\": \"tab\\there\"");
    // The 52 is the length of the original notes address, so the whole of it gives way to one on
    // another host.
    body.replace(body.find("https://r.example/wrenfold/vellumtide/releases/tag/x"), 52, "https://evil.example/notes");
    auto feed = read_feed(body, "stable", source);
    ASSERT_TRUE(feed) << feed.error();
    // A notes link that leaves the source isn't followed and doesn't sink the feed either; the
    // source's own releases page takes its place.
    EXPECT_EQ(feed->notes, "https://r.example/wrenfold/vellumtide/releases");
    // A name with a control character is dropped, as if the feed had given none.
    EXPECT_EQ(feed->name, std::nullopt);
    // One bad entry costs just itself: the file on the other host is gone and the first stays, its
    // digest now in small letters.
    ASSERT_EQ(feed->files.size(), 1u);
    EXPECT_EQ(feed->files[0].sha256, std::string(64, 'f'));
}

TEST(FeedDocuments, FilesAndInstallerNames) {
    const std::string prefix = "https://r.example/wrenfold/vellumtide/releases/download/";
    const FeedFile good{"Vellumtide-1.2.3-linux-x64.tar.gz", prefix + "v1.2.3/x.tar.gz", digest, 10};
    EXPECT_TRUE(is_valid_file(good, prefix));
    // Starts from the good file and changes one field, so each refusal below has a single cause.
    auto with = [&](auto change) {
        FeedFile f = good;
        change(f);
        return f;
    };
    // The address must start with the exact prefix, which rules out another host and plain http.
    // The last row does start with it, but its ".." would climb out of the folder again.
    const std::pair<std::string_view, FeedFile> bad[] = {
        {"space in the name", with([](auto& f) { f.name = "a b.tar.gz"; })},
        {"non-ASCII letter", with([](auto& f) { f.name = "caf\xc3\xa9.tar.gz"; })},
        {"two dots", with([](auto& f) { f.name = "a..tar.gz"; })},
        {"129 bytes", with([](auto& f) { f.name = std::string(129, 'a'); })},
        {"empty name", with([](auto& f) { f.name.clear(); })},
        {"63 digits", with([](auto& f) { f.sha256 = std::string(63, 'a'); })},
        {"a letter beyond f", with([](auto& f) { f.sha256 = std::string(63, 'a') + "g"; })},
        {"another host", with([](auto& f) { f.url = "https://e.example/wrenfold/vellumtide/releases/download/x"; })},
        {"plain http", with([](auto& f) { f.url = "http://r.example/wrenfold/vellumtide/releases/download/x"; })},
        {"dots after the prefix", with([&](auto& f) { f.url = prefix + "../../evil"; })},
    };
    for (const auto& [what, file] : bad) EXPECT_FALSE(is_valid_file(file, prefix)) << what;
    // The longest name allowed; the row with 129 bytes above is one too many.
    EXPECT_TRUE(is_valid_file(with([](auto& f) { f.name = std::string(128, 'a'); }), prefix));

    // The first letter may be large or small and the separator may be a dash or an underscore, but
    // another architecture, an all-capitals name, a blank or a Windows installer is refused.
    EXPECT_TRUE(is_installer_name("Vellumtide-0.1.6-linux-x64.tar.gz"));
    EXPECT_TRUE(is_installer_name("vellumtide_0.1.6-linux-x64.tar.gz"));
    for (std::string_view no : {"Vellumtide-0.1.6-linux-arm64.tar.gz", "VELLUMTIDE-0.1.6-linux-x64.tar.gz",
                                "Vellumtide 0.1.6-linux-x64.tar.gz", "Vellumtide-0.1.6-x64-setup.exe"})
        EXPECT_FALSE(is_installer_name(no)) << no;
}

TEST(FeedDocuments, SettingsBecomeASource) {
    auto source = source_of(" https://r.example/ ", "sPPTAHhuvWNuojXLaRt2PLbOdNXhBN8F62Du2fek2lM=");
    ASSERT_TRUE(source) << source.error();
    // The blanks and the closing slash are taken off first; otherwise the address would hold a
    // double slash before the path.
    EXPECT_EQ(source->channels_url(), "https://r.example/wrenfold/vellumtide/channels/");
    EXPECT_TRUE(source_of("", "sPPTAHhuvWNuojXLaRt2PLbOdNXhBN8F62Du2fek2lM="));
    EXPECT_EQ(source_of("http://r.example", "sPPTAHhuvWNuojXLaRt2PLbOdNXhBN8F62Du2fek2lM=").error(),
              UpdateError::setting("updateFeedUrl isn't a secure web address"));
    EXPECT_EQ(source_of("https://r.example", "short").error(),
              UpdateError::setting("updateSigningKey isn't an Ed25519 public key"));
    // An Ed25519 public key is 32 bytes, so 64 hex digits are accepted as well as the base64 form
    // above.
    EXPECT_TRUE(source_of("https://r.example", std::string(64, 'a')));
}

/// A release server whose feeds the test signs with a key of its own.
class FeedCheck : public testing::Test {
protected:

    // A new key pair for each test, with its public half set as the one the source accepts. A feed
    // signed by publish therefore verifies, and one changed afterwards doesn't.
    void SetUp() override {
        keys = *crypto::ed25519_generate();
        source = source_at(server.origin());
        source.signing_key = keys.public_key;
    }
    // The signature covers the exact bytes of the body, so even a change of blanks would break it.
    // The newline at the end mirrors a text file, and the checker has to cope with it.
    std::string signature(std::string_view body) {
        const auto sig = *crypto::ed25519_sign(keys.seed, crypto::bytes_of(body));
        return platform::encoding::base64::encode(sig) + "\n";
    }
    // Sets the feed and its signature as a pair. A test that wants them to disagree calls
    // server.set on one of the two paths afterwards.
    void publish(std::string_view channel, const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        const std::string path = "/wrenfold/vellumtide/channels/" + std::string(channel) + ".json";
        server.set(path, {.body = body, .headers = std::move(headers)});
        server.set(path + ".sig", {.body = signature(body)});
    }
    std::string offer(std::string_view channel, std::string_view version) {
        return document(channel, version, "[" + installer(server.origin(), version) + "]", server.origin());
    }

    ReleaseServer server{test_support::trusted_ca().server_tls("IP:127.0.0.1")};
    crypto::Ed25519KeyPair keys;
    FeedSource source;
    // Kept between calls: it remembers a feed's ETag and contents and the version it last hinted.
    FeedChecker checker;
};

TEST_F(FeedCheck, FindsTheNewestBuildWithItsInstaller) {
    publish("stable", offer("stable", "0.1.6"));
    std::vector<std::pair<std::string, std::string>> hints;
    auto found = checker.check(source, false, "0.1.5", [&](std::string c, std::string v) { hints.emplace_back(c, v); });
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.6");
    EXPECT_EQ((*found)->file_name, "Vellumtide-0.1.6-linux-x64.tar.gz");
    EXPECT_EQ((*found)->sha256, digest);
    // The callback hears of the channel and the version once for this check.
    EXPECT_EQ(hints, (std::vector<std::pair<std::string, std::string>>{{"stable", "0.1.6"}}));
    EXPECT_TRUE(server.seen("/wrenfold/vellumtide/channels/nightly.json").empty()) << "nightly only when asked";

    auto current = checker.check(source, false, "0.1.6");
    ASSERT_TRUE(current);
    // Nothing newer is a success without a value, not an error.
    EXPECT_EQ(*current, std::nullopt) << "the running build is current";
}

TEST_F(FeedCheck, WeighsTheChannelsAgainstEachOther) {
    publish("stable", offer("stable", "0.1.6"));
    publish("nightly", offer("nightly", "0.1.7-nightly.3"));
    EXPECT_EQ(checker.check(source, true, "0.1.5").value()->version, "0.1.7-nightly.3");
    // By the rules of version order 0.1.6-nightly.9 comes before 0.1.6, so the stable build wins
    // now, where 0.1.7-nightly.3 won before.
    publish("nightly", offer("nightly", "0.1.6-nightly.9"));
    EXPECT_EQ(checker.check(source, true, "0.1.5").value()->version, "0.1.6") << "a release outranks its pre-releases";
    // A channel without a feed is passed over and the other one decides. A server error is
    // different: the 500 below ends the check with that error.
    server.remove("/wrenfold/vellumtide/channels/stable.json");
    EXPECT_EQ(checker.check(source, true, "0.1.5").value()->version, "0.1.6-nightly.9") << "stable has no feed";
    server.set("/wrenfold/vellumtide/channels/nightly.json", {.status = 500});
    EXPECT_EQ(checker.check(source, true, "0.1.5").error(), UpdateError::http(500));
    server.remove("/wrenfold/vellumtide/channels/nightly.json");
    auto none = checker.check(source, true, "0.1.5");
    ASSERT_TRUE(none) << "no channel has a feed: nothing newer, and no unsigned fallback is asked";
    EXPECT_EQ(*none, std::nullopt);
    for (const auto& s : server.seen()) EXPECT_FALSE(s.path.starts_with("/repos/")) << s.path;
}

TEST_F(FeedCheck, AnUnchangedFeedCostsOneConditionalRequest) {
    const std::string body = offer("stable", "0.1.6");
    publish("stable", body, {{"ETag", "\"r1\""}});
    ASSERT_TRUE(checker.check(source, false, "0.1.5").value());
    // From here the server answers without a body, so the version found below can come only from
    // what the checker kept.
    server.set("/wrenfold/vellumtide/channels/stable.json", {.status = 304});
    int hinted = 0;
    auto again = checker.check(source, false, "0.1.5", [&](std::string, std::string) { ++hinted; });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->version, "0.1.6");
    EXPECT_EQ(hinted, 0) << "the same version is hinted once";
    const auto seen = server.seen("/wrenfold/vellumtide/channels/stable.json");
    ASSERT_EQ(seen.size(), 2u);
    // The tag goes back just as it came, quotes included.
    EXPECT_EQ(seen[1].if_none_match, "\"r1\"");
    // The kept feed was verified when it was first read, so its signature isn't fetched again.
    EXPECT_EQ(server.seen("/wrenfold/vellumtide/channels/stable.json.sig").size(), 1u);
}

TEST_F(FeedCheck, RefusesAFeedTheReleaseKeyDidNotSign) {
    const std::string path = "/wrenfold/vellumtide/channels/stable.json";
    const std::string body = offer("stable", "0.1.6");
    publish("stable", body);
    std::string tampered = body;
    // Swaps 64 characters for 64 others, so the feed stays well-formed and nothing but the
    // signature gives the change away.
    tampered.replace(tampered.find(digest), 64, std::string(64, 'b'));
    server.set(path, {.body = tampered});
    EXPECT_EQ(checker.check(source, false, "0.1.5").error(),
              UpdateError::feed("the stable feed's signature doesn't verify"));
    server.set(path + ".sig", {.body = "not base64"});
    EXPECT_EQ(checker.check(source, false, "0.1.5").error(),
              UpdateError::feed("the stable feed's signature doesn't verify"));
    // A missing signature has a message of its own, while one that can't be decoded counts as one
    // that doesn't verify.
    server.remove(path + ".sig");
    EXPECT_EQ(checker.check(source, false, "0.1.5").error(), UpdateError::feed("the stable feed isn't signed"));
    FeedSource other = source;
    other.signing_key = crypto::ed25519_generate()->public_key;
    // Puts back the untouched feed with a proper signature, so the other key in the source is the
    // only reason left to refuse it.
    publish("stable", body);
    EXPECT_EQ(checker.check(other, false, "0.1.5").error(),
              UpdateError::feed("the stable feed's signature doesn't verify"));
}

TEST_F(FeedCheck, ASignedFeedWithRepeatedKeysIsStillRefused) {
    // Signed with the right key, so the signature passes and the parser has to refuse it;
    // otherwise it would be open whether 0.1.6 or 9.9.9 counts.
    publish("stable", R"({"schema": 1, "channel": "stable", "version": "0.1.6", "version": "9.9.9", "notes": "n", "files": []})");
    auto refused = checker.check(source, false, "0.1.5");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::Feed);
    EXPECT_TRUE(refused.error().message.starts_with("feed: ")) << refused.error();
}

TEST_F(FeedCheck, AFeedAboveItsLimitIsRefused) {
    std::string body = offer("stable", "0.1.6");
    // Goes in just before the closing brace, so the feed is still valid JSON and publish signs it
    // as it is. The padding alone is 65,536 bytes, which leaves size as the one thing wrong.
    body.insert(body.size() - 1, ", \"pad\": \"" + std::string(65536, ' ') + "\"");
    publish("stable", body);
    EXPECT_EQ(checker.check(source, false, "0.1.5").error(), UpdateError::refused("too large"));
}

}  // namespace
}  // namespace vellumtide::desktop::updater
