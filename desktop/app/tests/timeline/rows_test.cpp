/*
 * Checks how timeline entries become the rows a user sees: their titles, subtitles, pictures and
 * offered actions. Most tests build an entry with item(), change a field or two, and pass it
 * through build_rows() by way of one(). Links, clips and sessions run from a table, while file
 * entries point into a temporary directory, because their actions depend on what exists on disk.
 * The remaining tests call the helpers for sizes, durations, ids, links, filters and JSON
 * directly.
 */
#include "timeline/rows.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace vellumtide::desktop::timeline {
namespace {

namespace fs = std::filesystem;
using core::store::TimelineKind;

// Shared by the entries, the device name map and the filter text, which have to agree on the id to
// match.
const protocol::DeviceId phone = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes[0] = 7;
    return protocol::DeviceId(bytes);
}();

// The device name set here is the entry's own copy, which a row shows unless RowSources has a
// non-empty one for the device.
TimelineItem item(TimelineKind kind, std::string title, std::string target = {}, bool incoming = true) {
    TimelineItem i;
    i.entry.id = 12;
    i.entry.kind = kind;
    i.entry.device_id = phone;
    i.entry.device_name = "Stored Name";
    i.entry.incoming = incoming;
    i.entry.timestamp = 1'765'000'000;
    i.entry.title = std::move(title);
    i.entry.target = std::move(target);
    return i;
}

// EXPECT_EQ does not end the test, so an empty result has to give a default Row; front() on an
// empty vector is undefined.
Row one(const TimelineItem& i, const RowSources& sources = {}) {
    const std::vector<TimelineItem> entries{i};
    auto rows = build_rows(entries, 0, sources);
    EXPECT_EQ(rows.size(), 1U);
    return rows.empty() ? Row{} : rows.front();
}

class FileRows : public testing::Test {
protected:
    // Each file holds a single "x", so the picture tests rest on names and existence, not on image
    // data that decodes.
    void SetUp() override {
        for (const auto* name : {"b.txt", "shot.GIF", "pic.png", ".hidden"}) std::ofstream(m_dir.path() / name) << "x";
    }
    std::string path(const char* name) const { return (m_dir.path() / name).string(); }
    TempDir m_dir;
};

// The target holds one path per line. The blank line is not counted, which leaves three paths;
// only b.txt exists, so the row points at it while the count keeps the two missing ones.
TEST_F(FileRows, TakeTheFirstPathThatExistsAndCountEveryLine) {
    auto i = item(TimelineKind::File, "three", "/gone/a.txt\r\n" + path("b.txt") + "\n\n  /gone/c.txt  \n");
    i.entry.size_bytes = 1536;
    i.entry.detail = "folder";
    const auto row = one(i);
    EXPECT_EQ(row.item_count, 3);
    EXPECT_EQ(row.path, path("b.txt"));
    EXPECT_TRUE(row.can_open && row.can_show_in_folder && row.can_send_again);
    EXPECT_FALSE(row.can_copy);
    EXPECT_EQ(row.thumb_url, "");
    // 1536 bytes are 1.5 KB, shown rounded as 2 KB. The bytes C2 B7 are the middle dot between the
    // parts.
    EXPECT_EQ(row.subtitle, "From Stored Name \xC2\xB7 2 KB \xC2\xB7 folder");
}

TEST_F(FileRows, PicturesShowAndOnlySomeCopy) {
    const auto gif = one(item(TimelineKind::File, "", path("shot.GIF")));
    // The upper-case extension still counts as a picture, but a GIF gets a thumbnail without the
    // copy action that the PNG below has.
    EXPECT_TRUE(gif.thumb_url.starts_with("file://")) << gif.thumb_url;
    EXPECT_FALSE(gif.can_copy);
    EXPECT_EQ(gif.title, "File");
    const auto png = one(item(TimelineKind::Photo, "", path("pic.png")));
    EXPECT_TRUE(png.can_copy);
    EXPECT_EQ(png.title, "Photo");
    EXPECT_EQ(png.subtitle, "Saved from Stored Name");
    // A name that is all extension has none.
    EXPECT_EQ(one(item(TimelineKind::File, "", path(".hidden"))).thumb_url, "");
}

