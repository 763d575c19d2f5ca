// The window behind one of this PC's players: the programs a player id names, the choice among windows by
// the session's title, and the windows a private X server shows with real mpv players on it.

#include "media/player_windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace vellumtide::desktop::media {

// Tests how the window behind a media player is found: `exe_names` turns a player id into program
// names, `pick_player_window` chooses among given windows by those names and the session's title,
// and `player_window` answers for a live display. The first two are checked with tables, the last
// with mpv processes on a private X server. `PrintTo` stands in the namespace of `TopWindow`,
// outside the unnamed one, so that GoogleTest finds it by argument-dependent lookup and prints
// windows readably when a check fails.
void PrintTo(const TopWindow& w, std::ostream* out) { *out << "{" << w.exe << ", \"" << w.title << "\", " << w.window << "}"; }

namespace {

using Names = std::vector<std::string>;

TEST(PlayerWindows, TheProgramsAPlayerIdNames) {
    // The lists are compared as vectors, so order counts: "zenith" gives the browser name "zen"
    // found inside it first, then the id's own name.
    const std::vector<std::pair<const char*, Names>> cases = {
        {"org.mpris.MediaPlayer2.mpv", {"mpv"}},
        {"org.mpris.MediaPlayer2.vlc", {"vlc"}},
        // Browsers by their names anywhere in the id, the instance part passed over; one name once.
        {"org.mpris.MediaPlayer2.firefox.instance_1_84", {"firefox", "firefox-esr"}},
        {"org.mpris.MediaPlayer2.chromium.instance4121", {"chromium"}},
        {"MSEdge", {"msedge"}},
        {"org.mpris.MediaPlayer2.zenith", {"zen", "zenith"}},
        {"308046B0AF4A39CB", {"firefox", "firefox-esr"}},
        // A path to a program, with or without ".exe".
        {"/usr/bin/celluloid", {}},
        {"C:\\Program Files\\VideoLAN\\vlc.exe", {"vlc"}},
        // Packaged ids name no program.
        {"Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", {}},
        {"org.mpris.MediaPlayer2.", {}},
    };
    for (const auto& [id, names] : cases) EXPECT_EQ(exe_names(id), names) << id;
    EXPECT_TRUE(is_browser_exe("firefox-esr"));
    EXPECT_TRUE(is_browser_exe("chromium"));
    // The comparison is case-sensitive and expects lower case, the form `exe_names` gives even for
    // "MSEdge".
    EXPECT_FALSE(is_browser_exe("Firefox"));
    EXPECT_FALSE(is_browser_exe("mpv"));
}

TEST(PlayerWindows, TheSessionsTitleChoosesItsWindow) {
    const TopWindow mail{"firefox-esr", "Inbox - Mail", 1};
    const TopWindow film{"firefox-esr", "Harbour Lights — Watch Online", 2};
    const TopWindow other{"celluloid", "Harbour Lights", 3};
    // Same title as `other`, but with this program's own executable. In the "totem" row with both,
    // window 3 is chosen, so the program's own window does not count as a second match.
    const TopWindow own{"vellumtide-desktop", "Harbour Lights", 4};
    const TopWindow lone{"mpv", "tone.ogg - mpv", 5};
    const Names browser{"firefox", "firefox-esr"};
    struct Case {
        const char* what;
        Names names;
        std::vector<TopWindow> windows;
        const char* title;
        std::optional<std::uint32_t> chosen;
    };
    // The player's own windows come first: a single one wins whatever its title, and among several
    // the title decides, trimmed and without regard to case. Other programs' windows count only
    // when the player has none, and then exactly one must hold the title.
    const std::vector<Case> cases = {
        {"the player's window whose title holds the session's, not the first", browser, {mail, film}, "  harbour LIGHTS ", 2},
        {"the player's only window whatever its title", {"mpv"}, {mail, lone}, "Tide Pool", 5},
        {"the player's only window even when another program's title holds the session's", browser,
         {mail, other, own}, "Harbour Lights", 1},
        {"no player window: the one other window with the title", {"totem"}, {mail, other, own}, "harbour", 3},
        {"two other windows with the title: none", {"totem"}, {other, {"totem2", "Harbour Lights", 6}}, "harbour", std::nullopt},
        {"a title of two characters finds no other window", {"totem"}, {other}, "Ha", std::nullopt},
        {"no title and two player windows: none", browser, {mail, film}, "", std::nullopt},
        {"nothing named and no title", {}, {mail}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = pick_player_window(c.names, c.windows, c.title);
        EXPECT_EQ(chosen ? std::optional(chosen->window) : std::nullopt, c.chosen) << c.what;
    }
}

TEST(PlayerWindows, RealPlayersOnAPrivateServerAreFoundByTheirTitles) {
    // Locals are destroyed in reverse order, so the players go before the display they draw on,
    // and the folder goes last.
    TempDir dir;
    test::PrivateDisplay display(dir.path() / "x");
    ASSERT_TRUE(display.started()) << display.error();
    std::vector<std::string> env;
    for (const auto& [name, value] : display.env()) env.push_back(name + "=" + value);
    // The options keep the user's settings out, open a window with no file to play and need no
    // sound device, so each title is exactly the one given here.
    const auto player = [&](const std::string& title) {
        return std::make_unique<Program>(
            dir.path(),
            std::vector<std::string>{"--no-config", "--idle=yes", "--force-window=yes", "--vo=x11", "--ao=null",
                                     "--no-terminal", "--title=" + title},
            env, "mpv");
    };
    const auto first = player("Harbour Lights - mpv");
    const auto second = player("Tide Pool - mpv");
    // Both windows must be up before the listing below, which looks only once; 0 means that none
    // appeared.
    const Window harbour = display.await_window("Harbour Lights - mpv");
    const Window tide = display.await_window("Tide Pool - mpv");
    ASSERT_NE(harbour, 0U) << first->err();
    ASSERT_NE(tide, 0U) << second->err();

    // The players got their display through `env`; the functions under test run in this process
    // and need it in its own environment. The first entry of `display.env()` has to be the
    // display's name.
    ASSERT_EQ(setenv("DISPLAY", display.env().front().second.c_str(), 1), 0);
    const auto shown = top_level_windows(false);
    // In the server's stacking order, which the two players' start does not fix.
    EXPECT_THAT(shown, testing::UnorderedElementsAre(TopWindow{"mpv", "Harbour Lights - mpv", static_cast<std::uint32_t>(harbour)},
                                                     TopWindow{"mpv", "Tide Pool - mpv", static_cast<std::uint32_t>(tide)}));
    const auto found = player_window("org.mpris.MediaPlayer2.mpv", "tide pool");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->window, tide);
    // Two mpv windows and no title to tell them apart give no window, as in the table above.
    EXPECT_FALSE(player_window("org.mpris.MediaPlayer2.mpv", ""));
    // Removing the variable sets up the last check and keeps later tests in this process from
    // using the private server.
    unsetenv("DISPLAY");
    EXPECT_TRUE(top_level_windows(true).empty()) << "no display, no windows";
}

}  // namespace
}  // namespace vellumtide::desktop::media
