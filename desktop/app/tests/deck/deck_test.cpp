// Deck tiles run through recorders standing in for the desktop tools on PATH, so no test locks the session,
// changes the volume or opens a browser; and the program's copy of the deck file.

#include "deck/deck_store.hpp"
#include "deck/editor.hpp"
#include "vellumtide/core/deck/file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vellumtide::desktop::deck {
namespace {

namespace fs = std::filesystem;
namespace d = core::deck;

// Each case gets a folder of its own with recorder scripts in front of PATH, so an action that
// starts a tool by name finds the recorder and calls() shows what was started. The store is only
// constructed here: a case that needs a deck calls load() itself.
class Tools : public testing::Test {
protected:
    void SetUp() override {
        // The case name and process id keep cases apart when several runs of the binary share the
        // temporary directory. A folder left by an earlier run with the same id is removed, since
        // old calls or status files in it would change the results.
        m_dir = fs::temp_directory_path() /
                ("deck-tools-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(m_dir);
        // Creates m_dir along with bin. The "received" and "home" folders of the context are only
        // named, so a case that needs one on disk has to create it.
        fs::create_directories(m_dir / "bin");
        // Each tool writes its name and arguments, one per line, and exits with the status in "<name>.status".
        for (const char* name : {"xdotool", "pactl", "loginctl", "xdg-open"}) {
            const auto script = m_dir / "bin" / name;
            // The stream is a temporary, so the script is flushed and closed at the end of this
            // statement, before anything can start it. A call such as pactl with three arguments
            // becomes the line "pactl [set-sink-mute] [@DEFAULT_SINK@] [0]"; the brackets show
            // where each argument begins and ends. Without a status file the cat fails and the
            // script exits with 0.
            std::ofstream(script) << "#!/bin/sh\n"
                                     "{ printf '%s' \"" << name << "\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \""
                                  << (m_dir / "calls").string() << "\"\n"
                                  << "exit $(cat \"" << (m_dir / (std::string(name) + ".status")).string()
                                  << "\" 2>/dev/null || echo 0)\n";
            // Without the execute bit a PATH search could pass over the recorder and go on to the
            // real tool.
            fs::permissions(script, fs::perms::owner_all);
        }
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null, so an unset PATH is kept as an empty string.
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((m_dir / "bin").string() + ":" + m_path).c_str(), 1);
        // The members left empty include the OBS handler, so OBS counts as not connected until a
        // case sets m_context.obs.
        m_context = RunContext{m_dir / "received", m_dir / "home", {}, {}};
    }
    void TearDown() override {
        ::setenv("PATH", m_path.c_str(), 1);
        // Whatever a case started must have ended by now, or it could write into the folder while
        // it is being removed.
        fs::remove_all(m_dir);
    }
    // Reading also deletes the log, so each call returns just the lines written since the previous
    // one. When no tool has run there is no file, and the result is an empty list.
    std::vector<std::string> calls() const {
        std::ifstream in(m_dir / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(m_dir / "calls");
        return lines;
    }
    // Sets the exit status of one recorder for the rest of the case. The recorder still logs its
    // call before it exits with that status.
    void fail(const char* tool, int status) { std::ofstream(m_dir / (std::string(tool) + ".status")) << status; }

    fs::path m_dir;
    std::string m_path;
    RunContext m_context;
    // The program's copy of the deck file, fresh for each case.
    DeckStore m_store;
};

// Compares the complete list of started tools for each action, so an extra call, a missing one or
// a different order fails the case.
TEST_F(Tools, EachKindRunsItsTool) {
    using enum d::KeyModifier;
    struct Case {
        const char* name;
        d::DeckAction action;
        // Expected log lines in order. An empty list means that the action succeeds without
        // starting a tool.
        std::vector<std::string> calls;
    };
    // Some rows hold more than a plain mapping. Volume up sends two commands, unmuting before it
    // raises the level. Key names are case-sensitive, so "T" is unknown and yet no error. Typed
    // text follows "--", so a leading dash can't turn it into an option, and its semicolon stays
    // inside one argument. The link loses its outer spaces but keeps "&" unsplit.
    const std::vector<Case> cases = {
        {"PlayPause", d::MediaPlayPause{}, {"xdotool [key] [--clearmodifiers] [XF86AudioPlay]"}},
        {"Next", d::MediaNext{}, {"xdotool [key] [--clearmodifiers] [XF86AudioNext]"}},
        {"VolumeUpUnmutesFirst", d::VolumeUp{},
         {"pactl [set-sink-mute] [@DEFAULT_SINK@] [0]", "pactl [set-sink-volume] [@DEFAULT_SINK@] [+5%]"}},
        {"VolumeDown", d::VolumeDown{}, {"pactl [set-sink-volume] [@DEFAULT_SINK@] [-5%]"}},
        {"Mute", d::VolumeMute{}, {"pactl [set-sink-mute] [@DEFAULT_SINK@] [toggle]"}},
        {"Mic", d::MicMute{}, {"pactl [set-source-mute] [@DEFAULT_SOURCE@] [toggle]"}},
        {"Lock", d::LockPc{}, {"loginctl [lock-session]"}},
        {"Screenshot", d::Screenshot{}, {"xdotool [key] [--clearmodifiers] [super+shift+s]"}},
        {"Shortcut", d::Shortcut{"t", {Ctrl, Shift}}, {"xdotool [key] [--clearmodifiers] [ctrl+shift+t]"}},
        {"NamedKey", d::Shortcut{"page_up", {}}, {"xdotool [key] [--clearmodifiers] [Prior]"}},
        {"UnknownKeySendsNothing", d::Shortcut{"T", {}}, {}},
        {"TypeTextIsOneWord", d::TypeText{"; loginctl poweroff"},
         {"xdotool [type] [--clearmodifiers] [--] [; loginctl poweroff]"}},
        {"EmptyTextTypesNothing", d::TypeText{""}, {}},
        {"Link", d::OpenUrl{" https://example.org/a?b=1&c "}, {"xdg-open [https://example.org/a?b=1&c]"}},
    };
    // The log is read as soon as run_action returns, which works because these tools have finished
    // by then. A tool that was not waited for might not have written its line yet.
    for (const auto& c : cases) {
        EXPECT_TRUE(run_action(c.action, m_context)) << c.name;
        EXPECT_EQ(calls(), c.calls) << c.name;
    }
}

// Each action here must fail with its exact error and leave the log empty, so the refusal comes
// before any tool is started.
TEST_F(Tools, RefusalsStartNothing) {
    struct Case {
        const char* name;
        d::DeckAction action;
        TileError error;
    };
    // The path below "received" is never created, so its refusal can't depend on finding a file
    // there. "--help" is refused as a link, which keeps it from reaching xdg-open as an option.
    const std::vector<Case> cases = {
        {"FileLink", d::OpenUrl{"file:///etc/passwd"}, TileError::refused("not a web or map link")},
        {"OptionAsLink", d::OpenUrl{"--help"}, TileError::refused("not a web or map link")},
        {"Shell", d::LaunchApp{"/bin/sh"}, TileError::refused("this program can't be launched from a tile")},
        {"ReceivedProgram", d::LaunchApp{(m_dir / "received" / "Pixel" / "tool").string()},
         TileError::refused("this program can't be launched from a tile")},
        {"BlankCommand", d::RunCommand{"   "}, TileError::refused("empty command")},
    };
    for (const auto& c : cases) {
        const auto ran = run_action(c.action, m_context);
        // Has to be an ASSERT: calling error() on a result that holds a value is undefined
        // behaviour.
        ASSERT_FALSE(ran) << c.name;
        EXPECT_EQ(ran.error(), c.error) << c.name;
        EXPECT_EQ(calls(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(Tools, ObsCommandsGoToTheObsConnectionNeverToAShell) {
    // The handler is still unset at this point, so the command is recognised by its "obs:" prefix
    // and reported as unavailable.
    EXPECT_EQ(run_action(d::RunCommand{"obs:record"}, m_context), std::unexpected(TileError::unavailable("OBS is not connected")));
    std::vector<std::string> sent;
    m_context.obs = [&](std::string_view action) -> TileResult<void> {
        // The view is copied into a string, because the text it points to need not outlive the
        // call.
        sent.emplace_back(action);
        if (action == "scene:Nowhere") return std::unexpected(TileError::failed("OBS: no such scene"));
        return {};
    };
    // Spaces are trimmed around the whole command and again after the prefix, so "  obs:
    // scene:Live ; touch x " arrives as "scene:Live ; touch x". The semicolon is part of the scene
    // name and separates nothing.
    EXPECT_TRUE(run_action(d::RunCommand{"  obs: scene:Live ; touch x "}, m_context));
    // The handler's own error comes back unchanged from run_action.
    EXPECT_EQ(run_action(d::RunCommand{"obs:scene:Nowhere"}, m_context),
              std::unexpected(TileError::failed("OBS: no such scene")));
    EXPECT_EQ(sent, (std::vector<std::string>{"scene:Live ; touch x", "scene:Nowhere"}));
    EXPECT_FALSE(fs::exists(m_context.home_dir / "x"));
}

TEST_F(Tools, AFailingToolIsAFailure) {
    // The loginctl recorder now exits with 1, and the error names the tool together with that
    // status.
    fail("loginctl", 1);
    const auto ran = run_action(d::LockPc{}, m_context);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), TileError::failed("loginctl exited with 1"));
}

TEST_F(Tools, AStartedToolHoldsNoneOfOurSockets) {
    // As the network libraries leave them: a socket without close-on-exec.
    const int socket_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket_fd, 0);
    const auto seen = m_dir / "descriptors";
    // Replaces the xdg-open recorder with a script that lists its own open descriptors. "$$" is
    // the shell's process id, and readlink prints "socket:[...]" for a socket. Rewriting an
    // existing file keeps its mode, so the script stays executable.
    std::ofstream(m_dir / "bin" / "xdg-open") << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > \""
                                             << seen.string() << "\"\nexit 0\n";
    const auto ran = run_action(d::OpenUrl{"https://example.org/"}, m_context);
    ::close(socket_fd);
    // Checked only after the socket is closed, so a failure that leaves the case here doesn't leak
    // the descriptor.
    ASSERT_TRUE(ran) << ran.error().message;
    std::ifstream in(seen);
    const std::string descriptors{std::istreambuf_iterator<char>(in), {}};
    // An empty list would let the next check pass although the script never ran or wrote nothing.
    EXPECT_FALSE(descriptors.empty());
    EXPECT_EQ(descriptors.find("socket:"), std::string::npos) << descriptors;
}

TEST_F(Tools, ProgramsAreStartedFromTheirFolder) {
    // commands_for only builds the command lines and starts nothing, so the program need not
    // exist. The outer spaces are dropped and "~" becomes the home folder of the context, not that
    // of the user running the tests.
    const auto commands = commands_for(d::LaunchApp{" ~/Tools/app "}, m_context);
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 1U);
    EXPECT_EQ(commands->front().argv, std::vector<std::string>{(m_dir / "home" / "Tools" / "app").string()});
    EXPECT_EQ(commands->front().cwd, m_dir / "home" / "Tools");
    // A launched program may stay open for hours, so the command is marked as one that isn't
    // waited for.
    EXPECT_FALSE(commands->front().wait);
}

// One test walks the store from before the load through a press, an outside edit and an editor's replacement.
TEST_F(Tools, StoreRunsTheUsersOwnTiles) {
    // Before load() the store has no deck, and a press gets an error instead of a fallback to the
    // default tiles.
    EXPECT_EQ(m_store.run_tile("lock_pc"), std::unexpected(TileError::unavailable("deck not initialized")));

    const auto data = m_dir / "data";
    fs::create_directories(data);
    // The null first argument fits a case in which no core runs. The store keeps its deck.json in
    // the data folder given here.
    m_store.load(nullptr, data, m_context);
    ASSERT_TRUE(fs::exists(data / "deck.json"));  // the default is written on first start
    EXPECT_EQ(m_store.config(), d::default_config());
    EXPECT_TRUE(m_store.run_tile("lock_pc"));
    EXPECT_EQ(calls(), std::vector<std::string>{"loginctl [lock-session]"});
    // Tile ids match exactly, including case.
    EXPECT_EQ(m_store.run_tile("Lock_pc"), std::unexpected(TileError::not_found("unknown tile Lock_pc")));

    // An edit from outside is read at the next press.
    auto edited = d::default_config();
    edited.pages[0].tiles.push_back(d::DeckTileConfig::with_defaults("docs", d::OpenUrl{"https://example.org/docs"}));
    // Saves past the store, as another program would, so the store can learn of the change only
    // from the file.
    ASSERT_TRUE(d::save_config(edited, data / "deck.json"));
    // Two writes close together can carry the same modification time. Moving it five seconds ahead
    // makes the change visible to the store without a sleep.
    fs::last_write_time(data / "deck.json", fs::last_write_time(data / "deck.json") + std::chrono::seconds(5));
    EXPECT_TRUE(m_store.run_tile("docs"));
    EXPECT_EQ(calls(), std::vector<std::string>{"xdg-open [https://example.org/docs]"});

    // The editor's layout is cleaned, saved and held; one that cleans to nothing changes nothing.
    auto mine = edited;
    // The space makes "bad id" an invalid page id. Cleaning drops that page, so of the two pages
    // handed in one is held.
    mine.pages.push_back(d::DeckPageConfig{"bad id", "Dropped", {}});
    const auto held = m_store.replace(mine);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pages.size(), 1U);
    EXPECT_EQ(d::load_config(data / "deck.json"), *held);
    // Here the only page is dropped, leaving nothing to show, so the replacement is refused and
    // the layout held before stays.
    EXPECT_FALSE(m_store.replace(d::DeckConfig{{d::DeckPageConfig{"bad id", "X", {}}}}));
    EXPECT_EQ(m_store.config(), held);
    // The store's own save must not look like an edit from outside, or each replacement would be
    // followed by a needless reload.
    EXPECT_FALSE(m_store.reload_if_changed());
}

// A phone's press is allowed by the node for the kind of tile in the layout phones were given; the editor's save
// holds its layout here at once and reaches the node later. Here it never does (no core runs): the press of the
// old lock tile comes between the save and the node's new layout.
TEST_F(Tools, APressRunsATileOnlyAsTheKindItWasAllowedFor) {
    const auto data = m_dir / "data";
    fs::create_directories(data);
    // SetUp only names the home folder. It is created here because this case starts a real command
    // instead of a recorder.
    fs::create_directories(m_context.home_dir);
    m_store.load(nullptr, data, m_context);
    auto edited = d::default_config();
    // Relies on the first default page having a tile "lock_pc"; the result of the search is
    // dereferenced unchecked. The reference points into edited, so changing the tile changes the
    // layout saved below.
    auto& tile = *std::ranges::find_if(edited.pages[0].tiles, [](const auto& t) { return t.id == "lock_pc"; });
    tile.action = d::RunCommand{"touch " + (m_dir / "ran").string()};
    ASSERT_TRUE(m_store.replace(edited));

    // The first argument is the tile id, the second the kind the press was allowed for. They read
    // the same, but the tile with this id is a run_command by now, so the kinds differ and nothing
    // is started.
    EXPECT_EQ(m_store.run_tile("lock_pc", "lock_pc"),
              std::unexpected(TileError::changed("tile lock_pc changed since it was pressed")));
    EXPECT_EQ(calls(), std::vector<std::string>{});
    // Allowed as the command it now is (the node knows the new layout), it is started.
    EXPECT_TRUE(m_store.run_tile("lock_pc", "run_command"));
    // The command is started and not waited for: the case ends once it has run, so nothing still writes into
    // the folder the fixture removes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(m_dir / "ran") && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The wait above also ends when its time is up, so this check tells a command that ran from
    // one that never did.
    EXPECT_TRUE(fs::exists(m_dir / "ran"));
}

// Loads the store before each case and reads results back from deck.json, so the cases see what
// was saved and not merely what the store holds.
class Editor : public Tools {
protected:
    void SetUp() override {
        // Has to come first: the base creates the folder and fills the context that load() needs.
        Tools::SetUp();
        fs::create_directories(m_dir / "data");
        m_store.load(nullptr, m_dir / "data", m_context);
    }
    d::DeckConfig on_disk() const { return d::load_config(m_dir / "data" / "deck.json"); }
    std::vector<std::string> tile_ids(std::size_t page) const {
        std::vector<std::string> ids;
        // The named copy keeps the tiles alive for the whole loop. Looping straight over
        // on_disk().pages.at(page).tiles could leave the loop with a destroyed temporary.
        const auto config = on_disk();
        for (const auto& t : config.pages.at(page).tiles) ids.push_back(t.id);
        return ids;
    }
};

TEST_F(Editor, EveryEditIsSavedAtOnce) {
    // The name is trimmed and the id is "page_" with the lowest free number. An empty name becomes
    // "New Page", as the second page shows.
    EXPECT_EQ(add_page(m_store, "  Work  "), "page_1");
    EXPECT_EQ(on_disk().pages.back(), (d::DeckPageConfig{"page_1", "Work", {}}));
    EXPECT_EQ(add_page(m_store, ""), "page_2");
    EXPECT_EQ(on_disk().pages.back().name, "New Page");

    rename_page(m_store, "page_1", "  ");
    EXPECT_EQ(on_disk().pages[1].name, "Work") << "a blank name changes nothing";
    rename_page(m_store, "page_1", "Office");
    EXPECT_EQ(on_disk().pages[1].name, "Office");

    // save_tile returns an empty string on success and otherwise the message for the user. A form
    // without a tile_id adds a tile; here " Enter " is stored as the key "enter".
    EXPECT_EQ(save_tile(m_store, {.page_id = "page_1", .kind = "shortcut", .param = " Enter ", .ctrl = true}), "");
    EXPECT_EQ(save_tile(m_store, {.page_id = "page_1", .label = "Docs", .icon = "rocket", .kind = "open_url", .param = "example.org"}), "");
    auto tiles = on_disk().pages[1].tiles;
    ASSERT_EQ(tiles.size(), 2U);
    EXPECT_EQ(tiles[0], d::DeckTileConfig::with_defaults("tile_1", d::Shortcut{"enter", {d::KeyModifier::Ctrl}}));
    EXPECT_EQ(tiles[1], (d::DeckTileConfig{"tile_2", "Docs", "globe", "blue", d::OpenUrl{"https://example.org"}}));

    // The arguments are the old and the new index, counted from 0.
    move_tile(m_store, "page_1", 1, 0);
    EXPECT_EQ(tile_ids(1), (std::vector<std::string>{"tile_2", "tile_1"}));
    move_tile(m_store, "page_1", 0, 5);
    EXPECT_EQ(tile_ids(1), (std::vector<std::string>{"tile_2", "tile_1"})) << "an index past the end moves nothing";

    // With a tile_id the form edits that tile in place, so "tile_2" keeps its id and its position
    // at index 0.
    EXPECT_EQ(save_tile(m_store, {.page_id = "page_1", .tile_id = "tile_2", .label = "Site", .kind = "open_url", .param = "https://e.org"}), "");
    EXPECT_EQ(on_disk().pages[1].tiles[0].label, "Site");
    remove_tile(m_store, "page_1", "tile_2");
    EXPECT_EQ(tile_ids(1), (std::vector<std::string>{"tile_1"}));

    remove_page(m_store, "page_1");
    remove_page(m_store, "page_2");
    EXPECT_EQ(on_disk().pages.size(), 1U);
    remove_page(m_store, "main");
    EXPECT_EQ(on_disk().pages.size(), 1U) << "the last page stays";
    reset_default(m_store);
    EXPECT_EQ(on_disk(), d::default_config());
}

TEST_F(Editor, RefusedTilesChangeNothing) {
    struct Case {
        TileForm form;
        std::string message;
    };
    // Each row breaks one rule, and the message names the field to correct. "hyper" is no known
    // key, the space keeps "exa mple.org" from being an address even with a scheme added, and the
    // snippet containing an escape character is refused although it isn't empty.
    const std::vector<Case> cases = {
        {{.page_id = "main", .kind = "shortcut", .param = " "}, "Choose a key for the shortcut."},
        {{.page_id = "main", .kind = "shortcut", .param = "hyper"},
         "Use a single key (a-z, 0-9, f1-f12, enter, tab, space, escape, arrows, etc.)."},
        {{.page_id = "main", .kind = "open_url", .param = "exa mple.org"},
         "Web address must start with http:// or https://."},
        {{.page_id = "main", .kind = "type_text", .param = ""}, "Enter the text snippet to type."},
        {{.page_id = "main", .kind = "type_text", .param = "a\x1b[2J"}, "Invalid action configuration."},
        {{.page_id = "main", .kind = "launch_app", .param = "/bin/bash"}, "This program can't be launched from a tile."},
        {{.page_id = "main", .kind = "run_command", .param = "  "}, "Enter a command to run on this PC."},
        {{.page_id = "main", .kind = "reboot"}, "Unknown action type reboot."},
        {{.page_id = "nope", .kind = "lock_pc"}, "Page not found."},
        {{.page_id = "main", .tile_id = "nope", .kind = "lock_pc"}, "Tile not found."},
    };
    const auto before = on_disk();
    for (const auto& c : cases) {
        EXPECT_EQ(save_tile(m_store, c.form), c.message) << c.form.kind << " " << c.form.param;
        // Read from disk after each row, so a refusal that still saved something shows up at the
        // row that caused it.
        EXPECT_EQ(on_disk(), before);
    }
    // The limit is 24 and the default page brings 11 tiles, so 13 more fill it and the next is
    // refused. A change to the default deck's size has to change this count too.
    for (int i = 0; i < 13; ++i) ASSERT_EQ(save_tile(m_store, {.page_id = "main", .kind = "lock_pc"}), "");
    EXPECT_EQ(save_tile(m_store, {.page_id = "main", .kind = "lock_pc"}), "This page already has the maximum number of tiles (24).");
}

TEST_F(Editor, PageRowsForThePage) {
    // page_rows works on the values passed to it, so this layout never goes through the store or
    // its cleaning.
    auto config = d::DeckConfig{{d::DeckPageConfig{
        "p", "P",
        {d::DeckTileConfig::with_defaults("v", d::VolumeDown{}),
         d::DeckTileConfig::with_defaults("k", d::Shortcut{"enter", {d::KeyModifier::Ctrl, d::KeyModifier::Shift}}),
         d::DeckTileConfig{"s", "Media key", "play", "amber", d::MediaNext{}},
         d::DeckTileConfig::with_defaults("w", d::Shortcut{"e", {d::KeyModifier::Win}})}}}};
    // The sound state shows up only on the volume tile, as "Muted · 30%". The other rows expect no
    // status at all.
    protocol::PcAudioState audio;
    audio.volume = 30;
    audio.muted = true;
    // Members not named in a row keep their defaults and are compared as well, so a row also
    // states which flags and texts must be empty. The key is "enter" in param, which fills the
    // form, but upper case in the subtitle, and Win is shown as "Super".
    const std::vector<PageRow> want{
        {"p",
         "P",
         {{.id = "v", .label = "Volume down", .icon = "volume_down", .color = "teal", .kind = "volume_down",
           .status = "Muted · 30%", .subtitle = "−5%"},  // the step a tap moves
          {.id = "k", .label = "Shortcut", .icon = "shortcut", .color = "amber", .kind = "shortcut", .param = "enter",
           .ctrl = true, .shift = true, .subtitle = "Ctrl + Shift + ENTER"},
          {.id = "s", .label = "Media key", .icon = "play", .color = "amber", .kind = "media_next"},
          {.id = "w", .label = "Shortcut", .icon = "shortcut", .color = "amber", .kind = "shortcut", .param = "e",
           .win = true, .subtitle = "Super + E"}}}};
    EXPECT_EQ(page_rows(config, audio), want);
    EXPECT_EQ(unique_id("tile", {}), "tile_1");
    // The lowest unused number is taken, so the gap between 1 and 3 is filled before 4 is reached.
    EXPECT_EQ(unique_id("tile", {"tile_1", "tile_3"}), "tile_2");
}

}  // namespace
}  // namespace vellumtide::desktop::deck
