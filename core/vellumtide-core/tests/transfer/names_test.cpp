#include "vellumtide/core/transfer/names.hpp"

#include "transfer/temp_folder.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::transfer {
namespace {

using testing::TempFolder;
using testing::write_file;

struct NameCase {
    std::string name;
    std::string input;
    std::string expected;
};

class SanitizeFileName : public ::testing::TestWithParam<NameCase> {};
TEST_P(SanitizeFileName, MakesNamesSafe) { EXPECT_EQ(sanitize_file_name(GetParam().input), GetParam().expected); }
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
                                           NameCase{"dot_con_stays", ".con", ".con"}),
                         [](const auto& info) { return info.param.name; });

class FileNameFromPath : public ::testing::TestWithParam<NameCase> {};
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
                                           NameCase{"device_name_cleaned", "/tmp/nul.txt", "_nul.txt"}),
                         [](const auto& info) { return info.param.name; });

TEST(FileNameFromPath, CutsLongNamesOnCharacterBoundaries) {
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\u00e9";  // 2 bytes each
    long_name += "xx\u20ac";                              // 200 + 2 + 3 bytes, then more
    for (int i = 0; i < 40; ++i) long_name += "\u20ac";
    const std::string name = file_name_from_path(long_name);
    EXPECT_LE(name.size(), 255u);
    EXPECT_GE(name.size(), 253u);
    EXPECT_TRUE(long_name.starts_with(name));
}

struct UniqueCase {
    std::string name;
    std::vector<std::string> existing;
    std::string wanted;
    std::string expected;
};

class UniquePath : public ::testing::TestWithParam<UniqueCase> {};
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

OfferFile loose(std::string name) { return OfferFile{std::move(name), 1, std::nullopt, std::nullopt}; }
OfferFile in(std::string folder, std::string name) { return OfferFile{std::move(name), 1, std::move(folder), std::nullopt}; }

TEST(TopLevelNames, DropsOnlyARepeatOfTheFolderJustBefore) {
    const std::vector<OfferFile> files{loose("a.txt"), in("Trip", "x.jpg"), in("Trip/day1", "y.jpg"), loose("b.txt"),
                                       in("Trip", "z.jpg")};
    EXPECT_EQ(top_level_names(files), (std::vector<std::string>{"a.txt", "Trip", "b.txt", "Trip"}));
}

TEST(Titles, FollowTheCounts) {
    const std::vector<OfferFile> one{loose("a")};
    const std::vector<OfferFile> three{loose("a"), loose("b"), loose("c")};
    const std::vector<OfferFile> foldered{in("F", "a"), in("F", "b")};
    EXPECT_EQ(job_title(one, false, 0), "File");
    EXPECT_EQ(job_title(three, false, 0), "3 files");
    EXPECT_EQ(job_title({}, false, 0), "0 files");
    EXPECT_EQ(job_title(foldered, false, 0), "Folder \u00b7 2 files");
    EXPECT_EQ(job_title(std::span(foldered).first(1), false, 0), "Folder \u00b7 1 file");
    EXPECT_EQ(job_title(one, true, 0), "Voice recording");
    EXPECT_EQ(job_title(one, true, 1), "Voice recording \u00b7 1 marker");
    EXPECT_EQ(job_title(one, true, 2), "Voice recording \u00b7 2 markers");
    const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
    EXPECT_EQ(files_title(names), "a.txt (+2 more)");
    EXPECT_EQ(files_title(std::span(names).first(1)), "a.txt");
    EXPECT_EQ(files_title({}), "Files");
}

TEST(SourceRoot, StepsUpOncePerFolderSegment) {
    EXPECT_EQ(source_root("/pics/Trip/day1/a.jpg", "Trip/day1"), "/pics/Trip");
    EXPECT_EQ(source_root("/pics/a.jpg", ""), "/pics/a.jpg");
    EXPECT_EQ(source_root("a.jpg", "A/B/C"), "a.jpg");
}

}  // namespace
}  // namespace vellumtide::core::transfer
