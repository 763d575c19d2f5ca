/*
 * Checks what clearing stored history removes, what it leaves and which events it raises, and that
 * a clipboard history entry can be put back on the clipboard. The Clearing fixture fills a real
 * SQLite file through the node's store and subscribes to events only afterwards. A test then acts,
 * compares row counts read over a separate connection with everything_stored, and drains the
 * events that followed. Fakes reach the requests through the shared services record, so they have
 * to be set there before a request runs. The copying test at the end builds its own node with a
 * fake history and a fake clipboard writer.
 */
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/requests/history.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"

#include "node/node_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace vellumtide::core::node {
namespace {

using testing_support::described;
using testing_support::drain;
using protocol::DeviceId;
using protocol::DeviceKind;
namespace history = requests::history;

constexpr std::int64_t now_secs = 1'700'000'000;
// The same instant as now_secs: timeline entries are stamped in seconds, while chats and queued
// sends take milliseconds.
constexpr std::int64_t now_ms = now_secs * 1000;

/// A clipboard history with entries, whose clearing can be made to fail.
class History final : public requests::ClipboardHistory {
public:
    std::uint64_t items = 3;
    bool broken = false;
    // The broken check comes before items is touched, so a failed clear leaves the count at 3 and
    // a test can tell failure from partial work.
    std::expected<void, RequestError> clear() override {
        if (broken) {
            return std::unexpected(RequestError::io("history file is locked"));
        }
        items = 0;
        return {};
    }
    // The second figure is derived from the first, so three items give 300 and a cleared history
    // gives 0 for both. RetentionFiguresCountEachTable relies on the pair 3 and 300.
    Stats stats() override { return {items, items * 100}; }
};

/// A node over a real database file with two paired phones, a timeline of every kind, chats and queued sends.
class Clearing : public testing_support::OneNode {
protected:
    void SetUp() override {
        OneNode::SetUp();
        m_a = pair_device(1, described("Pixel", DeviceKind::Phone, "android"));
        m_b = pair_device(2, described("Galaxy", DeviceKind::Phone, "android"));
        // Stores an explicit false, so the test of clear_everything can tell a kept toggle from
        // one that was dropped and reads as unset.
        ASSERT_TRUE(node().store().set_peer_toggle(m_a, "calls", false));
        // The record is read, changed in one field and set back whole, which keeps the other
        // services the test node came with.
        auto services = m_test_node->records().services->get();
        services.clipboard = m_history;
        m_test_node->records().services->set(services);

        // File appears twice on purpose: its count of 2 differs from the 1 of the other kinds, so
        // a mixed-up kind shows in the row comparison. The loop makes seven entries in total.
        for (const auto kind : {store::TimelineKind::File, store::TimelineKind::File, store::TimelineKind::Clip,
                                store::TimelineKind::Link, store::TimelineKind::Photo,
                                store::TimelineKind::Recording, store::TimelineKind::Session}) {
            store::TimelineEntry entry;
            entry.kind = kind;
            entry.device_id = m_a;
            entry.device_name = "Pixel";
            entry.timestamp = now_secs;
            entry.title = "t";
            ASSERT_TRUE(node().store().insert_timeline_entry(entry, now_secs));
        }
        chat(m_a, "a1");
        chat(m_a, "a2");
        chat(m_b, "b1");

        queue("ccccccccccccccccccccccc1", store::LinkPayload{"https://example.org/", std::nullopt});
        queue("ccccccccccccccccccccccc2", store::TaskNotifyPayload{protocol::TaskNotify{"t", "T", true, 0, {}}});
        queue("ccccccccccccccccccccccc3", store::CameraRequestPayload{"req-1", store::CaptureMode::Photo});
        queue("ccccccccccccccccccccccc4", store::ClipboardPayload{"copied", std::nullopt, std::nullopt});
        // The queued file exists on disk, in a staging folder named after the send's id. The
        // cancelling test checks that this folder goes away together with its queue row.
        const auto staged = node().store().data_dir() / store::staging_folder_name / "ccccccccccccccccccccccc5" / "a.txt";
        std::filesystem::create_directories(staged.parent_path());
        std::ofstream(staged) << "x";
        queue("ccccccccccccccccccccccc5",
              store::FilesPayload{{store::QueuedFileSpec{staged, "a.txt", {}, 1, 0, true}}});
        m_test_node->clipboard()->set_last_received(requests::ReceivedClipboard{m_a, "from phone", "text"});
        // Subscribing is the last step, so the changes made by pairing, inserting and queueing
        // above do not show up in what events() returns.
        m_events.emplace(node().subscribe());
    }

