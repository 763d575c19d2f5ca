/*
 * Runs the timeline, device and LocalSend queries against one real node and its store, with fakes
 * standing in only for the clipboard history and the LocalSend peer list. A test puts rows in
 * through the store, calls the query as the desktop would, and compares the answer with expected
 * titles, counts and flags. Timeline pages come newest first, so expected lists run opposite to
 * the order of insertion. Tests about changes subscribe before they act and drain the events after
 * each step, so that every count covers that step alone.
 */
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/timeline_changes.hpp"

#include "node/node_fixture.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace vellumtide::core::requests {
namespace {

using namespace node::testing_support;
using store::TimelineEntry;
using store::TimelineKind;

// Serves every parameterised suite here. GoogleTest builds test names from it, so each case name
// must be unique within its table and hold only letters, digits or underscores.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

/// A clipboard history holding what the test put in it.
class FakeHistory final : public ClipboardHistory {
public:
    // Keyed by the id that a timeline row carries in ref_id. A row whose id is absent here stands
    // for a clip the history has since dropped.
    std::map<std::string, ClipEntry> entries;
    // Kept apart from the entries, so a test can have an image item that exists while its bytes
    // cannot be read.
    std::map<std::string, ClipImage> images;
    // Maps the exact search text to the ids of matching clips. A lookup with surrounding blanks
    // left in would find nothing, which lets a test prove that the text was trimmed.
    std::map<std::string, std::vector<std::string>> found;

    std::optional<ClipEntry> entry(std::string_view id) override {
        const auto it = entries.find(std::string(id));
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
    std::expected<ClipImage, RequestError> image(std::string_view id) override {
        const auto it = images.find(std::string(id));
        // An id without bytes is a failure rather than an empty image, so the caller's error path
        // is what runs.
        if (it == images.end()) {
            return std::unexpected(RequestError::io("unreadable"));
        }
        return it->second;
    }
    std::vector<std::string> search(std::string_view text) override {
        const auto it = found.find(std::string(text));
        return it == found.end() ? std::vector<std::string>{} : it->second;
    }
};

// Pairs a phone and then a tablet with the node, and installs the fake history. The pairing order
// matters to the device list test, and the stored name "Pixel" to the logging test.
class Queries : public OneNode {
protected:
    void SetUp() override {
        // Must come first: the steps below reach the records through m_test_node, which this class
        // does not create itself.
        OneNode::SetUp();
        phone = pair_device(1, described("Pixel", protocol::DeviceKind::Phone, "android"));
        tablet = pair_device(2, described("Tab", protocol::DeviceKind::Tablet, "android"));
        // Changes a copy of the services and puts it back, so the services other than the
        // clipboard keep what they held.
        auto services = m_test_node->records().services->get();
        services.clipboard = history;
        m_test_node->records().services->set(services);
    }

    // Inserts straight into the store, without the request layer, so no TimelineChanged event
    // comes from it. The defaults describe a row from the phone with no reference.
    std::int64_t add(TimelineKind kind, const protocol::DeviceId& device, std::string title, std::string detail = {},
                     std::string target = {}, std::int64_t timestamp = 1'000, std::string device_name = "Pixel",
                     std::optional<std::string> ref_id = std::nullopt) {
        TimelineEntry entry;
        entry.kind = kind;
        entry.device_id = device;
        entry.device_name = std::move(device_name);
        entry.timestamp = timestamp;
        entry.title = std::move(title);
        entry.detail = std::move(detail);
        entry.target = std::move(target);
        entry.ref_id = std::move(ref_id);
        // The row's own timestamp doubles as the current time, making its age zero. Small times
        // such as 1'000 would otherwise look decades old and could be pruned on insertion.
        auto id = node().store().insert_timeline_entry(entry, timestamp);
        EXPECT_TRUE(id.has_value());
        // A failed insert is reported but does not stop the test; the caller then gets 0 as the
        // id.
        return id.value_or(0);
    }

