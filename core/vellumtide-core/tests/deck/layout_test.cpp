// Cleaning the deck layout, kind defaults, the action checks, links and the live tile status.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::deck {
namespace {

// The defaults form a tile that passes cleaning unchanged, so a test only spells out the field it
// is about. The parameters put kind second, whereas DeckLayoutTile takes it last; the return line
// does the reordering.
DeckLayoutTile tile(std::string id, std::string kind = "lock_pc", std::string label = "Tile",
                    std::string icon = "lock", std::string color = "red") {
    return DeckLayoutTile{std::move(id), std::move(label), std::move(icon), std::move(color), std::move(kind)};
}

// Ids are returned in page order, so comparing the whole vector checks the order as well as which
// pages survived.
std::vector<std::string> page_ids(const DeckLayout& layout) {
    std::vector<std::string> ids;
    for (const auto& page : layout) ids.push_back(page.id);
    return ids;
}

std::vector<std::string> tile_ids(const DeckLayoutPage& page) {
    std::vector<std::string> ids;
    for (const auto& t : page.tiles) ids.push_back(t.id);
    return ids;
}

TEST(DeckCleaning, PagesKeepTheirLimitsAndIdsAreClaimedOnce) {
    DeckLayout layout;
    // The invalid page goes first to show that it uses up none of the eight places. If it were
    // counted, the result would end at p6; instead p0 to p7 stay and only p8 is cut.
    layout.push_back({"bad id", "Dropped", {}});
    for (int p = 0; p < 9; ++p) layout.push_back({"p" + std::to_string(p), "Page", {}});
    auto clean = sanitize(layout);
    ASSERT_TRUE(clean);
    EXPECT_EQ(page_ids(*clean), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}));

    // A page dropped for its name still claims its id; two pages may share a name.
    clean = sanitize(DeckLayout{{"main", " \t\x01 ", {}}, {"main", "Good", {}}, {"a", "Same", {}}, {"b", "Same", {}}});
    ASSERT_TRUE(clean);
    EXPECT_EQ(page_ids(*clean), (std::vector<std::string>{"a", "b"}));

    // When no page survives, the result is empty rather than a layout without pages. The first
    // input loses one page to its id and the other to its blank name; the second has no pages to
    // begin with.
    EXPECT_FALSE(sanitize(DeckLayout{{"has space", "Name", {}}, {"ok", " ", {}}}));
    EXPECT_FALSE(sanitize(DeckLayout{}));
}

TEST(DeckCleaning, TilesKeepTwentyFourAndIdsAreUniqueAcrossPages) {
    DeckLayoutPage first{"one", "One", {}};
    for (int t = 0; t < 30; ++t) first.tiles.push_back(tile("t" + std::to_string(t)));
    first.tiles[2].kind = "Lock_pc";  // invalid: does not count toward the 24 and claims no id
    DeckLayoutPage second{"two", "Two", {tile("t0"), tile("t2"), tile("t29")}};
    auto clean = sanitize(DeckLayout{first, second});
    ASSERT_TRUE(clean);
    // With t2 invalid, the 24 places go to t0, t1 and t3 to t24, which is why index 2 holds t3 and
    // the last tile is t24. The tiles from t25 on are cut.
    ASSERT_EQ((*clean)[0].tiles.size(), max_tiles_per_page);
    EXPECT_EQ((*clean)[0].tiles[2].id, "t3");
    EXPECT_EQ((*clean)[0].tiles.back().id, "t24");
    // Only kept tiles claim their ids. t0 was kept on the first page, so its copy here goes. t2
    // was invalid there and t29 was past the limit, so both ids are still free for this page.
    EXPECT_EQ(tile_ids((*clean)[1]), (std::vector<std::string>{"t2", "t29"}));
}

