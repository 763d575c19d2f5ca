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

constexpr std::string_view thread_columns =
    "SELECT thread_id, app, app_name, notification_key, reply_action_id, title, is_group, snippet, last_sender, "
    "updated_ms, unread, active, avatar, app_icon FROM chat_threads";

std::string lower_case(std::string_view text) {
    // Unicode case mapping from the C library's UTF-8 locale; independent of the process locale.
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8::Scalars(text)) {
        const char32_t lower = utf8_locale != static_cast<locale_t>(nullptr)
                                   ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale))
                                   : (c >= U'A' && c <= U'Z' ? c + 32 : c);
        utf8::append_scalar(out, lower);
    }
    return out;
}

struct Triple {
    std::string sender;  // empty when none
    std::string text;
    bool self_sent = false;
    bool operator==(const Triple&) const = default;
};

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
    t.unread = unread < 0 || unread > 4294967295LL ? 0 : static_cast<std::uint32_t>(unread);
    t.active = row.int64(11) != 0;
    t.avatar = row.optional_blob(12);
    t.app_icon = row.optional_blob(13);
    return t;
}

sql::Result<std::int64_t> run_text_pair(sql::Connection& conn, std::string_view statement, std::string_view peer,
                                        std::string_view thread) {
    auto stmt = conn.prepare(statement);
    if (!stmt) {
        return fail(stmt);
    }
    if (!stmt->bind(1, peer) || !stmt->bind(2, thread)) {
        return std::unexpected(conn.error());
    }
    return stmt->run();
}

sql::Result<void> prune_chat_messages(sql::Connection& conn, std::string_view peer, std::string_view thread) {
    auto stmt = conn.prepare(
        "DELETE FROM chat_messages\n"
        "         WHERE peer = ?1 AND thread_id = ?2\n"
        "           AND id NOT IN (\n"
        "               SELECT id FROM chat_messages\n"
        "               WHERE peer = ?1 AND thread_id = ?2\n"
        "               ORDER BY time_ms DESC, id DESC\n"
        "               LIMIT ?3\n"
        "           )");
    if (!stmt) {
        return fail(stmt);
    }
    if (!stmt->bind(1, peer) || !stmt->bind(2, thread) ||
        !stmt->bind(3, static_cast<std::int64_t>(max_chat_messages_per_thread))) {
        return std::unexpected(conn.error());
    }
    if (auto r = stmt->run(); !r) {
        return fail(r);
    }
    return {};
}

sql::Result<void> prune_chat(sql::Connection& conn, std::string_view peer, std::string_view thread,
                             std::int64_t now_ms) {
    if (auto r = prune_chat_messages(conn, peer, thread); !r) {
        return r;
    }
    {
        auto newest = conn.prepare("SELECT MAX(updated_ms) FROM chat_threads WHERE peer = ?1");
        if (!newest) {
            return fail(newest);
        }
        if (auto r = newest->bind(1, peer); !r) {
            return r;
        }
        auto row = newest->step();
        if (!row) {
            return fail(row);
        }
        if (*row && !newest->is_null(0)) {
            // The age limit counts from the device's newest thread, capped by the clock.
            const std::int64_t reference = std::min(newest->int64(0), std::max<std::int64_t>(now_ms, 0));
            if (reference > chat_thread_max_age_ms) {
                auto del = conn.prepare("DELETE FROM chat_threads WHERE peer = ?1 AND updated_ms < ?2");
                if (!del) {
                    return fail(del);
                }
                if (!del->bind(1, peer) || !del->bind(2, reference - chat_thread_max_age_ms)) {
                    return std::unexpected(conn.error());
                }
                if (auto r = del->run(); !r) {
                    return fail(r);
                }
            }
        }
    }
    {
        auto del = conn.prepare(
            "DELETE FROM chat_threads\n"
            "         WHERE peer = ?1\n"
            "           AND thread_id NOT IN (\n"
            "               SELECT thread_id FROM chat_threads\n"
            "               WHERE peer = ?1\n"
            "               ORDER BY updated_ms DESC, thread_id ASC\n"
            "               LIMIT ?2\n"
            "           )");
        if (!del) {
            return fail(del);
        }
        if (!del->bind(1, peer) || !del->bind(2, static_cast<std::int64_t>(max_chat_threads_per_device))) {
            return std::unexpected(conn.error());
        }
        if (auto r = del->run(); !r) {
            return fail(r);
        }
    }
    auto orphans = conn.prepare(
        "DELETE FROM chat_messages\n"
        "         WHERE peer = ?1\n"
        "           AND thread_id NOT IN (\n"
        "               SELECT thread_id FROM chat_threads WHERE peer = ?1\n"
        "           )");
    if (!orphans) {
        return fail(orphans);
    }
    if (auto r = orphans->bind(1, peer); !r) {
        return r;
    }
    if (auto r = orphans->run(); !r) {
        return fail(r);
    }
    return {};
}

