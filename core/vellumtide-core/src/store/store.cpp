/*
 * Opens the store's SQLite database and hands out the handle that the rest of the store works
 * through. Store::open runs a fixed chain: check the path, narrow the file's mode, open the
 * connection, check the schema number, apply the settings, migrate, then start the background
 * checkpointer. Each step but the last ends the opening with its own error, so a Store exists only
 * over a migrated database. The connection then lives in a heap-allocated Impl that the handles
 * made by share() have in common, along with its lock and its key protector.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vellumtide::core::store {

namespace {

// Each batch takes the schema from its index to its index + 1. Only append, never edit: a
// database remembers which batches it has run by number.
constexpr std::array<const char*, 9> migrations = {
    // 1
    R"sql(
CREATE TABLE peers (
    id BLOB NOT NULL PRIMARY KEY CHECK (length(id) = 32),
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    os TEXT NOT NULL,
    os_ver TEXT NOT NULL,
    model TEXT,
    accent INTEGER,
    paired_at INTEGER NOT NULL,
    last_seen INTEGER,
    last_addrs TEXT NOT NULL DEFAULT ''
) STRICT;
PRAGMA user_version = 1;
)sql",
    // 2
    R"sql(
ALTER TABLE peers ADD COLUMN caps TEXT NOT NULL DEFAULT '';
ALTER TABLE peers ADD COLUMN power TEXT NOT NULL DEFAULT 'basic';
CREATE TABLE peer_toggles (
    peer BLOB NOT NULL REFERENCES peers(id) ON DELETE CASCADE,
    toggle TEXT NOT NULL,
    enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
    PRIMARY KEY (peer, toggle)
) STRICT;
PRAGMA user_version = 2;
)sql",
    // 3
    R"sql(
ALTER TABLE peers ADD COLUMN wake_info TEXT NOT NULL DEFAULT '';
PRAGMA user_version = 3;
)sql",
    // 4
    R"sql(
ALTER TABLE peers ADD COLUMN screen TEXT NOT NULL DEFAULT '';
PRAGMA user_version = 4;
)sql",
    // 5
    R"sql(
CREATE TABLE timeline (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    device_id BLOB NOT NULL CHECK (length(device_id) = 32),
    device_name TEXT NOT NULL,
    incoming INTEGER NOT NULL CHECK (incoming IN (0, 1)),
    timestamp INTEGER NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT '',
    target TEXT NOT NULL DEFAULT '',
    size_bytes INTEGER NOT NULL DEFAULT 0,
    duration_secs INTEGER NOT NULL DEFAULT 0,
    ref_id TEXT
) STRICT;
CREATE INDEX idx_timeline_time ON timeline(timestamp DESC, id DESC);
CREATE INDEX idx_timeline_ref ON timeline(ref_id) WHERE ref_id IS NOT NULL;
CREATE TABLE meta (
    key TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
) STRICT;
PRAGMA user_version = 5;
)sql",
    // 6
    R"sql(
CREATE TABLE IF NOT EXISTS chat_threads (
    peer TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    app TEXT NOT NULL,
    app_name TEXT NOT NULL,
    notification_key TEXT NOT NULL,
    reply_action_id TEXT,
    title TEXT NOT NULL,
    is_group INTEGER NOT NULL DEFAULT 0,
    snippet TEXT NOT NULL DEFAULT '',
    last_sender TEXT,
    updated_ms INTEGER NOT NULL,
    unread INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    avatar BLOB,
    app_icon BLOB,
    PRIMARY KEY (peer, thread_id)
);
CREATE INDEX IF NOT EXISTS idx_chat_threads_peer_updated ON chat_threads(peer, updated_ms DESC);
CREATE TABLE IF NOT EXISTS chat_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    peer TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    sender TEXT,
    text TEXT NOT NULL,
    time_ms INTEGER NOT NULL,
    self_sent INTEGER NOT NULL DEFAULT 0,
    avatar BLOB
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_thread_time
    ON chat_messages(peer, thread_id, time_ms DESC, id DESC);
PRAGMA user_version = 6;
)sql",
    // 7
    R"sql(
CREATE TABLE IF NOT EXISTS send_queue (
    id TEXT PRIMARY KEY,
    seq INTEGER NOT NULL,
    peer_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    next_retry_ms INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    title TEXT NOT NULL,
    detail TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    payload_blob BLOB,
    bytes_total INTEGER NOT NULL DEFAULT 0,
    bytes_done INTEGER NOT NULL DEFAULT 0,
    files_total INTEGER NOT NULL DEFAULT 0,
    files_done INTEGER NOT NULL DEFAULT 0,
    error_msg TEXT
);
CREATE INDEX IF NOT EXISTS idx_send_queue_peer_fifo ON send_queue(peer_id, status, seq ASC);
CREATE INDEX IF NOT EXISTS idx_send_queue_status_wake ON send_queue(status, next_retry_ms ASC, expires_at ASC);
PRAGMA user_version = 7;
)sql",
    // 8
    R"sql(
ALTER TABLE peers ADD COLUMN install_id TEXT;
PRAGMA user_version = 8;
)sql",
    // 9
    R"sql(
CREATE TABLE IF NOT EXISTS synced_files (
    rule TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL CHECK (size >= 0),
    modified_ms INTEGER NOT NULL,
    hash BLOB CHECK (hash IS NULL OR length(hash) = 32),
    PRIMARY KEY (rule, path)
) STRICT, WITHOUT ROWID;
PRAGMA user_version = 9;
)sql",
};

// Each applied on its own; the first failure ends the opening.
constexpr std::array<const char*, 6> connection_settings = {
    "PRAGMA journal_mode = WAL",  "PRAGMA synchronous = NORMAL", "PRAGMA busy_timeout = 5000",
    "PRAGMA temp_store = MEMORY", "PRAGMA foreign_keys = ON",    "PRAGMA secure_delete = ON",
};

// SQLite answers 0 for a database whose number was not yet set, so a new file counts as schema 0
// and gets the batches from the first on.
sql::Result<std::int64_t> read_user_version(sql::Connection& conn) {
    auto version = conn.query("PRAGMA user_version").one_row([](const sql::Statement& row) { return row.int64(0); });
    if (!version) {
        return fail(version);
    }
    // Two levels: the outer result is a failed query, the inner optional is a query that gave no
    // row.
    if (!*version) {
        return std::unexpected(RequestError::storage("PRAGMA user_version returned no row"));
    }
    return **version;
}

RequestError newer_schema_error(std::int64_t version) {
    // A negative number is shown as the unsigned value an older build would have printed.
    const std::string number = version < 0 ? std::to_string(std::numeric_limits<std::uint64_t>::max())
                                           : std::to_string(version);
    return RequestError::storage("the database was created by a newer Vellumtide (schema " + number +
                                 "); please update");
}

// Runs before migrate because SQLite ignores a change of foreign_keys inside a transaction and
// refuses to enter write-ahead logging there. Without foreign_keys the ON DELETE CASCADE of
// peer_toggles would do nothing.
sql::Result<void> apply_settings(sql::Connection& conn) {
    for (const char* pragma : connection_settings) {
        // Rows the pragma returns (journal_mode answers with the mode) are ignored.
        if (auto r = conn.query(pragma).finish(); !r) {
            return r;
        }
    }
    return {};
}

// Brings the schema up one batch at a time and then merges peer rows. It reads the version for
// itself, so it holds to its range whatever the caller checked before.
sql::Result<void> migrate(sql::Connection& conn) {
    auto version = read_user_version(conn);
    if (!version) {
        return fail(version);
    }
    // A number above schema_version would skip the loop below and leave this code working on
    // tables it does not know. SQLite keeps the number signed, hence the check below zero.
    if (*version < 0 || *version > schema_version) {
        return std::unexpected(newer_schema_error(*version));
    }
    // Batch k sits at index k - 1: a database at 7 starts with k = 8, runs migrations[7], and that
    // text sets user_version to 8. Each batch has its own transaction, so its tables and its
    // number land together. When a later batch fails, the earlier ones stay and the next opening
    // goes on from there.
    for (std::int64_t k = *version + 1; k <= schema_version; ++k) {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        if (auto r = conn.exec(migrations[static_cast<std::size_t>(k - 1)]); !r) {
            return r;
        }
        if (auto r = tx->commit(); !r) {
            return r;
        }
        store_log().debug("applied storage migration version={}", k);
    }
    // Runs at every opening, even when no batch was due. It has to follow the loop, since the
    // install_id column comes with batch 8. The ids it retired are not needed here, only whether
    // it failed.
    if (auto merged = dedupe_install_ids(conn, std::nullopt); !merged) {
        return fail(merged);
    }
    return {};
}

}  // namespace

spdlog::logger& store_log() {
    // Built once, at the first call; the language makes that initialization thread-safe. A logger
    // already registered under this name is taken as it is.
    static const std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("vellumtide_core::store")) {
            return existing;
        }
        // Copies the default logger's list of sinks as it is now, so sinks added to the default
        // logger later do not reach this one.
        auto created = std::make_shared<spdlog::logger>("vellumtide_core::store",
                                                        spdlog::default_logger()->sinks().begin(),
                                                        spdlog::default_logger()->sinks().end());
        spdlog::initialize_logger(created);
        return created;
    }();
    return *logger;
}

namespace {

// The database holds the user's messages and contacts: only the user may read it. SQLite gives its
// write-ahead log and shared-memory files the database file's mode, so the file is made 0600 before
// SQLite first opens it; files left wider by an older run are narrowed.
Result<void> make_private(const std::filesystem::path& db) {
    // The mode counts only when this call creates the file; an existing one keeps its own and is
    // dealt with below. O_CREAT makes no folders, so the data folder must already exist.
    const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(RequestError::storage("cannot open the database: " + std::string(std::strerror(errno))));
    }
    struct stat st {};
    // 077 covers the group and other bits. A file at 0644 leaves 044, so fchmod runs; one at 0600
    // leaves 0 and is not touched.
    const bool narrowed = ::fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    if (!narrowed) {
        return std::unexpected(RequestError::storage("cannot make the database private: " + std::string(std::strerror(errno))));
    }
    // The side files exist only while or after a connection has used the log, so a failed stat
    // just means there is nothing to narrow.
    for (const char* suffix : {"-wal", "-shm"}) {
        const auto side = db.native() + suffix;
        if (::stat(side.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(side.c_str(), 0600);
    }
    return {};
}

}  // namespace

Result<Store> Store::open(const std::filesystem::path& data_dir) {
    // Comes before make_private, so a refused path leaves no new file behind. SQLite takes file
    // names as UTF-8.
    if (!platform::encoding::utf8::is_valid(data_dir.native())) {
        return std::unexpected(RequestError::storage("the data folder path is not valid Unicode"));
    }
    // Must come before this process has the database open: closing a descriptor drops the
    // process's POSIX locks on that file, and SQLite relies on them.
    if (auto made = make_private(data_dir / database_file_name); !made) {
        return fail(made);
    }
    auto conn = sql::Connection::open(data_dir / database_file_name);
    if (!conn) {
        return fail(conn);
    }
    // Refuse a newer schema before any setting can write to the file (turning on write-ahead
    // logging rewrites the header), so a refused file stays exactly as it was.
    auto version = read_user_version(*conn);
    if (!version) {
        return fail(version);
    }
    if (*version < 0 || *version > schema_version) {
        return std::unexpected(newer_schema_error(*version));
    }
    if (auto r = apply_settings(*conn); !r) {
        return fail(r);
    }
    if (auto r = migrate(*conn); !r) {
        return fail(r);
    }
    // The connection moves to its final place before the checkpointer starts, because start is
    // given the connection and its mutex inside Impl. Impl stays at one heap address while Store
    // handles move.
    auto impl = std::make_unique<Impl>();
    impl->data_dir = data_dir;
    impl->conn = std::move(*conn);
    if (auto checkpointer = WalCheckpointer::start(impl->conn, impl->conn_mutex, data_dir / database_file_name)) {
        impl->checkpointer = std::move(*checkpointer);
    } else {
        // SQLite's automatic checkpoint stays, inside the writes.
        store_log().warn("log checkpoints stay with the writes: {}", checkpointer.error().message());
    }
    return Store(std::move(impl));
}

// Both statements are best effort and their results are dropped, so a caller cannot learn from
// this whether the log was emptied.
void truncate_log(Store::Impl& impl, sql::Connection& conn, const char* then) {
    {
        // Stays empty when the checkpointer did not start; there is then no background checkpoint
        // to wait for.
        std::unique_lock<std::mutex> held;
        if (impl.checkpointer) {
            held = impl.checkpointer->hold();
        }
        (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    // Let go first: what `then` writes may take the log to the writer's own checkpoint, which takes the same hold.
    if (then != nullptr) {
        (void)conn.exec(then);
    }
}

Store::Store(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The new handle uses the same Impl: one connection, one lock and one poisoned flag. The database
// closes when the last handle goes.
Store Store::share() const { return Store(m_impl); }

Store::~Store() = default;
// Moving empties the source's m_impl, so a moved-from Store may only be destroyed or assigned to.
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

// The reference points into Impl and is good only while some handle to it lives.
const std::filesystem::path& Store::data_dir() const { return m_impl->data_dir; }

// An atomic load that does not wait for conn_mutex. The returned pointer keeps the protector alive
// by itself.
std::shared_ptr<const KeyProtector> Store::protector() const { return m_impl->protector.load(); }

// Sets the protector once: the exchange succeeds only while the slot is still null. A second call
// with another protector returns false and leaves the first in place, also when two threads race.
bool Store::set_protector(std::shared_ptr<const KeyProtector> protector) {
    std::shared_ptr<const KeyProtector> expected;
    return m_impl->protector.compare_exchange_strong(expected, std::move(protector));
}

}  // namespace vellumtide::core::store
