// What mirroring remembers between runs: the file's exact layout, which files are read as nothing saved, and
// the recent apps list's bound.

#include "mirror/saved_windows.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vellumtide::desktop::mirror {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SavedWindows, AreWrittenInTheirExactLayout) {
    // Both members are written even when empty, and the text ends without a newline.
    EXPECT_EQ(write_saved_windows({}), "{\n  \"geometry\": {},\n  \"recent\": {}\n}");
    SavedWindows saved;
    // A place is stored under the phone and the app joined by a slash, while the recent apps are
    // stored under the phone alone.
    saved.geometry["phone/com.example.mail"] = {-1500, -20, 420, 860};
    saved.recent["phone"] = {"com.example.mail", "org.example.chat"};
    EXPECT_EQ(write_saved_windows(saved),
              "{\n"
              "  \"geometry\": {\n"
              "    \"phone/com.example.mail\": {\n"
              "      \"x\": -1500,\n"
              "      \"y\": -20,\n"
              "      \"width\": 420,\n"
              "      \"height\": 860\n"
              "    }\n"
              "  },\n"
              "  \"recent\": {\n"
              "    \"phone\": [\n"
              "      \"com.example.mail\",\n"
              "      \"org.example.chat\"\n"
              "    ]\n"
              "  }\n"
              "}");
    // Reading must give back exactly what was written, negative positions included.
    EXPECT_EQ(read_saved_windows(write_saved_windows(saved)), saved);
}

// Each case starts from the same valid pair of members and changes one thing. A single fault
// discards everything: a bad width also loses the valid recent list beside it. Repeats are treated
// by level: a phone given twice in "recent" is accepted, but a repeated coordinate or a repeated
// top-level member refuses the file.
TEST(SavedWindows, AFileThatIsNotExactlyValidIsNothingSaved) {
    const std::string good_geometry = R"("geometry": {"p/a.b": {"x": 1, "y": 2, "width": 300, "height": 400}})";
    const std::string good_recent = R"("recent": {"p": ["a.b"]})";
    struct Case {
        std::string name;
        std::string text;
        bool loads;
    };
    // The numeric cases sit just past the limits: 4294967296 is 2^32, one more than an unsigned
    // 32-bit width holds, and 2147483648 is 2^31, one more than a signed 32-bit x holds.
    const std::vector<Case> cases = {
        {"both", "{" + good_geometry + "," + good_recent + "}", true},
        {"an extra member of another name", "{" + good_geometry + "," + good_recent + R"(, "zoom": [1, {"x": 2}]})",
         true},
        {"a phone given twice takes the later list", R"({"recent": {"p": ["x.y"], "p": ["a.b"]}, )" + good_geometry + "}",
         true},
        {"an extra closing brace", "{" + good_geometry + "," + good_recent + "}}", false},
        {"a geometry without height", R"({"geometry": {"p/a.b": {"x": 1, "y": 2, "width": 300}}, )" + good_recent + "}",
         false},
        {"a width of -1", R"({"geometry": {"p/a.b": {"x": 1, "y": 2, "width": -1, "height": 400}}, )" + good_recent + "}",
         false},
        {"a width past 32 bits",
         R"({"geometry": {"p/a.b": {"x": 1, "y": 2, "width": 4294967296, "height": 400}}, )" + good_recent + "}", false},
        {"an x past 32 bits",
         R"({"geometry": {"p/a.b": {"x": 2147483648, "y": 2, "width": 300, "height": 400}}, )" + good_recent + "}",
         false},
        {"a fractional y", R"({"geometry": {"p/a.b": {"x": 1, "y": 2.5, "width": 300, "height": 400}}, )" + good_recent + "}",
         false},
        {"x twice in one geometry",
         R"({"geometry": {"p/a.b": {"x": 1, "x": 1, "y": 2, "width": 300, "height": 400}}, )" + good_recent + "}", false},
        {"recent twice", "{" + good_geometry + "," + good_recent + "," + good_recent + "}", false},
        {"a recent list of numbers", "{" + good_geometry + R"(, "recent": {"p": [1]}})", false},
        {"an array", "[]", false},
        {"not JSON", "{", false},
    };
    // Every case that loads must equal this one value, so the extra "zoom" member leaves no trace
    // and the later of the two lists for "p" is the one kept.
    SavedWindows expected;
    expected.geometry["p/a.b"] = {1, 2, 300, 400};
    expected.recent["p"] = {"a.b"};
    for (const auto& c : cases) {
        EXPECT_EQ(read_saved_windows(c.text), c.loads ? expected : SavedWindows{}) << c.name;
    }
    // Only geometry, only recent: the other is empty.
    EXPECT_EQ(read_saved_windows("{" + good_recent + "}").recent, expected.recent);
    // Negative positions are valid, as on a screen to the left of or above the main one; only the
    // sizes may not be negative.
    EXPECT_EQ(read_saved_windows(R"({"geometry": {"p/a.b": {"x": -1500, "y": -20, "width": 300, "height": 400}}})")
                  .geometry.at("p/a.b"),
              (WindowGeometry{-1500, -20, 300, 400}));
}

TEST(SavedWindows, GoToDiskThroughATemporaryFileAndComeBack) {
    TempDir dir;
    EXPECT_EQ(load_saved_windows(dir.path()), SavedWindows{}) << "a missing file";
    SavedWindows saved;
    saved.geometry["p/a.b"] = {5, 6, 700, 800};
    ASSERT_TRUE(save_saved_windows(dir.path(), saved));
    // The temporary file must be gone after a successful save, leaving just the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "app-windows.json.tmp"));
    EXPECT_EQ(read_file(dir.path() / "app-windows.json"), write_saved_windows(saved));
    EXPECT_EQ(load_saved_windows(dir.path()), saved);
    // A folder that cannot take the file leaves the old one as it was.
    EXPECT_FALSE(save_saved_windows(dir.path() / "missing", saved));
    // A file far larger than any this program writes is not read at all, valid or not.
    std::ofstream(dir.path() / "app-windows.json", std::ios::binary | std::ios::trunc)
        << write_saved_windows(saved) << std::string(5 << 20, ' ');
    // The text is valid JSON followed by 5 MiB of spaces, which JSON allows, so only the size can
    // be the reason for refusing it. The unnamed stream above closes at the end of its statement,
    // so the whole file is on disk before this read.
    EXPECT_EQ(load_saved_windows(dir.path()), SavedWindows{});
}

TEST(RecentApps, KeepTheLastTwelveNewestFirstWithoutRepeats) {
    std::vector<std::string> list;
    // The thirteenth name pushes out the oldest, n1, which leaves n13 at the front and n2 at the
    // back.
    for (int i = 1; i <= 13; ++i) remember_recent(list, "app.n" + std::to_string(i));
    ASSERT_EQ(list.size(), 12U);
    EXPECT_EQ(list.front(), "app.n13");
    EXPECT_EQ(list.back(), "app.n2");
    // A name already in the list moves to the front, so the length stays twelve and nothing drops
    // off the end.
    remember_recent(list, "app.n5");
    EXPECT_EQ(list.size(), 12U);
    EXPECT_EQ(list.front(), "app.n5");
    EXPECT_EQ(std::count(list.begin(), list.end(), "app.n5"), 1);
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
