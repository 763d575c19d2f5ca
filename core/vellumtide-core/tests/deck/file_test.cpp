// Reading, writing, loading and saving the deck file, on real files.

#include "vellumtide/core/deck/file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vellumtide::core::deck {
namespace {

namespace fs = std::filesystem;

// Checks the deck file first as text, through parse_config and write_config, then on disk, through
// load_config and save_config. The text tests fix which shapes are readable and the exact form
// written; the disk tests build on that by comparing file contents with write_config() and loaded
// decks with default_config(). Each disk test works in a folder of its own. This helper puts a
// complete page with one tile around an action, so that the action alone decides whether the text
// can be read.
std::string wrap_action(std::string_view action) {
    return R"({"pages": [{"id": "p", "name": "P", "tiles": [{"id": "t", "label": "L", "icon": "lock", "color": "red", "action": )" +
           std::string(action) + "}]}]}";
}

TEST(DeckFileReading, Shapes) {
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Unknown keys are ignored, but a known key given twice makes the file unreadable, at the top
    // or within a page. A page may leave out its tiles, while a tile may not leave out its fields.
    // White space may follow the document; other text may not, nor may a byte order mark stand in
    // front.
    const std::vector<Case> cases = {
        {"PageWithoutTiles", R"({"pages": [{"id": "p", "name": "P"}]})", true},
        {"ExtraKeysIgnored", wrap_action(R"({"kind": "media_play_pause", "url": "https://x.org"})"), true},
        {"TrailingWhiteSpace", R"({"pages": []})" "\n  ", true},
        {"NoPages", "{}", false},
        {"PagesTwice", R"({"pages": [], "pages": []})", false},
        {"PageIdTwice", R"({"pages": [{"id": "p", "id": "q", "name": "P"}]})", false},
        {"KindInCapitals", wrap_action(R"({"kind": "Media_play_pause"})"), false},
        {"UnknownKind", wrap_action(R"({"kind": "reboot"})"), false},
        {"NoKind", wrap_action("{}"), false},
        {"ActionAsString", wrap_action(R"("lock_pc")"), false},
        {"ShortcutWithoutKey", wrap_action(R"({"kind": "shortcut"})"), false},
        {"UnknownModifier", wrap_action(R"({"kind": "shortcut", "key": "a", "mods": ["meta"]})"), false},
        {"NumberForText", R"({"pages": [{"id": 7, "name": "P"}]})", false},
        {"TrailingText", R"({"pages": []} x)", false},
        {"ByteOrderMark", "\xEF\xBB\xBF" R"({"pages": []})", false},
        {"MissingTileField", R"({"pages": [{"id": "p", "name": "P", "tiles": [{"id": "t"}]}]})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_config(c.text).has_value(), c.readable) << c.name;
    }
}

TEST(DeckFileWriting, FixedFormatRoundTrip) {
    // The input differs from the output on purpose: an escaped é, an extra url, the third action's
    // keys in another order, and a page without tiles.
    const auto parsed = parse_config(R"({"pages": [
        {"id": "p", "name": "Caf\u00e9 \"1\"", "tiles": [
          {"id": "a", "label": "A", "icon": "play", "color": "amber", "action": {"kind": "media_play_pause", "url": "x"}},
          {"id": "b", "label": "B", "icon": "shortcut", "color": "amber", "action": {"kind": "shortcut", "key": "c"}},
          {"id": "c", "label": "C", "icon": "shortcut", "color": "amber",
           "action": {"mods": ["ctrl", "shift"], "key": "t", "kind": "shortcut"}}]},
        {"id": "q", "name": "Empty"}]})");
    ASSERT_TRUE(parsed) << parsed.error();
    // The written form has two-space indents, a fixed key order and no line break at the end. The
    // é is written as its two UTF-8 bytes, mods is left out when there are none, and tiles is
    // written as [] even where the input had no such key.
    const std::string expected = "{\n"
                                 "  \"pages\": [\n"
                                 "    {\n"
                                 "      \"id\": \"p\",\n"
                                 "      \"name\": \"Caf\xC3\xA9 \\\"1\\\"\",\n"
                                 "      \"tiles\": [\n"
                                 "        {\n"
                                 "          \"id\": \"a\",\n"
                                 "          \"label\": \"A\",\n"
                                 "          \"icon\": \"play\",\n"
                                 "          \"color\": \"amber\",\n"
                                 "          \"action\": {\n"
                                 "            \"kind\": \"media_play_pause\"\n"
                                 "          }\n"
                                 "        },\n"
                                 "        {\n"
                                 "          \"id\": \"b\",\n"
                                 "          \"label\": \"B\",\n"
                                 "          \"icon\": \"shortcut\",\n"
                                 "          \"color\": \"amber\",\n"
                                 "          \"action\": {\n"
                                 "            \"kind\": \"shortcut\",\n"
                                 "            \"key\": \"c\"\n"
                                 "          }\n"
                                 "        },\n"
                                 "        {\n"
                                 "          \"id\": \"c\",\n"
                                 "          \"label\": \"C\",\n"
                                 "          \"icon\": \"shortcut\",\n"
                                 "          \"color\": \"amber\",\n"
                                 "          \"action\": {\n"
                                 "            \"kind\": \"shortcut\",\n"
                                 "            \"key\": \"t\",\n"
                                 "            \"mods\": [\n"
                                 "              \"ctrl\",\n"
                                 "              \"shift\"\n"
                                 "            ]\n"
                                 "          }\n"
                                 "        }\n"
                                 "      ]\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"id\": \"q\",\n"
                                 "      \"name\": \"Empty\",\n"
                                 "      \"tiles\": []\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(write_config(*parsed), expected);
    // Reading the written text back gives an equal deck, so leaving out empty mods and adding
    // empty tiles changes nothing in meaning.
    EXPECT_EQ(parse_config(write_config(*parsed)), parsed);
}

class DeckFileOnDisk : public testing::Test {
protected:
    void SetUp() override {
        // The test name and the process id keep tests that run at the same time out of each
        // other's folder.
        m_dir = fs::temp_directory_path() /
                ("deck-file-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left; a missing folder is
        // no error. The folder is not created here, so each test starts without one.
        fs::remove_all(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // The deck lies one level below the test folder, so a save has to create "data" itself.
    fs::path file() const { return m_dir / "data" / "deck.json"; }
    void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the test reads it. Binary mode keeps the bytes as given, which the
        // comparisons rely on.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

TEST_F(DeckFileOnDisk, MissingFileGivesTheDefaultAndWritesNothing) {
    EXPECT_EQ(load_config(file()), default_config());
    // Looks for the folder and not just the file: loading must not create even that.
    EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(DeckFileOnDisk, UnusableFilesAreMovedAsideAndReplaceAnEarlierOne) {
    // The first text lacks its pages; the second has the right shape but a space in a page id. The
    // second round finds deck.json.bad already there from the first, so the move has to replace
    // it.
    for (const std::string_view text : {std::string_view("{}"), std::string_view(R"({"pages": [{"id": "a b", "name": "P"}]})")}) {
        write(file(), text);
        EXPECT_EQ(load_config(file()), default_config());
        EXPECT_FALSE(fs::exists(file()));
        // The moved file holds the original bytes, so what was in the unusable deck can still be
        // recovered by hand.
        EXPECT_EQ(read(m_dir / "data" / "deck.json.bad"), text);
    }
}

TEST_F(DeckFileOnDisk, SaveCreatesTheFolderAndReloadsEqual) {
    auto config = default_config();
    // An extra page whose action carries a value of its own, so the comparison below covers more
    // than the default deck, which a failed load would give as well.
    config.pages.push_back(DeckPageConfig{"more", "More", {DeckTileConfig::with_defaults("site", OpenUrl{"https://e.org"})}});
    ASSERT_TRUE(save_config(config, file()));
    // The save writes to this temporary file first; nothing of it may stay behind once the save
    // has succeeded.
    EXPECT_FALSE(fs::exists(m_dir / "data" / "deck.json.tmp"));
    EXPECT_EQ(read(file()), write_config(config));
    EXPECT_EQ(load_config(file()), config);
}

TEST_F(DeckFileOnDisk, FailedSaveLeavesTheOldFile) {
    ASSERT_TRUE(save_config(default_config(), file()));
    // A folder in the temporary file's place makes the write fail.
    fs::create_directories(m_dir / "data" / "deck.json.tmp");
    auto changed = default_config();
    // The two decks must differ, or the last check could not tell the old one from the new.
    changed.pages[0].name = "Changed";
    EXPECT_FALSE(save_config(changed, file()));
    EXPECT_EQ(load_config(file()), default_config());
}

TEST_F(DeckFileOnDisk, LoadCleansButDoesNotWriteBack) {
    const std::string text = wrap_action(R"({"kind": "volume_up"})");
    std::string old_label = text;
    // The search includes the quotes, so it finds the label's value and not a letter L elsewhere;
    // 3 is the length of "L" with its quotes.
    old_label.replace(old_label.find("\"L\""), 3, "\"Volume Up\"");
    write(file(), old_label);
    const auto loaded = load_config(file());
    ASSERT_EQ(loaded.pages.size(), 1U);
    // Loading turns the old label "Volume Up" into "Volume up" in memory only. The file keeps its
    // old bytes, so the same cleaning is repeated at each load until the deck is saved.
    EXPECT_EQ(loaded.pages[0].tiles.at(0).label, "Volume up");
    EXPECT_EQ(read(file()), old_label);
}

}  // namespace
}  // namespace vellumtide::core::deck
