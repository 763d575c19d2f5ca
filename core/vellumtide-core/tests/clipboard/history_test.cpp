// The clipboard history on real sealed files: what is recorded, limits, order, search, and the file surviving
// a restart while staying unreadable under another user's key.

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vellumtide::core::clipboard {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;

// Runs the clipboard history against real folders and checks what a caller sees: returned ids,
// listings, and which files exist. Each fixture test gets a fresh temporary folder for both key
// and data, and a clock moved by hand, so ages and order are exact. Calling open() again builds a
// second history from the same folder, which plays a restart: the two share only the disk, the key
// and the clock. The last test leaves the disk aside and checks the document reader and writer on
// strings.
class Folder {
public:
    Folder() {
        std::random_device rd;
        // Two random numbers in the name make it unlikely that test processes running side by side
        // share a folder.
        m_path = fs::temp_directory_path() / ("vellumtide-clip-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(m_path);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ec;
        // The overload with an error code reports failure instead of throwing; an exception
        // leaving a destructor would end the whole test run. A folder that cannot be removed is
        // simply left behind.
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as an empty string, so a check that some text is not found would pass
    // on it. Tests assert that the file exists before they search it.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> out(n);
    // Byte i is seed + 31 * i modulo 256, so seed 7 gives 7, 38, 69 and so on. Different seeds
    // give different pictures, which matters because equal ones are merged into one entry.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31);
    return out;
}

class History : public testing::Test {
protected:
    // The folder decides which key is used, so a second folder plays a second user. A failed open
    // is reported and gives null; the test is not stopped here.
    std::shared_ptr<const platform::KeyProtector> key(const fs::path& folder) {
        auto opened = pw::UserKeyProtector::open(folder);
        // What is streamed after a gtest check is evaluated only when the check fails, so error()
        // is not called on a successful result.
        EXPECT_TRUE(opened) << opened.error().message;
        return opened ? *opened : nullptr;
    }
    // The clock is read through the fixture at each call, so a history already open sees m_now
    // move. The lambda captures this, so a history must not outlive its test.
    std::shared_ptr<ClipboardHistory> open() {
        return ClipboardHistory::load(m_data.path() / "data", m_key, [this] { return m_now.load(); });
    }

    // Must stand before m_key: members are initialized in order of declaration, and the key is
    // opened inside this folder. In reverse order, the key is released before the folder is
    // removed.
    Folder m_data;
    std::shared_ptr<const platform::KeyProtector> m_key = key(m_data.path() / "key");
    // Counted in seconds, as the tests add max_age_seconds to it. It stands still unless a test
    // moves it, so clips added in a row carry the same time.
    std::atomic<std::int64_t> m_now{1'800'000'000};
};

TEST_F(History, SurvivesARestartSealedAndOpensUnderNoOtherKey) {
    const auto picture = bytes(5000, 7);
    {
        // The scope ends the first history before anything is checked, so what the second one
        // finds has come from disk.
        auto history = open();
        ASSERT_TRUE(history->add_text("meet at the north gate", "Pixel", true));
        ++m_now;
        ASSERT_TRUE(history->add_image("image/png", picture, "Pixel", false));
        // The pin is what puts this entry first in the listing below; by time alone the image,
        // added a second later, would lead.
        ASSERT_TRUE(history->set_pinned("clip_00000001", true));
    }
    const auto file = m_data.path() / "data" / history_file_name;
    ASSERT_TRUE(fs::exists(file));
    // Sealed: neither the text nor the device name stands in the file or the image's file.
    EXPECT_EQ(read_all(file).find("north gate"), std::string::npos);
    EXPECT_EQ(read_all(file).find("Pixel"), std::string::npos);

    auto again = open();
    const auto entries = again->search();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].id, "clip_00000001");
    EXPECT_EQ(entries[0].text, "meet at the north gate");
    EXPECT_TRUE(entries[0].pinned);
    EXPECT_EQ(entries[1].kind, ClipEntryKind::Image);
    const auto image = again->image(entries[1].id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mime, "image/png");
    EXPECT_TRUE(image->bytes == picture);

    // The data folder copied to another user: nothing opens, the history starts afresh and replaces the file.
    Folder other;
    // Recursive, so the subfolder with the images comes along; otherwise the failed image lookup
    // below could be put down to a file that was not copied.
    fs::copy(m_data.path() / "data", other.path() / "data", fs::copy_options::recursive);
    auto foreign = ClipboardHistory::load(other.path() / "data", key(other.path() / "key"));
    EXPECT_TRUE(foreign->search().empty());
    EXPECT_TRUE(foreign->enabled());
    EXPECT_FALSE(foreign->image(entries[1].id));
    const auto added = foreign->add_text("new here", "Phone", false);
    ASSERT_TRUE(added);
    // Numbering starts again at 1 because the unreadable file gave no next number. Ids are
    // therefore unique within one data folder, not across folders.
    EXPECT_EQ(added->id, "clip_00000001");
}

TEST_F(History, RecordsNeitherBlanksNorOneTimeCodesAndKeepsOneEntryPerText) {
    auto history = open();
    // The blanks are an empty text and one of white space only. " 123-456 " counts as a bare code
    // in spite of the spaces around it, and the last two are sentences that carry a code.
    for (const std::string text : {"", " \t\n", "482913", " 123-456 ", "Your verification code is 778812.",
                                   "G-582113 is your sign-in code"})
        EXPECT_FALSE(history->add_text(text, "Pixel", true)) << text;
    EXPECT_FALSE(fs::exists(m_data.path() / "data" / history_file_name)) << "nothing recorded, nothing written";

    const auto first = history->add_text("lunch?", "Pixel", true);
    ASSERT_TRUE(first);
    ASSERT_TRUE(history->add_text("other", "Pixel", true));
    // Without this tick the repeat would have the same time as "other", and the order checked
    // below would rest on how ties are broken.
    ++m_now;
    // The repeated text finds its entry, which keeps its id but takes over the latest device and
    // direction.
    const auto again = history->add_text("lunch?", "Desk", false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    const auto entries = history->search();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].id, first->id) << "refreshed to the front";
    EXPECT_EQ(entries[0].device_name, "Desk");
    EXPECT_FALSE(entries[0].incoming);
    // Spaces around a text make another entry, each kept as given.
    ASSERT_TRUE(history->add_text(" lunch? ", "Pixel", true));
    EXPECT_EQ(history->search().size(), 3U);
    // Added in the same second as the refreshed "lunch?" and still listed first: between equal
    // times the later addition leads.
    EXPECT_EQ(history->search()[0].text, " lunch? ");
}

TEST_F(History, KeepsFiftyEntriesAndDropsTheOldest) {
    auto history = open();
    std::optional<Added> last;
    for (int i = 1; i <= 51; ++i) {
        // The tick makes clip 1 strictly the oldest, so it is the one the 51st addition pushes
        // out.
        ++m_now;
        last = history->add_text("clip number " + std::to_string(i), "Pixel", true);
        ASSERT_TRUE(last);
    }
    EXPECT_EQ(last->removed, std::vector<std::string>{"clip_00000001"});
    EXPECT_EQ(history->search().size(), 50U);
    EXPECT_EQ(open()->search().size(), 50U) << "the limit holds in the file";

    // With every entry pinned, a new clip is recorded and dropped by the same addition.
    for (const auto& e : history->search()) ASSERT_TRUE(history->set_pinned(e.id, true));
    EXPECT_FALSE(history->set_pinned("clip_00000002", true)) << "unchanged pin";
    const auto extra = history->add_text("one too many", "Pixel", true);
    ASSERT_TRUE(extra);
    // The addition still returns a result, with its own id among the removed ones, so a caller has
    // to look at removed before relying on the id.
    EXPECT_EQ(extra->removed, std::vector<std::string>{extra->id});
}

TEST_F(History, UnpinnedEntriesAgeOutAfterSevenDays) {
    auto history = open();
    ASSERT_TRUE(history->add_text("old", "Pixel", true));
    ASSERT_TRUE(history->add_text("pinned", "Pixel", true));
    ASSERT_TRUE(history->set_pinned("clip_00000002", true));
    // max_age_seconds is the greatest age still kept: at that age both entries load, and one
    // second more drops the unpinned one.
    m_now += max_age_seconds;
    EXPECT_EQ(open()->search().size(), 2U) << "exactly seven days stays";
    ++m_now;
    const auto reopened = open();
    const auto entries = reopened->search();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].text, "pinned");
}

