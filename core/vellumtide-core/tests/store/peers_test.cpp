/*
 * Checks how the store keeps paired devices and what hangs on them: descriptions, toggles, queued
 * sends, timeline rows and chats. The fixture holds a store and a raw connection on the same file,
 * so a test can act through one and verify or tamper through the other. Many tests turn on the
 * install id: when a device of the same kind appears under a new device id, saving it, or
 * reopening the store, folds the old row into the one that is kept. Others cover the cached
 * toggles, the lenient reading of stored values and the shortcuts that avoid needless writes.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vellumtide::core::store {
namespace {

using protocol::DeviceInfo;
using protocol::DeviceKind;
using test::RawDb;
using test::TempDir;

// Has the form the store accepts, 32 lower-case hex digits. The tests use the same digits in upper
// case as a value that is not accepted.
const std::string install = "0123456789abcdef0123456789abcdef";

// Leaves model and accent unset, so a test that needs them sets them itself and one that does not
// can show what their absence does.
DeviceInfo info(std::string name, DeviceKind kind = DeviceKind::Phone,
                std::optional<std::string> install_id = std::nullopt) {
    DeviceInfo i;
    i.name = std::move(name);
    i.kind = kind;
    i.os = "android";
    i.os_ver = "14";
    i.install_id = std::move(install_id);
    return i;
}

class PeersTest : public testing::Test {
protected:
    void SetUp() override { reopen(); }
    // The old store is closed before the folder is opened again, so the work done at opening, such
    // as merging rows with one install id, runs anew on the stored data.
    void reopen() {
        store.reset();
        auto opened = Store::open(dir.path());
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        raw.emplace(dir.db());
    }
    PeerRecord peer(const protocol::DeviceId& id) { return store->peer(id).value().value(); }

    // Declared first and so destroyed last: both connections are closed before the folder goes
    // away.
    TempDir dir;
    std::optional<Store> store;
    std::optional<RawDb> raw;
    const protocol::DeviceId old_id = test::device(1);
    const protocol::DeviceId new_id = test::device(2);
};

// Saving a known device replaces the name, model and pairing time. What the second description
// lacks or gives in an unusable form, here the accent and install id, keeps its stored value,
// while the model is cleared. Last seen, addresses, caps, power and wake info are not part of the
// description and stay.
TEST_F(PeersTest, SavingAgainRefreshesTheDescriptionAndKeepsTheRest) {
    auto first = info("Pixel");
    first.model = "P8";
    first.accent = 0xff00ff;
    first.install_id = install;
    ASSERT_TRUE(store->save_peer(old_id, first, 100));
    const SocketAddress addr{"10.0.0.2:4000"};
    ASSERT_TRUE(store->set_last_seen(old_id, 150, std::span(&addr, 1)));
    ASSERT_TRUE(store->set_peer_caps(old_id, std::set<std::string>{"b", "a"}, protocol::PowerLevel::Elevated));
    ASSERT_TRUE(store->set_wake_info(old_id, protocol::PcWakeInfo{{"aa:bb:cc:dd:ee:ff"}, {}}));

    auto second = info("Pixel 8");  // no model, accent or install id
    second.install_id = "0123456789ABCDEF0123456789ABCDEF";  // upper case: not an install id
    ASSERT_TRUE(store->save_peer(old_id, second, 200));
    const auto p = peer(old_id);
    EXPECT_EQ(p.name, "Pixel 8");
    EXPECT_EQ(p.model, std::nullopt);
    EXPECT_EQ(p.accent, std::optional<std::uint32_t>(0xff00ff));
    EXPECT_EQ(p.install_id, std::optional(install));
    EXPECT_EQ(p.paired_at, 200);
    EXPECT_EQ(p.last_seen, std::optional<std::int64_t>(150));
    EXPECT_EQ(p.last_addrs, std::vector<SocketAddress>{addr});
    EXPECT_EQ(p.caps, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(p.power, protocol::PowerLevel::Elevated);
    ASSERT_TRUE(p.wake_info);
    EXPECT_EQ(raw->scalar("SELECT caps FROM peers"), "a,b");
    EXPECT_EQ(raw->count("peers"), 1);
}

// A stored value that cannot be understood costs only itself, not the record. Of three addresses
// the bogus one is dropped, "b,a,,b" becomes the set of a and b, and an accent of -1 reads as
// none. Power and kind are matched by exact case, so "ELEVATED" falls back to Basic and "Phone" to
// Unknown.
TEST_F(PeersTest, StoredOddValuesReadLeniently) {
    ASSERT_TRUE(store->save_peer(old_id, info("P", DeviceKind::Tablet, "0123456789ABCDEF0123456789ABCDEF"), 1));
    EXPECT_EQ(peer(old_id).install_id, std::nullopt);
    raw->exec("UPDATE peers SET last_addrs = '10.0.0.2:4000,bogus,[fe80::1%3]:5000', caps = 'b,a,,b', "
              "power = 'ELEVATED', kind = 'Phone', accent = -1, screen = 'not json', wake_info = 'nonsense'");
    const auto p = peer(old_id);
    EXPECT_EQ(p.last_addrs, (std::vector<SocketAddress>{{"10.0.0.2:4000"}, {"[fe80::1%3]:5000"}}));
    EXPECT_EQ(p.caps, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(p.power, protocol::PowerLevel::Basic);
    EXPECT_EQ(p.kind, DeviceKind::Unknown);
    EXPECT_EQ(p.accent, std::nullopt);
    EXPECT_EQ(p.screen, std::nullopt);
    EXPECT_EQ(p.wake_info, std::nullopt);
    // The id is the exception to lenient reading. The table's CHECK would refuse a one-byte id, so
    // it is switched off on this connection first; the listing then fails as a whole.
    raw->exec("PRAGMA ignore_check_constraints = ON; UPDATE peers SET id = x'01'");
    EXPECT_EQ(store->peers().error().kind(), RequestError::Kind::Storage);
}

struct MethodCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::string caps;  // as stored
    std::string method;
};

// Has the same name as the store's result type, which is why the test below writes
// store::PeerMethod for the latter.
class PeerMethod : public PeersTest, public testing::WithParamInterface<MethodCase> {};

// peer_method answers from the stored text what the full record answers from its parsed set of
// caps. The expected value is computed from the record, so the two ways of reading cannot drift
// apart unnoticed.
TEST_P(PeerMethod, AgreesWithTheFullRecord) {
    const auto& c = GetParam();
    ASSERT_TRUE(store->save_peer(old_id, info("Pixel"), 1));
    raw->exec("UPDATE peers SET caps = '" + c.caps + "'");
    auto read = store->peer_method(old_id, c.method);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    const auto record = peer(old_id);
    EXPECT_EQ(**read, (store::PeerMethod{record.name, record.caps.contains(c.method)}));
}

// The cases aim at where a text search and a set lookup could differ: "link.open" must not be
// found inside "link.opener" or "alink.open", and an empty name must not match the empty pieces of
// "a,,b,".
const MethodCase method_cases[] = {
    {"Declared", "clip,link.open,notify.show", "link.open"},
    {"OnlyOne", "link.open", "link.open"},
    {"Absent", "clip,notify.show", "link.open"},
    {"LongerNameIsAnother", "link.opener,alink.open", "link.open"},
    {"EmptyPiecesNameNothing", "a,,b,", ""},
    {"NothingStored", "", "link.open"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PeerMethod, testing::ValuesIn(method_cases),
                         [](const auto& info) { return info.param.name; });

// A device without a row is an ordinary result, not an error: lookups give an empty optional, and
// forgetting reports false with no sends. The display name falls back to the short id, also when
// the stored name is only spaces.
TEST_F(PeersTest, UnknownDevices) {
    EXPECT_EQ(store->peer_method(old_id, "link.open").value(), std::nullopt);
    EXPECT_EQ(store->peer(old_id).value(), std::nullopt);
    auto forgotten = store->forget_peer(old_id);
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_FALSE(forgotten->first);
    EXPECT_TRUE(forgotten->second.empty());
    EXPECT_EQ(store->peer_display_name(old_id), old_id.short_form());
    ASSERT_TRUE(store->save_peer(old_id, info("   "), 1));
    EXPECT_EQ(store->peer_display_name(old_id), old_id.short_form());
    ASSERT_TRUE(store->update_peer_info(new_id, info("X")));  // no row: nothing, no error
}

TEST_F(PeersTest, NewNameIsCarriedIntoTheTimeline) {
    ASSERT_TRUE(store->save_peer(old_id, info("Old"), 1));
    TimelineEntry e;
    e.device_id = old_id;
    e.timestamp = 5;
    ASSERT_TRUE(store->insert_timeline_entry(e, 5));
    ASSERT_TRUE(store->update_peer_info(old_id, info("New")));
    EXPECT_EQ(raw->scalar("SELECT device_name FROM timeline"), "New");
    EXPECT_EQ(peer(old_id).name, "New");
}

// A phone may send its description again and again: one unchanged takes no write lock, and a change that keeps
// the name leaves the timeline's rows as they are.
TEST_F(PeersTest, AnUnchangedDescriptionWritesNothingAndOnlyANewNameRewritesTheTimeline) {
    auto described = info("Pixel");
    described.model = "Pixel 8";
    described.accent = 0x3366ff;
    ASSERT_TRUE(store->save_peer(old_id, described, 1));
    TimelineEntry e;
    e.device_id = old_id;
    e.timestamp = 5;
    ASSERT_TRUE(store->insert_timeline_entry(e, 5));
    // Unchanged, it is only read: it goes through while another connection holds the write lock.
    auto again = described;
    again.accent.reset();  // no accent keeps the stored one
    // Takes the write lock on the raw connection. In WAL mode reads still go through, while a
    // write by the store would wait for its busy timeout and then fail.
    raw->exec("BEGIN IMMEDIATE");
    for (int i = 0; i < 3; ++i) {
        const auto unchanged = store->update_peer_info(old_id, again);
        EXPECT_TRUE(unchanged) << unchanged.error();
    }
    raw->exec("COMMIT");

    // A marker that no description contains: if the update rewrote the timeline, even with the
    // same name, the marker would be gone.
    raw->exec("UPDATE timeline SET device_name = 'Marked'");
    auto upgraded = described;
    upgraded.os_ver = "15";
    ASSERT_TRUE(store->update_peer_info(old_id, upgraded));
    EXPECT_EQ(peer(old_id).os_ver, "15");
    EXPECT_EQ(raw->scalar("SELECT device_name FROM timeline"), "Marked") << "a change that keeps the name";

    auto renamed = upgraded;
    renamed.name = "Work Pixel";
    ASSERT_TRUE(store->update_peer_info(old_id, renamed));
    EXPECT_EQ(raw->scalar("SELECT device_name FROM timeline"), "Work Pixel");
    EXPECT_EQ(peer(old_id).accent, 0x3366ffU);
}

// Gives the device something in every table checked below, plus a staged file on disk, so that a
// leftover of any kind shows up.
TEST_F(PeersTest, ForgettingRemovesEverythingHeldForTheDevice) {
    ASSERT_TRUE(store->save_peer(old_id, info("P"), 1));
    ASSERT_TRUE(store->set_peer_toggle(old_id, "files", false));
    const std::string id = "fffffffffffffffffffffff1";
    const auto staged = dir.path() / "queue_staging" / id / "a.txt";
    std::filesystem::create_directories(staged.parent_path());
    std::ofstream(staged) << "x";
    ASSERT_TRUE(store->enqueue_send(id, old_id, FilesPayload{{QueuedFileSpec{staged, "a.txt", {}, 1, 0, true}}},
                                    std::nullopt, 1));
    protocol::Notification n;
    n.app = "app";
    n.conversation = protocol::NotificationConversation{};
    n.conversation->title = "T";
    n.conversation->messages.push_back({std::nullopt, "hi", 1, false, std::nullopt});
    ASSERT_TRUE(store->record_chat_notification(old_id, n, std::nullopt, false, 10));

    auto forgotten = store->forget_peer(old_id);
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_TRUE(forgotten->first);
    // The removed sends are handed back to the caller, while the store itself deletes their
    // staging folder.
    ASSERT_EQ(forgotten->second.size(), 1U);
    EXPECT_EQ(forgotten->second.front().id, id);
    EXPECT_FALSE(std::filesystem::exists(staged.parent_path()));
    for (const char* table : {"peers", "peer_toggles", "send_queue", "chat_threads", "chat_messages"}) {
        EXPECT_EQ(raw->count(table), 0) << table;
    }
    EXPECT_EQ(store->peer_toggle(old_id, "files").value(), std::nullopt);
}

// Queues five sends for the old id: files, clipboard text, a link, a task notice and a clipboard
// image. After the merge the files send and the timeline entry belong to the new id; the other
// four sends, the chat and the toggle are gone.
TEST_F(PeersTest, ReinstalledAppMergesIntoTheNewIdButPrivateSendsAreDropped) {
    auto protector = std::make_shared<test::FakeProtector>();
    ASSERT_TRUE(store->set_protector(protector));
    ASSERT_TRUE(store->save_peer(old_id, info("Old", DeviceKind::Phone, install), 1));
    ASSERT_TRUE(store->set_peer_toggle(old_id, "files", false));
    TimelineEntry e;
    e.device_id = old_id;
    e.device_name = "Old";
    ASSERT_TRUE(store->insert_timeline_entry(e, 0));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa1", old_id, FilesPayload{}, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa2", old_id, ClipboardPayload{"secret", {}, {}}, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa3", old_id, LinkPayload{"https://private", {}}, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa4", old_id, TaskNotifyPayload{}, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa5", old_id, ClipboardImagePayload{"image/png", 1, 1},
                                    std::vector<std::uint8_t>{1}, 1));
    protocol::Notification n;
    n.app = "app";
    n.conversation = protocol::NotificationConversation{};
    n.conversation->title = "T";
    n.conversation->messages.push_back({std::nullopt, "hi", 1, false, std::nullopt});
    ASSERT_TRUE(store->record_chat_notification(old_id, n, std::nullopt, false, 10));
    // Another kind with the same install id is another device.
    ASSERT_TRUE(store->save_peer(test::device(3), info("Tab", DeviceKind::Tablet, install), 2));

    // This save triggers the merge, because kind and install id both match the old phone. The
    // tablet shares the install id but not the kind, so its row stays.
    ASSERT_TRUE(store->save_peer(new_id, info("New", DeviceKind::Phone, install), 3));
    auto peers = store->peers().value();
    ASSERT_EQ(peers.size(), 2U);
    EXPECT_EQ(peers[0].id, test::device(3));
    EXPECT_EQ(peers[1].id, new_id);
    auto items = store->send_queue_items(new_id).value();
    ASSERT_EQ(items.size(), 1U) << "only the files send moves to the new id";
    EXPECT_EQ(items.front().kind, QueueKind::Files);
    // Counts the whole table, so a dropped send that was merely left behind under the old id would
    // also be noticed.
    EXPECT_EQ(raw->count("send_queue"), 1);
    EXPECT_EQ(raw->count("chat_threads"), 0);
    EXPECT_EQ(raw->count("peer_toggles"), 0);
    auto page = store->timeline_page({}).value();
    ASSERT_EQ(page.size(), 1U);
    EXPECT_EQ(page.front().device_id, new_id);
}

// The last argument lists devices that a merge must leave alone. While the old id is on it, its
// row and send stay and the result is empty. Saving the new id again without the list retires the
// old one and moves its send.
TEST_F(PeersTest, MergeSparesTheDevicesTheCallerKeepsAndNamesThoseItRetired) {
    ASSERT_TRUE(store->save_peer(old_id, info("Old", DeviceKind::Phone, install), 1));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa1", old_id, FilesPayload{}, std::nullopt, 1));
    const std::vector<protocol::DeviceId> connected{old_id};
    auto spared = store->save_peer(new_id, info("New", DeviceKind::Phone, install), 2, connected);
    ASSERT_TRUE(spared) << spared.error();
    EXPECT_TRUE(spared->empty());
    EXPECT_TRUE(store->peer(old_id).value().has_value());
    EXPECT_EQ(store->send_queue_items(old_id).value().size(), 1U);

    auto retired = store->save_peer(new_id, info("New", DeviceKind::Phone, install), 3);
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_EQ(*retired, std::vector<protocol::DeviceId>{old_id});
    EXPECT_EQ(store->peer(old_id).value(), std::nullopt);
    EXPECT_EQ(store->send_queue_items(new_id).value().size(), 1U);
}

// The private sends go and the others move in one transaction: when the first fails, nothing moves.
TEST_F(PeersTest, MergeMovesNoSendWhenThePrivateOnesCannotBeDropped) {
    ASSERT_TRUE(store->set_protector(std::make_shared<test::FakeProtector>()));
    ASSERT_TRUE(store->save_peer(old_id, info("Old", DeviceKind::Phone, install), 1));
    ASSERT_TRUE(store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa1", old_id, FilesPayload{}, std::nullopt, 1));
    ASSERT_TRUE(
        store->enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa2", old_id, ClipboardPayload{"secret", {}, {}}, std::nullopt, 1));
    // The trigger is part of the database's schema, so it also acts on the store's connection. It
    // makes the merge fail at the moment it deletes the clipboard send.
    raw->exec("CREATE TRIGGER refuse_private_delete BEFORE DELETE ON send_queue WHEN old.kind = 'clipboard' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    auto merged = store->save_peer(new_id, info("New", DeviceKind::Phone, install), 2);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind(), RequestError::Kind::Storage);
    // Both sends are still under the old id, so the failed attempt neither dropped the private one
    // nor moved the files send.
    EXPECT_EQ(store->send_queue_items(old_id).value().size(), 2U);
    EXPECT_TRUE(store->send_queue_items(new_id).value().empty());
    EXPECT_TRUE(store->peer(old_id).value().has_value()) << "kept for the next merge";

    raw->exec("DROP TRIGGER refuse_private_delete");
    auto again = store->save_peer(new_id, info("New", DeviceKind::Phone, install), 3);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, std::vector<protocol::DeviceId>{old_id});
    EXPECT_EQ(store->peer(old_id).value(), std::nullopt);
    auto items = store->send_queue_items(new_id).value();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items.front().kind, QueueKind::Files);
    EXPECT_EQ(raw->count("send_queue"), 1);
}

// The rows are saved without an install id and given the same one by raw SQL, which keeps the
// merge from happening at saving. Pairing times are equal at 10, so the one device with a
// last-seen time, 5, wins over the two that have none.
TEST_F(PeersTest, MergeAtOpeningKeepsTheMostRecentlySeen) {
    ASSERT_TRUE(store->save_peer(old_id, info("A"), 10));
    ASSERT_TRUE(store->save_peer(new_id, info("B"), 10));
    ASSERT_TRUE(store->save_peer(test::device(3), info("C"), 10));
    ASSERT_TRUE(store->set_last_seen(new_id, 5, {}));
    raw->exec("UPDATE peers SET install_id = '" + install + "'");
    reopen();
    auto peers = store->peers().value();
    ASSERT_EQ(peers.size(), 1U);
    EXPECT_EQ(peers.front().id, new_id);
}

TEST_F(PeersTest, MergeAtOpeningWithFullTieKeepsTheLaterRow) {
    ASSERT_TRUE(store->save_peer(old_id, info("A"), 10));
    ASSERT_TRUE(store->save_peer(new_id, info("B"), 10));
    raw->exec("UPDATE peers SET install_id = '" + install + "'");
    // Without an ORDER BY the second row is whichever the scan reaches second, so the expected
    // winner is read from the database instead of being assumed from the order of the saves.
    const std::string later = raw->scalar("SELECT hex(id) FROM peers WHERE install_id IS NOT NULL AND install_id != '' "
                                          "LIMIT 1 OFFSET 1");
    reopen();
    EXPECT_EQ(raw->scalar("SELECT hex(id) FROM peers"), later);
}

// --- feature toggles -----------------------------------------------------------------------------

TEST_F(PeersTest, TogglesAreReadOnceAndDroppedOnWrites) {
    ASSERT_TRUE(store->save_peer(old_id, info("A"), 1));
    EXPECT_EQ(store->peer_toggle(old_id, "files").value(), std::nullopt);
    EXPECT_TRUE(store->peer_toggles(old_id).value().empty());
    ASSERT_TRUE(store->set_peer_toggle(old_id, "files", false));
    // Holds on to the map as it is now, to compare it after the cache has been emptied and filled
    // again.
    const auto before = store->toggle_map(old_id).value();
    EXPECT_EQ(store->peer_toggle(old_id, "files").value(), std::optional(false));
    // Toggle names are matched by exact case, so "Files" has no stored value.
    EXPECT_EQ(store->peer_toggle(old_id, "Files").value(), std::nullopt);

    // Behind the store's back: the cached map keeps answering until something drops it.
    raw->exec("UPDATE peer_toggles SET enabled = 1");
    EXPECT_EQ(store->peer_toggle(old_id, "files").value(), std::optional(false));
    ASSERT_TRUE(store->save_peer(new_id, info("B"), 2));  // saving any device empties the cache
    EXPECT_EQ(store->peer_toggle(old_id, "files").value(), std::optional(true));
    EXPECT_EQ(before->at("files"), false) << "a map handed out does not change";

    // A write through the store drops the cached map, so the next read sees the new toggle
    // together with the value changed by raw SQL.
    ASSERT_TRUE(store->set_peer_toggle(old_id, "reconnect", true));
    EXPECT_EQ(store->peer_toggles(old_id).value(), (ToggleMap{{"files", true}, {"reconnect", true}}));
    ASSERT_TRUE(store->forget_peer(old_id));
    EXPECT_TRUE(store->peer_toggles(old_id).value().empty());
}

}  // namespace
}  // namespace vellumtide::core::store
