/*
 * Checks the log's file handling, level filter and event formatting without starting the running
 * log. The file tests lay out a temporary folder, call prepare_log_file on its parent and then
 * look at what is on disk. The filter tests turn a directive string, or none, into a Filter and
 * ask for the level of one target. The formatting tests compare format_event's text with exact
 * strings. Each file test has its own TempDir, so no state passes between them.
 */
#include "base/logging.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vellumtide::desktop::logging {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& file, std::uintmax_t size) {
    std::ofstream out(file, std::ios::binary);
    // The stream closes when the function returns, so the full size is on disk before
    // prepare_log_file measures it.
    out << std::string(size, 'x');
}

struct RotateCase {
    std::string name;
    std::uintmax_t size;
    bool rotated;
};
// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& o, const RotateCase& c) { return o << c.name; }

// The limit itself still fits: 4 * 1024 * 1024 = 4194304 bytes stay, and 4194305 are moved.
const RotateCase rotate_cases[] = {
    {"ExactlyFourMebibytesStays", 4'194'304, false},
    {"OneByteMoreIsMovedAside", 4'194'305, true},
    {"SmallFileStays", 10, false},
};

class LogRotation : public testing::TestWithParam<RotateCase> {};

TEST_P(LogRotation, HappensOnlyPastTheLimit) {
    TempDir dir;
    const fs::path folder = dir.path() / "logs";
    fs::create_directories(folder);
    write_bytes(folder / "vellumtide.log", GetParam().size);
    // Three bytes match none of the sizes in the table, so the size found afterwards tells which
    // file holds this name.
    write_bytes(folder / "vellumtide.1.log", 3);  // an older previous file
    auto file = prepare_log_file(dir.path());
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(*file, folder / "vellumtide.log");
    if (GetParam().rotated) {
        // Rotation only renames: the returned path names a file that does not exist yet.
        EXPECT_FALSE(fs::exists(folder / "vellumtide.log"));
        EXPECT_EQ(fs::file_size(folder / "vellumtide.1.log"), GetParam().size) << "the older one is replaced";
    } else {
        EXPECT_EQ(fs::file_size(folder / "vellumtide.log"), GetParam().size);
        EXPECT_EQ(fs::file_size(folder / "vellumtide.1.log"), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRotation, testing::ValuesIn(rotate_cases), [](const auto& i) { return i.param.name; });

TEST(LogFile, AFileWhereTheFolderBelongsIsAnError) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, leaving a regular file under the
    // name the folder needs.
    std::ofstream(dir.path() / "logs") << "in the way";
    const auto file = prepare_log_file(dir.path());
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind, LogFileError::Kind::NoFolder);
}

TEST(LogFile, TheFolderIsMadeWithItsParents) {
    TempDir dir;
    auto file = prepare_log_file(dir.path() / "a" / "b");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "logs"));
}

struct FilterCase {
    std::string name;
    // No value stands for an unset variable, which is a separate case from one set to an empty
    // string.
    std::optional<std::string> variable;
    std::string target;
    Level level;
};
std::ostream& operator<<(std::ostream& o, const FilterCase& c) { return o << c.name; }

// A valid directive string replaces the defaults as a whole, while one bad part rejects all of it:
// with "info,vellumtide_desktop=loud", vellumtide_mdns stays at the default Error and does not
// become Info.
const FilterCase filter_cases[] = {
    {"DefaultIsInfo", std::nullopt, "vellumtide_desktop", Level::Info},
    {"DefaultTransportIsWarn", std::nullopt, "vellumtide_p2p::endpoint", Level::Warn},
    {"DefaultDiscoveryIsError", std::nullopt, "vellumtide_mdns", Level::Error},
    {"DebugForEverything", "debug", "vellumtide_desktop", Level::Debug},
    {"DebugReplacesTheDefaultEntirely", "debug", "vellumtide_mdns", Level::Debug},
    {"LongestPrefixWins", "info,vellumtide_desktop=warn,vellumtide_desktop::launch=trace",
     "vellumtide_desktop::launch", Level::Trace},
    {"ShorterPrefixForOthers", "info,vellumtide_desktop=warn,vellumtide_desktop::launch=trace",
     "vellumtide_desktop::settings", Level::Warn},
    {"TargetsOnlyLeaveOthersOff", "vellumtide_desktop=debug", "vellumtide_core::node", Level::Off},
    {"LevelsInAnyCase", "WARN", "x", Level::Warn},
    {"InvalidDirectiveKeepsTheDefault", "info,vellumtide_desktop=loud", "vellumtide_mdns", Level::Error},
    {"EmptyKeepsTheDefault", "", "vellumtide_desktop", Level::Info},
};

class LogFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(LogFilter, GivesEachTargetItsLevel) {
    const auto& c = GetParam();
    // The view borrows the parameter's string, so it is made from the stored case and not from a
    // copy.
    const Filter f = filter_from(c.variable ? std::optional<std::string_view>(*c.variable) : std::nullopt);
    EXPECT_EQ(f.level_for(c.target), c.level);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFilter, testing::ValuesIn(filter_cases), [](const auto& i) { return i.param.name; });

TEST(LogFilter, MostVerboseIsTheCheapFirstTest) {
    EXPECT_EQ(Filter::default_filter().most_verbose(), Level::Info);
    // The result is the highest level over all directives: "a" alone raises it to Trace although
    // other targets stay at Error.
    EXPECT_EQ(Filter::parse("error,a=trace")->most_verbose(), Level::Trace);
}

TEST(LogEvent, FieldsFollowTheMessageAndAreQuotedWhenNeeded) {
    EXPECT_EQ(format_event("starting", {{"version", "0.1.5"}, {"minimized", "false"}}),
              "starting version=0.1.5 minimized=false");
    // Spaces or quotes in a value bring on the quoting, and inner quotes get a backslash; the
    // message keeps its spaces unquoted.
    EXPECT_EQ(format_event("can't pass the request on", {{"error", "can't create \"x\": denied"}}),
              R"(can't pass the request on error="can't create \"x\": denied")");
}

// A value from a peer carrying a line break must not forge a second event in the log.
TEST(LogEvent, ControlCharactersAreEscapedSoEveryEventStaysOneLine) {
    struct Case {
        std::string_view value;
        std::string_view shown;
    };
    // The third value needs its explicit length of 9, since a plain literal would end at the
    // embedded zero byte.
    const Case cases[] = {
        {"Aster\n2024-01-01 INFO paired", R"(name="Aster\n2024-01-01 INFO paired")"},
        {"a\r\tb", R"(name="a\r\tb")"},
        {std::string_view("x\0y\x1b[31m\x7f", 9), R"(name="x\x00y\x1b[31m\x7f")"},
        {"plain", "name=plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(format_event("seen", {{"name", std::string(c.value)}}), "seen " + std::string(c.shown));
    }
    // The message is escaped as well, but gets no quotes around it.
    EXPECT_EQ(format_event("panic: bad\nline", {}), R"(panic: bad\nline)");
}

}  // namespace
}  // namespace vellumtide::desktop::logging