TEST_F(History, TakesImagesUpToSixteenMebibytesAndOneEntryPerImageAndType) {
    auto history = open();
    EXPECT_FALSE(history->add_image("image/png", {}, "Pixel", true));
    // One byte over the limit is refused and exactly the limit is taken, so max_image_bytes is
    // itself an allowed size.
    EXPECT_FALSE(history->add_image("image/png", bytes(max_image_bytes + 1, 1), "Pixel", true));
    const auto big = history->add_image("image/png", bytes(max_image_bytes, 2), "Pixel", true);
    ASSERT_TRUE(big);
    const auto small = bytes(100, 3);
    const auto png = history->add_image("image/png", small, "Pixel", true);
    // An image is recognised by content and type together, so the same bytes as JPEG make a second
    // entry. The next addition repeats both and finds the PNG entry, although device and direction
    // differ.
    const auto jpeg = history->add_image("image/jpeg", small, "Pixel", true);
    ASSERT_TRUE(png && jpeg);
    EXPECT_NE(png->id, jpeg->id);
    const auto again = history->add_image("image/png", small, "Desk", false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, png->id);
    EXPECT_TRUE(fs::exists(history->image_path(png->id)));
    EXPECT_TRUE(history->remove(png->id));
    EXPECT_FALSE(fs::exists(history->image_path(png->id)));
    EXPECT_FALSE(history->remove(png->id));
    // Four additions were accepted, one of them a refresh, and one entry was removed: the big
    // picture and the JPEG are left.
    EXPECT_EQ(history->usage().entries, 2U);
}

