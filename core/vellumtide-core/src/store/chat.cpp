/*
 * Keeps the chat history that is built from conversation notifications: one row per thread and one
 * per message, both keyed by device. A notification repeats earlier messages along with new ones,
 * so record_chat_notification first works out which are already stored, then inserts the rest,
 * updates the thread and prunes old data, all in one transaction. Replies sent from here go
 * through record_sent_chat_message, which needs an existing thread and avoids a second copy of the
 * same text. Every method reaches the database through StoreAccess::with_conn. Errors travel in
 * the Result, while an empty optional or false means there was nothing to do.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace vellumtide::core::store {

namespace {

using protocol::DeviceId;
namespace utf8 = platform::encoding::utf8;

// thread_from_row reads these columns by position, so a column added or moved here has to be
// matched there.
constexpr std::string_view thread_columns =
    "SELECT thread_id, app, app_name, notification_key, reply_action_id, title, is_group, snippet, last_sender, "
    "updated_ms, unread, active, avatar, app_icon FROM chat_threads";

// A message already stored: the same one, or our own sent one seen again with a slightly other time.
constexpr std::string_view stored_message_query =
    "SELECT id FROM chat_messages\n"
    "                         WHERE peer = ?1 AND thread_id = ?2\n"
    "                           AND IFNULL(sender, '') = IFNULL(?3, '')\n"
    "                           AND text = ?4\n"
    "                           AND self_sent = ?5\n"
    "                           AND (time_ms = ?6 OR (self_sent != 0 AND ABS(time_ms - ?6) <= 5000))\n"
    "                         LIMIT 1";

// A message without its time, so that overlap compares sender, text and direction only. A message
// posted again with a different time still counts as the same.
struct Triple {
    std::string sender;  // empty when none
    std::string text;
    bool self_sent = false;
    bool operator==(const Triple&) const = default;
};

// The device isn't among the selected columns; it comes from the caller, whose query has already
// filtered by it.
ChatThread thread_from_row(const sql::Statement& row, const DeviceId& peer) {
    ChatThread t;
    t.peer = peer;
    t.thread_id = row.text(0);
    t.app = row.text(1);
    t.app_name = row.text(2);
    t.notification_key = row.text(3);
    t.reply_action_id = row.optional_text(4);
    t.title = row.text(5);
    t.is_group = row.int64(6) != 0;
    t.snippet = row.text(7);
    t.last_sender = row.optional_text(8);
    t.updated_ms = row.int64(9);
    const std::int64_t unread = row.int64(10);
    // A count outside the range of 32 unsigned bits reads as 0 rather than being cut to some
    // unrelated number.
    t.unread = unread < 0 || unread > 4294967295LL ? 0 : static_cast<std::uint32_t>(unread);
    t.active = row.int64(11) != 0;
    t.avatar = row.optional_blob(12);
    t.app_icon = row.optional_blob(13);
    return t;
}

// Keeps the newest messages of one thread, with the higher id winning between equal times.
// chat_messages uses the same order and the same limit, so what is deleted here is what a full
// listing would not have shown.
sql::Result<void> prune_chat_messages(sql::Connection& conn, std::string_view peer, std::string_view thread) {
    return conn
        .query(
            "DELETE FROM chat_messages\n"
            "         WHERE peer = ?1 AND thread_id = ?2\n"
            "           AND id NOT IN (\n"
            "               SELECT id FROM chat_messages\n"
            "               WHERE peer = ?1 AND thread_id = ?2\n"
            "               ORDER BY time_ms DESC, id DESC\n"
            "               LIMIT ?3\n"
            "           )",
            peer, thread, static_cast<std::int64_t>(max_chat_messages_per_thread))
        .finish();
}

// Trims in four steps: surplus messages of this thread, threads past the age limit, threads past
// the count limit, then messages left without a thread. It opens no transaction of its own, so a
// caller that wants all or nothing must hold one.
sql::Result<void> prune_chat(sql::Connection& conn, std::string_view peer, std::string_view thread,
                             std::int64_t now_ms) {
    if (auto r = prune_chat_messages(conn, peer, thread); !r) {
        return r;
    }
    auto newest = conn.query("SELECT MAX(updated_ms) FROM chat_threads WHERE peer = ?1", peer)
                      .one_row([](const sql::Statement& row) -> std::optional<std::int64_t> {
                          // MAX over no rows still yields one row, holding NULL, so a device
                          // without threads shows up here and not as a missing row.
                          return row.is_null(0) ? std::nullopt : std::optional(row.int64(0));
                      });
    if (!newest) {
        return fail(newest);
    }
    // Folds "no row" and "a NULL row" into one empty case, in which the age step is skipped.
    if (const auto newest_ms = newest->value_or(std::nullopt)) {
        // The age limit counts from the device's newest thread, capped by the clock.
        const std::int64_t reference = std::min(*newest_ms, std::max<std::int64_t>(now_ms, 0));
        // The cut-off is reference minus the age limit, and this test keeps it above zero. As
        // reference is never later than the newest thread, that thread always survives this step,
        // even when the device has been silent for longer than the limit. The clock's cap keeps a
        // thread dated far in the future from pushing the cut-off past all the others.
        if (reference > chat_thread_max_age_ms) {
            if (auto r = conn.query("DELETE FROM chat_threads WHERE peer = ?1 AND updated_ms < ?2", peer,
                                    reference - chat_thread_max_age_ms)
                             .finish();
                !r) {
                return r;
            }
        }
    }
    // Ranks threads as chat_threads lists them, with thread_id settling equal times, so the ones
    // dropped are those at the end of that list.
    if (auto r = conn.query("DELETE FROM chat_threads\n"
                            "         WHERE peer = ?1\n"
                            "           AND thread_id NOT IN (\n"
                            "               SELECT thread_id FROM chat_threads\n"
                            "               WHERE peer = ?1\n"
                            "               ORDER BY updated_ms DESC, thread_id ASC\n"
                            "               LIMIT ?2\n"
                            "           )",
                            peer, static_cast<std::int64_t>(max_chat_threads_per_device))
                     .finish();
        !r) {
        return r;
    }
    // Has to come last: it finds stray messages by the thread rows that the two deletes above have
    // left.
    return conn
        .query(
            "DELETE FROM chat_messages\n"
            "         WHERE peer = ?1\n"
            "           AND thread_id NOT IN (\n"
            "               SELECT thread_id FROM chat_threads WHERE peer = ?1\n"
            "           )",
            peer)
        .finish();
}

/// How many leading incoming messages are already stored: the largest k such that the first k
/// incoming triples appear, in order, as consecutive stored triples anywhere in the tail.
std::size_t overlap(const std::vector<Triple>& stored, const std::vector<Triple>& incoming) {
    // The longest run is tried first, so the first match is the answer. With A, B, C stored and B,
    // C, D incoming, k = 3 fails, then k = 2 matches at start 1; two messages are skipped and only
    // D is new. Stopping at k >= 1 also keeps the unsigned k from wrapping below zero.
    for (std::size_t k = std::min(stored.size(), incoming.size()); k >= 1; --k) {
        for (std::size_t start = 0; start + k <= stored.size(); ++start) {
            if (std::equal(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(k),
                           stored.begin() + static_cast<std::ptrdiff_t>(start))) {
                return k;
            }
        }
    }
    return 0;
}

}  // namespace

// Maps one code point to one, which is enough for comparing titles but doesn't expand letters
// whose lower-case form is longer. The result becomes part of stored thread ids, so a change to
// the mapping would split existing threads from their later messages.
std::string lower_case(std::string_view text) {
    // Unicode case mapping from the C library's UTF-8 locale; independent of the process locale.
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8::Scalars(text)) {
        // Without the locale only A to Z are lowered, by adding 32; everything else passes
        // through.
        const char32_t lower = utf8_locale != static_cast<locale_t>(nullptr)
                                   ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale))
                                   : (c >= U'A' && c <= U'Z' ? c + 32 : c);
        utf8::append_scalar(out, lower);
    }
    return out;
}

// App "org.example" with title " Team " gives "chat:org.example:team". Titles that differ only in
// case or outer blanks therefore share a thread, as do two conversations of one app under the same
// title. The app's own case is kept.
std::string chat_thread_id(std::string_view app, std::string_view title) {
    return "chat:" + std::string(utf8::trim(app)) + ":" + lower_case(utf8::trim(title));
}

// Returns the thread's id, or an empty optional when the notification has no conversation, no
// messages or a blank title. An error on the way out leaves the transaction uncommitted, so
// messages and thread change together or not at all.
Result<std::optional<std::string>> Store::record_chat_notification(
    const DeviceId& peer, const protocol::Notification& n, const std::optional<std::vector<std::uint8_t>>& app_icon,
    bool replay, std::int64_t now_ms) {
    if (!n.conversation || n.conversation->messages.empty() || utf8::trim(n.conversation->title).empty()) {
        return std::optional<std::string>();
    }
    const auto& conv = *n.conversation;
    const std::string thread = chat_thread_id(n.app, conv.title);
    // The first action that takes a reply is used. With none this stays empty, and the upsert then
    // clears the stored id too, unless the stored thread is newer.
    std::optional<std::string> reply_action;
    for (const auto& action : n.actions) {
        if (action.reply) {
            reply_action = action.id;
            break;
        }
    }
    const auto& last = conv.messages.back();
    const std::string snippet = last.text;
    // No sender is stored for our own message, the same NULL that record_sent_chat_message writes.
    const std::optional<std::string> last_sender = last.self_sent ? std::nullopt : last.sender;
    // The latest of the notification's own time and all message times, so it doesn't depend on the
    // messages being in order.
    std::int64_t updated = n.when;
    for (const auto& m : conv.messages) {
        updated = std::max(updated, m.time);
    }
    const std::string p = peer.to_string();
    // An icon handed in by the caller goes before the one inside the notification.
    const std::optional<std::vector<std::uint8_t>>& icon = app_icon ? app_icon : n.icon;
    const std::string title(utf8::trim(conv.title));

    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::string>> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        // The inner query picks the newest 50 messages and the outer one turns them oldest first,
        // because overlap looks for runs in the order the notification lists them. IFNULL makes a
        // missing sender an empty string, matching value_or("") on the incoming side.
        auto stored = conn.query_cached(
                              "SELECT IFNULL(sender, ''), text, self_sent\n"
                              "                     FROM (\n"
                              "                         SELECT id, sender, text, time_ms, self_sent\n"
                              "                         FROM chat_messages\n"
                              "                         WHERE peer = ?1 AND thread_id = ?2\n"
                              "                         ORDER BY time_ms DESC, id DESC\n"
                              "                         LIMIT 50\n"
                              "                     )\n"
                              "                     ORDER BY time_ms ASC, id ASC",
                              p, thread)
                          .all_rows([](const sql::Statement& row) {
                              return Triple{row.text(0), row.text(1), row.int64(2) != 0};
                          });
        if (!stored) {
            return fail(stored);
        }
        std::vector<Triple> incoming;
        for (const auto& m : conv.messages) {
            incoming.push_back({m.sender.value_or(""), m.text, m.self_sent});
        }
        // Messages before this index are taken as stored on content and order alone, without a
        // look at their times.
        const std::size_t skip = overlap(*stored, incoming);

        std::int64_t inserted_from_others = 0;
        for (std::size_t i = skip; i < conv.messages.size(); ++i) {
            const auto& m = conv.messages[i];
            // A second check, for messages that are stored but not part of the leading run.
            // Another person's message must have exactly the same time, so a repeated "ok" sent
            // later is still inserted. Our own may be up to 5000 ms off: one stored at 10000 and
            // seen again at 12500 is found and skipped.
            auto found = conn.query(stored_message_query, p, thread, m.sender, m.text, m.self_sent, m.time).exists();
            if (!found) {
                return fail(found);
            }
            if (*found) {
                continue;
            }
            if (auto r =
                    conn.query("INSERT INTO chat_messages (peer, thread_id, sender, text, time_ms, self_sent, avatar)\n"
                               "                         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               p, thread, m.sender, m.text, m.time, m.self_sent, m.avatar)
                        .finish();
                !r) {
                return fail(r);
            }
            // Only messages inserted now and written by others count as unread; skipped ones and
            // our own don't.
            if (!m.self_sent) {
                ++inserted_from_others;
            }
        }

        // A new thread starts with the inserted count as unread. For an existing one, a live
        // notification adds to it: 2 unread and 3 inserted give 5. A replay sets it instead: 3
        // inserted give 3, and none inserted leaves the 2. Every CASE compares with the row's old
        // updated_ms, as SQLite evaluates the right-hand sides before assigning, and equal times
        // count as newer. COALESCE keeps a stored picture when the notification brings none.
        auto upsert = conn.query(
            "INSERT INTO chat_threads (\n"
            "                    peer, thread_id, app, app_name, notification_key, reply_action_id,\n"
            "                    title, is_group, snippet, last_sender, updated_ms, unread, active, avatar, app_icon\n"
            "                 ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 1, ?13, ?14)\n"
            "                 ON CONFLICT(peer, thread_id) DO UPDATE SET\n"
            "                    app = excluded.app,\n"
            "                    app_name = excluded.app_name,\n"
            "                    is_group = excluded.is_group,\n"
            // An older notification (a replay after reconnecting) doesn't replace what the
            // newest one said.
            "                    notification_key = CASE WHEN excluded.updated_ms >= chat_threads.updated_ms\n"
            "                        THEN excluded.notification_key ELSE chat_threads.notification_key END,\n"
            "                    reply_action_id = CASE WHEN excluded.updated_ms >= chat_threads.updated_ms\n"
            "                        THEN excluded.reply_action_id ELSE chat_threads.reply_action_id END,\n"
            "                    title = CASE WHEN excluded.updated_ms >= chat_threads.updated_ms\n"
            "                        THEN excluded.title ELSE chat_threads.title END,\n"
            "                    snippet = CASE WHEN excluded.updated_ms >= chat_threads.updated_ms\n"
            "                        THEN excluded.snippet ELSE chat_threads.snippet END,\n"
            "                    last_sender = CASE WHEN excluded.updated_ms >= chat_threads.updated_ms\n"
            "                        THEN excluded.last_sender ELSE chat_threads.last_sender END,\n"
            "                    updated_ms = MAX(chat_threads.updated_ms, excluded.updated_ms),\n"
            "                    unread = CASE WHEN ?15 != 0\n"
            "                        THEN (CASE WHEN ?16 > 0 THEN ?16 ELSE chat_threads.unread END)\n"
            "                        ELSE chat_threads.unread + ?17 END,\n"
            "                    active = 1,\n"
            "                    avatar = COALESCE(excluded.avatar, chat_threads.avatar),\n"
            "                    app_icon = COALESCE(excluded.app_icon, chat_threads.app_icon)",
            p, thread, n.app, n.app_name, n.key, reply_action, title, conv.group, snippet, last_sender, updated,
            inserted_from_others, conv.avatar, icon, replay, inserted_from_others, inserted_from_others);
        if (auto r = std::move(upsert).finish(); !r) {
            return fail(r);
        }
        // Must follow the upsert: the last step of prune_chat deletes messages that have no thread
        // row, which would include the ones just inserted for a new thread.
        if (auto r = prune_chat(conn, p, thread, now_ms); !r) {
            return fail(r);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return std::optional<std::string>(thread);
    });
}

// Returns false for blank text or an unknown thread, and true otherwise, even when the message was
// already stored and only the thread row was updated.
Result<bool> Store::record_sent_chat_message(const DeviceId& peer, std::string_view thread_id, std::string_view text,
                                             std::int64_t time_ms) {
    // The trimmed text is both what is stored and what is compared, so outer blanks can't make a
    // second copy.
    const std::string trimmed(utf8::trim(text));
    if (trimmed.empty()) {
        return false;
    }
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        // The thread has to exist already, since this method has no app or title to make one from,
        // and a message without a thread would be swept away by the next prune_chat.
        auto exists =
            conn.query("SELECT 1 FROM chat_threads WHERE peer = ?1 AND thread_id = ?2", p, thread_id).exists();
        if (!exists) {
            return fail(exists);
        }
        if (!*exists) {
            return false;  // the transaction rolls back
        }
        // The notification may have brought this message in before the call. Our own message with
        // the same text within 2000 ms counts as that one: for a time of 10000, a copy stored at
        // 11500 prevents the insert, one at 12500 doesn't. The opposite order, where the
        // notification comes later, is covered by stored_message_query.
        auto copy = conn.query(
                            "SELECT id FROM chat_messages\n"
                            "                     WHERE peer = ?1 AND thread_id = ?2 AND self_sent = 1\n"
                            "                       AND text = ?3 AND ABS(time_ms - ?4) <= 2000\n"
                            "                     LIMIT 1",
                            p, thread_id, trimmed, time_ms)
                        .exists();
        if (!copy) {
            return fail(copy);
        }
        if (!*copy) {
            if (auto r =
                    conn.query("INSERT INTO chat_messages (peer, thread_id, sender, text, time_ms, self_sent, avatar)\n"
                               "                     VALUES (?1, ?2, NULL, ?3, ?4, 1, NULL)",
                               p, thread_id, trimmed, time_ms)
                        .finish();
                !r) {
                return fail(r);
            }
        }
        // Runs whether or not a row was inserted, so the thread shows the reply and has nothing
        // unread in both cases. MAX keeps a late call from moving the thread back in time.
        if (auto r = conn.query("UPDATE chat_threads\n"
                                "                 SET snippet = ?3,\n"
                                "                     last_sender = NULL,\n"
                                "                     updated_ms = MAX(updated_ms, ?4),\n"
                                "                     unread = 0\n"
                                "                 WHERE peer = ?1 AND thread_id = ?2",
                                p, thread_id, "You: " + trimmed, time_ms)
                         .finish();
            !r) {
            return fail(r);
        }
        // Only this thread's messages can have grown, as no thread was added, so the wider
        // prune_chat isn't needed.
        if (auto r = prune_chat_messages(conn, p, thread_id); !r) {
            return fail(r);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return true;
    });
}

// Finds the thread by the notification key it last stored, then records the text there as a sent
// message. The result is the thread's id, or empty when no thread has the key or nothing was
// recorded.
Result<std::optional<std::string>> Store::record_reply_by_notification_key(const DeviceId& peer,
                                                                           std::string_view notification_key,
                                                                           std::string_view text,
                                                                           std::int64_t time_ms) {
    const std::string p = peer.to_string();
    // If several threads carry the key, the most recently updated one is taken.
    auto thread = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::string>> {
        return conn
            .query(
                "SELECT thread_id FROM chat_threads\n"
                "                 WHERE peer = ?1 AND notification_key = ?2\n"
                "                 ORDER BY updated_ms DESC LIMIT 1",
                p, notification_key)
            .one_row([](const sql::Statement& row) { return row.text(0); });
    });
    if (!thread) {
        return fail(thread);
    }
    // The outer level tells of a failed query, the inner one of no matching thread, which is not
    // an error.
    if (!*thread) {
        return std::optional<std::string>();
    }
    // The lookup's with_conn has ended by now and this call opens its own, so the thread is
    // checked again inside the transaction. If it is gone, or the text is blank, the answer is
    // false and the result below is empty.
    auto recorded = record_sent_chat_message(peer, **thread, text, time_ms);
    if (!recorded) {
        return fail(recorded);
    }
    return *recorded ? *thread : std::nullopt;
}

// Marks the thread as no longer backed by a notification and clears its unread count; the messages
// stay. Only active threads are searched, so a second call with the same key finds nothing unless
// another active thread has it. The next record_chat_notification for the thread sets active to 1
// again.
Result<std::optional<std::string>> Store::deactivate_chat_thread(const DeviceId& peer,
                                                                 std::string_view notification_key) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::string>> {
        auto thread = conn.query(
                              "SELECT thread_id FROM chat_threads\n"
                              "                     WHERE peer = ?1 AND notification_key = ?2 AND active = 1\n"
                              "                     ORDER BY updated_ms DESC LIMIT 1",
                              p, notification_key)
                          .one_row([](const sql::Statement& row) { return row.text(0); });
        // Passes on both a failed query and an empty answer as they are, so the update below
        // always has a thread id.
        if (!thread || !*thread) {
            return thread;
        }
        if (auto r = conn.query("UPDATE chat_threads SET active = 0, unread = 0\n"
                                "                     WHERE peer = ?1 AND thread_id = ?2",
                                p, **thread)
                         .finish();
            !r) {
            return fail(r);
        }
        return thread;
    });
}

Result<bool> Store::mark_thread_read(const DeviceId& peer, std::string_view thread_id) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        // The test unread != 0 leaves an already read thread out of the count of changed rows. The
        // method thus returns true only when something really changed, and false for a read or
        // unknown thread.
        auto r = conn.query("UPDATE chat_threads SET unread = 0 WHERE peer = ?1 AND thread_id = ?2 AND unread != 0", p,
                            thread_id)
                     .run();
        if (!r) {
            return fail(r);
        }
        return *r > 0;
    });
}

// Messages and thread row go in one transaction, so a failure can't leave a thread stripped of its
// messages. The thread will come back if a later notification for it is recorded.
Result<bool> Store::delete_chat_thread(const DeviceId& peer, std::string_view thread_id) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        if (auto r = conn.query("DELETE FROM chat_messages WHERE peer = ?1 AND thread_id = ?2", p, thread_id).finish();
            !r) {
            return fail(r);
        }
        // The row count is kept for the return value: true means the thread row existed, whatever
        // number of messages went with it.
        auto r = conn.query("DELETE FROM chat_threads WHERE peer = ?1 AND thread_id = ?2", p, thread_id).run();
        if (!r) {
            return fail(r);
        }
        if (auto c = tx->commit(); !c) {
            return fail(c);
        }
        return *r > 0;
    });
}

// Most recently updated first, with thread_id settling equal times so that the order is stable
// between calls. A device without threads gives an empty list, not an error.
Result<std::vector<ChatThread>> Store::chat_threads(const DeviceId& peer) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<ChatThread>> {
        return conn
            .query_cached(std::string(thread_columns) + " WHERE peer = ?1 ORDER BY updated_ms DESC, thread_id ASC", p)
            .all_rows([&](const sql::Statement& row) { return thread_from_row(row, peer); });
    });
}

// An unknown thread gives an empty optional; an error is returned only when the query fails.
Result<std::optional<ChatThread>> Store::chat_thread(const DeviceId& peer, std::string_view thread_id) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<ChatThread>> {
        return conn.query(std::string(thread_columns) + " WHERE peer = ?1 AND thread_id = ?2", p, thread_id)
            .one_row([&](const sql::Statement& row) { return thread_from_row(row, peer); });
    });
}

// Returns the newest messages first, so a caller that shows them from oldest to newest has to
// reverse the list.
Result<std::vector<ChatMessage>> Store::chat_messages(const DeviceId& peer, std::string_view thread_id,
                                                      std::uint32_t limit) {
    // A limit of 0 still fetches one message, and a limit above the number kept per thread is
    // lowered to it.
    const std::int64_t clamped =
        std::clamp<std::int64_t>(limit, 1, static_cast<std::int64_t>(max_chat_messages_per_thread));
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<ChatMessage>> {
        return conn
            .query_cached(
                "SELECT id, thread_id, sender, text, time_ms, self_sent, avatar\n"
                "                 FROM chat_messages\n"
                "                 WHERE peer = ?1 AND thread_id = ?2\n"
                "                 ORDER BY time_ms DESC, id DESC\n"
                "                 LIMIT ?3",
                p, thread_id, clamped)
            .all_rows([&](const sql::Statement& row) {
                // The columns are read by their position in the SELECT above, and the device is
                // filled in from the argument, as the query doesn't return it.
                ChatMessage m;
                m.id = row.int64(0);
                m.peer = peer;
                m.thread_id = row.text(1);
                m.sender = row.optional_text(2);
                m.text = row.text(3);
                m.time_ms = row.int64(4);
                m.self_sent = row.int64(5) != 0;
                m.avatar = row.optional_blob(6);
                return m;
            });
    });
}

}  // namespace vellumtide::core::store