    // Keeps the order of the batch, so comparing the result checks the sorting as well as the
    // contents.
    std::vector<std::string> titles(const TimelineBatch& batch) {
        std::vector<std::string> out;
        for (const auto& item : batch.entries) {
            out.push_back(item.entry.title);
        }
        return out;
    }

    protocol::DeviceId phone;
    protocol::DeviceId tablet;
    // Shared with the node's services, so what a test adds after SetUp is seen by the next query.
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
};

// --- search -------------------------------------------------------------------------------------------

struct SearchCase {
    std::string name;
    // Without a value the query carries no search at all; a text of blanks must give the same
    // unfiltered result.
    std::optional<std::string> search;
    std::vector<std::string> titles;  // newest first
    std::optional<TimelineKind> kind = std::nullopt;
    bool tablet_only = false;
};

// Percent and underscore are wildcards in SQL LIKE, so they have to be escaped. Unescaped,
// "file_name" would also match "filexname.txt", and "0%_" would match "100% done" instead of
// nothing. "PHOTO" finds three rows by three routes: "tablet clip" by its device name "Photo
// frame", the cat by its title, and "filexname.txt" by its detail "a photo inside".
const std::vector<SearchCase> search_cases = {
    {"PercentMatchesItselfOnly", "%", {"100% done"}},
    {"UnderscoreMatchesItselfOnly", "_", {"file_name.txt"}},
    {"UnderscoreInAWordIsNoWildcard", "file_name", {"file_name.txt"}},
    {"BackslashMatchesItself", "\\", {"back\\slash"}},
    {"PercentThenUnderscore", "0%_", {}},
    {"BlankIsNoSearch", "  \t ",
     {"tablet clip", "PHOTO of the cat", "back\\slash", "filexname.txt", "file_name.txt", "100 percent", "100% done"}},
    {"CapitalsMatchTitleDetailAndDeviceName", "PHOTO", {"tablet clip", "PHOTO of the cat", "filexname.txt"}},
    {"TrimmedBeforeSearching", "  cat ", {"PHOTO of the cat"}},
    {"KindFilterWithSearch", "photo", {"PHOTO of the cat"}, TimelineKind::Photo},
    {"DeviceFilter", std::nullopt, {"tablet clip"}, std::nullopt, true},
};

// Queries is a plain fixture, so the parameter is added through WithParamInterface instead of
// TestWithParam.
class TimelineSearch : public Queries, public testing::WithParamInterface<SearchCase> {};

TEST_P(TimelineSearch, MatchesTheTextLiterallyInARealDatabase) {
    const auto& c = GetParam();
    add(TimelineKind::File, phone, "100% done", "", "", 1'000);
    add(TimelineKind::File, phone, "100 percent", "", "", 1'001);
    add(TimelineKind::File, phone, "file_name.txt", "", "", 1'002);
    add(TimelineKind::File, phone, "filexname.txt", "a photo inside", "", 1'003);
    add(TimelineKind::File, phone, "back\\slash", "", "", 1'004);
    add(TimelineKind::Photo, phone, "PHOTO of the cat", "", "", 1'005);
    // The only row from the tablet, and the only one whose device name is not the default; the
    // device filter and the device name search both depend on it.
    add(TimelineKind::Clip, tablet, "tablet clip", "text", "", 1'006, "Photo frame");
    TimelineQuery query;
    query.search = c.search;
    query.kind = c.kind;
    if (c.tablet_only) {
        query.device = tablet;
    }
    auto page = timeline_page(node(), m_test_node->records(), query);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(titles(*page), c.titles);
    // At most seven rows can match, which fits on one page, so the total equals the number of
    // titles and nothing remains.
    EXPECT_EQ(page->total, c.titles.size());
    EXPECT_FALSE(page->has_more);
}

INSTANTIATE_TEST_SUITE_P(SearchText, TimelineSearch, testing::ValuesIn(search_cases), case_name<SearchCase>);

TEST_F(Queries, SearchAlsoFindsClipsTheHistoryMatched) {
    // Neither the title nor the detail holds "picture", so the row can only be found through the
    // id the history returns.
    add(TimelineKind::Clip, phone, "", "image", "", 1'000, "Pixel", "clip-1");
    add(TimelineKind::File, phone, "report.pdf", "", "", 1'001);
    history->found["picture"] = {"clip-1"};
    history->entries["clip-1"] = ClipEntry{ClipEntry::Kind::Image, "", "image/jpeg"};
    TimelineQuery query;
    query.search = " picture ";
    auto page = timeline_page(node(), m_test_node->records(), query);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 1U);
    EXPECT_EQ(page->entries[0].entry.ref_id, "clip-1");
}

// --- paging -------------------------------------------------------------------------------------------

struct PageCase {
    // The last two fields are the expected outcome. More rows remain when offset plus entries is
    // below the number of rows: 230 + 10 = 240 of 250 has more, 240 + 10 = 250 has not.
    std::string name;
    std::uint32_t rows;
    std::uint32_t offset;
    std::uint32_t limit;
    std::size_t entries;
    bool has_more;
};

const std::vector<PageCase> page_cases = {
    {"ZeroLimitGivesAHundred", 120, 0, 0, 100, true},
    {"LimitAboveTheMostGivesTwoHundredFifty", 260, 0, 1000, 250, true},
    {"LastPageHasNoMore", 250, 240, 10, 10, false},
    {"PageBeforeTheLastHasMore", 250, 230, 10, 10, true},
    {"OffsetPastTheEnd", 5, 10, 10, 0, false},
};

class TimelinePaging : public Queries, public testing::WithParamInterface<PageCase> {};

TEST_P(TimelinePaging, PagesNewestFirstWithTheTotal) {
    const auto& c = GetParam();
    // Zero means no limit. With pruning out of the way, the stored count stays exactly at the
    // case's number of rows.
    ASSERT_TRUE(node().store().set_timeline_limits(0, 0, 0).has_value());
    for (std::uint32_t i = 0; i < c.rows; ++i) {
        add(TimelineKind::File, phone, "row " + std::to_string(i), "", "", 1'000 + i);
    }
    TimelineQuery query;
    query.offset = c.offset;
    query.limit = c.limit;
    auto page = timeline_page(node(), m_test_node->records(), query);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->entries.size(), c.entries);
    EXPECT_EQ(page->total, c.rows);
    EXPECT_EQ(page->has_more, c.has_more);
    // Row numbers rise with time, so the first title counts down from the newest: 250 rows at
    // offset 240 start at "row 9". The empty page is skipped, as it has no first entry and the
    // unsigned subtraction would wrap around.
    if (!page->entries.empty()) {
        EXPECT_EQ(page->entries.front().entry.title, "row " + std::to_string(c.rows - 1 - c.offset));
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, TimelinePaging, testing::ValuesIn(page_cases), case_name<PageCase>);

// --- enrichment ---------------------------------------------------------------------------------------

TEST_F(Queries, ClipEntriesShowTheirHistoryItemWhileItExists) {
    add(TimelineKind::Clip, phone, "", "image", "", 1'000, "Pixel", "img");
    add(TimelineKind::Clip, phone, "", "text", "", 1'001, "Pixel", "txt");
    add(TimelineKind::Clip, phone, "", "image", "", 1'002, "Pixel", "gone-image");
    add(TimelineKind::Clip, phone, "kept title", "text", "", 1'003, "Pixel", "gone-text");
    add(TimelineKind::Clip, phone, "", "text", "", 1'004);
    history->entries["img"] = ClipEntry{ClipEntry::Kind::Image, "", "image/png"};
    // Four bytes are enough to check the encoding: base64 turns them into eight characters, the
    // last two being padding.
    history->images["img"] = ClipImage{"image/png", {0x89, 0x50, 0x4e, 0x47}};
    history->entries["txt"] = ClipEntry{ClipEntry::Kind::Text, "the whole copied text", std::nullopt};
    auto page = timeline_page(node(), m_test_node->records(), {});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 5U);
    // Index 0 is the clip added last, the one without a reference, and index 4 is "img", added
    // first.
    const auto& e = page->entries;
    EXPECT_EQ(e[0].entry.title, "Text clip");
    EXPECT_FALSE(e[0].clip_available);
    // A title stored with the row outlives the history item; the generic "Text clip" and "Image
    // clip" only fill an empty one.
    EXPECT_EQ(e[1].entry.title, "kept title");
    EXPECT_FALSE(e[1].clip_available);
    EXPECT_EQ(e[2].entry.title, "Image clip");
    EXPECT_FALSE(e[2].thumb_url.has_value());
    EXPECT_EQ(e[3].entry.title, "the whole copied text");
    EXPECT_EQ(e[3].entry.detail, "text");
    EXPECT_TRUE(e[3].clip_available);
    EXPECT_EQ(e[4].entry.title, "Image clip");
    EXPECT_EQ(e[4].entry.detail, "image/png");
    EXPECT_TRUE(e[4].clip_available);
    EXPECT_EQ(e[4].thumb_url, "data:image/png;base64,iVBORw==");
}

TEST_F(Queries, ImageWhoseBytesCannotBeReadHasNoThumbnail) {
    add(TimelineKind::Clip, phone, "", "image", "", 1'000, "Pixel", "img");
    // Has no media type and no bytes in the images map. The entry still counts as available and
    // its detail falls back to "image/png"; only the thumbnail is missing.
    history->entries["img"] = ClipEntry{ClipEntry::Kind::Image, "", std::nullopt};
    auto page = timeline_page(node(), m_test_node->records(), {});
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->entries[0].clip_available);
    EXPECT_EQ(page->entries[0].entry.detail, "image/png");
    EXPECT_FALSE(page->entries[0].thumb_url.has_value());
}

// The first three texts are stored with the row, the last two are what the page must show for it.
struct LinkCase {
    std::string name;
    std::string title;
    std::string detail;
    std::string target;
    std::string shown_title;
    std::string shown_detail;
};

const std::vector<LinkCase> link_cases = {
    {"CapitalSchemeWithoutTitleGetsThePreview", "", "", "HTTPS://example.org/a ", "example.org/a",
     "HTTPS://example.org/a"},
    {"TitleOfWordsKeepsItAndShowsTheLink", "Example page", "", "https://example.org", "Example page",
     "https://example.org"},
    {"TitleThatIsALinkGetsThePreview", "http://example.org", "old", "https://www.example.org/b/", "example.org/b",
     "https://www.example.org/b/"},
    {"ShortGeoLinkQualifies", "", "", "geo:1,2", "1,2 on a map", "geo:1,2"},
    {"VideoLinkShowsItsServiceAndStart", "", "", "https://youtu.be/abc?t=75", "YouTube · 1:15",
     "https://youtu.be/abc?t=75"},
    {"OtherSchemeIsLeftAlone", "", "as stored", "ftp://example.org", "", "as stored"},
    {"LinkFromTheTitleWhenNoTarget", "https://example.org/t", "", "", "example.org/t",
     "https://example.org/t"},
};

class LinkEntries : public Queries, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkEntries, AreShownWithTheirPreview) {
    const auto& c = GetParam();
    add(TimelineKind::Link, phone, c.title, c.detail, c.target);
    auto page = timeline_page(node(), m_test_node->records(), {});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 1U);
    EXPECT_EQ(page->entries[0].entry.title, c.shown_title);
    EXPECT_EQ(page->entries[0].entry.detail, c.shown_detail);
    EXPECT_FALSE(page->entries[0].clip_available);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkEntries, testing::ValuesIn(link_cases), case_name<LinkCase>);

// --- clearing and adding --------------------------------------------------------------------------------

TEST_F(Queries, ClearingCountsAndTellsTheDesktopOnlyWhenSomethingWent) {
    auto events = node().subscribe();
    auto cleared = clear_timeline(node());
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, 0U);
    EXPECT_TRUE(drain<node::event::TimelineChanged>(events).empty());
    add(TimelineKind::File, phone, "a");
    add(TimelineKind::File, phone, "b");
    // Two rows go but one event follows: the change is announced per clearing, not per row.
    cleared = clear_timeline(node());
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, 2U);
    EXPECT_EQ(drain<node::event::TimelineChanged>(events).size(), 1U);
    EXPECT_EQ(timeline_page(node(), m_test_node->records(), {})->total, 0U);
}

TEST_F(Queries, RemovingTellsTheDesktopOnlyWhenTheEntryWasThere) {
    const auto id = add(TimelineKind::File, phone, "a");
    auto events = node().subscribe();
    // An id that was never given out is an ordinary false, not an error, and must stay silent.
    EXPECT_EQ(remove_timeline_entry(node(), id + 100), false);
    EXPECT_TRUE(drain<node::event::TimelineChanged>(events).empty());
    EXPECT_EQ(remove_timeline_entry(node(), id), true);
    EXPECT_EQ(drain<node::event::TimelineChanged>(events).size(), 1U);
    EXPECT_EQ(timeline_page(node(), m_test_node->records(), {})->total, 0U);
}

TEST_F(Queries, ALowerRetentionPrunesAtOnceAndTellsTheDesktop) {
    // Real time is needed here because pruning takes no time from the caller. The ages of 1, 40
    // and 400 days lie on either side of the two limits tried below, 90 and 30 days.
    const auto now = timeline_seconds_now();
    // Stored with no clock, so that nothing is pruned yet.
    for (const auto& [title, age_days] : {std::pair("fresh", 1), std::pair("month", 40), std::pair("year", 400)}) {
        TimelineEntry entry;
        entry.device_id = phone;
        entry.title = title;
        entry.timestamp = now - age_days * 86400;
        ASSERT_TRUE(node().store().insert_timeline_entry(entry, 0));
    }
    auto events = node().subscribe();
    // The stored limits (90 days) drop the year-old entry; a second prune finds nothing more.
    EXPECT_EQ(prune_timeline(node()), 1U);
    EXPECT_EQ(prune_timeline(node()), 0U);
    EXPECT_EQ(drain<node::event::TimelineChanged>(events).size(), 1U);
    // Setting the limits prunes in the same call: the 40-day entry is past 30 days and goes, the
    // one-day entry stays.
    EXPECT_EQ(set_timeline_limits(node(), 30, 5000), 1U);
    EXPECT_EQ(drain<node::event::TimelineChanged>(events).size(), 1U);
    EXPECT_THAT(titles(*timeline_page(node(), m_test_node->records(), {})), testing::ElementsAre("fresh"));
    // No limit at all keeps what is there, and says nothing.
    EXPECT_EQ(set_timeline_limits(node(), 0, 0), 0U);
    EXPECT_TRUE(drain<node::event::TimelineChanged>(events).empty());
    EXPECT_EQ(node().store().timeline_limits()->max_days, 0U);
}

TEST_F(Queries, LoggedEntryCarriesTheDevicesStoredNameAndTellsTheDesktop) {
    auto events = node().subscribe();
    // Only the device's id is passed in, so the name "Pixel" checked below has to come from the
    // paired device's record.
    auto id = log_timeline(node(), TimelineKind::Recording, phone, true, "Screen recording", "", "/tmp/r.mp4", 1234, 5,
                           std::nullopt);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(drain<node::event::TimelineChanged>(events).size(), 1U);
    auto page = timeline_page(node(), m_test_node->records(), {});
    ASSERT_EQ(page->entries.size(), 1U);
    const auto& entry = page->entries[0].entry;
    EXPECT_EQ(entry.device_name, "Pixel");
    EXPECT_TRUE(entry.incoming);
    EXPECT_EQ(entry.kind, TimelineKind::Recording);
    EXPECT_EQ(entry.size_bytes, 1234U);
    // No time was given, so the entry must carry the clock's time in seconds; the bound rules out
    // zero and a value left unset.
    EXPECT_GT(entry.timestamp, 1'600'000'000);
}

// --- devices ----------------------------------------------------------------------------------------------

TEST_F(Queries, PairedDevicesInPairingOrderWithReconnectAndWake) {
    // Only the tablet is changed, so the phone shows the defaults: it reconnects and cannot be
    // woken.
    ASSERT_TRUE(node().store().set_wake_info(tablet, protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {}}).has_value());
    ASSERT_TRUE(node().store().set_peer_toggle(tablet, "reconnect", false).has_value());
    auto devices = paired_devices(node());
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 2U);
    EXPECT_EQ((*devices)[0].id, phone);
    EXPECT_EQ((*devices)[0].info.name, "Pixel");
    EXPECT_TRUE((*devices)[0].reconnect);
    EXPECT_FALSE((*devices)[0].can_wake);
    EXPECT_EQ((*devices)[0].link, node::LinkState(node::LinkOffline{}));
    EXPECT_EQ((*devices)[1].id, tablet);
    EXPECT_FALSE((*devices)[1].reconnect);
    EXPECT_TRUE((*devices)[1].can_wake);
}

TEST_F(Queries, FeatureTogglesInTheirOrderWithDefaults) {
    // The outer result tells whether the query worked, the inner optional whether the device is
    // paired. An unknown device is therefore a success without a value.
    auto none = feature_toggles(node(), fake_id(9));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(node().store().set_peer_toggle(phone, "storage", true).has_value());
    auto toggles = feature_toggles(node(), phone);
    ASSERT_TRUE(toggles.has_value() && toggles->has_value());
    ASSERT_EQ((*toggles)->size(), 19U);
    std::vector<std::string> names;
    for (const auto& [name, on] : **toggles) {
        names.push_back(name);
        // Storage was switched on above, the four names listed are off by default, and everything
        // else is on.
        const bool expected = name == "storage" ||
                              !(name == "pc_mirror" || name == "remote_input" || name == "commands" ||
                                name == "remote_files");
        EXPECT_EQ(on, expected) << name;
    }
    EXPECT_EQ(names.front(), "notifications");
    // Checking the first, a middle and the last name pins the order without repeating the whole
    // list.
    EXPECT_EQ(names[13], "mic");
    EXPECT_EQ(names.back(), "remote_files");
}

TEST_F(Queries, ReachabilityOfAnUnseenAndOfAnAnnouncedDevice) {
    // A paired device that has not been seen gives the default value, not an error.
    EXPECT_EQ(peer_reachability(node(), phone), PeerReachability{});
    announce(phone, {at("192.168.1.20", 4000)});
    const auto reach = peer_reachability(node(), phone);
    EXPECT_TRUE(reach.found);
    // The announcement has only just been made; one second of slack covers the clock ticking over
    // between the two calls.
    EXPECT_LE(reach.age_secs, 1U);
    EXPECT_EQ(reach.addresses, (std::vector<boost::asio::ip::udp::endpoint>{at("192.168.1.20", 4000)}));
    EXPECT_EQ(reach.dial_failures, 0);
}

class FakeLocalSend final : public LocalSend {
public:
    std::vector<LocalSendPeer> seen;
    std::vector<LocalSendPeer> peers() override { return seen; }
};

TEST_F(Queries, LocalSendDevicesSortedByAliasAddressAndPort) {
    auto localsend = std::make_shared<FakeLocalSend>();
    localsend->seen = {
        LocalSendPeer{"Zed", "mobile", "F1", "10.0.0.2", "https", std::nullopt, {}, 53317},
        LocalSendPeer{"Amy", "desktop", "F2", "10.0.0.9", "https", "Laptop", {}, 53317},
        LocalSendPeer{"Amy", "desktop", "F3", "10.0.0.10", "http", std::nullopt, {}, 53318},
        LocalSendPeer{"Amy", "desktop", "F4", "10.0.0.10", "http", std::nullopt, {}, 53317},
    };
    auto services = m_test_node->records().services->get();
    services.localsend = localsend;
    m_test_node->records().services->set(services);
    const auto listed = localsend_peers(node(), m_test_node->records());
    ASSERT_EQ(listed.size(), 4U);
    EXPECT_EQ(listed[0].fingerprint, "F4");
    EXPECT_EQ(listed[1].fingerprint, "F3");
    EXPECT_EQ(listed[2].fingerprint, "F2");
    EXPECT_EQ(listed[3].fingerprint, "F1");
}

}  // namespace
}  // namespace vellumtide::core::requests
