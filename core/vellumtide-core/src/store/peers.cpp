/*
 * Keeps the paired devices in the peers table: it reads and writes their records, merges records
 * of one device that paired again, and forgets a device with its sends and chats. Store methods
 * run their SQL inside with_conn; the free functions take the connection, so they can be called
 * from such a callback. save_peer writes a row, then has dedupe_install_ids hand the timeline and
 * non-private sends of matching older rows to it. Ids are raw bytes in peers and timeline but text
 * in send_queue and the chat tables, so each statement must bind the right form.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace vellumtide::core::store {

namespace {

using protocol::DeviceId;

// peer_from_row reads these by position, from 0 for id to 14 for install_id, so a column added or
// moved here has to be changed there too.
constexpr std::string_view peer_columns =
    "SELECT id, name, kind, os, os_ver, model, accent, paired_at, last_seen, last_addrs, caps, power, "
    "wake_info, screen, install_id FROM peers";

// Returns at least one piece and keeps empty ones: an empty text gives one empty piece, "a,,b"
// gives three. The pieces are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return pieces;
        }
        start = at + 1;
    }
}

// The reading side of power_text: a stored text that names no known level counts as basic.
protocol::PowerLevel read_power(std::string_view text) {
    const auto level = protocol::parse_power_level(text);
    return level == protocol::PowerLevel::Unknown ? protocol::PowerLevel::Basic : level;
}

std::string_view power_text(protocol::PowerLevel level) {
    // "unknown" is what a peer may say, not a level the store keeps.
    return level == protocol::PowerLevel::Unknown ? std::string_view("basic") : protocol::to_string(level);
}

// A value that is not a blob, or that from_bytes rejects, is a storage error, so no made-up id
// reaches the caller. The column name serves only the message.
sql::Result<DeviceId> read_id(const sql::Statement& stmt, int column, std::string_view name) {
    const auto bytes = stmt.blob(column);
    auto id = DeviceId::from_bytes(bytes);
    if (stmt.type(column) != sql::Statement::Type::Blob || !id) {
        return std::unexpected(RequestError::storage("invalid device id in column " + std::to_string(column) +
                                                     " \"" + std::string(name) + "\""));
    }
    return *id;
}

// Of the checks made here only a bad id fails the row. Other odd values are dropped or replaced by
// a default, so one bad field does not hide the whole peer.
sql::Result<PeerRecord> peer_from_row(const sql::Statement& row) {
    auto id = read_id(row, 0, "id");
    if (!id) {
        return fail(id);
    }
    PeerRecord p;
    p.id = *id;
    p.name = row.text(1);
    p.kind = protocol::parse_device_kind(row.text(2));
    p.os = row.text(3);
    p.os_ver = row.text(4);
    p.model = row.optional_text(5);
    if (!row.is_null(6)) {
        const std::int64_t accent = row.int64(6);
        // The column can hold more than 32 bits; the cast would turn such a value into a different
        // one, so accent is left unset.
        if (accent >= 0 && accent <= std::numeric_limits<std::uint32_t>::max()) {
            p.accent = static_cast<std::uint32_t>(accent);
        }
    }
    p.paired_at = row.int64(7);
    // Leaving last_seen unset keeps a NULL apart from a stored 0.
    if (!row.is_null(8)) {
        p.last_seen = row.int64(8);
    }
    // split returns views into this string, so it has to be a named local that lives through the
    // loop; the same holds for caps below.
    const std::string addrs = row.text(9);
    if (!addrs.empty()) {
        for (auto piece : split(addrs, ',')) {
            // An address that does not parse is skipped and the others are kept.
            if (auto a = parse_socket_address(piece)) {
                p.last_addrs.push_back(std::move(*a));
            }
        }
    }
    const std::string caps = row.text(10);
    for (auto piece : split(caps, ',')) {
        // split gives one empty piece for an empty column, which would otherwise become a
        // capability with no name.
        if (!piece.empty()) {
            p.caps.emplace(piece);
        }
    }
    p.power = read_power(row.text(11));
    const std::string wake = row.text(12);
    if (!wake.empty()) {
        p.wake_info = protocol::wake::parse_stored(wake);
    }
    const std::string screen = row.text(13);
    if (!screen.empty()) {
        p.screen = protocol::ScreenShape::from_json(screen);
    }
    p.install_id = row.optional_text(14);
    return p;
}

// These are the kinds for which redacted_describe gives fixed texts, and the two lists must agree:
// a private kind missing here would be handed to the kept record in a merge.
constexpr std::string_view sealed_kinds_condition =
    "kind IN ('clipboard', 'clipboard_image', 'link', 'task_notify')";

// Just what is needed to group the rows and choose the one to keep. A NULL last_seen is read as 0,
// so a device not seen yet loses to one with a later time.
struct DedupeRow {
    DeviceId id;
    std::string kind;
    std::string install_id;
    std::int64_t paired_at = 0;
    std::int64_t last_seen = 0;
};

/// The queued sends of a retired record: its private ones deleted, the others given to the kept record, in one
/// transaction.
sql::Result<void> move_sends_of_retired(sql::Connection& conn, const std::string& old_text,
                                        const std::string& keep_text) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) {
        return fail(tx);
    }
    // Has to run before the update: after it these rows would carry the kept record's id and could
    // not be told from that record's own private sends.
    if (auto r = conn.query("DELETE FROM send_queue WHERE peer_id = ?1 AND " + std::string(sealed_kinds_condition),
                            old_text)
                     .finish();
        !r) {
        return r;
    }
    if (auto r = conn.query("UPDATE send_queue SET peer_id = ?1 WHERE peer_id = ?2", keep_text, old_text).finish();
        !r) {
        return r;
    }
    return tx->commit();
}

}  // namespace

// The members are filled by position, so the order must follow the fields of DeviceInfo; two texts
// swapped here would still compile.
protocol::DeviceInfo device_info_of(const PeerRecord& record) {
    return protocol::DeviceInfo{record.name,  record.kind,   record.os,     record.os_ver,
                                record.model, record.accent, record.screen, record.install_id};
}

// Reads an IPv4 host with a port, or an IPv6 host in brackets with a port, and returns it in
// normal form, so one address written in two ways ends up as the same text. Host names and a
// missing port give no result.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    std::string host;
    std::string_view port_text;
    bool v6 = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The size is tested before text[close + 1] is read, so a text that ends at the bracket is
        // refused without reading past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        v6 = true;
    } else {
        // The last colon separates the port. An IPv6 address without brackets keeps colons in its
        // host part and is then refused as IPv4.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must use up the whole text, or "80x" would pass as 80. Port 0 is accepted and
    // 65535 is the highest.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
        return std::nullopt;
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!v6) {
        in_addr addr{};
        if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
            return std::nullopt;
        }
        // Printing the parsed bytes back is what gives the normal form.
        inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
        return SocketAddress{std::string(buffer) + ":" + std::to_string(port)};
    }
    std::string scope;
    if (const std::size_t pct = host.find('%'); pct != std::string::npos) {
        scope = host.substr(pct + 1);
        host.resize(pct);
        // Only a numeric scope is accepted, so an interface name is refused. Writing the number
        // back drops leading zeros: "%007" becomes "%7".
        unsigned scope_id = 0;
        auto [s_end, s_ec] = std::from_chars(scope.data(), scope.data() + scope.size(), scope_id);
        if (scope.empty() || s_ec != std::errc() || s_end != scope.data() + scope.size()) {
            return std::nullopt;
        }
        scope = "%" + std::to_string(scope_id);
    }
    in6_addr addr{};
    if (inet_pton(AF_INET6, host.c_str(), &addr) != 1) {
        return std::nullopt;
    }
    inet_ntop(AF_INET6, &addr, buffer, sizeof buffer);
    return SocketAddress{"[" + std::string(buffer) + scope + "]:" + std::to_string(port)};
}

// Merges peer rows that share an install id and a kind, and returns the ids it removed. In each
// group the preferred id is kept if present, otherwise the row seen last. Every retired row is
// handled separately, so after an error the merges already finished stay in place.
sql::Result<std::vector<DeviceId>> dedupe_install_ids(sql::Connection& conn, const std::optional<DeviceId>& preferred,
                                                      std::span<const DeviceId> spared) {
    // Rows without an install id are left out; otherwise devices that never gave one would be
    // grouped as the same device.
    auto rows =
        conn.query(
                "SELECT id, kind, install_id, paired_at, last_seen FROM peers "
                "WHERE install_id IS NOT NULL AND install_id != ''")
            .all_rows([](const sql::Statement& row) -> sql::Result<DedupeRow> {
                auto id = read_id(row, 0, "id");
                if (!id) {
                    return fail(id);
                }
                return DedupeRow{*id, row.text(1), row.text(2), row.int64(3), row.is_null(4) ? 0 : row.int64(4)};
            });
    if (!rows) {
        return fail(rows);
    }
    // Groups in order of their first row; rows in query order within a group.
    std::vector<std::vector<const DedupeRow*>> groups;
    // The groups hold pointers into *rows, so rows must stay unchanged until the merging is done.
    for (const auto& row : *rows) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
            // The kind has to match too: the same install id under another kind forms a group of
            // its own and is not merged with this one.
            return g.front()->install_id == row.install_id && g.front()->kind == row.kind;
        });
        if (it == groups.end()) {
            groups.push_back({&row});
        } else {
            it->push_back(&row);
        }
    }
    std::vector<DeviceId> retired;
    for (const auto& group : groups) {
        if (group.size() < 2) {
            continue;
        }
        const DedupeRow* keep = nullptr;
        // An id stands in one row only, so preferred decides at most one group; the others go by
        // age.
        if (preferred) {
            for (const auto* row : group) {
                if (row->id == *preferred) {
                    keep = row;
                }
            }
        }
        if (keep == nullptr) {
            keep = group.front();
            for (const auto* row : group) {
                if (row == keep) {
                    continue;
                }
                // The later last_seen wins, then the later paired_at, and on a full tie the later
                // row in the query. Of (seen 50, paired 10), (50, 20) and (40, 30) the second is
                // kept.
                if (row->last_seen > keep->last_seen ||
                    (row->last_seen == keep->last_seen && row->paired_at >= keep->paired_at)) {
                    keep = row;
                }
            }
        }
        const std::string keep_text = keep->id.to_string();
        for (const auto* row : group) {
            // A device the caller spares (one that is connected) is plainly not the one that paired again.
            if (row == keep || std::ranges::find(spared, row->id) != spared.end()) {
                continue;
            }
            const std::string old_text = row->id.to_string();
            // A failed move is ignored: the merge goes on and the next run retries.
            (void)conn
                .query("UPDATE timeline SET device_id = ?1 WHERE device_id = ?2", keep->id.bytes(), row->id.bytes())
                .run();
            // The install id is the peer's own claim: private sends (copied text, images, links, task notices)
            // meant for the retired identity are dropped, never handed on. Dropping them and moving the rest
            // succeed or fail together; on failure the row stays, so the next run merges it again.
            if (auto moved = move_sends_of_retired(conn, old_text, keep_text); !moved) {
                return fail(moved);
            }
            (void)conn.query("DELETE FROM chat_messages WHERE peer = ?1", old_text).run();
            (void)conn.query("DELETE FROM chat_threads WHERE peer = ?1", old_text).run();
            // This row goes last, because it is what lets the next run find the group again if an
            // earlier step returned an error.
            if (auto r = conn.query("DELETE FROM peers WHERE id = ?1", row->id.bytes()).finish(); !r) {
                return fail(r);
            }
            // An id is listed only once its row is gone, so spared rows and the kept one are not
            // reported.
            retired.push_back(row->id);
        }
    }
    return retired;
}

// Has no way to report failure: a read error, an unknown id and a blank name all give the short
// form of the id.
std::string peer_display_name(sql::Connection& conn, const DeviceId& id) {
    auto name =
        conn.query_cached("SELECT name FROM peers WHERE id = ?1", id.bytes()).one_row([](const sql::Statement& row) {
            return row.text(0);
        });
    // name is a result that holds an optional: the first test rules out a failed read, the second
    // a missing row, and only then is the text itself read.
    if (name && *name && !protocol::messages::is_blank(**name)) {
        return std::move(**name);
    }
    return id.short_form();
}

std::string Store::peer_display_name(const DeviceId& id) {
    auto name = StoreAccess::with_conn(
        *this, [&](sql::Connection& conn) -> Result<std::string> { return store::peer_display_name(conn, id); });
    // The free function already falls back for a missing name; this covers the case where
    // with_conn itself fails.
    return name ? *name : id.short_form();
}

// Oldest pairing first.
Result<std::vector<PeerRecord>> Store::peers() {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<PeerRecord>> {
        return conn.query_cached(std::string(peer_columns) + " ORDER BY paired_at ASC").all_rows(peer_from_row);
    });
}

// An unknown id gives an empty optional, not an error.
Result<std::optional<PeerRecord>> Store::peer(const DeviceId& id) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<PeerRecord>> {
        return conn.query_cached(std::string(peer_columns) + " WHERE id = ?1", id.bytes()).one_row(peer_from_row);
    });
}

// Reads two columns instead of building a whole PeerRecord, and takes the connection so that it
// can be part of a larger step.
sql::Result<std::optional<PeerMethod>> read_peer_method(sql::Connection& conn, const DeviceId& id,
                                                        std::string_view method) {
    return conn.query_cached("SELECT name, caps FROM peers WHERE id = ?1", id.bytes())
        .one_row([&](const sql::Statement& row) -> Result<PeerMethod> {
            // Split as `peer_from_row` splits it: an empty entry names no method.
            const auto pieces = split(row.text_view(1), ',');
            // Whole entries are compared, so "send" is not found in "send_file,ping". The empty
            // method is ruled out first because an empty column still splits into one empty piece,
            // which it would match.
            const bool declared = !method.empty() && std::find(pieces.begin(), pieces.end(), method) != pieces.end();
            return PeerMethod{row.text(0), declared};
        });
}

Result<std::optional<PeerMethod>> Store::peer_method(const DeviceId& id, std::string_view method) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<PeerMethod>> {
        return read_peer_method(conn, id, method);
    });
}

// Adds or refreshes a peer, then retires other rows with the same install id and kind in its
// favour, except those in spared. Returns the retired ids, so the caller can drop what it still
// holds for them.
Result<std::vector<DeviceId>> Store::save_peer(const DeviceId& id, const protocol::DeviceInfo& info,
                                               std::int64_t paired_at, std::span<const DeviceId> spared) {
    const std::string screen = protocol::ScreenShape::to_json(info.screen);
    std::optional<std::string> install_id;
    // An install id that is not valid counts as absent. Stored, it could group this device with
    // others that gave the same text.
    if (info.install_id && protocol::messages::is_valid_install_id(*info.install_id)) {
        install_id = info.install_id;
    }
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<DeviceId>> {
        // For a known id, a missing accent, screen or install_id keeps the stored value, while the
        // other listed columns are overwritten, model even with NULL. Columns not listed, such as
        // last_seen, caps and wake_info, survive a new pairing.
        if (auto r =
                conn.query(
                        "INSERT INTO peers (id, name, kind, os, os_ver, model, accent, paired_at, screen, install_id) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, os = excluded.os, "
                        "os_ver = excluded.os_ver, model = excluded.model, accent = COALESCE(excluded.accent, accent), "
                        "paired_at = excluded.paired_at, "
                        "screen = CASE WHEN excluded.screen = '' THEN screen ELSE excluded.screen END, "
                        "install_id = COALESCE(excluded.install_id, install_id)",
                        id.bytes(), info.name, protocol::to_string(info.kind), info.os, info.os_ver, info.model,
                        info.accent, paired_at, screen, install_id)
                    .finish();
            !r) {
            return fail(r);
        }
        // Runs after the write because it has to see the new row to match older ones with it.
        // Passing id as preferred keeps this row even though a new one has no last_seen yet.
        auto retired = dedupe_install_ids(conn, id, spared);
        if (!retired) {
            return fail(retired);
        }
        // A merge can retire several peers, so the whole cache is dropped. The mutex is taken
        // while the connection is in use; code that needs both must take them in this order, or
        // two threads could block each other.
        std::lock_guard cache_lock(StoreAccess::impl(*this).toggle_mutex);
        StoreAccess::impl(*this).toggle_cache.clear();
        return std::move(*retired);
    });
}

// Unlike save_peer this adds no row and leaves paired_at and install_id alone. An unknown id
// changes nothing and still succeeds.
Result<void> Store::update_peer_info(const DeviceId& id, const protocol::DeviceInfo& info) {
    const std::string screen = protocol::ScreenShape::to_json(info.screen);
    struct Stored {
        std::string name;
        bool differs = false;
    };
    // The query uses IS NOT because != yields NULL when one side is NULL, and a change between
    // NULL and a value would be missed. Its tests for accent and screen mirror the update further
    // down, so a value the update would keep does not count as a difference.
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        // A phone may describe itself again and again unchanged: that costs one read under the store's lock and
        // writes nothing; its timeline rows are rewritten only when its name changed.
        auto stored =
            conn.query_cached("SELECT name, (name IS NOT ?2 OR kind IS NOT ?3 OR os IS NOT ?4 OR os_ver IS NOT ?5 OR "
                              "model IS NOT ?6 OR COALESCE(?7, accent) IS NOT accent OR "
                              "(?8 != '' AND screen IS NOT ?8)) FROM peers WHERE id = ?1",
                              id.bytes(), info.name, protocol::to_string(info.kind), info.os, info.os_ver,
                              info.model, info.accent, screen)
                .one_row([](const sql::Statement& row) -> Result<Stored> {
                    return Stored{row.text(0), row.int64(1) != 0};
                });
        if (!stored) {
            return fail(stored);
        }
        // Ends with success both for an unknown id and for an unchanged peer, before any
        // transaction is opened.
        if (!*stored || !(*stored)->differs) {
            return {};
        }
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        if (auto r = conn.query("UPDATE peers SET name = ?2, kind = ?3, os = ?4, os_ver = ?5, model = ?6, "
                                "accent = COALESCE(?7, accent), screen = CASE WHEN ?8 = '' THEN screen ELSE ?8 END "
                                "WHERE id = ?1",
                                id.bytes(), info.name, protocol::to_string(info.kind), info.os, info.os_ver, info.model,
                                info.accent, screen)
                         .finish();
            !r) {
            return r;
        }
        // Compares with the name read before the update. Timeline rows hold their own copy of it,
        // so both tables change in one transaction and cannot show different names halfway.
        if ((*stored)->name != info.name) {
            if (auto r = conn.query("UPDATE timeline SET device_name = ?2 WHERE device_id = ?1", id.bytes(), info.name)
                             .finish();
                !r) {
                return r;
            }
        }
        return tx->commit();
    });
}

// Replaces the stored addresses as well as the time, so an empty list clears them. An unknown id
// matches no row and still succeeds.
Result<void> Store::set_last_seen(const DeviceId& id, std::int64_t last_seen, std::span<const SocketAddress> addrs) {
    std::string joined;
    // The order is kept, and peer_from_row splits the text at the commas again.
    for (const auto& a : addrs) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += a.text;
    }
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        return conn
            .query("UPDATE peers SET last_seen = ?2, last_addrs = ?3 WHERE id = ?1", id.bytes(), last_seen, joined)
            .finish();
    });
}

// Leaves last_addrs alone, where set_last_seen with no addresses would clear it.
Result<void> Store::set_last_seen_time(const DeviceId& id, std::int64_t last_seen) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        return conn.query("UPDATE peers SET last_seen = ?2 WHERE id = ?1", id.bytes(), last_seen).finish();
    });
}

// Each argument can be left out: it is then bound as NULL, and COALESCE keeps what the column
// holds.
Result<void> Store::set_peer_caps(const DeviceId& id, const std::optional<std::set<std::string>>& caps,
                                  std::optional<protocol::PowerLevel> power) {
    std::optional<std::string> caps_text;
    if (caps) {
        // Makes the text present even for an empty set, which therefore clears the stored list,
        // while no set at all leaves it as it is. A name must not contain a comma, since reading
        // splits there.
        caps_text.emplace();
        for (const auto& c : *caps) {
            if (!caps_text->empty()) {
                *caps_text += ',';
            }
            *caps_text += c;
        }
    }
    std::optional<std::string> power_value;
    if (power) {
        power_value = std::string(power_text(*power));
    }
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        return conn
            .query("UPDATE peers SET caps = COALESCE(?2, caps), power = COALESCE(?3, power) WHERE id = ?1", id.bytes(),
                   caps_text, power_value)
            .finish();
    });
}

// No wake info is stored as an empty text, which peer_from_row reads back as unset.
Result<void> Store::set_wake_info(const DeviceId& id, const std::optional<protocol::PcWakeInfo>& wake) {
    const std::string text = wake ? protocol::wake::format_stored(wake->macs, wake->broadcasts) : std::string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        return conn.query("UPDATE peers SET wake_info = ?2 WHERE id = ?1", id.bytes(), text).finish();
    });
}

// Returns whether the peer had a row, and the sends removed with it. The tables are cleared first
// and the staged files only after the commit, so a failed transaction does not leave queued sends
// whose files are gone.
Result<std::pair<bool, std::vector<RemovedSend>>> Store::forget_peer(const DeviceId& id) {
    const std::string text = id.to_string();
    std::vector<std::pair<std::string, std::string>> kept;
    auto deleted = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        // Read before the delete, because the ids and payloads are needed for the clean-up
        // afterwards.
        auto rows = conn.query_cached("SELECT id, payload_json FROM send_queue WHERE peer_id = ?1", text)
                        .all_rows([](const sql::Statement& row) { return std::pair(row.text(0), row.text(1)); });
        if (!rows) {
            return fail(rows);
        }
        kept = std::move(*rows);
        // The timeline is not among these tables, so the history with this device stays.
        for (const char* statement : {"DELETE FROM send_queue WHERE peer_id = ?1",
                                      "DELETE FROM chat_messages WHERE peer = ?1",
                                      "DELETE FROM chat_threads WHERE peer = ?1"}) {
            if (auto r = conn.query(statement, text).finish(); !r) {
                return fail(r);
            }
        }
        // Only this count decides the returned flag; sends and chats under an id with no peer row
        // are deleted all the same.
        auto changed = conn.query("DELETE FROM peers WHERE id = ?1", id.bytes()).run();
        if (!changed) {
            return fail(changed);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return *changed > 0;
    });
    if (!deleted) {
        return fail(deleted);
    }
    {
        // Done after the commit, so a failed delete leaves the cache untouched. Only this peer's
        // entry is dropped, since no other peer changed.
        auto& impl = StoreAccess::impl(*this);
        std::lock_guard cache_lock(impl.toggle_mutex);
        impl.toggle_cache.erase(id);
    }
    const auto protector_ref = protector();
    std::vector<RemovedSend> removed;
    for (auto& [send_id, json] : kept) {
        // A payload that cannot be read still has its staging removed by send id, but the send is
        // then missing from the returned list.
        if (auto payload = read_payload_json(protector_ref.get(), json)) {
            remove_staging(data_dir(), send_id, &*payload);
            // The moves come after remove_staging, which still needs both the id and the payload.
            removed.push_back({std::move(send_id), std::move(*payload)});
        } else {
            remove_staging(data_dir(), send_id, nullptr);
        }
    }
    return std::pair{*deleted, std::move(removed)};
}

// Returns the number of rows moved. Only device_id changes; the device_name stored in those rows
// stays as it was.
Result<std::int64_t> Store::move_timeline_device(const DeviceId& from, const DeviceId& to) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn.query("UPDATE timeline SET device_id = ?1 WHERE device_id = ?2", to.bytes(), from.bytes()).run();
    });
}

// Moves all sends, private ones included, where move_sends_of_retired deletes those first. The
// queue limits count all peers together, so a move cannot exceed them.
Result<std::int64_t> Store::move_send_queue(const DeviceId& from, const DeviceId& to) {
    const std::string to_text = to.to_string();
    const std::string from_text = from.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn.query("UPDATE send_queue SET peer_id = ?1 WHERE peer_id = ?2", to_text, from_text).run();
    });
}

}  // namespace vellumtide::core::store