TEST(DeckCleaning, NamesAreCutOnCharacterBoundaries) {
    struct Case {
        std::string name;
        std::string kept;
    };
    // The limit of 64 counts bytes, not characters. In the second row 63 letters and a two-byte
    // character make 65 bytes, and the cut falls back to 63 instead of leaving half a character.
    // Trimming touches the ends only, so the double space inside the third name stays.
    const std::vector<Case> cases = {
        {std::string(70, 'a'), std::string(64, 'a')},
        {std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a')},  // the two-byte character would straddle 64
        {"  Inner  space ", "Inner  space"},
    };
    for (const auto& c : cases) {
        auto clean = sanitize(DeckLayout{{"p", c.name, {}}});
        ASSERT_TRUE(clean);
        EXPECT_EQ((*clean)[0].name, c.kept);
    }
}

// Cleaning separates what can be repaired from what cannot. An unknown icon or colour is replaced
// by the default of the tile's kind, but a bad id, an unknown kind or a label with nothing
// printable drops the whole tile, shown here as an empty optional.
TEST(DeckCleaning, TileLooksAreRepaired) {
    struct Case {
        const char* name;
        DeckLayoutTile in;
        std::optional<DeckLayoutTile> out;
    };
    // An icon only has to be a known one, not the default of its kind, so star stays on a lock_pc
    // tile. Colours match by exact case, so "Red" falls back to blue for open_url. The old label
    // is rewritten only together with its own kind: "Volume Up" changes on volume_up and stays on
    // volume_down.
    const std::vector<Case> cases = {
        {"StarIconKept", tile("a", "lock_pc", "L", "star", "red"), tile("a", "lock_pc", "L", "star", "red")},
        {"UnknownIconTakesDefault", tile("a", "lock_pc", "L", "rocket", "red"), tile("a", "lock_pc", "L", "lock", "red")},
        {"ColourInOtherCaseTakesDefault", tile("a", "open_url", "L", "globe", "Red"),
         tile("a", "open_url", "L", "globe", "blue")},
        {"OldLabelUpdated", tile("a", "volume_up", "Volume Up"), tile("a", "volume_up", "Volume up")},
        {"OldLabelOfAnotherKindKept", tile("a", "volume_down", "Volume Up"), tile("a", "volume_down", "Volume Up")},
        {"ControlOnlyLabelDropped", tile("a", "lock_pc", "\x01\x02"), std::nullopt},
        {"UnknownKindDropped", tile("a", "reboot"), std::nullopt},
        {"BadIdDropped", tile("a/b"), std::nullopt},
        {"LongIdDropped", tile(std::string(65, 'x')), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_tile(c.in), c.out) << c.name;
    }
}

TEST(DeckKinds, DefaultsAndUnknownKinds) {
    struct Case {
        std::string kind;
        std::string_view label, icon, color;
    };
    // Kinds are matched by exact case, so "Shortcut" gets the same fallback as an empty kind:
    // Action, sparkle and amber. Amber is also the real colour of shortcut, so for that pair only
    // the label and icon show the difference.
    const std::vector<Case> cases = {
        {"shortcut", "Shortcut", "shortcut", "amber"},   {"media_next", "Next", "skip_next", "slate"},
        {"launch_app", "Launch app", "app", "teal"},     {"run_command", "Run command", "terminal", "coral"},
        {"Shortcut", "Action", "sparkle", "amber"},      {"", "Action", "sparkle", "amber"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_label_for(c.kind), c.label) << c.kind;
        EXPECT_EQ(default_icon_for(c.kind), c.icon) << c.kind;
        EXPECT_EQ(default_color_for(c.kind), c.color) << c.kind;
    }
}

TEST(DeckKinds, DefaultLayoutIsOnePageOfElevenTiles) {
    const auto layout = default_layout();
    ASSERT_EQ(layout.size(), 1U);
    EXPECT_EQ(layout[0].id, "main");
    EXPECT_EQ(layout[0].name, "Main");
    EXPECT_EQ(tile_ids(layout[0]), (std::vector<std::string>{"play_pause", "prev_track", "next_track", "vol_down",
                                                              "vol_up", "vol_mute", "mic_mute", "show_desktop",
                                                              "switch_window", "screenshot", "lock_pc"}));
    EXPECT_EQ(layout[0].tiles[0], tile("play_pause", "media_play_pause", "Play / pause", "play", "amber"));
    // The built-in layout has to pass cleaning untouched. A tile added with a bad id, an unknown
    // icon or an outdated label would come back changed or missing and fail here. An empty result
    // would fail as well, since it never equals a layout.
    EXPECT_EQ(sanitize(layout), layout);
}

TEST(DeckKinds, ShortcutTileShowsOnlyItsKind) {
    // The configuration knows the key and the modifier, but the layout tile made from it carries
    // only the kind and its default looks, so the key combination does not appear in the layout.
    const auto config = DeckTileConfig::with_defaults("s", Shortcut{"c", {KeyModifier::Ctrl}});
    EXPECT_EQ(config.to_layout_tile(), tile("s", "shortcut", "Shortcut", "shortcut", "amber"));
}

TEST(DeckActions, Checks) {
    struct Case {
        const char* name;
        DeckAction action;
        bool valid;
    };
    using enum KeyModifier;
    // Links are trimmed before this check, unlike in is_web_link, which refuses surrounding
    // spaces. The length limit is tighter too: LongLink has 14 + 2100 = 2114 bytes and fails here,
    // though is_web_link accepts up to 4096. Typed text may hold tabs and newlines but no escape
    // character, while a command may not contain a newline.
    const std::vector<Case> cases = {
        {"FieldlessKind", LockPc{}, true},
        {"LetterAlone", Shortcut{"a", {}}, true},
        {"LetterWithCtrl", Shortcut{"c", {Ctrl}}, true},
        {"NamedKey", Shortcut{"f5", {Alt, Shift}}, true},
        {"UnknownKey", Shortcut{"hyper", {}}, false},
        {"RepeatedModifier", Shortcut{"a", {Ctrl, Ctrl}}, false},
        {"WebLink", OpenUrl{"https://example.org/x"}, true},
        {"TrimmedLink", OpenUrl{"  https://example.org  "}, true},
        {"FileLink", OpenUrl{"file:///etc/passwd"}, false},
        {"ScriptLink", OpenUrl{"javascript:alert(1)"}, false},
        {"LongLink", OpenUrl{"https://e.org/" + std::string(2100, 'a')}, false},
        {"TextWithTabAndNewline", TypeText{"a\tb\nc"}, true},
        {"TextWithEscape", TypeText{"a\x1b[2J"}, false},
        {"EmptyText", TypeText{""}, false},
        {"TooLongText", TypeText{std::string(257, 'a')}, false},
        {"Program", LaunchApp{"/opt/tool/tool"}, true},
        {"Shell", LaunchApp{"/bin/sh"}, false},
        {"Command", RunCommand{"notify-send hi"}, true},
        {"CommandWithNewline", RunCommand{"true\nrm -rf ~"}, false},
        {"BlankCommand", RunCommand{"   "}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_action(c.action), c.valid) << c.name;
}

TEST(DeckActions, WebLinks) {
    struct Case {
        std::string text;
        bool link;
    };
    const std::vector<Case> cases = {
        {"HTTPS://EXAMPLE.ORG", true}, {"https://", false},         {"http://a b", false},
        {"geo:", false},               {"geo:48.1,11.5", true},     {"ftp://example.org", false},
        {" https://e.org", false},     {"https://e.org/\xC2\xA0", false},
        {"https://" + std::string(4089, 'a'), false},               {"https://" + std::string(4088, 'a'), true},
    };
    // Cutting the text to 40 characters keeps a failure on the 4096-byte links readable.
    for (const auto& c : cases) EXPECT_EQ(protocol::messages::is_web_link(c.text), c.link) << c.text.substr(0, 40);
}

TEST(DeckStatus, FollowsThePcAudioState) {
    struct Case {
        std::string kind;
        bool playing, muted;
        std::optional<bool> mic;
        std::uint8_t volume;
        std::optional<std::string> status;
    };
    // A microphone has three states, and the empty optional means there is none. When the sound is
    // muted, volume_down still shows the level after "Muted", but volume_mute shows the word
    // alone. Kinds without a live state give no status, even with every audio field set.
    const std::vector<Case> cases = {
        {"mic_mute", false, false, false, 0, "Live"},
        {"mic_mute", false, false, true, 0, "Muted"},
        {"mic_mute", false, false, std::nullopt, 0, "No mic"},
        {"volume_down", false, true, std::nullopt, 0, "Muted \u00b7 0%"},
        {"volume_up", false, false, std::nullopt, 100, "100%"},
        {"volume_mute", false, false, std::nullopt, 35, "35%"},
        {"volume_mute", false, true, std::nullopt, 35, "Muted"},
        {"media_play_pause", true, false, std::nullopt, 0, "Playing"},
        {"media_play_pause", false, false, std::nullopt, 0, "Paused"},
        {"lock_pc", true, true, true, 50, std::nullopt},
        {"shortcut", true, true, true, 50, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new state is built for every row, so nothing carries over from the row before.
        protocol::PcAudioState audio;
        audio.playing = c.playing;
        audio.muted = c.muted;
        audio.mic_muted = c.mic;
        audio.volume = c.volume;
        EXPECT_EQ(tile_status(audio, c.kind), c.status) << c.kind;
    }
}

TEST(DeckLookup, FindsTheFirstTileWithTheId) {
    // Cleaning would not leave the same id on two pages, so this layout is built by hand to fix
    // the search order: pages from first to last. Ids are compared by exact case, so "X" finds
    // nothing.
    const DeckLayout layout{{"a", "A", {tile("x", "lock_pc", "First")}}, {"b", "B", {tile("x", "lock_pc", "Second")}}};
    ASSERT_TRUE(find_tile(layout, "x"));
    EXPECT_EQ(find_tile(layout, "x")->label, "First");
    EXPECT_FALSE(find_tile(layout, "X"));
}

}  // namespace
}  // namespace vellumtide::core::deck
