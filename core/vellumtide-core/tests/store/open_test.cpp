/*
 * Runs the store's opening path against real database files: a fresh folder, an older schema
 * brought up to version 9, a newer one refused, and files that cannot be opened or upgraded. A
 * typical test prepares the file through a raw connection in an inner scope, so that it is closed
 * again, then calls Store::open and checks the outcome through a different route, such as raw SQL,
 * file bytes or Python. StoreAccess::with_conn runs a callback on the store's own connection, for
 * state that other connections cannot see. The later tests cover the store's lock, its foreign
 * keys and the limit of its statement cache.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"
#include "store/test_support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vellumtide::core::store {
namespace {

using test::RawDb;
using test::TempDir;

// Both iterators work on the raw stream buffer, so no whitespace is skipped and the bytes come
// back exactly. A path that cannot be opened gives an empty vector rather than an error, so two
// failed reads would compare equal.
std::vector<char> file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first three schema steps written out independently of the store's own migrations, so an
// older database is built the way an older release left it.
constexpr const char* schema_3 = R"sql(
CREATE TABLE peers (
    id BLOB NOT NULL PRIMARY KEY CHECK (length(id) = 32),
    name TEXT NOT NULL, kind TEXT NOT NULL, os TEXT NOT NULL, os_ver TEXT NOT NULL,
    model TEXT, accent INTEGER, paired_at INTEGER NOT NULL, last_seen INTEGER,
    last_addrs TEXT NOT NULL DEFAULT ''
) STRICT;
ALTER TABLE peers ADD COLUMN caps TEXT NOT NULL DEFAULT '';
ALTER TABLE peers ADD COLUMN power TEXT NOT NULL DEFAULT 'basic';
CREATE TABLE peer_toggles (
    peer BLOB NOT NULL REFERENCES peers(id) ON DELETE CASCADE,
    toggle TEXT NOT NULL,
    enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
    PRIMARY KEY (peer, toggle)
) STRICT;
ALTER TABLE peers ADD COLUMN wake_info TEXT NOT NULL DEFAULT '';
PRAGMA user_version = 3;
)sql";

// Pins the final shape of the schema by name. A new migration that adds a table, an index or a
// peers column has to update the expected text here, along with the version number.
TEST(StoreOpen, NewFolderGivesSchemaNineWithEightTablesAndSixIndices) {
    TempDir dir;
    {
        // The store lives in its own scope so that its connection is closed before another process
        // opens the same file.
        auto store = Store::open(dir.path());
        ASSERT_TRUE(store) << store.error();
    }
    // Read back with Python's own SQLite module, not through this code.
    const std::string out = test::run_python(dir.path(), R"py(
import sqlite3, sys
c = sqlite3.connect(sys.argv[0].rsplit("/", 1)[0] + "/vellumtide.db")
print(c.execute("PRAGMA user_version").fetchone()[0])
print(c.execute("PRAGMA journal_mode").fetchone()[0])
print(",".join(r[0] for r in c.execute(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")))
print(",".join(r[0] for r in c.execute(
    "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name")))
print(",".join(r[1] for r in c.execute("PRAGMA table_info(peers)")))
)py");
    // The table and index names are sorted by the queries, but table_info lists columns in table
    // order. The last line therefore also fixes the order in which the migrations append columns
    // to peers, with install_id at the end.
    EXPECT_EQ(out,
              "9\n"
              "wal\n"
              "chat_messages,chat_threads,meta,peer_toggles,peers,send_queue,synced_files,timeline\n"
              "idx_chat_messages_thread_time,idx_chat_threads_peer_updated,idx_send_queue_peer_fifo,"
              "idx_send_queue_status_wake,idx_timeline_ref,idx_timeline_time\n"
              "id,name,kind,os,os_ver,model,accent,paired_at,last_seen,last_addrs,caps,power,wake_info,screen,"
              "install_id\n");
}

// Apart from the journal mode, which is stored in the file, these settings belong to one
// connection. Reading them through RawDb would show that connection's values, so the query has to
// run inside with_conn.
TEST(StoreOpen, ConnectionSettingsApply) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    auto settings = StoreAccess::with_conn(*store, [](sql::Connection& conn) -> sql::Result<std::string> {
        std::string out;
        for (const char* pragma : {"PRAGMA journal_mode", "PRAGMA synchronous", "PRAGMA busy_timeout",
                                   "PRAGMA temp_store", "PRAGMA foreign_keys", "PRAGMA secure_delete"}) {
            auto stmt = conn.prepare(pragma);
            if (!stmt) return std::unexpected(stmt.error());
            (void)stmt->step();
            out += stmt->text(0) + ";";
        }
        return out;
    });
    ASSERT_TRUE(settings) << settings.error();
    // WAL, NORMAL (1), 5000 ms, MEMORY (2), foreign keys on, secure delete on.
    EXPECT_EQ(*settings, "wal;1;5000;2;1;1;");
}

// Follows one device row and one toggle through the batches from schema 3 to 9. The raw connection
// is closed before the store opens, and a second one then confirms the version that was written.
TEST(StoreOpen, SchemaThreeMigratesKeepingRows) {
    TempDir dir;
    {
        RawDb raw(dir.db());
        raw.exec(schema_3);
        // The CHECK on peers.id demands a blob of 32 bytes, which zeroblob(32) meets. The caps are
        // stored out of alphabetical order on purpose: they are compared as a set below, so their
        // order in the text does not matter.
        raw.exec("INSERT INTO peers (id, name, kind, os, os_ver, paired_at, caps, wake_info) "
                 "VALUES (zeroblob(32), 'Pixel', 'phone', 'android', '14', 1000, 'files,clip', '')");
        raw.exec("INSERT INTO peer_toggles (peer, toggle, enabled) VALUES (zeroblob(32), 'files', 0)");
    }
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    RawDb raw(dir.db());
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "9");
    auto peers = store->peers();
    ASSERT_TRUE(peers) << peers.error();
    ASSERT_EQ(peers->size(), 1U);
    EXPECT_EQ(peers->front().name, "Pixel");
    EXPECT_EQ(peers->front().caps, (std::set<std::string>{"clip", "files"}));
    // The column did not exist in schema 3, so a row from that time has to read back as having no
    // install id rather than an empty one.
    EXPECT_EQ(peers->front().install_id, std::nullopt);
    EXPECT_EQ(store->peer_toggle(protocol::DeviceId(), "files").value(), std::optional<bool>(false));
    // The count doubles as a check that the table exists, since schema 3 had no timeline and the
    // query would otherwise fail.
    EXPECT_EQ(raw.count("timeline"), 0);
}

// The version check has to come before anything that writes. Merely switching a database to WAL
// changes its header, so opening it with the usual settings first would already break the byte
// comparison.
TEST(StoreOpen, NewerSchemaIsRefusedAndFileUntouched) {
    TempDir dir;
    {
        RawDb raw(dir.db());
        raw.exec("CREATE TABLE future (x INTEGER); INSERT INTO future VALUES (1); PRAGMA user_version = 10;");
    }
    // Taken after the raw connection has closed, so the bytes are the settled state of the file
    // and a later difference can only come from Store::open.
    const auto before = file_bytes(dir.db());
    auto store = Store::open(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(),
              "storage error: the database was created by a newer Vellumtide (schema 10); please update");
    EXPECT_EQ(file_bytes(dir.db()), before);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vellumtide.db-wal"));
}

// SQLite keeps user_version as a signed number. Converted to unsigned 64-bit, -1 becomes 2^64 - 1
// = 18446744073709551615, which is above 9, so the database takes the same refusal as one with a
// newer schema.
TEST(StoreOpen, NegativeSchemaShowsAsLargestUnsigned) {
    TempDir dir;
    {
        RawDb raw(dir.db());
        raw.exec("PRAGMA user_version = -1;");
    }
    auto store = Store::open(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(),
              "storage error: the database was created by a newer Vellumtide (schema 18446744073709551615); "
              "please update");
}

// Migrations commit batch by batch. Starting from version 4, batch 5 fails on the existing table,
// so the version must stay at 4 and none of that batch's other objects may remain.
TEST(StoreOpen, FailedBatchLeavesEarlierBatchesAndNothingOfItself) {
    TempDir dir;
    {
        RawDb raw(dir.db());
        raw.exec(schema_3);
        raw.exec("ALTER TABLE peers ADD COLUMN screen TEXT NOT NULL DEFAULT ''; PRAGMA user_version = 4;");
        // Batch 5 creates its tables unconditionally: an existing one makes it fail.
        raw.exec("CREATE TABLE timeline (x INTEGER);");
    }
    auto store = Store::open(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), RequestError::Kind::Storage);
    RawDb raw(dir.db());
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "4");
    // The timeline table is left out of this list because the setup created it and it is there
    // either way. The names listed can only come from a migration.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('meta', 'idx_timeline_time')"), "0");
}

// Builds the starting point by winding a current database back to version 5. What later batches
// add without checking, the send_queue table and the install_id column, is removed first, while
// the chat tables stay to meet batch 6.
TEST(StoreOpen, BatchSixAcceptsExistingChatTables) {
    TempDir dir;
    {
        auto store = Store::open(dir.path());
        ASSERT_TRUE(store) << store.error();
    }
    {
        RawDb raw(dir.db());
        raw.exec("INSERT INTO chat_threads (peer, thread_id, app, app_name, notification_key, title, updated_ms) "
                 "VALUES ('p', 't', 'a', 'A', 'k', 'T', 5);"
                 "DROP TABLE send_queue; ALTER TABLE peers DROP COLUMN install_id; PRAGMA user_version = 5;");
    }
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    RawDb raw(dir.db());
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "9");
    // The row inserted before the upgrade is still there, so the batch kept the existing table
    // instead of dropping and recreating it.
    EXPECT_EQ(raw.count("chat_threads"), 1);
}

TEST(StoreOpen, NotADatabaseIsAStorageError) {
    TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the store opens the file.
    std::ofstream(dir.db()) << "this is not a database file, just text that is long enough to fill a header....";
    auto store = Store::open(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), RequestError::Kind::Storage);
}

// Opening creates the database file but not the folder around it; the caller has to make that
// first.
TEST(StoreOpen, MissingFolderIsAStorageError) {
    TempDir dir;
    auto store = Store::open(dir.path() / "absent");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), RequestError::Kind::Storage);
}

// Only the user may read the database and its side files, whatever the umask, also when an older
// run left them readable by everyone.
TEST(StoreOpen, TheDatabaseAndItsSideFilesAreTheUsersAlone) {
    struct Case {
        const char* name;
        bool left_open_by_older_run;
    };
    for (const Case c : {Case{"new folder", false}, Case{"file left 0644", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // With this mask a file created with mode 0666 ends up as 0644, so a store that relied on
        // the umask would fail the check. The mask belongs to the whole process, so it is put back
        // before the first assertion that could leave the test early.
        const mode_t old_mask = ::umask(022);
        if (c.left_open_by_older_run) {
            RawDb raw(dir.db());
            raw.exec("PRAGMA journal_mode = WAL; CREATE TABLE old (x INTEGER);");
            ::chmod(dir.db().c_str(), 0644);
        }
        auto store = Store::open(dir.path());
        ::umask(old_mask);
        ASSERT_TRUE(store) << store.error();
        // A write while the store is open brings the log and the shared memory into being.
        ASSERT_TRUE(store->set_timeline_limits(30, 1000, 0));
        // The side files exist only while a connection is open, since the last one to close
        // normally removes them. That is why the modes are read while the store is still alive.
        for (const char* file : {"vellumtide.db", "vellumtide.db-wal", "vellumtide.db-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir.path() / file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
    }
}

// Compares the complete log output of two openings of one folder. The first applies versions 1 to
// 9 and the second must add nothing, so a repeated line, or an extra one at debug level or above,
// fails the test.
TEST(StoreOpen, EachAppliedBatchIsLoggedOnce) {
    TempDir first;
    ASSERT_TRUE(Store::open(first.path()));  // makes the module's logger
    auto logger = spdlog::get("vellumtide_core::store");
    ASSERT_TRUE(logger);
    // The buffer holds 64 lines, well above the nine expected. A smaller one could drop the oldest
    // lines and hide a duplicate.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink->set_pattern("%n %l %v");
    logger->sinks().push_back(sink);
    // The logger comes from spdlog's global registry and outlives this test, so its level is saved
    // here and restored below, and the extra sink is removed again.
    const auto level = logger->level();
    logger->set_level(spdlog::level::debug);

    TempDir dir;
    ASSERT_TRUE(Store::open(dir.path()));
    ASSERT_TRUE(Store::open(dir.path()));  // already current: nothing to apply
    logger->set_level(level);
    logger->sinks().pop_back();

    std::vector<std::string> expected;
    for (int k = 1; k <= 9; ++k) {
        expected.push_back("vellumtide_core::store debug applied storage migration version=" + std::to_string(k) + "\n");
    }
    EXPECT_EQ(sink->last_formatted(), expected);
}

// Four threads with 25 rounds each make 100 timeline rows and 100 sends through one shared store.
// The threads hold a reference to the store, so they are joined before anything is checked.
TEST(StoreLock, OperationsFromManyThreadsNeverInterleave) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i) {
                TimelineEntry e;
                e.device_id = test::device(static_cast<std::uint8_t>(t));
                e.device_name = "D";
                e.timestamp = i;
                EXPECT_TRUE(store->insert_timeline_entry(e, 100));
                // Ids are padded to 24 characters, so thread 1 in round 2 gives "t1i2" followed by
                // twenty x. The digits come before the padding, which keeps rounds 2 and 24 apart.
                std::string id = "t" + std::to_string(t) + "i" + std::to_string(i);
                id.resize(24, 'x');
                EXPECT_TRUE(store->enqueue_send(id, e.device_id, LinkPayload{"u", {}}, std::nullopt, i));
            }
        });
    }
    for (auto& th : threads) th.join();
    RawDb raw(dir.db());
    EXPECT_EQ(raw.count("timeline"), 100);
    // Every send took its own place in the queue.
    EXPECT_EQ(raw.scalar("SELECT COUNT(DISTINCT seq) || '/' || MAX(seq) FROM send_queue"), "100/100");
}

// An exception in a callback may leave the connection in an unknown state, so it is turned into an
// Internal error and the store refuses the later operations tried here.
TEST(StoreLock, AnExceptionWhileHoldingTheConnectionPoisonsTheStore) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    // The return type has to be spelled out, because a body that only throws would be deduced as
    // plain void.
    auto thrown = StoreAccess::with_conn(*store, [](sql::Connection&) -> sql::Result<void> {
        throw std::runtime_error("boom");
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().kind(), RequestError::Kind::Internal);

    const auto poisoned = RequestError::internal("store lock poisoned");
    EXPECT_EQ(store->peers().error(), poisoned);
    EXPECT_EQ(store->timeline_limits().error(), poisoned);
    EXPECT_EQ(store->send_queue_items().error(), poisoned);
    EXPECT_EQ(store->chat_threads(test::device(1)).error(), poisoned);
    EXPECT_EQ(store->peer_toggles(test::device(1)).error(), poisoned);
    EXPECT_EQ(store->peers().error().message(), "internal error: store lock poisoned");
    // Operations that never fail report their fallback instead.
    EXPECT_FALSE(store->update_timeline_by_ref("r", test::device(1), TimelineKind::File, "", "", "", 0));
    EXPECT_EQ(store->peer_display_name(test::device(0)), "yyyyyyyy");
}

// The first toggle is refused because no peers row exists for it to reference. Once the device is
// saved the same call succeeds, and forgetting the device takes the toggle row with it.
TEST(StoreSchema, ForeignKeysCascadeAndRefuseUnknownDevices) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    const auto id = test::device(7);
    auto refused = store->set_peer_toggle(id, "files", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RequestError::Kind::Storage);

    protocol::DeviceInfo info;
    info.name = "Phone";
    info.kind = protocol::DeviceKind::Phone;
    ASSERT_TRUE(store->save_peer(id, info, 10));
    ASSERT_TRUE(store->set_peer_toggle(id, "files", false));
    RawDb raw(dir.db());
    EXPECT_EQ(raw.count("peer_toggles"), 1);
    ASSERT_TRUE(store->forget_peer(id));
    EXPECT_EQ(raw.count("peer_toggles"), 0);
}

TEST(StatementCache, KeepsAtMostItsCapacity) {
    TempDir dir;
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    auto size = StoreAccess::with_conn(*store, [](sql::Connection& conn) -> sql::Result<std::size_t> {
        // Each round uses a new SQL text and holds two statements for it at once. With a capacity
        // of N, that is 2N + 8 texts and twice as many statements handed out, far more than may be
        // kept.
        for (std::size_t i = 0; i < 2 * sql::Connection::cache_capacity + 8; ++i) {
            auto stmt = conn.prepare_cached("SELECT " + std::to_string(i));
            if (!stmt) return std::unexpected(stmt.error());
            auto again = conn.prepare_cached("SELECT " + std::to_string(i));  // in use: a second one
            if (!again) return std::unexpected(again.error());
        }
        // Counted after the loop, when the handles of the last round have been released, so the
        // result shows what the cache retains rather than what is in use.
        return conn.cached_statements();
    });
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, sql::Connection::cache_capacity);
}

}  // namespace
}  // namespace vellumtide::core::store
