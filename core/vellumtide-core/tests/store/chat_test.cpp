/*
 * Checks how the store turns chat notifications from a phone into threads and messages. A
 * notification repeats messages that were sent before, so record_chat_notification() has to find
 * the thread by app and title, insert what is new, update the unread count and prune what is too
 * much or too old. The tests write through the store and look at the tables through a second
 * connection, raw, which also fills them quickly for the limit cases. Times are plain millisecond
 * values, passed in by the test.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::store {
namespace {

using protocol::Notification;
using protocol::NotificationChatMessage;
using test::RawDb;
using test::TempDir;

constexpr std::int64_t now = 1'800'000'000'000;
constexpr std::int64_t day = 86'400'000;

// A message of the user's own has no sender, even if one is passed.
NotificationChatMessage msg(std::string text, std::int64_t time, std::optional<std::string> sender = "Ann",
                            bool self = false) {
    NotificationChatMessage m;
    m.sender = self ? std::nullopt : std::move(sender);
    m.text = std::move(text);
    m.time = time;
    m.self_sent = self;
    return m;
}

// Key and app are the same in every notification made here, so the title alone decides which
// thread it belongs to.
Notification conversation(std::vector<NotificationChatMessage> messages, std::string title = "Family",
                          std::int64_t when = 0) {
    Notification n;
    n.key = "key-1";
    n.app = "com.example.chat";
    n.app_name = "Chat";
    n.when = when;
    // The second action takes text, which makes it the one the thread keeps for replies.
    n.actions = {{"open", "Open", false}, {"reply", "Reply", true}};
    protocol::NotificationConversation c;
    c.title = std::move(title);
    c.group = true;
    c.messages = std::move(messages);
    n.conversation = std::move(c);
    return n;
}

class ChatTest : public testing::Test {
protected:
    void SetUp() override {
        auto opened = Store::open(dir.path());
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        // Opened after the store, which has created the database by then.
        raw.emplace(dir.db());
    }
    // Returns the thread id, or an empty string when nothing was recorded; a store error fails the
    // test without stopping it.
    std::string record(const Notification& n, bool replay = false) {
        auto r = store->record_chat_notification(phone, n, std::nullopt, replay, now);
        EXPECT_TRUE(r) << r.error();
        return r && *r ? **r : std::string();
    }
    std::string texts(const std::string& thread) {
        // The order is set in the inner query, as group_concat has none of its own. Without rows
        // it gives NULL, which COALESCE turns into an empty string.
        return raw->scalar("SELECT COALESCE(group_concat(text, ','), '') FROM (SELECT text FROM chat_messages WHERE "
                           "thread_id = '" + thread + "' ORDER BY time_ms, id)");
    }
    std::int64_t unread(const std::string& thread) {
        return store->chat_thread(phone, thread).value().value().unread;
    }

    // Declared before both connections, so it is destroyed after them and the folder goes once
    // they are closed.
    TempDir dir;
    std::optional<Store> store;
    std::optional<RawDb> raw;
    const protocol::DeviceId phone = test::device(1);
};

TEST_F(ChatTest, ThreadIdTrimsAndLowerCasesTheTitle) {
    EXPECT_EQ(chat_thread_id(" com.example.chat ", " Family "), "chat:com.example.chat:family");
    // Lower-casing covers letters outside ASCII as well: "É" becomes "é".
    EXPECT_EQ(chat_thread_id("a", "\u00c9COLE"), "chat:a:\u00e9cole");
    const auto first = record(conversation({msg("hi", 1000)}, "Family"));
    const auto second = record(conversation({msg("yo", 2000)}, "family "));
    EXPECT_EQ(first, second);
    EXPECT_EQ(raw->count("chat_threads"), 1);
}

TEST_F(ChatTest, NothingToRecordWithoutAUsableConversation) {
    Notification plain = conversation({msg("hi", 1)});
    plain.conversation.reset();
    // No conversation, no messages and a blank title are all normal results without a thread id,
    // not errors.
    EXPECT_EQ(store->record_chat_notification(phone, plain, std::nullopt, false, now).value(), std::nullopt);
    EXPECT_EQ(store->record_chat_notification(phone, conversation({}), std::nullopt, false, now).value(), std::nullopt);
    EXPECT_EQ(store->record_chat_notification(phone, conversation({msg("hi", 1)}, "  "), std::nullopt, false, now).value(),
              std::nullopt);
    EXPECT_EQ(raw->count("chat_threads"), 0);
}

TEST_F(ChatTest, ReplayedConversationInsertsNothing) {
    const std::vector<NotificationChatMessage> five = {msg("a", 1), msg("b", 2), msg("c", 3), msg("d", 4), msg("e", 5)};
    const auto thread = record(conversation(five));
    EXPECT_EQ(unread(thread), 5);
    // With nothing inserted the unread count stays 5, whether or not the notification is marked as
    // a replay.
    record(conversation(five), true);
    record(conversation(five), false);
    EXPECT_EQ(raw->count("chat_messages"), 5);
    EXPECT_EQ(unread(thread), 5);
}

TEST_F(ChatTest, OverlapInsertsOnlyWhatIsNew) {
    const auto thread = record(conversation({msg("A", 1), msg("B", 2), msg("C", 3)}));
    // The stored end "B, C" matches the start of the new list, so D alone is inserted.
    record(conversation({msg("B", 2), msg("C", 3), msg("D", 4)}));
    EXPECT_EQ(texts(thread), "A,B,C,D");
    // Out of order: only C overlaps; B is found by the duplicate lookup.
    record(conversation({msg("C", 3), msg("B", 2)}));
    EXPECT_EQ(raw->count("chat_messages"), 4);
}

TEST_F(ChatTest, EqualTextsAtDifferentTimesAreBothKept) {
    // Text and sender are equal here; the time alone makes them two messages.
    const auto thread = record(conversation({msg("ok", 1), msg("ok", 2)}));
    EXPECT_EQ(texts(thread), "ok,ok");
}

TEST_F(ChatTest, ReplyFromThisPcIsNotInsertedAgainWhenThePhoneEchoesIt) {
    const auto thread = record(conversation({msg("hello", 1000)}));
    // The reply is stored as "on my way" at 10,000. The same text 1.5 s later reports success but
    // adds no row.
    ASSERT_TRUE(store->record_sent_chat_message(phone, thread, "  on my way ", 10'000).value());
    ASSERT_TRUE(store->record_sent_chat_message(phone, thread, "on my way", 11'500).value());  // same reply again
    EXPECT_EQ(texts(thread), "hello,on my way");
    EXPECT_EQ(store->chat_thread(phone, thread).value()->snippet, "You: on my way");
    // The phone's echo at 13,000 comes 3 s after the stored reply and is dropped, while "new" from
    // the same notification is kept.
    record(conversation({msg("new", 12'000), msg("on my way", 13'000, std::nullopt, true)}));
    EXPECT_EQ(texts(thread), "hello,on my way,new");
    // At 16,000 the same text is 6 s away from the stored reply, so it counts as a message of its
    // own.
    record(conversation({msg("newer", 15'000), msg("on my way", 16'000, std::nullopt, true)}));
    EXPECT_EQ(texts(thread), "hello,on my way,new,newer,on my way");
}

TEST_F(ChatTest, OlderNotificationDoesNotReplaceNewerThreadTexts) {
    const auto thread = record(conversation({msg("latest", 5000)}, "Family", 5000));
    // "FAMILY" gives the same thread id, so this reaches the same thread. Its messages are
    // inserted in their place by time, but title, snippet, key and time stay those of the newer
    // notification.
    auto older = conversation({msg("early", 1000), msg("earlier news", 2000)}, "FAMILY", 2000);
    older.key = "old-key";
    record(older);
    const auto t = store->chat_thread(phone, thread).value().value();
    EXPECT_EQ(t.snippet, "latest");
    EXPECT_EQ(t.title, "Family");
    EXPECT_EQ(t.notification_key, "key-1");
    EXPECT_EQ(t.updated_ms, 5000);
    EXPECT_EQ(texts(thread), "early,earlier news,latest");
}

TEST_F(ChatTest, UnreadCountsByReplayFlag) {
    const auto thread = record(conversation({msg("a", 1)}));
    ASSERT_TRUE(store->mark_thread_read(phone, thread).value());
    // The result tells whether anything changed, so a second call on a read thread gives false.
    EXPECT_FALSE(store->mark_thread_read(phone, thread).value());
    // Live notifications add to the count: b and c make 2, then d and e make 4. A replay sets it
    // to what it inserted, so f and g give 2 and not 6.
    record(conversation({msg("a", 1), msg("b", 2), msg("c", 3)}), false);
    EXPECT_EQ(unread(thread), 2);
    record(conversation({msg("c", 3), msg("d", 4), msg("e", 5)}), false);
    EXPECT_EQ(unread(thread), 4);
    record(conversation({msg("e", 5), msg("f", 6), msg("g", 7)}), true);
    EXPECT_EQ(unread(thread), 2);
}

TEST_F(ChatTest, ThreadRecordsReplyActionAndSender) {
    const auto thread = record(conversation({msg("a", 1), msg("mine", 2, std::nullopt, true)}));
    const auto t = store->chat_thread(phone, thread).value().value();
    EXPECT_EQ(t.reply_action_id, std::optional<std::string>("reply"));
    // The newest message is the user's own, so there is no last sender, although Ann wrote before.
    EXPECT_EQ(t.last_sender, std::nullopt);
    EXPECT_TRUE(t.is_group);
    EXPECT_TRUE(t.active);
    EXPECT_EQ(store->deactivate_chat_thread(phone, "key-1").value(), std::optional(thread));
    // The thread is no longer active, so the second call finds nothing to change.
    EXPECT_EQ(store->deactivate_chat_thread(phone, "key-1").value(), std::nullopt);
    EXPECT_FALSE(store->chat_thread(phone, thread).value()->active);
    // A reply is still matched by the notification key after the thread was deactivated.
    EXPECT_EQ(store->record_reply_by_notification_key(phone, "key-1", "sure", 50).value(), std::optional(thread));
    EXPECT_EQ(store->record_reply_by_notification_key(phone, "other", "sure", 50).value(), std::nullopt);
}

TEST_F(ChatTest, ThreadBeyondTwoHundredIsPrunedWithItsMessages) {
    // One transaction for the 400 inserts; otherwise SQLite would commit each of them separately.
    raw->exec("BEGIN");
    for (int i = 0; i < 200; ++i) {
        const std::string id = "chat:app:t" + std::to_string(1000 + i);
        // Two threads share the oldest time: the larger id goes first.
        const std::string time = std::to_string(i < 2 ? now - 1000 : now - 999 + i);
        raw->exec("INSERT INTO chat_threads (peer, thread_id, app, app_name, notification_key, title, updated_ms) "
                  "VALUES ('" + phone.to_string() + "', '" + id + "', 'app', 'App', 'k', 't', " + time + ")");
        raw->exec("INSERT INTO chat_messages (peer, thread_id, text, time_ms) VALUES ('" + phone.to_string() + "', '" +
                  id + "', 'x', 1)");
    }
    raw->exec("COMMIT");
    record(conversation({msg("hi", now)}));
    EXPECT_EQ(raw->count("chat_threads"), 200);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_threads WHERE thread_id = 'chat:app:t1001'"), "0");
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_threads WHERE thread_id = 'chat:app:t1000'"), "1");
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_messages WHERE thread_id = 'chat:app:t1001'"), "0");
}

TEST_F(ChatTest, MessageBeyondTwoHundredIsPruned) {
    const auto thread = record(conversation({msg("m0", 10)}));
    raw->exec("BEGIN");
    for (int i = 1; i < 200; ++i) {
        // m1 gets time 10 like m0, the others run from 12 to 209. With m0 that makes 200 messages,
        // and "last" is the one too many.
        raw->exec("INSERT INTO chat_messages (peer, thread_id, sender, text, time_ms) VALUES ('" + phone.to_string() +
                  "', '" + thread + "', 'Ann', 'm" + std::to_string(i) + "', " + std::to_string(i == 1 ? 10 : 10 + i) + ")");
    }
    raw->exec("COMMIT");
    record(conversation({msg("last", 100'000)}));
    EXPECT_EQ(raw->count("chat_messages"), 200);
    // m0 and m1 share the oldest time: the smaller id (m0) went.
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_messages WHERE text = 'm0'"), "0");
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_messages WHERE text = 'm1'"), "1");
    // A limit of 0 is raised to 1 and gives the newest message; a limit of 1000 gives the 200
    // there are.
    EXPECT_EQ(store->chat_messages(phone, thread, 0).value().size(), 1U);
    EXPECT_EQ(store->chat_messages(phone, thread, 0).value().front().text, "last");
    EXPECT_EQ(store->chat_messages(phone, thread, 1000).value().size(), 200U);
}

TEST_F(ChatTest, ThreadsMoreThanNinetyDaysOlderThanTheNewestArePruned) {
    // Exactly 90 days before the newest thread is still kept; one millisecond more is not. Age is
    // measured against the phone's newest thread and not the current time: before "New" arrives,
    // "Gone" is 1 ms older than "Kept" and stays, although it is over 90 days behind now.
    const auto kept = record(conversation({msg("kept", now - 90 * day)}, "Kept"));
    const auto gone = record(conversation({msg("gone", now - 90 * day - 1)}, "Gone"));
    EXPECT_EQ(raw->count("chat_threads"), 2) << "no newer thread yet";
    record(conversation({msg("new", now)}, "New"));
    EXPECT_TRUE(store->chat_thread(phone, kept).value());
    EXPECT_FALSE(store->chat_thread(phone, gone).value());
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_messages WHERE text = 'gone'"), "0");
}

TEST_F(ChatTest, SentMessageNeedsTextAndThread) {
    // An unknown thread gives false, not an error, and no thread is created for it.
    EXPECT_FALSE(store->record_sent_chat_message(phone, "chat:none:x", "hi", 1).value());
    const auto thread = record(conversation({msg("a", 1)}));
    // The text is trimmed first, so blanks count as no text.
    EXPECT_FALSE(store->record_sent_chat_message(phone, thread, "   ", 1).value());
    EXPECT_EQ(raw->count("chat_messages"), 1);
}

TEST_F(ChatTest, ListsAndDeletes) {
    const auto a = record(conversation({msg("a", 100)}, "A"));
    const auto b = record(conversation({msg("b", 200)}, "B"));
    const auto threads = store->chat_threads(phone).value();
    ASSERT_EQ(threads.size(), 2U);
    // The thread with the newest message is listed first.
    EXPECT_EQ(threads[0].thread_id, b);
    EXPECT_TRUE(store->chat_threads(test::device(9)).value().empty());
    EXPECT_TRUE(store->delete_chat_thread(phone, a).value());
    // Deleting again gives false, as the first call removed the thread along with its messages.
    EXPECT_FALSE(store->delete_chat_thread(phone, a).value());
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM chat_messages WHERE text = 'a'"), "0");
}

}  // namespace
}  // namespace vellumtide::core::store