// A phone may send fifty clips of half a megabyte: each is sealed in a file of its own, the history file (written
// at every change, read by every listing) keeps the first lines, and the clip comes back whole by its id.
TEST_F(History, KeepsALongTextSealedApartAndListsItsFirstLines) {
    std::string text;
    for (int line = 0; text.size() < 500'000; ++line) text += "line " + std::to_string(line) + " of the long clip \u00e9\n";
    const auto history_file = m_data.path() / "data" / history_file_name;
    std::string id;
    {
        auto history = open();
        const auto added = history->add_text(text, "Pixel", true);
        ASSERT_TRUE(added);
        id = added->id;
        ASSERT_TRUE(history->add_text(text, "Pixel", true));  // the same clip again: one entry
        const auto listed = history->search();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].cut);
        EXPECT_TRUE(text.starts_with(listed[0].text));
        EXPECT_LE(listed[0].text.size(), head_bytes);
        // These lines are short, so the cut falls by line count and not by head_bytes. The last
        // line is kept without its line break, hence one fewer than head_lines.
        EXPECT_EQ(std::ranges::count(listed[0].text, '\n'), static_cast<std::ptrdiff_t>(head_lines - 1));
        // Half a megabyte could not fit under this bound, so the long text itself is not in the
        // history file.
        EXPECT_LT(fs::file_size(history_file), 16'384u);
    }
    // Opened anew, so the whole text has to come from disk and not from the memory of the history
    // that recorded it.
    auto history = open();
    const auto whole = history->entry(id);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
    EXPECT_EQ(whole->text, text);
    const auto own_file = m_data.path() / "data" / texts_folder_name / (id + ".enc");
    ASSERT_TRUE(fs::exists(own_file));
    EXPECT_EQ(read_all(own_file).find("of the long clip"), std::string::npos) << "not sealed";
    // Dropped by the count like any entry, with its file.
    for (std::size_t i = 0; i < max_entries; ++i) {
        // The ticks keep the long clip the oldest. With it, the list reaches max_entries + 1 at
        // the last short text, and that addition drops it.
        ++m_now;
        ASSERT_TRUE(history->add_text("short " + std::to_string(i), "Pixel", true));
    }
    EXPECT_FALSE(history->entry(id));
    EXPECT_FALSE(fs::exists(own_file));
    // A file gone from under the history: the entry cannot be copied whole, and says so by its absence.
    ++m_now;
    const auto again = history->add_text(text, "Pixel", true);
    ASSERT_TRUE(again);
    fs::remove(m_data.path() / "data" / texts_folder_name / (again->id + ".enc"));
    // Even the history that has just written the text cannot return it whole without the file.
    EXPECT_FALSE(history->entry(again->id));
    ASSERT_TRUE(history->clear());
    EXPECT_FALSE(fs::exists(m_data.path() / "data" / texts_folder_name));
}

