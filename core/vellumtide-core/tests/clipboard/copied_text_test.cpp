/*
 * Checks the short title and optional subtitle made from a copied text. A table of named texts
 * runs through copied_text_preview and compares the whole preview, covering blank input, links,
 * file paths, and plain text that is shown in full or cut to a summary. Geo texts are checked
 * against handoff::link_preview instead of fixed strings, so the two previews have to agree
 * whatever wording that function uses.
 */
#include "vellumtide/core/clipboard/copied_text.hpp"

#include "vellumtide/core/clipboard/handoff.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace vellumtide::core::clipboard {

// Lets gtest show a failed preview as text. It stands in the namespace of CopiedTextPreview,
// outside the unnamed one, so that lookup by argument type finds it.
void PrintTo(const CopiedTextPreview& p, std::ostream* out) {
    *out << "{\"" << p.title << "\", " << (p.subtitle ? "\"" + *p.subtitle + "\"" : std::string("none")) << "}";
}

namespace {

// The name becomes the gtest case name, hence the underscores in place of blanks.
struct Case {
    const char* name;
    std::string text;
    CopiedTextPreview preview;
};

// A single word longer than the 44 characters a title may show in full. Defined before the table,
// which uses it while it is being initialised.
const std::string fifty(50, 'x');

const Case cases[] = {
    {"empty", "", {"", std::nullopt}},
    {"only_blanks_and_breaks", "  \r\n \t\n  ", {"", std::nullopt}},
    {"first_non_blank_line_only", "\n  \r\n  first line \r\nsecond line\n", {"first line", std::nullopt}},
    {"quoted_link", "  \"https://www.example.org/a?b\"  ", {"Link \u00b7 example.org", "https://www.example.org/a?b"}},
    {"single_quote_alone", "'", {"", std::nullopt}},
    {"scheme_in_capitals", "HTTPS://Example.org/x", {"Link \u00b7 Example.org", "HTTPS://Example.org/x"}},
    {"www_in_capitals_stays", "http://WWW.example.org", {"Link \u00b7 WWW.example.org", "http://WWW.example.org"}},
    {"link_then_word_is_plain_text", "https://example.org see", {"https://example.org see", std::nullopt}},
    {"scheme_alone_is_plain_text", "http://", {"http://", std::nullopt}},
    {"host_ends_at_question_mark", "https://example.org?q=1", {"Link \u00b7 example.org", "https://example.org?q=1"}},
    {"host_ends_at_number_sign", "https://example.org#top", {"Link \u00b7 example.org", "https://example.org#top"}},
    {"drive_root_is_plain_text", "C:\\", {"C:\\", std::nullopt}},
    {"windows_folder", "C:\\Users\\ana\\Reports\\", {"Copied file Reports", "C:\\Users\\ana\\Reports\\"}},
    {"unix_file", "/home/ana/notes.txt", {"Copied file notes.txt", "/home/ana/notes.txt"}},
    {"slash_and_one_character", "/a", {"/a", std::nullopt}},
    {"home_alone", "~/", {"Copied file ~", "~/"}},
    {"two_slashes_are_no_path", "//server/share", {"//server/share", std::nullopt}},
    {"server_name", "\\\\fileserver", {"Copied file fileserver", "\\\\fileserver"}},
    {"exactly_44", std::string(44, 'a'), {std::string(44, 'a'), std::nullopt}},
    {"45_gives_a_summary", "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiiii",
     {"Copied text: aaaa bbbb cccc dddd eeee ffff gggg\u2026", "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiiii"}},
    {"blanks_collapse", "one \t  two\u00a0 three", {"one two three", std::nullopt}},
    {"long_first_word_whole", fifty + " and more",
     {"Copied text: " + fifty + "\u2026", fifty + " and more"}},
    {"first_word_that_does_not_fit_ends_it", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbb c dddd eeee",
     {"Copied text: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\u2026", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbb c dddd eeee"}},
    {"characters_not_bytes", std::string(44 / 2, ' ') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                                        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                                        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                                        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
     {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
      std::nullopt}},
};

class CopiedText : public testing::TestWithParam<Case> {};

TEST_P(CopiedText, TitleAndSubtitle) { EXPECT_EQ(copied_text_preview(GetParam().text), GetParam().preview); }

// The generator must return a std::string, so the C string name is converted here.
INSTANTIATE_TEST_SUITE_P(Texts, CopiedText, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CopiedText, AGeoTextIsWhatTheLinkPreviewMakesOfIt) {
    for (const char* text : {"geo:48.8584,2.2945", "GEO:0,0?q=Eiffel+Tower", "'geo:1,2(Home)'"}) {
        // link_preview is given the bare geo text, so the surrounding quotes are cut here: substr
        // from 1 with size minus 2 turns 'geo:1,2(Home)' into geo:1,2(Home). copied_text_preview
        // gets the quoted text and has to remove them itself.
        const auto expected = handoff::link_preview(std::string_view(text).starts_with('\'')
                                                        ? std::string_view(text).substr(1, std::string_view(text).size() - 2)
                                                        : std::string_view(text),
                                                    std::nullopt);
        // The first value of the pair is the title, and the second, the link target, becomes the
        // subtitle.
        EXPECT_EQ(copied_text_preview(text), (CopiedTextPreview{expected.first, expected.second})) << text;
    }
}

}  // namespace
}  // namespace vellumtide::core::clipboard
