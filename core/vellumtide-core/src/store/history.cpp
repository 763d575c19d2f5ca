// Clearing stored history: chats, the timeline by kind, or both at once, and the counts shown beside them.

#include "store/store_impl.hpp"

namespace vellumtide::core::store {

// Returns how many threads were deleted, not how many messages. Both deletes share one
// transaction, so a failure cannot leave threads behind that have lost their messages.
Result<std::int64_t> Store::clear_chats() {
    return StoreAccess::with_conn(*this, [](sql::Connection& conn) -> Result<std::int64_t> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        // Only a failure matters here; the number of messages is dropped.
        if (auto messages = conn.query("DELETE FROM chat_messages").run(); !messages) {
            return fail(messages);
        }
        auto threads = conn.query("DELETE FROM chat_threads").run();
        if (!threads) {
            return fail(threads);
        }
        if (auto committed = tx->commit(); !committed) {
            return fail(committed);
        }
        return *threads;
    });
}

// A single statement takes effect as a whole, so it needs no transaction around it. A kind with no
// rows gives 0.
Result<std::int64_t> Store::delete_timeline_kind(std::string_view kind) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn.query("DELETE FROM timeline WHERE kind = ?1", kind).run();
    });
}

// Empties the three tables together or not at all, then shortens the log.
Result<void> Store::clear_timeline_and_chats() {
    return StoreAccess::with_conn(*this, [this](sql::Connection& conn) -> Result<void> {
        {
            // The block around tx ends its life before truncate_log runs, so the log is not
            // truncated from within the open transaction.
            auto tx = sql::Transaction::begin(conn);
            if (!tx) {
                return fail(tx);
            }
            for (const char* statement :
                 {"DELETE FROM timeline", "DELETE FROM chat_messages", "DELETE FROM chat_threads"}) {
                if (auto deleted = conn.query(statement).run(); !deleted) {
                    return fail(deleted);
                }
            }
            // A failed commit returns here, so the log is truncated only after the deletes are
            // committed.
            if (auto committed = tx->commit(); !committed) {
                return fail(committed);
            }
        }
        // What was deleted should not linger in the log file either.
        truncate_log(StoreAccess::impl(*this), conn);
        return {};
    });
}

// Without a kind the whole timeline is counted; a kind with no rows gives 0.
Result<std::int64_t> Store::count_timeline(std::optional<std::string_view> kind) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        auto row = kind ? conn.query("SELECT COUNT(*) FROM timeline WHERE kind = ?1", *kind)
                              .one_row([](const sql::Statement& r) { return r.int64(0); })
                        : conn.query("SELECT COUNT(*) FROM timeline")
                              .one_row([](const sql::Statement& r) { return r.int64(0); });
        if (!row) {
            return fail(row);
        }
        // COUNT(*) yields a row even for an empty table, so the 0 only satisfies the optional.
        return row->value_or(0);
    });
}

// The pair holds threads first and messages second. Both are plain integers, so a caller that
// swaps them gets no error from the compiler.
Result<std::pair<std::int64_t, std::int64_t>> Store::count_chats() {
    return StoreAccess::with_conn(*this, [](sql::Connection& conn) -> Result<std::pair<std::int64_t, std::int64_t>> {
        auto threads = conn.query("SELECT COUNT(*) FROM chat_threads").one_row([](const sql::Statement& r) {
            return r.int64(0);
        });
        if (!threads) {
            return fail(threads);
        }
        auto messages = conn.query("SELECT COUNT(*) FROM chat_messages").one_row([](const sql::Statement& r) {
            return r.int64(0);
        });
        if (!messages) {
            return fail(messages);
        }
        return std::pair(threads->value_or(0), messages->value_or(0));
    });
}

}  // namespace vellumtide::core::store