    void chat(const DeviceId& peer, std::string key) {
        protocol::Notification n;
        // The key is copied here and moved from only further down, where it becomes the
        // conversation title. Swapping the two would leave the notification with a moved-from key.
        n.key = key;
        n.app = "org.example.chat";
        n.title = "Ann";
        n.conversation = protocol::NotificationConversation{};
        // One thread per conversation title.
        n.conversation->title = std::move(key);
        n.conversation->messages.push_back(protocol::NotificationChatMessage{"Ann", "hi", now_ms, false, {}});
        auto recorded = node().store().record_chat_notification(peer, n, std::nullopt, false, now_ms);
        ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
    }

    // Every send goes to the first phone with the same timestamp, so time alone cannot order them.
    // The second phone starts with no queued send.
    void queue(std::string id, const store::QueuePayload& payload) {
        auto queued = node().store().enqueue_send(id, m_a, payload, std::nullopt, now_ms);
        ASSERT_TRUE(queued.has_value()) << queued.error().message();
    }

    /// Row counts read through a connection of its own, straight from the database file.
    std::map<std::string, std::int64_t> rows() {
        std::map<std::string, std::int64_t> counts;
        sqlite3* db = nullptr;
        const auto path = (node().store().data_dir() / store::database_file_name).string();
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        for (const auto* query :
             {"SELECT 'peers', COUNT(*) FROM peers", "SELECT 'chat_threads', COUNT(*) FROM chat_threads",
              "SELECT 'chat_messages', COUNT(*) FROM chat_messages",
              "SELECT 'timeline:' || kind, COUNT(*) FROM timeline GROUP BY kind",
              "SELECT 'queue:' || kind, COUNT(*) FROM send_queue GROUP BY kind"}) {
            sqlite3_stmt* statement = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, query, -1, &statement, nullptr), SQLITE_OK) << query;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                const auto count = sqlite3_column_int64(statement, 1);
                // A plain COUNT(*) gives a row even for an empty table, while the grouped queries
                // give none for a missing kind. Dropping zeros makes both look alike, so a cleared
                // table is simply absent from the map.
                if (count != 0) {
                    counts[name] = count;
                }
            }
            // The statement is finalized before the connection is closed, because sqlite3_close
            // refuses to close a connection that still has statements. The name read from the row
            // has already been copied into the map key by then.
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return counts;
    }

    // Drains what has arrived since the last call, so a second call reports only newer events.
    // Event kinds outside the four handled here are skipped, and a chat change of a device other
    // than the first phone is written as Galaxy.
    std::vector<std::string> events() {
        std::vector<std::string> lines;
        for (auto next = m_events->try_receive(); next; next = m_events->try_receive()) {
            std::visit(
                [&](const auto& e) {
                    using Kind = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<Kind, event::ChatChanged>) {
                        lines.push_back(e.peer == m_a ? "chats of Pixel" : "chats of Galaxy");
                    } else if constexpr (std::is_same_v<Kind, event::TimelineChanged>) {
                        lines.push_back("timeline");
                    } else if constexpr (std::is_same_v<Kind, event::SendQueueChanged>) {
                        lines.push_back("queue");
                    } else if constexpr (std::is_same_v<Kind, event::ClipboardHistoryChanged>) {
                        lines.push_back("clipboard");
                    }
                },
                *next);
        }
        // Paired devices are told in the store's order, which does not separate devices paired in the same second.
        const auto chats = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("chats of"); });
        // Sorts from the first chat line to the end, so the order of the lines before it stays
        // under test. For example "timeline", "chats of Pixel", "chats of Galaxy" becomes
        // "timeline", "chats of Galaxy", "chats of Pixel". Without a chat line the range is empty
        // and nothing moves.
        std::sort(chats, lines.end());
        return lines;
    }

    DeviceId m_a;
    DeviceId m_b;
    std::shared_ptr<History> m_history = std::make_shared<History>();
    std::optional<EventReceiver> m_events;
};