TEST_F(History, SearchesTextDeviceAndImageWords) {
    auto history = open();
    ASSERT_TRUE(history->add_text("Straße 5", "Pixel", true));
    ASSERT_TRUE(history->add_image("image/jpeg", bytes(10, 1), "Desk", false));
    struct Case {
        std::optional<std::string> query;
        std::size_t found;
    };
    // A blank query lists everything, as no query does. Case is ignored, but ß does not match
    // "ss", so "STRASSE" misses "Straße". Part of a word is enough. "pic" stands in neither the
    // type nor the device, so it is found through a word for images in general.
    const Case cases[] = {{std::nullopt, 2}, {"   ", 2}, {"STRASSE", 0}, {"straße", 1}, {"IMA", 1},
                          {"pic", 1},        {"photos", 0}, {"JPEG", 1}, {"desk", 1},    {"pixel", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(history->search(c.query ? std::optional<std::string_view>(*c.query) : std::nullopt).size(), c.found)
            << c.query.value_or("(none)");
}

TEST_F(History, ClearingWhileOnLeavesNoFileAndWhileOffRecordsThatItIsOff) {
    auto history = open();
    ASSERT_TRUE(history->add_image("image/png", bytes(10, 1), "Pixel", true));
    ASSERT_TRUE(history->clear());
    EXPECT_FALSE(fs::exists(m_data.path() / "data" / history_file_name));
    EXPECT_FALSE(fs::exists(m_data.path() / "data" / images_folder_name));

    ASSERT_TRUE(history->add_text("kept number", "Pixel", true));
    ASSERT_TRUE(history->set_enabled(false));
    EXPECT_FALSE(history->add_text("while off", "Pixel", true));
    EXPECT_EQ(history->search().size(), 1U) << "switching off keeps what was recorded";
    // Clearing while off has to leave a file behind: a history without one starts switched on.
    ASSERT_TRUE(history->clear());
    auto reopened = open();
    EXPECT_FALSE(reopened->enabled());
    EXPECT_TRUE(reopened->search().empty());
    ASSERT_TRUE(reopened->set_enabled(true));
    const auto next = reopened->add_text("after", "Pixel", true);
    ASSERT_TRUE(next);
    // The image took 1, "kept number" took 2 and the refused text took none. The file left by the
    // second clear carried the next number over to the reopened history.
    EXPECT_EQ(next->id, "clip_00000003") << "numbers are never reused";
}

TEST(HistoryDocument, ReadsItsOwnFormAndTheOlderOne) {
    StoredState state;
    state.next_id = 9;
    // Higher than the single item calls for, so the round trip shows that the stored number is
    // kept and not worked out again.
    StoredEntry image;
    image.entry = {"clip_00000004", ClipEntryKind::Image, "", "image/png", "Pixel \"7\"", true, -5, true};
    // Above the range of a signed 64-bit number, so it would not survive a reader that went
    // through a signed or floating type.
    image.image_hash = 0xfedcba9876543210ULL;
    image.size = 12;
    state.items.push_back(image);
    const auto written = write_document(state);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_document(*written), state);

    struct Case {
        std::string document;
        std::optional<std::size_t> next_id;  // none: unreadable
    };
    // Without a usable next_id the next number is the count of items plus one: three items give 4,
    // one gives 2, and the two in the older array form give 3. A key given twice, both names for
    // the device in one item, or an unknown kind makes the document unreadable.
    const Case cases[] = {
        {R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}]})", 4},
        {R"({"next_id":0,"items":[{"id":"a"}]})", 2},
        {R"({"items":[{"id":"a","device_name":"x","peer_name":"y"}]})", std::nullopt},
        {R"({"items":[{"id":"a","kind":"video"}]})", std::nullopt},
        {R"({"enabled":true,"enabled":false})", std::nullopt},
        {R"({"items":[{"kind":"text"}]})", std::nullopt},
        {R"([{"id":7,"text":"x"},{"text":"y","direction":"RECEIVED"}])", 3},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_document(c.document);
        const auto next = read ? std::optional<std::size_t>(read->next_id) : std::nullopt;
        EXPECT_EQ(next, c.next_id) << c.document;
    }
    const auto older = read_document(R"([{"id":7,"text":"x"},{"text":"y","direction":"RECEIVED"},{"content":{"mime":"image/png"}}])");
    ASSERT_TRUE(older);
    ASSERT_EQ(older->items.size(), 3U);
    EXPECT_EQ(older->items[0].entry.id, "clip_00000007");
    // In the array form a missing id is filled in from the item's place, here the second. In the
    // object form a missing id makes the document unreadable.
    EXPECT_EQ(older->items[1].entry.id, "clip_00000002");
    EXPECT_TRUE(older->items[1].entry.incoming);
    EXPECT_EQ(older->items[2].entry.kind, ClipEntryKind::Image);
    // An image type outweighs the stated kind, so this item is read as an image although it says
    // text.
    const auto text_with_type = read_document(R"({"items":[{"id":"a","kind":"text","mime":"image/png"}]})");
    ASSERT_TRUE(text_with_type);
    EXPECT_EQ(text_with_type->items[0].entry.kind, ClipEntryKind::Image);
}

}  // namespace
}  // namespace vellumtide::core::clipboard