// When no path exists, the row still reports the first one, trimmed of its spaces, and the full
// count, but every action is off.
TEST_F(FileRows, AGoneFileOffersNothing) {
    const auto row = one(item(TimelineKind::Recording, "", " /gone/memo.png \n/gone/two"));
    EXPECT_EQ(row.path, "/gone/memo.png");
    EXPECT_EQ(row.item_count, 2);
    EXPECT_FALSE(row.can_open || row.can_show_in_folder || row.can_copy || row.can_send_again);
    EXPECT_EQ(row.thumb_url, "");
    EXPECT_EQ(row.title, "Voice recording");
    EXPECT_EQ(row.subtitle, "Recorded on Stored Name");
}

// The flags default to false, so a table line that ends at its subtitle expects none of these
// actions.
struct KindCase {
    const char* name;
    TimelineItem entry;
    std::string title;
    std::string subtitle;
    bool can_open = false;
    bool can_copy = false;
    bool can_send_again = false;
};

// Works on its own copy and returns it, so a table line can set fields that item() takes no
// argument for.
TimelineItem with(TimelineItem i, auto change) {
    change(i);
    return i;
}

// A link without a title shows its target as the title; otherwise the target joins the subtitle. A
// clip no longer available gets a stock title that depends on its detail. An app window number may
// have a plus sign and leading zeros, so "#+007" reads as "#7", while "#x" and "# 3" fall back to
// "Screen mirroring". Session targets match by exact case, so "MIC" is a plain "Session". A
// session with neither a duration nor the interrupted mark reads "In progress".
const KindCase kind_cases[] = {
    {"WebLinkWithoutTitle", item(TimelineKind::Link, "", "https://example.org/a", false), "https://example.org/a",
     "Opened on Stored Name", true, true, true},
    {"HostNameIsCopiedNotOpened", item(TimelineKind::Link, "Example", "example.org"), "Example",
     "Opened from Stored Name \xC2\xB7 example.org", false, true, false},
    {"ShortGeoLinkIsNotOpenable", item(TimelineKind::Link, "", "geo:1,2"), "geo:1,2", "Opened from Stored Name",
     false, true, false},
    {"ClipGoneFromHistory",
     with(item(TimelineKind::Clip, "Image clip"), [](auto& i) { i.entry.detail = "text"; }),
     "Clip (removed from clipboard history)", "From Stored Name"},
    {"ImageClipGoneFromHistory",
     with(item(TimelineKind::Clip, "Image clip"), [](auto& i) { i.entry.detail = "image"; }), "Copied image",
     "From Stored Name"},
    {"TextClipInHistory",
     with(item(TimelineKind::Clip, "hello there", {}, false), [](auto& i) { i.clip_available = true; }),
     "hello there", "Sent to Stored Name", false, true, true},
    {"AppWindowSession",
     with(item(TimelineKind::Session, "App window #3", "mirror"), [](auto& i) { i.entry.duration_secs = 3725; }),
     "App window #3", "With Stored Name \xC2\xB7 1h 02m"},
    {"AppWindowWithoutNumber", item(TimelineKind::Session, "App window #x", "mirror"), "Screen mirroring",
     "With Stored Name \xC2\xB7 In progress"},
    {"AppWindowWithPlusAndZeros", item(TimelineKind::Session, "App window #+007", "mirror"), "App window #7",
     "With Stored Name \xC2\xB7 In progress"},
    {"AppWindowWithSpace", item(TimelineKind::Session, "App window # 3", "mirror"), "Screen mirroring",
     "With Stored Name \xC2\xB7 In progress"},
    {"TargetInOtherCase", item(TimelineKind::Session, "", "MIC"), "Session", "With Stored Name \xC2\xB7 In progress"},
    {"SessionTheLastRunLeftOpen",
     with(item(TimelineKind::Session, "Screen mirroring", "mirror"), [](auto& i) { i.entry.interrupted = true; }),
     "Screen mirroring", "With Stored Name \xC2\xB7 Interrupted by shutdown"},
    {"Webcam", with(item(TimelineKind::Session, "", "webcam"), [](auto& i) { i.entry.duration_secs = 125; }),
     "Phone webcam", "With Stored Name \xC2\xB7 2m 05s"},
    {"Microphone", with(item(TimelineKind::Session, "", "mic"), [](auto& i) { i.entry.duration_secs = 59; }),
     "Phone microphone", "With Stored Name \xC2\xB7 59s"},
};

