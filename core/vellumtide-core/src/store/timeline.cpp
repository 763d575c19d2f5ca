/*
 * Records, lists, searches, edits and prunes the entries of the timeline table. The Store methods
 * reach the connection through StoreAccess::with_conn, which holds a non-recursive lock; the free
 * functions take a connection the caller already holds, so code inside such a hold must call those
 * and not the Store methods. Adding an entry reads the limits from meta, inserts the row and
 * prunes, in one transaction. Rows come back through entry_from_row, which relies on the column
 * order of entry_columns.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace vellumtide::core::store {

namespace {

using protocol::DeviceId;

// entry_from_row reads these columns by position, 0 for id to 11 for ref_id. A new column goes at
// the end, or every index after it must change too.
constexpr std::string_view entry_columns =
    "SELECT id, kind, device_id, device_name, incoming, timestamp, title, detail, target, size_bytes, "
    "duration_secs, ref_id FROM timeline";

constexpr std::int64_t max_stored = std::numeric_limits<std::int64_t>::max();

// Keeps the top of the unsigned range from turning negative. Cast directly, 18446744073709551615
// would become -1, which in duration_secs means an interrupted session.
std::int64_t capped(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(max_stored) ? max_stored : static_cast<std::int64_t>(value);
}

/// A session that ended without its end recorded keeps -1 in `duration_secs`: 0 is one still running.
constexpr std::int64_t interrupted_duration = -1;

// The interrupted flag wins over any length in the entry. Such a row reads back with interrupted
// set and duration_secs 0.
std::int64_t stored_duration(const TimelineEntry& entry) {
    return entry.interrupted ? interrupted_duration : capped(entry.duration_secs);
}

/// "+" optional, then decimal digits only, at most 4294967295.
std::optional<std::uint32_t> read_limit(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // One plus is already gone here, so "+" alone and "++5" both end at this check.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "4294967296" sets ec because it does not fit, while "12x" parses as
    // 12 and is caught only because `end` stops at the x.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// A stored limit read as `read_limit` reads it; `fallback` when the key is absent (a NULL column).
std::uint32_t meta_limit(const sql::Statement& row, int column, std::uint32_t fallback) {
    // Text that read_limit refuses gets the fallback as well. A stored "0" is a valid value and
    // stays 0, which switches that limit off in prune_timeline.
    return row.is_null(column) ? fallback : read_limit(row.text(column)).value_or(fallback);
}

// Lenient about a kind it does not know, which reads as File, but strict about the device id: an
// entry without a valid one is an error.
sql::Result<TimelineEntry> entry_from_row(const sql::Statement& row) {
    TimelineEntry e;
    e.id = row.int64(0);
    // Read in place: a page reads many rows, and only the texts kept in the entry are copied.
    e.kind = timeline_kind_for_word(row.text_view(1)).value_or(TimelineKind::File);
    // The type is checked before the bytes are viewed, so text in this column is refused and not
    // taken as raw id bytes.
    if (row.type(2) != sql::Statement::Type::Blob) {
        return std::unexpected(RequestError::storage("invalid device id in column \"device_id\""));
    }
    auto id = DeviceId::from_bytes(row.blob_view(2));
    if (!id) {
        return std::unexpected(RequestError::storage("invalid device id in column \"device_id\""));
    }
    e.device_id = *id;
    e.device_name = row.text(3);
    e.incoming = row.int64(4) != 0;
    e.timestamp = row.int64(5);
    e.title = row.text(6);
    e.detail = row.text(7);
    e.target = row.text(8);
    // A negative number would become a huge size in the unsigned cast, so it reads as 0.
    e.size_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(9), 0));
    // Kept in its signed form until both fields are set: -1 gives a length of 0 and interrupted =
    // true, while 0 gives a length of 0 and interrupted = false.
    const std::int64_t duration = row.int64(10);
    e.duration_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(duration, 0));
    e.interrupted = duration == interrupted_duration;
    e.ref_id = row.optional_text(11);
    return e;
}

// The statement must take the value as its only parameter. The number goes in as decimal text, the
// form read_limit parses back.
sql::Result<void> write_limit(sql::Connection& conn, const char* statement, std::uint32_t value) {
    return conn.query(statement, std::to_string(value)).finish();
}

}  // namespace

// These words are what the kind column stores, so changing one cuts off the rows already written.
// close_interrupted_sessions also spells 'session' in its own SQL.
std::string_view to_string(TimelineKind kind) {
    switch (kind) {
    case TimelineKind::File: return "file";
    case TimelineKind::Clip: return "clip";
    case TimelineKind::Link: return "link";
    case TimelineKind::Photo: return "photo";
    case TimelineKind::Recording: return "recording";
    case TimelineKind::Session: return "session";
    }
    // Reached only by a value outside the enumerators; it falls back to the same kind that
    // entry_from_row uses for an unknown word.
    return "file";
}

// Accepts the stored words plus plurals and other names, without regard to ASCII case: "Folder"
// gives File and "WEBCAM" gives Session. An unknown or empty word gives nullopt, and the caller
// picks the fallback.
std::optional<TimelineKind> timeline_kind_for_word(std::string_view word) {
    // Every word below is short: a longer one matches none, and the lower-cased copy stays on the stack.
    std::array<char, 16> buffer{};
    if (word.size() > buffer.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // Only A to Z are folded, so the result does not depend on the process locale; other bytes
        // pass unchanged and match no word.
        buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view lower(buffer.data(), word.size());
    // The array's size must equal the number of lines in it. A spare slot would hold an empty
    // word, which an empty `word` would then match.
    static constexpr std::array<std::pair<std::string_view, TimelineKind>, 16> words = {{
        {"file", TimelineKind::File},
        {"files", TimelineKind::File},
        {"folder", TimelineKind::File},
        {"clip", TimelineKind::Clip},
        {"clips", TimelineKind::Clip},
        {"clipboard", TimelineKind::Clip},
        {"link", TimelineKind::Link},
        {"links", TimelineKind::Link},
        {"photo", TimelineKind::Photo},
        {"photos", TimelineKind::Photo},
        {"recording", TimelineKind::Recording},
        {"recordings", TimelineKind::Recording},
        {"session", TimelineKind::Session},
        {"sessions", TimelineKind::Session},
        {"mirror", TimelineKind::Session},
        {"webcam", TimelineKind::Session},
    }};
    for (const auto& [w, kind] : words) {
        if (w == lower) {
            return kind;
        }
    }
    return std::nullopt;
}

// Without stored values the limits are 90 days and 5000 entries. The two subqueries give one row
// even when meta is empty, with NULL for each absent key, and meta_limit turns that NULL into the
// default.
sql::Result<TimelineLimits> timeline_limits(sql::Connection& conn) {
    // Both keys in one statement: every stored timeline entry reads them, a delivered queued link inside the
    // drain's settling transaction among them.
    auto limits = conn.query_cached("SELECT (SELECT value FROM meta WHERE key = 'timeline_max_days'), "
                                    "(SELECT value FROM meta WHERE key = 'timeline_max_entries')")
                      .one_row([](const sql::Statement& row) {
                          return TimelineLimits{meta_limit(row, 0, 90), meta_limit(row, 1, 5000)};
                      });
    if (!limits) {
        return fail(limits);
    }
    return limits->value_or(TimelineLimits{90, 5000});
}

// Drops entries by age first and then by count; a limit of 0 switches its step off. It opens no
// transaction itself, so the caller's must cover it.
sql::Result<void> prune_timeline(sql::Connection& conn, std::int64_t now_secs, std::uint32_t max_days,
                                 std::uint32_t max_entries) {
    // Without a usable clock the age step is left out. With max_days 90 and now_secs 10000000 the
    // cutoff is 10000000 - 7776000 = 2224000, and an entry at exactly 2224000 stays. The widening
    // cast matters: in 32 bits the product would wrap from 49711 days on.
    if (max_days != 0 && now_secs > 0) {
        if (auto r = conn.query_cached("DELETE FROM timeline WHERE timestamp < ?1",
                                       now_secs - static_cast<std::int64_t>(max_days) * 86400)
                         .finish();
            !r) {
            return r;
        }
    }
    if (max_entries != 0) {
        // Ids are unique, so their span bounds the count: a table that cannot be over the limit is not walked.
        auto span = conn.query_cached("SELECT (SELECT MAX(id) FROM timeline) - (SELECT MIN(id) FROM timeline) + 1")
                        .one_row([](const sql::Statement& row) { return row.is_null(0) ? 0 : row.int64(0); });
        if (!span) {
            return fail(span);
        }
        // Ids 10 to 14 span 5, so a limit of 5 ends here. Gaps make the span larger than the
        // count: ids 1 and 100 span 100 with only two rows, so a limit of 50 goes on, and the
        // query below then finds no row at that offset.
        if (span->value_or(0) <= static_cast<std::int64_t>(max_entries)) {
            return {};
        }
        // The newest entry past the limit; it and everything older go.
        auto first_dropped =
            conn.query_cached("SELECT timestamp, id FROM timeline ORDER BY timestamp DESC, id DESC LIMIT 1 OFFSET ?1",
                              max_entries)
                .one_row([](const sql::Statement& row) { return std::pair(row.int64(0), row.int64(1)); });
        if (!first_dropped) {
            return fail(first_dropped);
        }
        if (!*first_dropped) {
            return {};
        }
        // With a limit of 2 and entries (30, id 3), (20, id 5), (20, id 4), (10, id 6) in listing
        // order, offset 2 lands on (20, id 4). The delete takes id 6 by its time and id 4 by the
        // tie rule, and id 5 stays although it shares the time.
        const auto [t, i] = **first_dropped;
        if (auto r =
                conn.query_cached("DELETE FROM timeline WHERE timestamp < ?1 OR (timestamp = ?1 AND id <= ?2)", t, i)
                    .finish();
            !r) {
            return r;
        }
    }
    return {};
}

Result<TimelineLimits> Store::timeline_limits() {
    // The store:: prefix is needed: inside the class the bare name finds this member, not the free
    // function that works on a held connection.
    return StoreAccess::with_conn(*this, [](sql::Connection& conn) { return store::timeline_limits(conn); });
}

// Saves both limits and applies them at once, in one transaction, so a failed prune also leaves
// the old limits in force.
Result<void> Store::set_timeline_limits(std::uint32_t max_days, std::uint32_t max_entries, std::int64_t now_secs) {
    // A negative clock becomes 0, for which prune_timeline skips the age step; the count limit
    // still applies.
    now_secs = std::max<std::int64_t>(now_secs, 0);
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        if (auto r = write_limit(conn,
                                 "INSERT INTO meta (key, value) VALUES ('timeline_max_days', ?1)\n"
                                 "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                 max_days);
            !r) {
            return r;
        }
        if (auto r = write_limit(conn,
                                 "INSERT INTO meta (key, value) VALUES ('timeline_max_entries', ?1)\n"
                                 "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                 max_entries);
            !r) {
            return r;
        }
        if (auto r = store::prune_timeline(conn, now_secs, max_days, max_entries); !r) {
            return r;
        }
        return tx->commit();
    });
}

Result<std::int64_t> Store::insert_timeline_entry(const TimelineEntry& entry, std::int64_t now_secs) {
    // A local copy, because an empty name is filled in below and the caller's entry is const.
    std::string device_name = entry.device_name;
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        // The name is stored with the row, as the peer is called now. The timeline table has no
        // reference to peers, so its entries do not go when a peer's row does.
        if (device_name.empty()) {
            device_name = store::peer_display_name(conn, entry.device_id);
        }
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        auto id = insert_timeline_row(conn, entry, device_name, now_secs);
        if (!id) {
            return fail(id);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return *id;
    });
}

// Callers own the transaction around this: insert and prune must land together. The ref_id index
// is not unique, so nothing here stops two entries from sharing one.
sql::Result<std::int64_t> insert_timeline_row(sql::Connection& conn, const TimelineEntry& entry,
                                              std::string_view device_name, std::int64_t now_secs) {
    auto limits = store::timeline_limits(conn);
    if (!limits) {
        return fail(limits);
    }
    if (auto r = conn.query_cached(
                         "INSERT INTO timeline (kind, device_id, device_name, incoming, timestamp, title, detail, "
                         "target, size_bytes, duration_secs, ref_id) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                         to_string(entry.kind), entry.device_id.bytes(), device_name, entry.incoming,
                         entry.timestamp, entry.title, entry.detail, entry.target, capped(entry.size_bytes),
                         stored_duration(entry), entry.ref_id)
                     .finish();
        !r) {
        return fail(r);
    }
    // Read right after the insert, since another insert on this connection would replace it.
    const std::int64_t id = conn.last_insert_rowid();
    // Pruning may take the entry just added, when its timestamp is older than the cutoff or than
    // all the entries kept. The id returned then names no row.
    if (auto r = store::prune_timeline(conn, now_secs, limits->max_days, limits->max_entries); !r) {
        return fail(r);
    }
    return id;
}

// Lists newest first, with the id breaking ties so that entries of one second keep a fixed order
// from page to page. A limit of 50 at offset 100 gives the 101st to the 150th match. Entries added
// between two calls shift the offsets.
Result<std::vector<TimelineEntry>> Store::timeline_page(const TimelineQuery& query) {
    // The view points at a string literal from to_string, so it stays valid through the query.
    const std::optional<std::string_view> kind = query.kind ? std::optional(to_string(*query.kind)) : std::nullopt;
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<TimelineEntry>> {
        // Absent filters are bound as NULL so one fixed statement serves every combination.
        static const std::string page_query = std::string(entry_columns) +
                                              " WHERE (?1 IS NULL OR kind = ?1) AND (?2 IS NULL OR device_id = ?2)"
                                              " ORDER BY timestamp DESC, id DESC LIMIT ?3 OFFSET ?4";
        return conn
            .query_cached(page_query,
                          kind, query.device ? std::optional(query.device->bytes()) : std::nullopt,
                          static_cast<std::int64_t>(query.limit), static_cast<std::int64_t>(query.offset))
            .all_rows(entry_from_row);
    });
}

// False means that no entry had this id; a failed delete comes back as an error instead.
Result<bool> Store::remove_timeline_entry(std::int64_t id) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto changed = conn.query("DELETE FROM timeline WHERE id = ?1", id).run();
        if (!changed) {
            return fail(changed);
        }
        return *changed > 0;
    });
}

// Sets the length of an entry, of whatever kind, and returns false when the id is not there. The
// cap keeps a huge length from being stored as the -1 of an interrupted session. Writing 0 puts a
// session back among those still running.
Result<bool> Store::set_timeline_duration(std::int64_t id, std::uint64_t duration_secs) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto changed = conn.query("UPDATE timeline SET duration_secs = ?2 WHERE id = ?1", id, capped(duration_secs)).run();
        if (!changed) {
            return fail(changed);
        }
        return *changed > 0;
    });
}

// Marks the sessions still at 0 as interrupted and returns how many there were. A session that is
// really running also holds 0, so this must run before new ones are recorded. A second call passes
// over the rows already marked, as they now hold -1.
Result<std::int64_t> Store::close_interrupted_sessions() {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn
            .query("UPDATE timeline SET duration_secs = ?1 WHERE kind = 'session' AND duration_secs = 0",
                   interrupted_duration)
            .run();
    });
}

// Overwrites the kind, the texts and the size together, so an empty text clears what was stored.
// Direction, time, duration and device name stay as they were.
bool Store::update_timeline_by_ref(std::string_view ref_id, const DeviceId& device, TimelineKind kind,
                                   std::string_view title, std::string_view detail, std::string_view target,
                                   std::uint64_t size_bytes) {
    // A phone picks its transfers' ids: only the device together with the id names one row.
    auto changed = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn
            .query(
                "UPDATE timeline SET kind = ?3, title = ?4, detail = ?5, target = ?6, size_bytes = ?7\n"
                "                 WHERE ref_id = ?1 AND device_id = ?2",
                ref_id, device.bytes(), to_string(kind), title, detail, target, capped(size_bytes))
            .run();
    });
    // False covers both a failed update and no matching row; a caller that must tell them apart
    // cannot do so here.
    return changed && *changed > 0;
}

Result<bool> Store::delete_timeline_by_ref(std::string_view ref_id) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto n = conn.query("DELETE FROM timeline WHERE ref_id = ?1", ref_id).run();
        if (!n) {
            return fail(n);
        }
        return *n > 0;
    });
}

// Changes only entries that came in from this device and still have the kind `from`. After a
// change from File to Photo, the same call again finds no File row and returns 0.
Result<std::int64_t> Store::retype_received_by_ref(std::string_view ref_id, const DeviceId& device, TimelineKind from,
                                                  TimelineKind to) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn
            .query("UPDATE timeline SET kind = ?4 WHERE ref_id = ?1 AND device_id = ?2 AND incoming = 1 AND kind = ?3",
                   ref_id, device.bytes(), to_string(from), to_string(to))
            .run();
    });
}

// Entries sent to the device under the same ref_id have incoming = 0 and stay.
Result<std::int64_t> Store::delete_received_by_ref(std::string_view ref_id, const DeviceId& device) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn.query("DELETE FROM timeline WHERE ref_id = ?1 AND device_id = ?2 AND incoming = 1", ref_id,
                          device.bytes())
            .run();
    });
}

// Makes the text match literally in a LIKE pattern: `50%_a` becomes `50\%\_a`. The backslash is
// escaped too, because it is the escape character itself. The statement must say ESCAPE '\', since
// SQLite's LIKE has no escape character by default.
std::string escape_like(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

Result<TimelineFound> Store::search_timeline(const TimelineSearch& search) {
    // The statement's text is made of fixed pieces and parameter numbers only; every value is bound.
    struct Param {
        std::variant<std::string, std::vector<std::uint8_t>, std::int64_t> value;
    };
    std::vector<Param> params;
    std::vector<std::string> conditions;
    // Names the parameter pushed last, so it has to be called after its own push and before the
    // next one. With a kind and a text but no device, the kind is ?1 and the text ?2.
    const auto next = [&params] { return "?" + std::to_string(params.size()); };
    if (search.kind) {
        params.push_back({std::string(to_string(*search.kind))});
        conditions.push_back("kind = " + next());
    }
    if (search.device) {
        const auto& bytes = search.device->bytes();
        // Kept as bytes so that it is bound as a blob: in SQLite a text never equals a blob, and
        // device_id holds blobs.
        params.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        conditions.push_back("device_id = " + next());
    }
    if (search.text && !search.text->empty()) {
        params.push_back({"%" + escape_like(lower_case(*search.text)) + "%"});
        // Taken once, before the ref_ids push more parameters, because the three LIKE tests share
        // this one value.
        const auto n = next();
        std::string condition = "(lower(title) LIKE " + n + " ESCAPE '\\' OR lower(detail) LIKE " + n +
                                " ESCAPE '\\' OR lower(device_name) LIKE " + n + " ESCAPE '\\'";
        // The ref_ids widen the text match: an entry is found by its texts or by its ref_id. They
        // are looked at only together with a non-empty text and do not filter by themselves.
        if (!search.ref_ids.empty()) {
            condition += " OR ref_id IN (";
            for (std::size_t i = 0; i < search.ref_ids.size(); ++i) {
                params.push_back({search.ref_ids[i]});
                condition += (i == 0 ? "" : ", ") + next();
            }
            condition += ")";
        }
        // The outer bracket holds the ORs together. Without it "kind = ?1 AND a OR b" would let b
        // match entries of any kind.
        condition += ")";
        conditions.push_back(std::move(condition));
    }
    std::string filter;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        filter += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    }
    // Walks `params` as it stands at the call, so one lambda serves both statements: first with
    // the filter values alone, later with limit and offset behind them at unchanged numbers.
    const auto bind = [&params](sql::Statement& statement) -> Result<void> {
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, the vector from 0.
            const int index = static_cast<int>(i) + 1;
            auto bound = std::visit(
                [&](const auto& value) -> Result<void> {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                        return statement.bind_blob(index, std::span<const std::uint8_t>(value));
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        return statement.bind(index, std::string_view(value));
                    } else {
                        return statement.bind(index, value);
                    }
                },
                params[i].value);
            if (!bound) {
                return bound;
            }
        }
        return {};
    };

    // Count and page run under one hold of the connection, so no other call through this store can
    // change the timeline between them.
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<TimelineFound> {
        TimelineFound found;
        {
            // Counts all matches, whatever the page. The block ends the use of this statement
            // before `params` grows below, which may move the values bound to it.
            auto counting = conn.prepare_cached("SELECT COUNT(*) FROM timeline" + filter);
            if (!counting) {
                return fail(counting);
            }
            if (auto bound = bind(*counting); !bound) {
                return fail(bound);
            }
            auto row = counting->step();
            if (!row) {
                return fail(row);
            }
            found.total = *row ? static_cast<std::uint64_t>(std::max<std::int64_t>(counting->int64(0), 0)) : 0;
        }
        // Limit and offset come after the filter values so that the numbers already written into
        // `filter` stay right: with three filter values they are ?4 and ?5.
        params.push_back({static_cast<std::int64_t>(search.limit)});
        const auto limit = next();
        params.push_back({static_cast<std::int64_t>(search.offset)});
        const auto offset = next();
        auto listing = conn.prepare_cached(std::string(entry_columns) + filter +
                                           " ORDER BY timestamp DESC, id DESC LIMIT " + limit + " OFFSET " + offset);
        if (!listing) {
            return fail(listing);
        }
        if (auto bound = bind(*listing); !bound) {
            return fail(bound);
        }
        // A step has three outcomes: an error, a row, or false at the end of the rows.
        while (true) {
            auto row = listing->step();
            if (!row) {
                return fail(row);
            }
            if (!*row) {
                break;
            }
            // A row that cannot be read fails the whole search, so the caller does not get a page
            // that is short without notice.
            auto entry = entry_from_row(*listing);
            if (!entry) {
                return fail(entry);
            }
            found.entries.push_back(std::move(*entry));
        }
        return found;
    });
}

// Removes every entry and returns how many there were. The limits in meta stay, and because the id
// column is AUTOINCREMENT the old ids are not given out again.
Result<std::int64_t> Store::clear_timeline() {
    return StoreAccess::with_conn(*this, [](sql::Connection& conn) -> Result<std::int64_t> {
        return conn.query("DELETE FROM timeline").run();
    });
}

}  // namespace vellumtide::core::store