using Rows = std::map<std::string, std::int64_t>;

// What SetUp leaves in the database. The three chats a1, a2 and b1 have different titles, hence
// three threads of one message each. A change to SetUp has to be matched here, or the comparisons
// in the tests below fail.
const Rows everything_stored{{"peers", 2},
                             {"chat_threads", 3},
                             {"chat_messages", 3},
                             {"timeline:file", 2},
                             {"timeline:clip", 1},
                             {"timeline:link", 1},
                             {"timeline:photo", 1},
                             {"timeline:recording", 1},
                             {"timeline:session", 1},
                             {"queue:link", 1},
                             {"queue:task_notify", 1},
                             {"queue:camera_request", 1},
                             {"queue:clipboard", 1},
                             {"queue:files", 1}};

// Works on its own copy, so everything_stored stays intact for other tests. A name that is not in
// the map is ignored, so a misspelt one surfaces only when the result is compared with rows().
Rows without(Rows rows, std::initializer_list<std::string> gone) {
    for (const auto& name : gone) {
        rows.erase(name);
    }
    return rows;
}

TEST_F(Clearing, StartsFromEveryKindOfRow) { EXPECT_EQ(rows(), everything_stored); }

// The first phone has two threads but is announced once: the event is per paired device, not per
// thread.
TEST_F(Clearing, ChatHistoryGoesForEveryDeviceAndEachPairedDeviceIsTold) {
    ASSERT_TRUE(history::clear_chat_history(node()).has_value());
    EXPECT_EQ(rows(), without(everything_stored, {"chat_threads", "chat_messages"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"chats of Galaxy", "chats of Pixel"}));
    // Nothing left to delete: nothing to tell.
    ASSERT_TRUE(history::clear_chat_history(node()).has_value());
    EXPECT_TRUE(events().empty());
}

TEST_F(Clearing, ReceivedFileHistoryIsOnlyTheFileEntries) {
    ASSERT_TRUE(history::clear_received_file_history(node()).has_value());
    EXPECT_EQ(rows(), without(everything_stored, {"timeline:file"}));
    EXPECT_EQ(events(), std::vector<std::string>{"timeline"});
    ASSERT_TRUE(history::clear_received_file_history(node()).has_value());
    EXPECT_TRUE(events().empty());
}

// The order of the events is part of the check: the queue is told first, then the clipboard
// history, then the timeline. The other four queued sends stay.
TEST_F(Clearing, ClipboardHistoryTakesItsTimelineEntriesAndQueuedClips) {
    ASSERT_TRUE(history::clear_clipboard_history(node(), m_test_node->records()).has_value());
    EXPECT_EQ(m_history->items, 0U);
    EXPECT_EQ(rows(), without(everything_stored, {"timeline:clip", "queue:clipboard"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"queue", "clipboard", "timeline"}));
}

// The clipboard history is the one part made to fail here, and both requests have to meet that
// failure before deleting anything. Rows, the last received clip and the event stream are
// therefore all expected untouched.
TEST_F(Clearing, AClipboardHistoryThatCannotBeClearedStopsEverything) {
    m_history->broken = true;
    EXPECT_FALSE(history::clear_clipboard_history(node(), m_test_node->records()).has_value());
    auto everything = history::clear_everything(node(), m_test_node->records(), *m_test_node->clipboard());
    ASSERT_FALSE(everything.has_value());
    EXPECT_EQ(everything.error().kind(), RequestError::Kind::Io);
    EXPECT_EQ(rows(), everything_stored);
    EXPECT_TRUE(m_test_node->clipboard()->last_received().has_value());
    EXPECT_TRUE(events().empty());
}