/// How many leading incoming messages are already stored: the largest k such that the first k
/// incoming triples appear, in order, as consecutive stored triples anywhere in the tail.
std::size_t overlap(const std::vector<Triple>& stored, const std::vector<Triple>& incoming) {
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

std::string chat_thread_id(std::string_view app, std::string_view title) {
    return "chat:" + std::string(utf8::trim(app)) + ":" + lower_case(utf8::trim(title));
}

Result<std::optional<std::string>> Store::record_chat_notification(
    const DeviceId& peer, const protocol::Notification& n, const std::optional<std::vector<std::uint8_t>>& app_icon,
    bool replay, std::int64_t now_ms) {
    if (!n.conversation || n.conversation->messages.empty() || utf8::trim(n.conversation->title).empty()) {
        return std::optional<std::string>();
    }
    const auto& conv = *n.conversation;
    const std::string thread = chat_thread_id(n.app, conv.title);
    std::optional<std::string> reply_action;
    for (const auto& action : n.actions) {
        if (action.reply) {
            reply_action = action.id;
            break;
        }
    }
    const auto& last = conv.messages.back();
    const std::string snippet = last.text;
    const std::optional<std::string> last_sender = last.self_sent ? std::nullopt : last.sender;
    std::int64_t updated = n.when;
    for (const auto& m : conv.messages) {
        updated = std::max(updated, m.time);
    }
    const std::string p = peer.to_string();
    const std::optional<std::vector<std::uint8_t>>& icon = app_icon ? app_icon : n.icon;
    const std::string title(utf8::trim(conv.title));

    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::string>> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        std::vector<Triple> stored;
        {
            auto tail = conn.prepare_cached(
                "SELECT IFNULL(sender, ''), text, self_sent\n"
                "                     FROM (\n"
                "                         SELECT id, sender, text, time_ms, self_sent\n"
                "                         FROM chat_messages\n"
                "                         WHERE peer = ?1 AND thread_id = ?2\n"
                "                         ORDER BY time_ms DESC, id DESC\n"
                "                         LIMIT 50\n"
                "                     )\n"
                "                     ORDER BY time_ms ASC, id ASC");
            if (!tail) {
                return fail(tail);
            }
            if (!tail->bind(1, std::string_view(p)) || !tail->bind(2, std::string_view(thread))) {
                return std::unexpected(conn.error());
            }
            for (;;) {
                auto more = tail->step();
                if (!more) {
                    return fail(more);
                }
                if (!*more) {
                    break;
                }
                stored.push_back({tail->text(0), tail->text(1), tail->int64(2) != 0});
            }
        }
        std::vector<Triple> incoming;
        for (const auto& m : conv.messages) {
            incoming.push_back({m.sender.value_or(""), m.text, m.self_sent});
        }
        const std::size_t skip = overlap(stored, incoming);

        std::int64_t inserted_from_others = 0;
        for (std::size_t i = skip; i < conv.messages.size(); ++i) {
            const auto& m = conv.messages[i];
            const std::int64_t self = m.self_sent ? 1 : 0;
            {
                auto find = conn.prepare(
                    "SELECT id FROM chat_messages\n"
                    "                         WHERE peer = ?1 AND thread_id = ?2\n"
                    "                           AND IFNULL(sender, '') = IFNULL(?3, '')\n"
                    "                           AND text = ?4\n"
                    "                           AND self_sent = ?5\n"
                    "                           AND (time_ms = ?6 OR (self_sent != 0 AND ABS(time_ms - ?6) <= 5000))\n"
                    "                         LIMIT 1");
                if (!find) {
                    return fail(find);
                }
                if (!find->bind(1, std::string_view(p)) || !find->bind(2, std::string_view(thread)) ||
                    !find->bind(3, m.sender) || !find->bind(4, std::string_view(m.text)) || !find->bind(5, self) ||
                    !find->bind(6, m.time)) {
                    return std::unexpected(conn.error());
                }
                auto found = find->step();
                if (!found) {
                    return fail(found);
                }
                if (*found) {
                    continue;
                }
            }
            auto insert = conn.prepare(
                "INSERT INTO chat_messages (peer, thread_id, sender, text, time_ms, self_sent, avatar)\n"
                "                         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            if (!insert) {
                return fail(insert);
            }
            if (!insert->bind(1, std::string_view(p)) || !insert->bind(2, std::string_view(thread)) ||
                !insert->bind(3, m.sender) || !insert->bind(4, std::string_view(m.text)) || !insert->bind(5, m.time) ||
                !insert->bind(6, self) || !insert->bind_blob(7, m.avatar)) {
                return std::unexpected(conn.error());
            }
            if (auto r = insert->run(); !r) {
                return fail(r);
            }
            if (!m.self_sent) {
                ++inserted_from_others;
            }
        }

        auto upsert = conn.prepare(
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
            "                    app_icon = COALESCE(excluded.app_icon, chat_threads.app_icon)");
        if (!upsert) {
            return fail(upsert);
        }
        const bool ok = upsert->bind(1, std::string_view(p)) && upsert->bind(2, std::string_view(thread)) &&
                        upsert->bind(3, std::string_view(n.app)) && upsert->bind(4, std::string_view(n.app_name)) &&
                        upsert->bind(5, std::string_view(n.key)) && upsert->bind(6, reply_action) &&
                        upsert->bind(7, std::string_view(title)) &&
                        upsert->bind(8, std::int64_t{conv.group ? 1 : 0}) &&
                        upsert->bind(9, std::string_view(snippet)) && upsert->bind(10, last_sender) &&
                        upsert->bind(11, updated) && upsert->bind(12, inserted_from_others) &&
                        upsert->bind_blob(13, conv.avatar) && upsert->bind_blob(14, icon) &&
                        upsert->bind(15, std::int64_t{replay ? 1 : 0}) && upsert->bind(16, inserted_from_others) &&
                        upsert->bind(17, inserted_from_others);
        if (!ok) {
            return std::unexpected(conn.error());
        }
        if (auto r = upsert->run(); !r) {
            return fail(r);
        }
        if (auto r = prune_chat(conn, p, thread, now_ms); !r) {
            return fail(r);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return std::optional<std::string>(thread);
    });
}