class KindRows : public testing::TestWithParam<KindCase> {};

TEST_P(KindRows, WordsAndActions) {
    const auto& c = GetParam();
    const auto row = one(c.entry);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.subtitle, c.subtitle);
    EXPECT_EQ(row.can_open, c.can_open);
    EXPECT_EQ(row.can_copy, c.can_copy);
    EXPECT_EQ(row.can_send_again, c.can_send_again);
    // Holds for the whole table: these kinds have no file behind them, even where a link can be
    // opened.
    EXPECT_FALSE(row.can_show_in_folder);
    EXPECT_EQ(row.path, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindRows, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty name in the map counts as missing, so the order is map, entry, then the fixed word
// "device".
TEST(TimelineRows, DeviceNamesComeFromThePairedDeviceThenTheEntry) {
    RowSources sources;
    sources.device_names[phone] = "Own Name";
    EXPECT_EQ(one(item(TimelineKind::Link, "x", "x"), sources).device_name, "Own Name");
    sources.device_names[phone] = "";
    EXPECT_EQ(one(item(TimelineKind::Link, "x", "x"), sources).device_name, "Stored Name");
    auto nameless = item(TimelineKind::Link, "x", "x");
    nameless.entry.device_name.clear();
    EXPECT_EQ(one(nameless, sources).device_name, "device");
}

// The preview found by ref_id wins over the entry's own thumb_url, which serves when clip_preview
// is not set, as in the last call.
TEST(TimelineRows, ACachedClipPreviewIsItsPicture) {
    auto clip = item(TimelineKind::Clip, "Image clip");
    clip.entry.ref_id = "c1";
    clip.thumb_url = "data:image/png;base64,full";
    RowSources sources;
    sources.clip_preview = [](const std::string& id) -> std::optional<std::string> {
        if (id == "c1") return "data:image/png;base64,small";
        return std::nullopt;
    };
    const auto row = one(clip, sources);
    EXPECT_EQ(row.thumb_url, "data:image/png;base64,small");
    EXPECT_EQ(row.title, "Copied image");
    EXPECT_EQ(one(clip).thumb_url, "data:image/png;base64,full");
}

// The second argument is the timestamp before the first row; each later row takes that of the
// entry ahead of it.
TEST(TimelineRows, EachRowCarriesTheTimestampAboveIt) {
    std::vector<TimelineItem> entries{item(TimelineKind::Link, "a", "a"), item(TimelineKind::Link, "b", "b")};
    entries[1].entry.timestamp = 1'764'000'000;
    const auto rows = build_rows(entries, 1'766'000'000, {});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].prev_timestamp, 1'766'000'000);
    EXPECT_EQ(rows[1].prev_timestamp, 1'765'000'000);
}

// Units step by 1024. Bytes and KB are whole numbers, MB and GB keep one decimal: 1572864 /
// 1048576 gives "1.5 MB".
TEST(TimelineRows, SizeTexts) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {512, "512 B"},         {1023, "1023 B"},          {1024, "1 KB"},         {1536, "2 KB"},
        {2048, "2 KB"},         {1048576, "1.0 MB"},       {1572864, "1.5 MB"},    {1073741824, "1.0 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

// Shows at most two units, the second padded to two digits. 3725 is 1 h, 2 min and 5 s, and the
// seconds drop out once hours show.
TEST(TimelineRows, DurationTexts) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {3725, "1h 02m"}, {3900, "1h 05m"}, {187, "3m 07s"}, {125, "2m 05s"}, {59, "59s"}, {0, "0s"},
        // Only the low 32 bits count.
        {(1ULL << 32) + 42, "42s"}};
    for (const auto& [secs, text] : cases) EXPECT_EQ(duration_text(secs), text) << secs;
}

// One sign at most, then digits to the end, with no spaces. The lowest 64-bit value parses, while
// one past the highest is refused, not wrapped or clamped.
TEST(TimelineRows, EntryIdsAreWholeSignedNumbers) {
    EXPECT_EQ(parse_entry_id("+12"), 12);
    EXPECT_EQ(parse_entry_id("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {" 12", "12a", "-", "", "+-1", "9223372036854775808", "1 "})
        EXPECT_EQ(parse_entry_id(bad), std::nullopt) << bad;
}

// Passing here is not enough for a row to open: "geo:1,2" is accepted, yet its row in the table
// above has can_open false.
TEST(TimelineRows, WebLinks) {
    for (const char* ok : {"HTTP://a.b", "https://x", "geo:1,2"}) EXPECT_TRUE(is_web_link(ok)) << ok;
    for (const char* bad : {"geo:", "https://a b", "ftp://host", "", "http://"}) EXPECT_FALSE(is_web_link(bad)) << bad;
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_FALSE(is_web_link("https://a\xE2\x80\x83" "b"));  // an em space
    EXPECT_FALSE(is_web_link("https://" + std::string(4100, 'a')));
}

// Fields are trimmed before use and the kind ignores case. A kind or device that does not parse
// leaves its filter unset instead of failing the query, so "videos" restricts nothing.
TEST(TimelineRows, FiltersDropWhatDoesNotParse) {
    const auto q = query_of({"  beach  ", " Photos ", "not an id"}, 5, 7);
    EXPECT_EQ(q.search, "beach");
    EXPECT_EQ(q.kind, TimelineKind::Photo);
    EXPECT_FALSE(q.device);
    EXPECT_EQ(q.offset, 5U);
    EXPECT_EQ(q.limit, 7U);
    EXPECT_EQ(query_of({"", "videos", ""}, 0, 1).kind, std::nullopt);
    EXPECT_EQ(query_of({"", "folder", phone.to_string()}, 0, 1).kind, TimelineKind::File);
    EXPECT_EQ(query_of({"", "", " " + phone.to_string() + " "}, 0, 1).device, phone);
    // A search of blanks alone trims to nothing and counts as no filter.
    EXPECT_TRUE(unfiltered(query_of({" \t", "", ""}, 0, 1)));
}

// Compares the exact text, so renaming, adding or reordering a member breaks it. The id is a
// string and the timestamp a number; quotes are escaped, while the UTF-8 bytes pass through
// unchanged.
TEST(TimelineRows, PreviewJsonHasItsMembersInOrder) {
    EXPECT_EQ(preview_json({}), "[]");
    auto link = item(TimelineKind::Link, "Caf\xC3\xA9 \"menu\"", "https://x.y");
    link.entry.id = 42;
    const auto rows = build_rows(std::vector<TimelineItem>{link}, 0, {});
    EXPECT_EQ(preview_json(rows),
              "[{\"deviceName\":\"Stored Name\",\"id\":\"42\",\"incoming\":true,\"kind\":\"link\","
              "\"subtitle\":\"Opened from Stored Name \xC2\xB7 https://x.y\",\"thumbUrl\":\"\","
              "\"timestamp\":1765000000,\"title\":\"Caf\xC3\xA9 \\\"menu\\\"\"}]");
}

}  // namespace
}  // namespace vellumtide::desktop::timeline
