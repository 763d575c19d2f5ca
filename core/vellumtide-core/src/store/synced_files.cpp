// Folder sync's agreed files: read a rule's rows, record or forget some, drop the rows of rules that are gone.

#include "store/store_impl.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace vellumtide::core::store {

// Gives at most `limit` files in path order, so a short limit yields the first paths. A rule
// without rows gives an empty list, not an error.
Result<std::vector<SyncedFile>> Store::synced_files(std::string_view rule, std::size_t limit) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<SyncedFile>> {
        std::vector<SyncedFile> out;
        // A limit past the signed range would turn negative in the cast, and SQLite reads a
        // negative LIMIT as no limit.
        const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
        auto read = conn.query("SELECT path, size, modified_ms, hash FROM synced_files WHERE rule = ?1 ORDER BY path LIMIT ?2",
                               rule, most)
                        .for_each_row([&](const sql::Statement& row) {
                            SyncedFile file{row.text(0), static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(1), 0)),
                                            row.int64(2)};
                            // A NULL hash leaves file.hash empty, which keeps "no hash known"
                            // apart from any real 32 bytes.
                            if (!row.is_null(3)) {
                                const auto bytes = row.blob_view(3);
                                if (bytes.size() != 32) return;  // the table's check keeps such rows out
                                file.hash.emplace();
                                std::ranges::copy(bytes, file.hash->begin());
                            }
                            out.push_back(std::move(file));
                        });
        if (!read) {
            return fail(read);
        }
        return out;
    });
}

// Writes all the files or none, in one transaction. An existing (rule, path) row is overwritten,
// so when `files` names a path twice the later entry stays.
Result<void> Store::save_synced_files(std::string_view rule, std::span<const SyncedFile> files) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        for (const auto& file : files) {
            // A size past SQLite's integers is kept as the largest one: it then matches no file, which reads as
            // a change, never as agreement.
            const auto size = static_cast<std::int64_t>(
                std::min<std::uint64_t>(file.size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
            // An empty optional is bound as NULL, and the update then clears a hash stored
            // earlier. A file saved without a hash does not keep the old one beside its new size
            // and time.
            std::optional<std::span<const std::uint8_t>> hash;
            if (file.hash) hash = std::span<const std::uint8_t>(*file.hash);
            if (auto r = conn.query_cached("INSERT INTO synced_files (rule, path, size, modified_ms, hash) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(rule, path) DO UPDATE SET "
                                           "size = excluded.size, modified_ms = excluded.modified_ms, hash = excluded.hash",
                                           rule, file.path, size, file.modified_ms, hash)
                             .finish();
                !r) {
                return r;
            }
        }
        return tx->commit();
    });
}

// Removes the named paths of this rule in one transaction. A path that is not stored deletes
// nothing and is no error, so a repeated call does no harm.
Result<void> Store::forget_synced_files(std::string_view rule, std::span<const std::string> paths) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        for (const auto& path : paths) {
            if (auto r = conn.query_cached("DELETE FROM synced_files WHERE rule = ?1 AND path = ?2", rule, path).finish(); !r) {
                return r;
            }
        }
        return tx->commit();
    });
}

// `rules` is the full list of what stays: an empty list removes every row. The result counts rows,
// not rules. With 3 rows under A and 2 under B, keeping only B returns 3.
Result<std::int64_t> Store::keep_synced_rules(std::span<const std::string> rules) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        // The names are read to the end before the first delete, so no read of the table is open
        // while its rows go.
        auto stored = conn.query("SELECT DISTINCT rule FROM synced_files").all_rows([](const sql::Statement& row) {
            return row.text(0);
        });
        if (!stored) {
            return fail(stored);
        }
        // The set holds views into the caller's strings, which outlive it because the work ends
        // before this call returns.
        const std::set<std::string_view> kept(rules.begin(), rules.end());
        std::int64_t removed = 0;
        for (const auto& rule : *stored) {
            // The comparison is exact, byte for byte: a rule spelled in another case counts as
            // gone.
            if (kept.contains(rule)) continue;
            auto gone = conn.query("DELETE FROM synced_files WHERE rule = ?1", rule).run();
            if (!gone) {
                return fail(gone);
            }
            removed += *gone;
        }
        // The count is returned only once the deletes are committed; a failed commit gives the
        // error instead.
        if (auto committed = tx->commit(); !committed) {
            return fail(committed);
        }
        return removed;
    });
}

}  // namespace vellumtide::core::store