TEST_F(Clearing, EverythingKeepsDevicesTogglesAndQueuedFilesAndCameraRequests) {
    ASSERT_TRUE(history::clear_everything(node(), m_test_node->records(), *m_test_node->clipboard()).has_value());
    // Peers, the camera request and the queued files survive, while the queued link, task
    // notification and clip go along with chats and timeline.
    EXPECT_EQ(rows(), (Rows{{"peers", 2}, {"queue:camera_request", 1}, {"queue:files", 1}}));
    auto toggle = node().store().peer_toggle(m_a, "calls");
    ASSERT_TRUE(toggle.has_value());
    EXPECT_EQ(*toggle, std::optional<bool>(false));
    EXPECT_FALSE(m_test_node->clipboard()->last_received().has_value());
    EXPECT_EQ(m_history->items, 0U);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"queue", "clipboard", "timeline", "chats of Galaxy", "chats of Pixel"}));
    // The write-ahead log holds nothing of what was deleted.
    const auto wal = node().store().data_dir() / (std::string(store::database_file_name) + "-wal");
    // Under write-ahead logging, deleted content can linger in the log after the rows are gone
    // from view. A missing file and one of zero length both count as emptied.
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
}

// The leading 300 and 3 come from the fake history. The second reading shows that the figures
// follow a changed limit and are not fixed at start-up.
TEST_F(Clearing, RetentionFiguresCountEachTable) {
    const auto stats = history::data_retention_stats(node(), m_test_node->records());
    EXPECT_EQ(stats, (requests::DataRetentionStats{300, 3, 7, 90, 3, 3, 2}));
    ASSERT_TRUE(node().store().set_timeline_limits(7, 100, now_secs).has_value());
    EXPECT_EQ(history::data_retention_stats(node(), m_test_node->records()).timeline_max_days, 7U);
}

TEST_F(Clearing, NewestPendingSendSkipsFinishedOnes) {
    EXPECT_EQ(history::newest_pending_send(node(), m_a), std::optional<std::string>("ccccccccccccccccccccccc5"));
    // Failing the newest send moves the answer to the one queued before it, from the id ending in
    // 5 to the one ending in 4.
    ASSERT_TRUE(node().store().mark_send_failed("ccccccccccccccccccccccc5", "refused").value());
    EXPECT_EQ(history::newest_pending_send(node(), m_a), std::optional<std::string>("ccccccccccccccccccccccc4"));
    EXPECT_EQ(history::newest_pending_send(node(), m_b), std::nullopt);
}

// Waiting and sending sends are cancelled, of one device or of all; failed and expired ones stay.
TEST_F(Clearing, CancellingAllQueuedTakesOnlyWaitingAndSendingSends) {
    // After these steps the first phone has one failed send (1), one expired (2), one being sent
    // (3) and two waiting (4 and 5). Three can be cancelled, which is the count expected below.
    ASSERT_TRUE(node().store().mark_send_failed("ccccccccccccccccccccccc1", "refused").value());
    ASSERT_TRUE(node().store().mark_sending("ccccccccccccccccccccccc3").value());
    {
        // The expired state is written straight into the table over a connection of its own, which
        // is closed at the end of the block before the store is used again.
        sqlite3* db = nullptr;
        const auto path = (node().store().data_dir() / store::database_file_name).string();
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE send_queue SET status = 'expired' WHERE id = 'ccccccccccccccccccccccc2'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_TRUE(node().store()
                    .enqueue_send("dddddddddddddddddddddd01", m_b,
                                  store::LinkPayload{"https://example.org/b", std::nullopt}, std::nullopt, now_ms)
                    .has_value());
    const auto ids_left = [&] {
        std::vector<std::string> ids;
        const auto items = node().store().send_queue_items();
        EXPECT_TRUE(items.has_value());
        // A failed read is reported by the expectation above and then treated as an empty list, so
        // value_or keeps the lambda from reading a missing value.
        for (const auto& item : items.value_or(std::vector<store::QueuedSendInfo>{})) ids.push_back(item.id);
        return ids;
    };

    auto of_one = cancel_all_queued(node(), m_test_node->records(), m_a);
    ASSERT_TRUE(of_one.has_value()) << of_one.error().message();
    EXPECT_EQ(*of_one, 3U);
    EXPECT_EQ(ids_left(), (std::vector<std::string>{"ccccccccccccccccccccccc1", "ccccccccccccccccccccccc2",
                                                    "dddddddddddddddddddddd01"}));
    EXPECT_FALSE(std::filesystem::exists(node().store().data_dir() / store::staging_folder_name /
                                         "ccccccccccccccccccccccc5"));
    // The fallback of 99 keeps an error from passing as the expected count of 0.
    EXPECT_EQ(cancel_all_queued(node(), m_test_node->records(), m_a).value_or(99), 0U);

    auto of_all = cancel_all_queued(node(), m_test_node->records(), std::nullopt);
    ASSERT_TRUE(of_all.has_value());
    // Without a device the call covers both phones, but the first has nothing left to cancel, so
    // only the second phone's link counts.
    EXPECT_EQ(*of_all, 1U);
    EXPECT_EQ(ids_left(), (std::vector<std::string>{"ccccccccccccccccccccccc1", "ccccccccccccccccccccccc2"}));
}

}  // namespace
}  // namespace vellumtide::core::node