Result<bool> Store::record_sent_chat_message(const DeviceId& peer, std::string_view thread_id, std::string_view text,
                                             std::int64_t time_ms) {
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
        {
            auto exists = conn.prepare("SELECT 1 FROM chat_threads WHERE peer = ?1 AND thread_id = ?2");
            if (!exists) {
                return fail(exists);
            }
            if (!exists->bind(1, std::string_view(p)) || !exists->bind(2, thread_id)) {
                return std::unexpected(conn.error());
            }
            auto row = exists->step();
            if (!row) {
                return fail(row);
            }
            if (!*row) {
                return false;  // the transaction rolls back
            }
        }
        bool copy = false;
        {
            auto find = conn.prepare(
                "SELECT id FROM chat_messages\n"
                "                     WHERE peer = ?1 AND thread_id = ?2 AND self_sent = 1\n"
                "                       AND text = ?3 AND ABS(time_ms - ?4) <= 2000\n"
                "                     LIMIT 1");
            if (!find) {
                return fail(find);
            }
            if (!find->bind(1, std::string_view(p)) || !find->bind(2, thread_id) ||
                !find->bind(3, std::string_view(trimmed)) || !find->bind(4, time_ms)) {
                return std::unexpected(conn.error());
            }
            auto row = find->step();
            if (!row) {
                return fail(row);
            }
            copy = *row;
        }
        if (!copy) {
            auto insert = conn.prepare(
                "INSERT INTO chat_messages (peer, thread_id, sender, text, time_ms, self_sent, avatar)\n"
                "                     VALUES (?1, ?2, NULL, ?3, ?4, 1, NULL)");
            if (!insert) {
                return fail(insert);
            }
            if (!insert->bind(1, std::string_view(p)) || !insert->bind(2, thread_id) ||
                !insert->bind(3, std::string_view(trimmed)) || !insert->bind(4, time_ms)) {
                return std::unexpected(conn.error());
            }
            if (auto r = insert->run(); !r) {
                return fail(r);
            }
        }
        auto update = conn.prepare(
            "UPDATE chat_threads\n"
            "                 SET snippet = ?3,\n"
            "                     last_sender = NULL,\n"
            "                     updated_ms = MAX(updated_ms, ?4),\n"
            "                     unread = 0\n"
            "                 WHERE peer = ?1 AND thread_id = ?2");
        if (!update) {
            return fail(update);
        }
        if (!update->bind(1, std::string_view(p)) || !update->bind(2, thread_id) ||
            !update->bind(3, std::string_view("You: " + trimmed)) || !update->bind(4, time_ms)) {
            return std::unexpected(conn.error());
        }
        if (auto r = update->run(); !r) {
            return fail(r);
        }
        if (auto r = prune_chat_messages(conn, p, thread_id); !r) {
            return fail(r);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return true;
    });
}

