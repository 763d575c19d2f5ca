// Which local video a player plays when it names no file itself: the desktop's recently used list matched
// against the player's titles.

#include "media/pc_players.hpp"
#include "media/play_on_phone.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vellumtide::desktop::media {
namespace {

namespace fs = std::filesystem;

// Tests how a player's titles are matched to a local video and how the player is named on screen.
// The fixture writes small files and a recently used list into its own temporary folder;
// `recent_files` reads that list into entries, newest first, and `recent_video_file` picks one of
// them by title. A case therefore creates its files and list before it reads them. The cases
// outside the fixture are tables of inputs and expected results that touch no files.
class RecentFolder : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        m_dir = fs::temp_directory_path() / ("vellumtide-recent-" + std::to_string(rd()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the teardown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path touch(const std::string& name) {
        const auto path = m_dir / name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk when the path is returned.
        std::ofstream(path) << "video";
        return path;
    }
    /// A recently used list of `entries` (href, modified), as the desktop writes it.
    fs::path list(const std::vector<std::pair<std::string, std::string>>& entries) {
        // The name is fixed, so a second call in the same case replaces the first list.
        const auto path = m_dir / "recently-used.xbel";
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n";
        // Each href goes in as given, without XML escaping: a name holding an ampersand or a
        // double quote would break the document.
        for (const auto& [href, modified] : entries)
            out << "  <bookmark href=\"" << href << "\" added=\"2026-01-01T00:00:00Z\" modified=\"" << modified
                << "\" visited=\"2026-01-01T00:00:00Z\"/>\n";
        out << "</xbel>\n";
        return path;
    }
    // Spaces stay as they are instead of becoming %20, so most entries test unencoded addresses.
    [[nodiscard]] std::string url(const std::string& name) const { return "file://" + (m_dir / name).string(); }
    fs::path m_dir;
};

TEST(TitleMatch, FoldsNamesAndTitlesBeforeComparing) {
    struct Case {
        const char* file;
        const char* title;
        int score;
    };
    // The score is 2 when the folded title equals the folded name without its extension, 1 when
    // one merely contains the other, and 0 otherwise. "Holiday.mkv - Player" folds to
    // "holidaymkvplayer", which contains "holiday" and scores 1, while "Blue Monday" is contained
    // in "bluemondaylive" and also scores 1.
    const Case cases[] = {
        {"Holiday.mkv", "Holiday.mkv - Player", 1},
        {"Holiday.mkv", "holiday", 2},
        {"Holiday Movie (2019).mkv", "HOLIDAY movie 2019", 2},
        {"Holiday.mkv", "A walk in the park", 0},
        {"Abc.mkv", "abc", 0},            // under four characters: never a match
        {"Straße.mp4", "STRASSE", 0},      // folds letter by letter: ß stays ß
        {"Ünïcode film.webm", "ünïcodefilm", 2},
        {"C:\\Music\\Blue Monday (Live).mp3", "blue monday - live", 2},  // either slash ends a folder
        {"C:\\Music\\Blue Monday (Live).mp3", "Blue Monday", 1},
        {"/films/Blue Monday (Live).mp3", "Blu", 0},
        {"/films/.Hidden film", ".hidden film", 2},                 // a name's leading dot starts no extension
        {"/films/..", "film", 1},                                   // no name: the whole text is matched
        {"/films/Bad\xff name.mkv", "films", 1},                   // a name that is not UTF-8 likewise
    };
    for (const auto& c : cases) EXPECT_EQ(title_match(c.file, c.title), c.score) << c.file << " / " << c.title;
    // Folding alone keeps the letters of the extension, so `title_match` has to cut it off before
    // it folds the name.
    EXPECT_EQ(fold_alnum("Holiday Movie (2019).mkv"), "holidaymovie2019mkv");
}

TEST_F(RecentFolder, TheBestMatchingVideoWinsThenTheLongerNameThenTheNewer) {
    touch("Harbour Film.mkv");
    touch("Harbour.mkv");
    touch("Harbour Film.pdf");
    touch("Older Trip.mp4");
    touch("Newer Trip.mp4");
    const auto recent = recent_files(list({
        {url("Harbour Film.pdf"), "2026-03-01T00:00:00Z"},   // not a video
        {url("Harbour.mkv"), "2026-02-01T00:00:00Z"},        // scores 1 against "Harbour Film"
        {"https://example.com/Harbour Film.mkv", "2026-03-01T00:00:00Z"},
        {"file://" + (m_dir / "Harbour%20Film.mkv").string(), "2026-01-01T00:00:00Z"},   // scores 2: best though oldest
        {url("Older Trip.mp4"), "2026-01-02T00:00:00Z"},
        {url("Newer Trip.mp4"), "2026-01-03T00:00:00Z"},
    }));
    ASSERT_EQ(recent.size(), 5u) << "the web address is passed over";
    // The newest entry is a PDF: reading the list does not filter by kind, so passing over other
    // files is left to `recent_video_file`.
    EXPECT_EQ(recent.front().path, m_dir / "Harbour Film.pdf");
    // "Harbour Film.mkv" equals the second title and scores 2, which beats the newer "Harbour.mkv"
    // with 1. The expected path has a plain space, so the %20 in its entry must have been decoded.
    EXPECT_EQ(recent_video_file(recent, {"Harbour Film - mpv", "Harbour Film"}), m_dir / "Harbour Film.mkv");
    // Equal scores and equal lengths: the newer.
    EXPECT_EQ(recent_video_file(recent, {"Trip"}), m_dir / "Newer Trip.mp4");
    EXPECT_EQ(recent_video_file(recent, {"Nothing like it"}), std::nullopt);
}

TEST_F(RecentFolder, AFileThatIsGoneOrAListThatDoesNotReadGivesNone) {
    const auto recent = recent_files(list({{url("Gone Film.mkv"), "2026-01-01T00:00:00Z"}}));
    // The entry is kept although no such file was created; whether a file exists is checked only
    // when a video is chosen.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent_video_file(recent, {"Gone Film"}), std::nullopt);
    EXPECT_TRUE(recent_files(m_dir / "missing.xbel").empty());
    // The XML breaks off inside an attribute. The result must be an empty list, not an exception
    // or a half-read entry.
    std::ofstream(m_dir / "garbage.xbel") << "<xbel><bookmark href=";
    EXPECT_TRUE(recent_files(m_dir / "garbage.xbel").empty());
}

TEST_F(RecentFolder, OnlyTheFourHundredNewestAreKept) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 450; ++i) {
        char stamp[32];
        // The stamps rise by one minute per entry: 449 becomes 07:29. The list is thus written
        // oldest first, and reading it has to sort by the modified time to put 449 in front.
        std::snprintf(stamp, sizeof stamp, "2026-01-01T%02d:%02d:00Z", i / 60, i % 60);
        entries.emplace_back(url("film " + std::to_string(i) + ".mkv"), stamp);
    }
    const auto recent = recent_files(list(entries));
    ASSERT_EQ(recent.size(), 400u);
    EXPECT_EQ(recent.front().path, m_dir / "film 449.mkv");
    // Of the entries 0 to 449, the newest 400 are 449 down to 50, so 0 to 49 are dropped.
    EXPECT_EQ(recent.back().path, m_dir / "film 50.mkv");
}