namespace vellumtide::core::node {
namespace {

/// A history of one text and one picture, one picture whose bytes are gone.
class TwoEntries final : public requests::ClipboardHistory {
public:
    // The id "lost" has an entry here but no bytes in image(), which separates a vanished picture
    // from an id that was never known.
    std::optional<requests::ClipEntry> entry(std::string_view id) override {
        if (id == "text") return requests::ClipEntry{requests::ClipEntry::Kind::Text, "copied text", std::nullopt};
        if (id == "picture" || id == "lost") return requests::ClipEntry{requests::ClipEntry::Kind::Image, "", "image/png"};
        return std::nullopt;
    }
    std::expected<requests::ClipImage, RequestError> image(std::string_view id) override {
        if (id == "picture") return requests::ClipImage{"image/png", {1, 2, 3}};
        return std::unexpected(RequestError::gone());
    }
};

class Clipboard final : public session::ClipboardWriter {
public:
    std::vector<std::string> writes;
    bool refuse = false;
    // Only text can be refused; pictures are recorded whatever the flag says. A refused text is
    // not added to writes.
    std::expected<void, std::string> write_clipboard_text(std::string text, std::optional<std::string>,
                                                          std::optional<std::string>) override {
        if (refuse) return std::unexpected("clipboard is busy");
        writes.push_back("text " + text);
        return {};
    }
    std::expected<void, std::string> write_clipboard_image(std::string_view mime,
                                                           std::span<const std::uint8_t> bytes) override {
        writes.push_back("image " + std::string(mime) + " " + std::to_string(bytes.size()));
        return {};
    }
};

TEST(CopyingAHistoryEntry, PutsTextOrPictureOnTheClipboardOrSaysWhyNot) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto clipboard = std::make_shared<Clipboard>();
    test_support::TestNodeOptions options;
    // The node gets the writer as one of its action parts, while the test keeps a shared pointer
    // to the same object to read its writes and switch refusal on later.
    options.action_parts = session::parts_of<session::ClipboardWriter>(clipboard);
    auto created = test_support::TestNode::create(**rt, options);
    ASSERT_TRUE(created.has_value()) << created.error();
    auto& node = (*created)->node();
    const auto& records = (*created)->records();
    auto services = records.services->get();
    services.clipboard = std::make_shared<TwoEntries>();
    records.services->set(services);

    ASSERT_TRUE(history::copy_clipboard_history_entry(node, records, "text").has_value());
    ASSERT_TRUE(history::copy_clipboard_history_entry(node, records, "picture").has_value());
    // The picture's three bytes show up as the 3 at the end, so the bytes from image() and the
    // type both reached the writer.
    EXPECT_EQ(clipboard->writes, (std::vector<std::string>{"text copied text", "image image/png 3"}));
    // The two ids fail at different points, "unknown" at the entry lookup and "lost" when its
    // bytes are fetched, yet the caller gets the same message.
    for (const auto* missing : {"unknown", "lost"}) {
        auto copied = history::copy_clipboard_history_entry(node, records, missing);
        ASSERT_FALSE(copied.has_value()) << missing;
        EXPECT_EQ(copied.error().message(), "it no longer exists");
    }
    clipboard->refuse = true;
    auto refused = history::copy_clipboard_history_entry(node, records, "text");
    ASSERT_FALSE(refused.has_value());
    // The writer reports a plain string. The request turns it into an Internal error and keeps the
    // writer's reason inside the message.
    EXPECT_EQ(refused.error().kind(), RequestError::Kind::Internal);
    EXPECT_NE(refused.error().message().find("clipboard is busy"), std::string::npos);
}

}  // namespace
}  // namespace vellumtide::core::node