Result<std::optional<std::string>> Store::record_reply_by_notification_key(const DeviceId& peer,
                                                                           std::string_view notification_key,
                                                                           std::string_view text,
                                                                           std::int64_t time_ms) {
    const std::string p = peer.to_string();
    auto thread = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::string>> {
        auto stmt = conn.prepare(
            "SELECT thread_id FROM chat_threads\n"
            "                 WHERE peer = ?1 AND notification_key = ?2\n"
            "                 ORDER BY updated_ms DESC LIMIT 1");
        if (!stmt) {
            return fail(stmt);
        }
        if (!stmt->bind(1, std::string_view(p)) || !stmt->bind(2, notification_key)) {
            return std::unexpected(conn.error());
        }
        auto row = stmt->step();
        if (!row) {
            return fail(row);
        }
        return *row ? std::optional<std::string>(stmt->text(0)) : std::nullopt;
    });
    if (!thread) {
        return fail(thread);
    }
    if (!*thread) {
        return std::optional<std::string>();
    }
    auto recorded = record_sent_chat_message(peer, **thread, text, time_ms);
    if (!recorded) {
        return fail(recorded);
    }
    return *recorded ? *thread : std::nullopt;
}

Result<std::optional<std::string>> Store::deactivate_chat_thread(const DeviceId& peer,
                                                                 std::string_view notification_key) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::string>> {
        std::string thread;
        {
            auto stmt = conn.prepare(
                "SELECT thread_id FROM chat_threads\n"
                "                     WHERE peer = ?1 AND notification_key = ?2 AND active = 1\n"
                "                     ORDER BY updated_ms DESC LIMIT 1");
            if (!stmt) {
                return fail(stmt);
            }
            if (!stmt->bind(1, std::string_view(p)) || !stmt->bind(2, notification_key)) {
                return std::unexpected(conn.error());
            }
            auto row = stmt->step();
            if (!row) {
                return fail(row);
            }
            if (!*row) {
                return std::optional<std::string>();
            }
            thread = stmt->text(0);
        }
        auto r = run_text_pair(conn,
                               "UPDATE chat_threads SET active = 0, unread = 0\n"
                               "                     WHERE peer = ?1 AND thread_id = ?2",
                               p, thread);
        if (!r) {
            return fail(r);
        }
        return std::optional<std::string>(thread);
    });
}

