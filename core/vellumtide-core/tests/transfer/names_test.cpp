/*
 * Checks how names are made fit for saving and for display. One group cleans a bare name or the
 * last component of a path, replacing characters, guarding device names and keeping the result
 * within 255 bytes. Another picks a free name in a folder, which needs real files on disk, so each
 * of its cases works in its own temporary folder. The rest derives titles, top-level names and
 * source roots from lists of offered files. Lengths are counted in UTF-8 bytes, while cuts must
 * fall between characters.
 */
#include "transfer/names.hpp"

#include "transfer/temp_folder.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::transfer {
namespace {

using testing::TempFolder;
using testing::write_file;

// Shared by the suites for bare names, for paths and for long names; input is either a name or a
// whole path.
struct NameCase {
    std::string name;
    std::string input;
    std::string expected;
};

class SanitizeFileName : public ::testing::TestWithParam<NameCase> {};
// Reserved characters are replaced one for one, so seven of them give seven underscores. A device
// name is recognised in any letter case by the part before the dot, ignoring spaces there: COM1
// .log gets the prefix, while COM10.txt and console.txt do not. If trimming dots leaves nothing,
// the name becomes file.
TEST_P(SanitizeFileName, MakesNamesSafe) { EXPECT_EQ(sanitize_file_name(GetParam().input), GetParam().expected); }
// The direction controls become underscores because they change how a name is displayed: after
// U+202E, gpj.exe is shown reversed, so the name seems to end in jpg.
INSTANTIATE_TEST_SUITE_P(Names, SanitizeFileName,
                         ::testing::Values(NameCase{"reserved_characters", "a:b?.txt", "a_b_.txt"},
                                           NameCase{"all_reserved", "\"*:<>?|", "_______"},
                                           NameCase{"trailing_dots_and_spaces", "notes. . ..", "notes"},
                                           NameCase{"only_dots", "...", "file"},
                                           NameCase{"con_with_extension", "con.txt", "_con.txt"},
                                           NameCase{"con_upper", "CON", "_CON"},
                                           NameCase{"com1_space_before_dot", "COM1 .log", "_COM1 .log"},
                                           NameCase{"lpt9", "lpt9.doc", "_lpt9.doc"},
                                           NameCase{"com10_stays", "COM10.txt", "COM10.txt"},
                                           NameCase{"console_stays", "console.txt", "console.txt"},
                                           NameCase{"dot_con_stays", ".con", ".con"},
                                           NameCase{"com0", "COM0.txt", "_COM0.txt"},
                                           NameCase{"lpt_superscript", "lpt\u00b2", "_lpt\u00b2"},
                                           NameCase{"conout", "CONOUT$", "_CONOUT$"},
                                           NameCase{"right_to_left_override", "photo\u202egpj.exe", "photo_gpj.exe"},
                                           NameCase{"isolates", "\u2067a\u2069.txt", "_a_.txt"}),
                         [](const auto& info) { return info.param.name; });

class FileNameFromPath : public ::testing::TestWithParam<NameCase> {};
// Both slash and backslash separate components, whatever the platform. A path ending in a slash
// has an empty last component and gives file, not the name of the folder before it. The component
// is then cleaned by the same kind of rules as a received name.
TEST_P(FileNameFromPath, TakesTheLastComponent) {
    EXPECT_EQ(file_name_from_path(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Paths, FileNameFromPath,
                         ::testing::Values(NameCase{"windows_path", "C:\\Users\\me\\My File.txt", "My File.txt"},
                                           NameCase{"unix_path", "/home/me/a.pdf", "a.pdf"},
                                           NameCase{"ends_in_slash", "/home/me/", "file"},
                                           NameCase{"tab_inside", "a\tb.txt", "a_b.txt"},
                                           NameCase{"spaces_around", "  spaced.txt  ", "spaced.txt"},
                                           NameCase{"dot_dot", "x/..", "file"},
                                           // A name the receiving side's check would refuse is cleaned here.
                                           NameCase{"colon_cleaned", "/tmp/a:b.txt", "a_b.txt"},
                                           NameCase{"device_name_cleaned", "/tmp/nul.txt", "_nul.txt"},
                                           NameCase{"com0_cleaned", "/tmp/com0", "_com0"},
                                           NameCase{"right_to_left_override", "/tmp/photo\u202egpj.exe", "photo_gpj.exe"},
                                           NameCase{"left_to_right_mark", "/tmp/a\u200e.txt", "a_.txt"}),
                         [](const auto& info) { return info.param.name; });

TEST(FileNameFromPath, CutsLongNamesOnCharacterBoundaries) {
    // The first part takes 200 + 2 = 202 bytes, and the 41 characters of 3 bytes after it bring
    // the total to 325. Of the 53 bytes left up to 255, 17 such characters fill 51, so the cut
    // falls at 253.
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\u00e9";  // 2 bytes each
    long_name += "xx\u20ac";                              // 200 + 2 + 3 bytes, then more
    for (int i = 0; i < 40; ++i) long_name += "\u20ac";
    const std::string name = file_name_from_path(long_name);
    EXPECT_LE(name.size(), 255u);
    // The lower bound rules out cutting too much: backing up to the start of a 3-byte character
    // loses at most 2 bytes.
    EXPECT_GE(name.size(), 253u);
    EXPECT_TRUE(long_name.starts_with(name));
}

// Declared here because the case lists below call it before its definition further down.
std::string repeat(std::string_view text, std::size_t n);

// A name longer than 255 bytes keeps its extension: the stem gives way, cut between characters.
class LongFileName : public ::testing::TestWithParam<NameCase> {};
// The stem gets what the extension leaves: with .bin, 255 - 4 = 251 bytes. Only the part after the
// last dot counts as extension, so .tar.gz keeps .gz, and the stem is cut to 252 bytes, losing
// .tar with it.
TEST_P(LongFileName, KeepsItsExtension) {
    const std::string name = file_name_from_path(GetParam().input);
    EXPECT_EQ(name, GetParam().expected);
    EXPECT_LE(name.size(), 255u);
}
INSTANTIATE_TEST_SUITE_P(
    Names, LongFileName,
    ::testing::Values(NameCase{"ascii_300", repeat("L", 300) + ".bin", repeat("L", 251) + ".bin"},
                      NameCase{"in_a_path", "/tmp/" + repeat("L", 300) + ".tar.gz", repeat("L", 252) + ".gz"},
                      // 125 two-byte characters fit before ".txt"; a 126th would make 256 bytes.
                      NameCase{"two_byte_stem", repeat("\u00e9", 200) + ".txt", repeat("\u00e9", 125) + ".txt"},
                      NameCase{"exactly_255", repeat("a", 251) + ".txt", repeat("a", 251) + ".txt"},
                      // An extension that leaves no room for a stem is cut as part of the name.
                      NameCase{"extension_too_long", "a." + repeat("x", 300), "a." + repeat("x", 253)},
                      NameCase{"no_extension", repeat("n", 300), repeat("n", 255)}),
    [](const auto& info) { return info.param.name; });

// The sending side's check and the receiving side's renaming follow one rule: a name the check lets through
// is saved as it came, and a name the receiver would rename is refused by the check.
TEST(ReservedNames, TheNameCheckAndTheReceiverAgree) {
    // The list mixes reserved names with near misses such as COM10.txt, .con and LPTX. A name
    // added here must have no other fault, because the last check in the loop expects a refusal to
    // mean a device name and nothing else.
    const std::vector<std::string> names{
        "CON",      "con.txt",     "COM0",      "com0.log",   "COM1 .log", "LPT0",       "lpt9.doc",
        "COM\u00b9", "LPT\u00b3.x", "CONIN$",    "conout$.txt", "NUL\u00a0.txt", "COM10.txt", "console.txt",
        ".con",     "auxiliary",   "COM",       "LPTX",       "PRN.",      "report.pdf"};
    for (const std::string& name : names) {
        const bool accepted = protocol::messages::is_valid_file_name(name);
        const bool renamed = sanitize_file_name(name) != name;
        // For two booleans, being unequal means exactly one is true: a name is either accepted and
        // kept, or refused and renamed.
        EXPECT_NE(accepted, renamed) << name;
        EXPECT_EQ(protocol::messages::is_reserved_device_name(name), !accepted) << name;
    }
}

// The existing names are created as files before the call, wanted is the name asked for, and
// expected is the name that must come back.
struct UniqueCase {
    std::string name;
    std::vector<std::string> existing;
    std::string wanted;
    std::string expected;
};

class UniquePath : public ::testing::TestWithParam<UniqueCase> {};
// Numbering starts at 2, since the taken plain name counts as the first: with report.pdf and
// report (2).pdf present, the result is report (3).pdf. The number goes before the last dot, but a
// dot at the very start does not begin an extension, so .profile becomes .profile (2).
TEST_P(UniquePath, TakesTheFirstFreeName) {
    TempFolder folder;
    for (const auto& name : GetParam().existing) write_file(folder.path() / name, "x");
    EXPECT_EQ(unique_path(folder.path(), GetParam().wanted), folder.path() / GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Collisions, UniquePath,
    ::testing::Values(UniqueCase{"free", {}, "report.pdf", "report.pdf"},
                      UniqueCase{"third_report", {"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
                      UniqueCase{"last_dot_splits", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
                      UniqueCase{"leading_dot_is_no_extension", {".profile"}, ".profile", ".profile (2)"},
                      UniqueCase{"no_extension", {"notes"}, "notes", "notes (2)"}),
    [](const auto& info) { return info.param.name; });

// The count is in pieces, not bytes: 125 pieces of a 2-byte character make 250 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Taken names of 252 to 255 bytes: the stem gives way so the numbered name fits in 255 bytes, cut only between
// characters, and the file can really be made.
class LongUniquePath : public ::testing::TestWithParam<UniqueCase> {};
TEST_P(LongUniquePath, ShortensTheStemToFit) {
    TempFolder folder;
    const UniqueCase& c = GetParam();
    for (const auto& name : c.existing) write_file(folder.path() / name, "x");
    // The taken files have to exist by now, because the free name is found by looking at the
    // folder.
    const auto path = unique_path(folder.path(), c.wanted);
    EXPECT_EQ(path, folder.path() / c.expected);
    EXPECT_LE(path.filename().string().size(), 255u);
    // A free name could still be too long for the file system, so the test writes the file and
    // reads it back.
    write_file(path, "new");
    EXPECT_EQ(testing::read_file(path), "new");
}
// With .txt, the suffix (2) and its space take 4 + 4 = 8 bytes, leaving 247 for the stem. For
// 2-byte characters 123 fit, giving 254 in all, as 124 would give 256; for 4-byte ones 61 fit,
// giving 252. At (10) the suffix grows by a byte and the stem drops to 246, so the room must be
// worked out again for each number tried.
INSTANTIATE_TEST_SUITE_P(
    Collisions, LongUniquePath,
    ::testing::Values(
        UniqueCase{"ascii_255", {repeat("a", 251) + ".txt"}, repeat("a", 251) + ".txt", repeat("a", 247) + " (2).txt"},
        UniqueCase{"ascii_252_no_extension", {repeat("b", 252)}, repeat("b", 252), repeat("b", 251) + " (2)"},
        UniqueCase{"two_byte_characters",
                   {repeat("\u00e9", 125) + ".txt"},
                   repeat("\u00e9", 125) + ".txt",
                   repeat("\u00e9", 123) + " (2).txt"},
        UniqueCase{"four_byte_characters",
                   {repeat("\U0001F600", 62) + ".jpg"},
                   repeat("\U0001F600", 62) + ".jpg",
                   repeat("\U0001F600", 61) + " (2).jpg"},
        UniqueCase{"third_name",
                   {repeat("c", 251) + ".txt", repeat("c", 247) + " (2).txt"},
                   repeat("c", 251) + ".txt",
                   repeat("c", 247) + " (3).txt"},
        UniqueCase{"tenth_name_one_byte_shorter",
                   {repeat("d", 251) + ".txt", repeat("d", 247) + " (2).txt", repeat("d", 247) + " (3).txt",
                    repeat("d", 247) + " (4).txt", repeat("d", 247) + " (5).txt", repeat("d", 247) + " (6).txt",
                    repeat("d", 247) + " (7).txt", repeat("d", 247) + " (8).txt", repeat("d", 247) + " (9).txt"},
                   repeat("d", 251) + ".txt",
                   repeat("d", 246) + " (10).txt"},
        UniqueCase{"extension_too_long_is_stem", {"a." + repeat("x", 252)}, "a." + repeat("x", 252),
                   "a." + repeat("x", 249) + " (2)"}),
    [](const auto& info) { return info.param.name; });

// A file outside any folder; its size of 1 is a filler, as the tests below depend on names,
// folders and counts.
OfferFile loose(std::string name) { return OfferFile{std::move(name), 1, std::nullopt, std::nullopt}; }
OfferFile in(std::string folder, std::string name) { return OfferFile{std::move(name), 1, std::move(folder), std::nullopt}; }

TEST(TopLevelNames, DropsOnlyARepeatOfTheFolderJustBefore) {
    const std::vector<OfferFile> files{loose("a.txt"), in("Trip", "x.jpg"), in("Trip/day1", "y.jpg"), loose("b.txt"),
                                       in("Trip", "z.jpg")};
    // Trip and Trip/day1 share their first segment and stand next to each other, so they give one
    // entry. The later Trip appears again because b.txt came between: each file is compared with
    // the entry just before it, not with everything seen so far.
    EXPECT_EQ(top_level_names(files), (std::vector<std::string>{"a.txt", "Trip", "b.txt", "Trip"}));
}

TEST(Titles, FollowTheCounts) {
    const std::vector<OfferFile> one{loose("a")};
    const std::vector<OfferFile> three{loose("a"), loose("b"), loose("c")};
    const std::vector<OfferFile> foldered{in("F", "a"), in("F", "b")};
    // A single loose file is plain File without a count, while a single file in a folder does show
    // one. An empty list takes the plural form.
    EXPECT_EQ(job_title(one, false, 0), "File");
    EXPECT_EQ(job_title(three, false, 0), "3 files");
    EXPECT_EQ(job_title({}, false, 0), "0 files");
    EXPECT_EQ(job_title(foldered, false, 0), "Folder \u00b7 2 files");
    EXPECT_EQ(job_title(std::span(foldered).first(1), false, 0), "Folder \u00b7 1 file");
    // The recording flag takes precedence over the file count, and a marker count of 0 is left out
    // of the title.
    EXPECT_EQ(job_title(one, true, 0), "Voice recording");
    EXPECT_EQ(job_title(one, true, 1), "Voice recording \u00b7 1 marker");
    EXPECT_EQ(job_title(one, true, 2), "Voice recording \u00b7 2 markers");
    const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
    // The number in brackets counts the names not shown, so three names give +2; an empty list
    // falls back to a fixed word.
    EXPECT_EQ(files_title(names), "a.txt (+2 more)");
    EXPECT_EQ(files_title(std::span(names).first(1)), "a.txt");
    EXPECT_EQ(files_title({}), "Files");
}

TEST(SourceRoot, StepsUpOncePerFolderSegment) {
    // Trip/day1 has two segments, so the walk takes two steps up from the file: first to
    // /pics/Trip/day1, then to /pics/Trip.
    EXPECT_EQ(source_root("/pics/Trip/day1/a.jpg", "Trip/day1"), "/pics/Trip");
    EXPECT_EQ(source_root("/pics/a.jpg", ""), "/pics/a.jpg");
    // The folder has more segments than the path has parents, so the path comes back unchanged and
    // not as an empty one.
    EXPECT_EQ(source_root("a.jpg", "A/B/C"), "a.jpg");
}

}  // namespace
}  // namespace vellumtide::core::transfer
