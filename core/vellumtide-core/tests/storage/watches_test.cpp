/*
 * Checks the table of which phone watches which folder, and when a phone may next be told of a
 * change. watch() adds a folder, due_peers() returns the phones to tell and notes the time for
 * them, and forget() drops a phone with its folders. The caller passes the time in, so the tests
 * step through the 250 ms limit without sleeping.
 */
#include "storage/watches.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::core::storage {
namespace {

using namespace std::chrono_literals;

const protocol::DeviceId phone(protocol::DeviceId::Bytes{1});
const protocol::DeviceId other(protocol::DeviceId::Bytes{2});
const auto t0 = std::chrono::steady_clock::time_point{} + 10'000s;

TEST(StorageWatchesTable, AChangeIsToldOncePer250MillisecondsToEachWatchingPhone) {
    StorageWatches watches;
    watches.watch(phone, "/Music");
    watches.watch(other, "/Music");
    watches.watch(other, "/Videos");
    EXPECT_EQ(watches.due_peers("/Music", t0), (std::vector<protocol::DeviceId>{phone, other}));
    EXPECT_TRUE(watches.due_peers("/Music", t0 + 249ms).empty());
    // Each phone keeps its own time.
    EXPECT_EQ(watches.due_peers("/Videos", t0 + 249ms), (std::vector<protocol::DeviceId>{other}));
    // "other" was told of "/Videos" 1 ms ago but is due for "/Music": the time is kept per phone
    // and folder.
    EXPECT_EQ(watches.due_peers("/Music", t0 + 250ms), (std::vector<protocol::DeviceId>{phone, other}));
    // A clock that reads earlier than the last notice tells nobody.
    EXPECT_TRUE(watches.due_peers("/Music", t0).empty());
    // A full second has passed, so the limit is over; nobody is told because folder names are
    // compared with their letter case.
    EXPECT_TRUE(watches.due_peers("/music", t0 + 1s).empty());
}

TEST(StorageWatchesTable, A257thFolderKeeps256WithTheNewOneAndWatchingAgainChangesNothing) {
    StorageWatches watches;
    for (int i = 0; i < 256; ++i) {
        watches.watch(phone, "/f" + std::to_string(i));
    }
    // Watching again neither adds an entry nor drops the oldest, "/f0".
    watches.watch(phone, "/f10");
    EXPECT_EQ(watches.watched(phone).size(), 256U);
    EXPECT_EQ(watches.watched(phone).front(), "/f0");
    watches.watch(phone, "/new");
    const auto folders = watches.watched(phone);
    EXPECT_EQ(folders.size(), max_watched_folders);
    EXPECT_EQ(folders.back(), "/new");
    watches.forget(phone);
    EXPECT_TRUE(watches.watched(phone).empty());
    EXPECT_TRUE(watches.due_peers("/new", t0).empty());
}

TEST(StorageWatchesTable, APhoneListingFolderAfterFolderLeavesNoMoreNoticeTimesThanItWatches) {
    StorageWatches watches;
    for (int i = 0; i < 2'000; ++i) {
        const std::string folder = "/f" + std::to_string(i);
        watches.watch(phone, folder);
        ASSERT_EQ(watches.due_peers(folder, t0), std::vector<protocol::DeviceId>{phone}) << folder;
    }
    // Of 2,000 folders the last 256 stay, "/f1744" to "/f1999"; the notice times of dropped
    // folders must go with them, or the table would grow with every listing.
    EXPECT_EQ(watches.notice_times(), max_watched_folders);
    // A folder that made room and is listed again is told of at once.
    watches.watch(phone, "/f0");
    // "/f0" was last told at t0. Had that time been kept, 1 ms later would be too early.
    EXPECT_EQ(watches.due_peers("/f0", t0 + 1ms), std::vector<protocol::DeviceId>{phone});
}

}  // namespace
}  // namespace vellumtide::core::storage
