/*
 * Exercises the store's timeline through two connections to one database file: the store itself,
 * and a raw SQLite connection that plants rows the store would not write and reads what is really
 * on disk. Opening the store comes first, because the raw connection expects the tables to be
 * there. Rows planted raw skip the pruning that comes with the store's own insert, so a test can
 * pass the limits first and then watch the store apply them. Times are plain seconds handed in by
 * the tests, so no result depends on the real clock.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::store {
namespace {

using test::RawDb;
using test::TempDir;

class TimelineTest : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may dereference both
    // optionals without checking them.
    void SetUp() override {
        auto opened = Store::open(dir.path());
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        raw.emplace(dir.db());
    }
    // Takes the kind as free text so that words outside TimelineKind can be stored. The 32 zero
    // bytes are the same id as test::device(0), which is what later calls must pass to reach these
    // rows.
    void put(std::int64_t id, std::int64_t timestamp, std::string kind = "file") {
        raw->exec("INSERT INTO timeline (id, kind, device_id, device_name, incoming, timestamp) VALUES (" +
                  std::to_string(id) + ", '" + kind + "', zeroblob(32), 'Phone', 0, " + std::to_string(timestamp) + ")");
    }
    // The inner SELECT fixes the order in which group_concat sees the ids. Over no rows
    // group_concat gives NULL, which scalar() would return as "NULL", so COALESCE turns it into
    // the empty string.
    std::string ids() {
        return raw->scalar("SELECT COALESCE(group_concat(id), '') FROM (SELECT id FROM timeline ORDER BY id)");
    }
    TimelineEntry entry(std::int64_t timestamp, std::string title = "t") {
        TimelineEntry e;
        e.device_id = test::device(1);
        e.device_name = "Phone";
        e.timestamp = timestamp;
        e.title = std::move(title);
        return e;
    }

    // Declared first so that it is destroyed last: both connections are closed before the folder
    // is removed.
    TempDir dir;
    std::optional<Store> store;
    std::optional<RawDb> raw;
};

// A limit of 0 means no limit. `remaining` has the form ids() returns: ascending ids with commas
// and no blanks.
struct PruneCase {
    std::string name;
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // (id, timestamp)
    std::uint32_t max_days;
    std::uint32_t max_entries;
    std::int64_t now;
    std::string remaining;
};

// gtest finds this by argument lookup and prints the case's name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class TimelinePruning : public TimelineTest, public testing::WithParamInterface<PruneCase> {};

// The rows go in raw, so nothing is pruned until set_timeline_limits, which must apply the new
// limits at once and not wait for the next insert. The last check shows that the limits were
// stored as well.
TEST_P(TimelinePruning, KeepsWhatTheLimitsAllow) {
    const auto& c = GetParam();
    for (auto [id, t] : c.rows) put(id, t);
    ASSERT_TRUE(store->set_timeline_limits(c.max_days, c.max_entries, c.now));
    EXPECT_EQ(ids(), c.remaining);
    EXPECT_EQ(store->timeline_limits().value(), (TimelineLimits{c.max_days, c.max_entries}));
}

// The age cutoff is now minus the days: 2,593,000 - 30 * 86,400 = 1000, so a row at 1000 stays and
// one at 999 goes. In both_limits the age removes id 1 and the count of 2 then removes id 2. The
// count ranks by timestamp and breaks ties by the larger id, so in gaps_newest_id_oldest_time id 9
// goes although its id is the highest.
const std::vector<PruneCase> prune_cases = {
    {"no_limits", {{1, 1}, {2, 2}, {3, 3}}, 0, 0, 9'000'000'000, "1,2,3"},
    {"clock_before_1970_skips_age", {{1, 1}, {2, 2}, {3, 3}}, 1, 2, 0, "2,3"},
    {"equal_times_larger_id_is_newer", {{1, 100}, {2, 100}, {3, 50}}, 0, 2, 1000, "1,2"},
    {"three_equal_times", {{3, 100}, {4, 100}, {5, 100}}, 0, 2, 1000, "4,5"},
    {"exactly_the_count", {{1, 1}, {2, 2}}, 0, 2, 1000, "1,2"},
    {"exactly_thirty_days_stays", {{1, 999}, {2, 1000}, {3, 5000}}, 30, 0, 2'592'000 + 1000, "2,3"},
    {"both_limits", {{1, 10}, {2, 2'000'000}, {3, 2'000'001}, {4, 2'000'002}}, 30, 2, 2'592'000 + 1000, "3,4"},
    // Ids with gaps: their span is larger than the count, on either side of the limit.
    {"gaps_under_the_count", {{1, 1}, {5, 2}, {9, 3}}, 0, 3, 1000, "1,5,9"},
    {"gaps_over_the_count", {{1, 1}, {5, 2}, {9, 3}}, 0, 2, 1000, "5,9"},
    {"gaps_newest_id_oldest_time", {{1, 3}, {5, 2}, {9, 1}}, 0, 2, 1000, "1,5"},
    {"empty_table", {}, 0, 1, 1000, ""},
};

// gtest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Table, TimelinePruning, testing::ValuesIn(prune_cases),
                         [](const auto& info) { return info.param.name; });

// The planted rows have ids 1 to 5000 and times 1001 to 6000, which is exactly the default count.
TEST_F(TimelineTest, FiveThousandEntriesKeptByDefault) {
    raw->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
              "INSERT INTO timeline (id, kind, device_id, device_name, incoming, timestamp) "
              "SELECT i, 'file', zeroblob(32), 'P', 0, 1000 + i FROM n");
    // This is row 5001, so the insert pushes out the oldest, id 1. Ninety days before 7000 lies
    // below zero, so age removes nothing here.
    auto id = store->insert_timeline_entry(entry(7000), 7000);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 5001);
    EXPECT_EQ(raw->count("timeline"), 5000);
    EXPECT_EQ(raw->scalar("SELECT MIN(id) FROM timeline"), "2");
    // Older than 90 days from now goes at the next insert.
    ASSERT_TRUE(store->insert_timeline_entry(entry(7000), 90 * 86400 + 1000 + 2500));
    // The cutoff is 90 * 86,400 + 3500 - 90 * 86,400 = 3500, and the row exactly on it stays. The
    // count limit alone would have removed just one more row, so this minimum can come only from
    // the age limit.
    EXPECT_EQ(raw->scalar("SELECT MIN(timestamp) FROM timeline"), "3500");
}

struct LimitTextCase {
    std::string name;
    std::string stored;
    std::uint32_t read;
};

void PrintTo(const LimitTextCase& c, std::ostream* os) { *os << c.name; }

class TimelineLimitText : public TimelineTest, public testing::WithParamInterface<LimitTextCase> {};

// The text is planted after the store was opened, so the limits must be read from the table at the
// call. The entry count has no planted text and reads as its default, 5000.
TEST_P(TimelineLimitText, ReadsDigitsOnly) {
    raw->exec("INSERT INTO meta (key, value) VALUES ('timeline_max_days', '" + GetParam().stored + "')");
    EXPECT_EQ(store->timeline_limits().value(), (TimelineLimits{GetParam().read, 5000}));
}

// Text that is not a plain number falls back to 90 days. One leading plus is accepted, a second is
// not. 4294967296 is one more than 32 bits hold; wrapped it would be 0, which means no limit, so
// it must fall back too.
const std::vector<LimitTextCase> limit_texts = {
    {"plain", "30", 30},        {"plus", "+30", 30},    {"zero", "0", 0},
    {"trailing_blank", "30 ", 90}, {"minus", "-5", 90}, {"letters", "abc", 90},
    {"above_u32", "4294967296", 90}, {"max_u32", "4294967295", 4294967295U}, {"empty", "", 90},
    {"plus_plus", "++3", 90},
};

INSTANTIATE_TEST_SUITE_P(Table, TimelineLimitText, testing::ValuesIn(limit_texts),
                         [](const auto& info) { return info.param.name; });

TEST_F(TimelineTest, RowsReadBackWithKindWordsAndCappedSizes) {
    put(1, 10, "Files");
    put(2, 11, "webcam");
    put(3, 12, "note");
    // The store takes sizes as unsigned, so a negative one can only be planted raw; it must read
    // back as 0 and not wrap to a huge number.
    raw->exec("UPDATE timeline SET size_bytes = -4, ref_id = 'r1' WHERE id = 1");
    auto page = store->timeline_page({});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 3U);
    EXPECT_EQ((*page)[0].kind, TimelineKind::File);  // newest first: "note"
    EXPECT_EQ((*page)[1].kind, TimelineKind::Session);
    EXPECT_EQ((*page)[2].kind, TimelineKind::File);
    EXPECT_EQ((*page)[2].size_bytes, 0U);
    EXPECT_EQ((*page)[2].ref_id, std::optional<std::string>("r1"));

    EXPECT_FALSE(store->update_timeline_by_ref("nope", test::device(0), TimelineKind::Photo, "a", "b", "c", 1));
    // The size is the largest 64-bit unsigned value, while an SQLite integer is signed, so it is
    // stored capped at 9223372036854775807. The row was planted with a zero id, hence device(0).
    EXPECT_TRUE(store->update_timeline_by_ref("r1", test::device(0), TimelineKind::Photo, "a", "b", "c",
                                              18446744073709551615ULL));
    EXPECT_EQ(raw->scalar("SELECT kind || ':' || size_bytes FROM timeline WHERE id = 1"), "photo:9223372036854775807");
    // Deleting something that is already gone is not an error: the second call succeeds and says
    // false.
    EXPECT_TRUE(store->delete_timeline_by_ref("r1").value());
    EXPECT_FALSE(store->delete_timeline_by_ref("r1").value());
    EXPECT_TRUE(store->remove_timeline_entry(2).value());
    EXPECT_FALSE(store->remove_timeline_entry(2).value());
}

// Two phones may pick the same transfer id: rewriting the row of one leaves the other's, read back as stored.
TEST_F(TimelineTest, RewritingByReferenceTouchesOnlyTheNamedDevicesRow) {
    for (std::uint8_t n : {1, 2}) {
        auto e = entry(100 + n, "phone " + std::to_string(n));
        e.device_id = test::device(n);
        e.incoming = true;
        e.target = "/received/" + std::to_string(n) + ".jpg";
        e.ref_id = "same-id";
        ASSERT_TRUE(store->insert_timeline_entry(e, 200));
    }
    EXPECT_FALSE(store->update_timeline_by_ref("same-id", test::device(3), TimelineKind::Photo, "x", "y", "z", 1))
        << "a device with no row under the id changes nothing";
    ASSERT_TRUE(store->update_timeline_by_ref("same-id", test::device(1), TimelineKind::Photo, "moved.jpg",
                                              "Photo", "/pictures/moved.jpg", 7));
    auto page = store->timeline_page({});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 2U);
    // Pages run newest first, so phone 2 at time 102 comes before phone 1 at 101.
    const auto& other = (*page)[0];
    const auto& named = (*page)[1];
    EXPECT_EQ(other.device_id, test::device(2));
    EXPECT_EQ(other.title, "phone 2");
    EXPECT_EQ(other.target, "/received/2.jpg");
    EXPECT_EQ(other.kind, TimelineKind::File);
    EXPECT_EQ(named.device_id, test::device(1));
    EXPECT_EQ(named.title, "moved.jpg");
    EXPECT_EQ(named.target, "/pictures/moved.jpg");
    EXPECT_EQ(named.size_bytes, 7U);
    EXPECT_EQ(named.kind, TimelineKind::Photo);
}

// Links are the even entries and device 2 has e5 to e9, so both filters together leave e8 and e6.
// With the filters cleared, offset 3 skips e9, e8 and e7, and the page starts at e6.
TEST_F(TimelineTest, PageFiltersAndPages) {
    for (int i = 0; i < 10; ++i) {
        auto e = entry(100 + i, "e" + std::to_string(i));
        e.kind = i % 2 == 0 ? TimelineKind::Link : TimelineKind::Photo;
        e.device_id = test::device(i < 5 ? 1 : 2);
        ASSERT_TRUE(store->insert_timeline_entry(e, 200));
    }
    TimelineQuery q;
    q.kind = TimelineKind::Link;
    q.device = test::device(2);
    auto page = store->timeline_page(q);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 2U);
    EXPECT_EQ((*page)[0].title, "e8");
    EXPECT_EQ((*page)[1].title, "e6");
    q = {};
    q.offset = 3;
    q.limit = 2;
    page = store->timeline_page(q);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 2U);
    EXPECT_EQ((*page)[0].title, "e6");
}

TEST_F(TimelineTest, OnlySessionsStillOpenAreClosedAsInterruptedAndStayClosed) {
    put(1, 10, "session");  // still open
    put(2, 11, "session");  // ended after 5 s
    put(3, 12, "file");     // no duration of its own
    ASSERT_TRUE(store->set_timeline_duration(2, 5).value());
    ASSERT_EQ(store->close_interrupted_sessions().value(), 1);
    // The raw read shows the stored form: -1 marks a session closed as interrupted. The page below
    // turns it into the flag with a duration of 0, so the marker does not reach the unsigned
    // field.
    EXPECT_EQ(raw->scalar("SELECT group_concat(row) FROM (SELECT id || ':' || duration_secs AS row FROM timeline ORDER BY id)"), "1:-1,2:5,3:0");
    auto page = store->timeline_page({});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 3U);
    EXPECT_FALSE((*page)[0].interrupted);
    EXPECT_FALSE((*page)[1].interrupted);
    EXPECT_EQ((*page)[1].duration_secs, 5U);
    EXPECT_TRUE((*page)[2].interrupted);
    EXPECT_EQ((*page)[2].duration_secs, 0U);
    // A later start finds nothing more to close; a session of its own opens as running.
    EXPECT_EQ(store->close_interrupted_sessions().value(), 0);
    // Time 20 is later than the planted rows, so this entry is at the front of the page.
    auto running = entry(20);
    running.kind = TimelineKind::Session;
    ASSERT_TRUE(store->insert_timeline_entry(running, 20));
    page = store->timeline_page({});
    ASSERT_TRUE(page) << page.error();
    EXPECT_FALSE(page->front().interrupted);
    EXPECT_EQ(page->front().duration_secs, 0U);
}

TEST_F(TimelineTest, ABadDeviceIdFailsTheWholeRead) {
    put(1, 10);
    raw->exec("PRAGMA ignore_check_constraints = ON; UPDATE timeline SET device_id = x'0102' WHERE id = 1");
    auto page = store->timeline_page({});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), RequestError::Kind::Storage);
    EXPECT_NE(page.error().detail().find("device_id"), std::string::npos);
}

TEST_F(TimelineTest, EmptyDeviceNameTakesTheStoredName) {
    raw->exec("INSERT INTO peers (id, name, kind, os, os_ver, paired_at) VALUES (zeroblob(32), 'Pixel', 'phone', '', '', 1)");
    auto e = entry(5);
    // The default id has to equal the 32 zero bytes of the peers row, since the name is looked up
    // by id.
    e.device_id = protocol::DeviceId();
    e.device_name.clear();
    ASSERT_TRUE(store->insert_timeline_entry(e, 5));
    EXPECT_EQ(raw->scalar("SELECT device_name FROM timeline"), "Pixel");
}

}  // namespace
}  // namespace vellumtide::core::store
