// Folder sync's names and plans: tidying a typed phone folder, phone path joins, conflict-copy names, the PC
// listing's depth and the names it leaves out, and the plan of one pass in each mode.

#include "folder_sync/sync_names.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>


namespace vellumtide::desktop::folder_sync {
namespace {

namespace fs = std::filesystem;

TEST(SyncNames, PhoneFoldersAreTidiedOrRefused) {
    const struct {
        std::string typed;
        std::optional<std::string> tidied;
    } cases[] = {
        {" /DCIM\\ Camera", "DCIM/Camera"}, {"./Download/.", "Download"}, {"DCIM/./Camera//", "DCIM/Camera"},
        {"Music/../Private", std::nullopt},  {"/", std::nullopt},          {"a/ .. /b", std::nullopt},
        {"", std::nullopt},                  {"Internal/Sync", "Internal/Sync"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_phone_folder(c.typed), c.tidied) << c.typed;
}

TEST(SyncNames, JoinsAndConflictNames) {
    // Slashes at the folder's ends go before joining, and an empty side adds no separator.
    EXPECT_EQ(join_phone_path("/DCIM/", "a.jpg"), "DCIM/a.jpg");
    EXPECT_EQ(join_phone_path("", "a.jpg"), "a.jpg");
    EXPECT_EQ(join_phone_path("DCIM", ""), "DCIM");
    // The mark goes in front of the last dot of the file name, so report.final.pdf is split after
    // "final". A leading dot starts no extension, so .profile gets the mark at its end. The PC
    // name is cut to 32 characters, and one made only of accented letters becomes PC.
    const struct {
        std::string path, pc, name;
    } cases[] = {
        {"Camera/IMG_1.jpg", "studio-pc", "Camera/IMG_1 (conflict-20261229-studio-pc).jpg"},
        {".profile", "studio-pc", ".profile (conflict-20261229-studio-pc)"},
        {"a/b/report.final.pdf", "DESKTOP1", "a/b/report.final (conflict-20261229-DESKTOP1).pdf"},
        {"README", "host", "README (conflict-20261229-host)"},
        {"x.txt", "\xc3\xa9\xc3\xa9", "x (conflict-20261229-PC).txt"},
        {"x.txt", std::string(40, 'a'), "x (conflict-20261229-" + std::string(32, 'a') + ").txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(conflict_name(c.path, "20261229", c.pc), c.name) << c.path;
    // This is midnight UTC at the start of 29 December 2026; read in a zone west of UTC it would
    // give 20261228.
    EXPECT_EQ(date_stamp(1'798'502'400'000), "20261229");
    EXPECT_TRUE(never_synced("x (conflict-20261229-PC).txt"));
    EXPECT_TRUE(never_synced(".nomedia"));
    EXPECT_TRUE(never_synced("y.vellumtide.part"));
    EXPECT_FALSE(never_synced("notes.txt"));
    // Windows cannot keep these names: it forbids the question mark, reserves CON even with an
    // extension, and strips a trailing dot.
    EXPECT_FALSE(portable_name("what?.txt"));
    EXPECT_FALSE(portable_name("con.txt"));
    EXPECT_FALSE(portable_name("trailing."));
}

TEST(SyncNames, ThePcListingStopsThreeFoldersDownAndLeavesOutWhatSyncNeverHandles) {
    TempDir dir;
    // Each file holds its own relative path as text, so its size is the length of that path. The
    // folders come first because ofstream does not create them.
    const auto put = [&](const std::string& relative) {
        fs::create_directories((dir.path() / relative).parent_path());
        std::ofstream(dir.path() / relative) << relative;
    };
    for (const auto* file : {"top.txt", "a/b/c/file", "a/b/c/d/file", "x (conflict-20261229-PC).txt", ".config",
                             "y.vellumtide.part", ".hidden/inside.txt"})
        put(file);
    fs::create_symlink("/etc", dir.path() / "link");
    const auto listed = list_pc_folder(dir.path());
    std::vector<std::string> paths;
    for (const auto& entry : listed.files) paths.push_back(entry.path);
    // a/b/c/file lies three folders down and is kept; a/b/c/d/file lies four down and is not. The
    // comparison is ordered, so the listing must also come sorted by path.
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c/file", "top.txt"}));
    EXPECT_EQ(listed.files.back().size, 7u);
    // Folders left out for being hidden, linked or too deep do not count as unreadable, which
    // would hold back downloads in plan().
    EXPECT_TRUE(listed.unreadable.empty());
    // A root that cannot be listed is reported as the empty path, which plan() takes to cover
    // every file.
    EXPECT_EQ(list_pc_folder(dir.path() / "missing").unreadable, (std::set<std::string>{""}));
}

using Kind = SyncAction::Kind;

TEST(SyncPlan, EachModeDecidesByTheRecordSizeAndTime) {
    const std::int64_t t = 1'700'000'000'000;
    const struct {
        const char* what;
        std::string mode;
        // Empty on the side that lacks the file.
        std::optional<SyncEntry> phone, pc;
        // With a record, two-way mode asks which side differs from it: against Agreed{5, t}, sizes
        // 7 and 5 give a download, 7 and 6 a conflict. Without one, differing sizes conflict and
        // equal sizes go by time, up to 2000 ms apart counting as equal.
        std::optional<Agreed> last;
        // Empty when the pass must leave the file alone.
        std::optional<Kind> action;
    } cases[] = {
        {"only on the phone", "two_way", SyncEntry{"f", 5, t}, std::nullopt, std::nullopt, Kind::Download},
        {"only on the PC", "two_way", std::nullopt, SyncEntry{"f", 5, t}, std::nullopt, Kind::Upload},
        {"only on the PC, one way", "one_way_phone_to_pc", std::nullopt, SyncEntry{"f", 5, t}, std::nullopt, std::nullopt},
        {"2000 ms apart is equal", "two_way", SyncEntry{"f", 5, t + 2000}, SyncEntry{"f", 5, t}, std::nullopt, std::nullopt},
        {"2001 ms newer on the phone", "two_way", SyncEntry{"f", 5, t + 2001}, SyncEntry{"f", 5, t}, std::nullopt, Kind::Download},
        {"2001 ms newer on the PC", "two_way", SyncEntry{"f", 5, t}, SyncEntry{"f", 5, t + 2001}, std::nullopt, Kind::Upload},
        {"sizes differ, nothing known", "two_way", SyncEntry{"f", 5, t}, SyncEntry{"f", 6, t}, std::nullopt, Kind::Conflict},
        {"both changed since agreed", "two_way", SyncEntry{"f", 7, t}, SyncEntry{"f", 6, t}, Agreed{5, t}, Kind::Conflict},
        {"only the phone changed", "two_way", SyncEntry{"f", 7, t + 9000}, SyncEntry{"f", 5, t}, Agreed{5, t}, Kind::Download},
        {"only the PC changed", "two_way", SyncEntry{"f", 5, t}, SyncEntry{"f", 7, t + 9000}, Agreed{5, t}, Kind::Upload},
        {"mode in capitals is two-way", "TWO_WAY", std::nullopt, SyncEntry{"f", 5, t}, std::nullopt, Kind::Upload},
        {"one way: a newer PC copy stays", "one_way_phone_to_pc", SyncEntry{"f", 5, t}, SyncEntry{"f", 5, t + 9000}, std::nullopt, std::nullopt},
        {"one way: another size is fetched", "one_way_phone_to_pc", SyncEntry{"f", 5, t}, SyncEntry{"f", 6, t + 9000}, std::nullopt, Kind::Download},
    };
    for (const auto& c : cases) {
        std::vector<SyncEntry> phone;
        PcListing pc;
        LastSynced last;
        if (c.phone) phone.push_back(*c.phone);
        if (c.pc) pc.files.push_back(*c.pc);
        if (c.last) last["f"] = *c.last;
        const auto actions = plan(c.mode, phone, {}, pc, last, "20261229", "host");
        if (!c.action) {
            EXPECT_TRUE(actions.empty()) << c.what;
            continue;
        }
        // An empty plan has to end the test here, before actions[0] is read.
        ASSERT_EQ(actions.size(), 1u) << c.what;
        EXPECT_EQ(actions[0].kind, *c.action) << c.what;
        EXPECT_EQ(actions[0].conflict_path, *c.action == Kind::Conflict ? "f (conflict-20261229-host)" : "") << c.what;
    }
}

// A file missing from the listing of an unreadable folder may still exist on the PC, so a download
// could overwrite it. The match is by whole folder name: "locked" holds back locked/a.txt but not
// lockedness.txt.
TEST(SyncPlan, NothingIsFetchedOverAFolderThePassCouldNotRead) {
    PcListing pc;
    pc.unreadable = {"locked"};
    const std::vector<SyncEntry> phone{{"locked/a.txt", 1, 1}, {"lockedness.txt", 1, 1}, {"open/b.txt", 1, 1}};
    const auto actions = plan("two_way", phone, {}, pc, {}, "20261229", "host");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].path, "lockedness.txt");
    EXPECT_EQ(actions[1].path, "open/b.txt");
    pc.unreadable = {""};
    EXPECT_TRUE(plan("two_way", phone, {}, pc, {}, "20261229", "host").empty());
}

// The same caution the other way round: "sub" holds back uploads at any depth below it, while
// subway.txt merely shares its first letters.
TEST(SyncPlan, NothingGoesToThePhoneBelowAPhoneFolderThatDidNotList) {
    PcListing pc;
    pc.files = {{"sub/b.txt", 3, 1}, {"sub/deeper/c.txt", 3, 1}, {"subway.txt", 3, 1}, {"top.txt", 3, 1}};
    const std::vector<SyncEntry> phone{{"top.txt", 4, 1}};
    const auto actions = plan("two_way", phone, {"sub"}, pc, {}, "20261229", "host");
    ASSERT_EQ(actions.size(), 2u);
    // Sizes 3 and 4 with no record make a conflict. Order counts too: top.txt, which the phone
    // lists, comes before the PC-only subway.txt.
    EXPECT_EQ(actions[0], (SyncAction{SyncAction::Kind::Conflict, "top.txt", "top (conflict-20261229-host).txt"}));
    EXPECT_EQ(actions[1], (SyncAction{SyncAction::Kind::Upload, "subway.txt", {}}));
}

}  // namespace
}  // namespace vellumtide::desktop::folder_sync