TEST(PlayerNames, ComeFromThePlayersIdentityElseFromItsBusName) {
    struct Case {
        const char* identity;
        const char* bus;
        const char* shown;
    };
    // An identity made of words is shown as it is; a blank one gives way to the last part of the
    // bus name, less its instance or identifier suffix. "MyPlayer-0123abcdef" becomes "MyPlayer".
    // With nothing left of the bus name the result is "Media".
    const Case cases[] = {
        {"VLC media player", "org.mpris.MediaPlayer2.vlc", "VLC media player"},
        {"", "org.mpris.MediaPlayer2.firefox.instance_1_84", "Firefox"},
        {"  ", "org.mpris.MediaPlayer2.chrome.instance4242", "Chrome"},
        {"", "org.mpris.MediaPlayer2.spotify", "Spotify"},
        {"", "org.mpris.MediaPlayer2.mpv", "mpv"},
        {"", "org.mpris.MediaPlayer2.MyPlayer-0123abcdef", "MyPlayer"},
        {"", "org.mpris.MediaPlayer2.", "Media"},
        {"{1ac14e77-02e7-4e5d-b744-2eb1ae5198b7}", "org.mpris.MediaPlayer2.0123456789abcdef", "Browser"},
        {"", "org.mpris.MediaPlayer2.webapp._crx_abcdefgh", "webapp"},
        {"", "org.mpris.MediaPlayer2.app.exe", "app"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_display_name(c.identity, c.bus), c.shown) << c.bus;
}

TEST(PlayerNames, ABrowsersTitleThatNamesItsSiteShowsAsTheSitesTrack) {
    // These fields own their text, since some rows are built by joining strings and a plain
    // pointer into such a temporary would dangle.
    struct Case {
        const char* name;
        std::string app;
        std::optional<std::string> title;
        std::string shown_app;
        std::optional<std::string> shown_title;
    };
    const std::string site_28(28, 's');
    // A title is split at its last " on " and both parts are trimmed. The session stays untouched
    // when either part is blank, the site is over 28 bytes or looks like an identifier, or the app
    // is not a known browser.
    const Case cases[] = {
        {"split", "Chrome", "Song on Some Site", "Some Site", "Song"},
        {"at the last on", "Firefox", "Live on Air on Radio One", "Radio One", "Live on Air"},
        {"trimmed", "Edge", "  Song  on  Site  ", "Site", "Song"},
        {"identity on the bus", "Mozilla Firefox", "Song on Tube", "Tube", "Song"},
        {"site of 28 bytes", "Brave", "Song on " + site_28, site_28, "Song"},
        {"site of 29 bytes", "Brave", "Song on " + site_28 + "s", "Brave", "Song on " + site_28 + "s"},
        {"nothing before", "Chrome", "   on Some Site", "Chrome", "   on Some Site"},
        {"nothing after", "Chrome", "Song on   ", "Chrome", "Song on   "},
        {"an identifier after", "Chrome", "Song on 0123abcd-ef01", "Chrome", "Song on 0123abcd-ef01"},
        {"no on", "Chrome", "Song", "Chrome", "Song"},
        {"no title", "Chrome", std::nullopt, "Chrome", std::nullopt},
        {"not a browser", "Spotify", "Song on Some Site", "Spotify", "Song on Some Site"},
        {"names compare exactly", "chrome", "Song on Some Site", "chrome", "Song on Some Site"},
    };
    for (const auto& c : cases) {
        protocol::MediaSession session;
        session.app = c.app;
        session.title = c.title;
        apply_browser_title(session);
        EXPECT_EQ(session.app, c.shown_app) << c.name;
        EXPECT_EQ(session.title, c.shown_title) << c.name;
    }
}

TEST(PlayerNames, TellIdentifiersFromWords) {
    // Blank text counts as an identifier. Hex digits alone do not decide it: "deadbeef" and
    // "1234567" pass as words, as does a film title such as "2019".
    const std::pair<const char*, bool> cases[] = {
        {"", true},           {"   ", true},          {"0123abcd-ef01", true},  {"deadbeef", false},
        {"1234567", false},   {"_crx_abc", true},     {"CRX_abc", true},        {"{guid}", true},
        {"app._crx_x", true}, {"The Breakwaters", false}, {"2019", false},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(looks_like_id(text), id) << text;
}

}  // namespace
}  // namespace vellumtide::desktop::media
