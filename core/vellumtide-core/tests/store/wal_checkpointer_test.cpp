#include "store/wal_checkpointer.hpp"

#include "store/test_support.hpp"
#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace vellumtide::core::store {
namespace {

using test::RawDb;
using test::TempDir;

// Each entry is a transaction of its own writing three or four pages; this many take the log well past the point
// where the writer would checkpoint by itself.
constexpr int many_entries = 4000;

std::filesystem::path log_file(const TempDir& dir) { return dir.path() / "vellumtide.db-wal"; }

std::uintmax_t log_bytes(const TempDir& dir) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log_file(dir), ec);
    return ec ? 0 : size;
}

TimelineEntry entry(std::int64_t n) {
    TimelineEntry e;
    e.device_id = test::device(1);
    e.device_name = "Phone";
    e.timestamp = 1000 + n;
    e.title = "entry " + std::to_string(n);
    return e;
}

void write_entries(Store& store, int count) {
    ASSERT_TRUE(store.set_timeline_limits(0, 0, 1000));
    for (int n = 0; n < count; ++n) {
        const auto inserted = store.insert_timeline_entry(entry(n), 1000 + n);
        ASSERT_TRUE(inserted) << "entry " << n << ": " << inserted.error();
    }
}

TEST(WalCheckpointer, LogStaysBoundedThroughManyWrites) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    const auto page = static_cast<std::uintmax_t>(std::stoll(RawDb(dir.db()).scalar("PRAGMA page_size")));
    // The log's header, and its frames (a header each) up to the writer's own limit and one transaction more.
    const std::uintmax_t bound = 32 + (WalCheckpointer::writer_limit_pages + 64) * (24 + page);
    std::uintmax_t longest = 0;
    ASSERT_TRUE(store->set_timeline_limits(0, 0, 1000));
    for (int n = 0; n < many_entries; ++n) {
        ASSERT_TRUE(store->insert_timeline_entry(entry(n), 1000 + n)) << "entry " << n;
        longest = std::max(longest, log_bytes(dir));
    }
    EXPECT_LE(longest, bound);
    EXPECT_EQ(RawDb(dir.db()).count("timeline"), many_entries);
}

TEST(WalCheckpointer, ClosingLeavesEverythingInTheDatabaseFile) {
    TempDir dir;
    {
        auto store = Store::open(dir.path());
        ASSERT_TRUE(store) << store.error();
        write_entries(*store, 2 * WalCheckpointer::threshold_pages);
    }
    EXPECT_EQ(log_bytes(dir), 0U) << "the log is checkpointed and removed when the store closes";
    // The database file alone holds every entry.
    TempDir copy;
    std::filesystem::copy_file(dir.db(), copy.db());
    RawDb raw(copy.db());
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.count("timeline"), 2 * WalCheckpointer::threshold_pages);
}

TEST(WalCheckpointer, ClearingEmptiesTheLogWhileCheckpointsRun) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    write_entries(*store, 2 * WalCheckpointer::threshold_pages);
    ASSERT_TRUE(store->clear_timeline_and_chats());
    EXPECT_EQ(log_bytes(dir), 0U) << "nothing of what was cleared stays in the log";
    EXPECT_EQ(RawDb(dir.db()).count("timeline"), 0);
}

// Sealing a large image rewrites the file (VACUUM) after emptying the log: the rewrite's own commit takes the log
// past the writer's limit, and its checkpoint must not wait for the hold the emptying had.
TEST(WalCheckpointer, RewriteAfterEmptyingTheLogCheckpointsPastTheLimit) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    // An image of more pages than the writer's limit.
    RawDb(dir.db()).exec(
        "INSERT INTO send_queue (id, seq, peer_id, kind, status, created_at, expires_at, title, detail, payload_json, "
        "payload_blob) VALUES ('qqqqqqqqqqqqqqqqqqqqqqq1', 1, '" + test::device(1).to_string() +
        "', 'clipboard_image', 'waiting', 0, 9000000000000, 't', 'd', "
        "'{\"type\":\"clipboard_image\",\"mime\":\"image/png\",\"width\":1,\"height\":1}', "
        "randomblob(" + std::to_string((WalCheckpointer::writer_limit_pages + 600) * 4096) + "))");
    ASSERT_EQ(store->seal_send_queue(std::make_shared<test::FakeProtector>()).value(), 1);
    EXPECT_EQ(RawDb(dir.db()).scalar("SELECT substr(hex(payload_blob), 1, 4) FROM send_queue"), "464B");
}

}  // namespace
}  // namespace vellumtide::core::store