Result<bool> Store::mark_thread_read(const DeviceId& peer, std::string_view thread_id) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto r = run_text_pair(conn,
                               "UPDATE chat_threads SET unread = 0 WHERE peer = ?1 AND thread_id = ?2 AND unread != 0",
                               p, thread_id);
        if (!r) {
            return fail(r);
        }
        return *r > 0;
    });
}

Result<bool> Store::delete_chat_thread(const DeviceId& peer, std::string_view thread_id) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        if (auto r = run_text_pair(conn, "DELETE FROM chat_messages WHERE peer = ?1 AND thread_id = ?2", p, thread_id);
            !r) {
            return fail(r);
        }
        auto r = run_text_pair(conn, "DELETE FROM chat_threads WHERE peer = ?1 AND thread_id = ?2", p, thread_id);
        if (!r) {
            return fail(r);
        }
        if (auto c = tx->commit(); !c) {
            return fail(c);
        }
        return *r > 0;
    });
}

Result<std::vector<ChatThread>> Store::chat_threads(const DeviceId& peer) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<ChatThread>> {
        auto stmt = conn.prepare_cached(std::string(thread_columns) +
                                        " WHERE peer = ?1 ORDER BY updated_ms DESC, thread_id ASC");
        if (!stmt) {
            return fail(stmt);
        }
        if (auto r = stmt->bind(1, std::string_view(p)); !r) {
            return fail(r);
        }
        std::vector<ChatThread> out;
        for (;;) {
            auto more = stmt->step();
            if (!more) {
                return fail(more);
            }
            if (!*more) {
                return out;
            }
            out.push_back(thread_from_row(*stmt, peer));
        }
    });
}

Result<std::optional<ChatThread>> Store::chat_thread(const DeviceId& peer, std::string_view thread_id) {
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<ChatThread>> {
        auto stmt = conn.prepare(std::string(thread_columns) + " WHERE peer = ?1 AND thread_id = ?2");
        if (!stmt) {
            return fail(stmt);
        }
        if (!stmt->bind(1, std::string_view(p)) || !stmt->bind(2, thread_id)) {
            return std::unexpected(conn.error());
        }
        auto row = stmt->step();
        if (!row) {
            return fail(row);
        }
        if (!*row) {
            return std::optional<ChatThread>();
        }
        return std::optional<ChatThread>(thread_from_row(*stmt, peer));
    });
}

Result<std::vector<ChatMessage>> Store::chat_messages(const DeviceId& peer, std::string_view thread_id,
                                                      std::uint32_t limit) {
    const std::int64_t clamped =
        std::clamp<std::int64_t>(limit, 1, static_cast<std::int64_t>(max_chat_messages_per_thread));
    const std::string p = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<ChatMessage>> {
        auto stmt = conn.prepare_cached(
            "SELECT id, thread_id, sender, text, time_ms, self_sent, avatar\n"
            "                 FROM chat_messages\n"
            "                 WHERE peer = ?1 AND thread_id = ?2\n"
            "                 ORDER BY time_ms DESC, id DESC\n"
            "                 LIMIT ?3");
        if (!stmt) {
            return fail(stmt);
        }
        if (!stmt->bind(1, std::string_view(p)) || !stmt->bind(2, thread_id) || !stmt->bind(3, clamped)) {
            return std::unexpected(conn.error());
        }
        std::vector<ChatMessage> out;
        for (;;) {
            auto more = stmt->step();
            if (!more) {
                return fail(more);
            }
            if (!*more) {
                return out;
            }
            ChatMessage m;
            m.id = stmt->int64(0);
            m.peer = peer;
            m.thread_id = stmt->text(1);
            m.sender = stmt->optional_text(2);
            m.text = stmt->text(3);
            m.time_ms = stmt->int64(4);
            m.self_sent = stmt->int64(5) != 0;
            m.avatar = stmt->optional_blob(6);
            out.push_back(std::move(m));
        }
    });
}

}  // namespace vellumtide::core::store
