/*
 * Checks the choices made when a send or a clipboard copy lacks something. A list of files yields
 * its first path or an error naming what is missing, and a folder's name comes from relative
 * paths. The clipboard cases are table rows fed to one parameterised test, which builds parts of
 * the given sizes and compares the kept flags.
 */
#include "fallbacks.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop {
namespace {

TEST(FirstFile, EmptyListsNameWhatIsMissing) {
    using transfer::SendFileError;
    EXPECT_EQ(transfer::first_recording_file({}).error(),
              (SendFileError{SendFileError::Kind::Missing, "missing recording file"}));
    EXPECT_EQ(transfer::first_handoff_file({}).error(),
              (SendFileError{SendFileError::Kind::Missing, "missing handoff file"}));
    const transfer::SendFile files[] = {{"/a.mp4", std::nullopt}, {"/b.mp4", std::nullopt}};
    EXPECT_EQ(transfer::first_recording_file(files), std::filesystem::path("/a.mp4"));
}

TEST(FolderDisplayName, FirstComponentOfTheFirstRelativePath) {
    // The first entry has no relative path and is passed over, so "Photos/2024/a.jpg" gives
    // "Photos" and "Other/b" has no say.
    const transfer::SendFile with[] = {{"/x", std::nullopt}, {"/p/Photos/a.jpg", "Photos/2024/a.jpg"},
                                       {"/q", "Other/b"}};
    EXPECT_EQ(transfer::folder_display_name(with), "Photos");
    const transfer::SendFile flat[] = {{"/p/a", "a.txt"}};
    EXPECT_EQ(transfer::folder_display_name(flat), "a.txt");
    const transfer::SendFile without[] = {{"/x", std::nullopt}};
    EXPECT_EQ(transfer::folder_display_name(without), "Folder");
}

// `text` is a length, while `html` and `rtf` hold real content; nullopt means the part is absent,
// unlike a blank one. `kept` lists HTML first, then RTF.
struct PartsCase {
    std::string name;
    std::size_t text;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    clipboard::KeptParts kept;
};
std::ostream& operator<<(std::ostream& o, const PartsCase& c) { return o << c.name; }

// The limit is inclusive at 524288 bytes: 300000 + 200000 + 24288 just fits, while 300000 + 300000
// loses the HTML.
const PartsCase parts_cases[] = {
    {"TextFillsTheBudget", 300000, std::string(300000, 'h'), std::nullopt, {false, false}},
    // 300000 + 200000 + 30000 passes the budget: the RTF part is left out, whatever a shorter reading suggests.
    {"RtfPastTheBudgetAfterHtml", 300000, std::string(200000, 'h'), std::string(30000, 'r'), {true, false}},
    {"AllThreeFit", 300000, std::string(200000, 'h'), std::string(24288, 'r'), {true, true}},
    {"BlankHtmlIsDropped", 10, std::string(50, ' '), std::nullopt, {false, false}},
    {"ExactlyTheBudget", 262144, std::string(262144, 'h'), std::nullopt, {true, false}},
    {"RtfCountsAfterTheKeptHtml", 262144, std::string(262144, 'h'), std::string(1, 'r'), {true, false}},
    {"RtfAloneFits", 100, std::nullopt, std::string(524188, 'r'), {false, true}},
};

class KeepParts : public testing::TestWithParam<PartsCase> {};

TEST_P(KeepParts, StayWithinTheBudget) {
    const auto& c = GetParam();
    const std::string text(c.text, 't');
    const auto kept = clipboard::keep_parts(text, c.html ? std::optional<std::string_view>(*c.html) : std::nullopt,
                                            c.rtf ? std::optional<std::string_view>(*c.rtf) : std::nullopt);
    EXPECT_EQ(kept, c.kept);
}

// The row's name becomes the test's suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, KeepParts, testing::ValuesIn(parts_cases), [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace vellumtide::desktop
