#include "store/wal_checkpointer.hpp"

#include "store/store_impl.hpp"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <pthread.h>

#include <system_error>

namespace vellumtide::core::store {

namespace {

// Passes without the store's lock copy what the log holds while writes go on; once the rest is this short, a last
// pass under the lock copies it with no write in between, so the next write starts the log from its beginning.
constexpr int short_rest_pages = 64;
constexpr int unlocked_passes = 3;

}  // namespace

sql::Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(sql::Connection& store_conn, std::mutex& store_mutex,
                                                                 const std::filesystem::path& file) {
    auto own = sql::Connection::open(file);
    if (!own) {
        return fail(own);
    }
    // A checkpoint syncs as its connection's level says: the same level as the store's.
    // The read opens the connection's log: a connection that never read the file cannot checkpoint it.
    for (const char* statement : {"PRAGMA synchronous = NORMAL", "PRAGMA busy_timeout = 5000", "PRAGMA user_version"}) {
        if (auto r = own->query(statement).finish(); !r) {
            return fail(r);
        }
    }
    std::unique_ptr<WalCheckpointer> out(new WalCheckpointer(store_conn.handle(), store_mutex, std::move(*own)));
    try {
        out->m_thread = std::thread([self = out.get()] { self->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(RequestError::internal(std::string("no thread for log checkpoints: ") + e.what()));
    }
    // Replaces SQLite's automatic checkpoint on the store's connection, which ran inside the committing write.
    sqlite3_wal_hook(out->m_store_db, &WalCheckpointer::after_commit, out.get());
    return out;
}

WalCheckpointer::WalCheckpointer(sqlite3* store_db, std::mutex& store_mutex, sql::Connection own)
    : m_store_db(store_db), m_store_mutex(store_mutex), m_own(std::move(own)) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    sqlite3_wal_autocheckpoint(m_store_db, threshold_pages);
}

int WalCheckpointer::after_commit(void* self_ptr, sqlite3* db, const char* schema, int log_pages) {
    auto& self = *static_cast<WalCheckpointer*>(self_ptr);
    int emptied_at = self.m_emptied_at.load(std::memory_order_relaxed);
    if (log_pages < emptied_at) {
        emptied_at = 0;  // the log started again
        self.m_emptied_at.store(0, std::memory_order_relaxed);
    }
    if (log_pages >= writer_limit_pages) {
        // This thread fell behind (a slow disk): the writer checkpoints as SQLite would have, so the log stays
        // bounded. The caller holds the store's lock, which comes before the checkpoint lock.
        auto held = self.hold();
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (log_pages - emptied_at < threshold_pages) {
        return SQLITE_OK;
    }
    if (!self.m_asked.exchange(true, std::memory_order_acq_rel)) {
        {
            std::lock_guard lock(self.m_mutex);
            self.m_due = true;
        }
        self.m_wake.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    pthread_setname_np(pthread_self(), "vellumtide-wal");
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_due || m_stopping; });
            if (m_stopping) {
                return;
            }
            m_due = false;
        }
        checkpoint();
        // Asked again by the next commit that finds the log a threshold longer.
        m_asked.store(false, std::memory_order_release);
    }
}

void WalCheckpointer::checkpoint() {
    int log = 0;
    int copied = 0;
    for (int pass = 0; pass < unlocked_passes; ++pass) {
        auto held = hold();
        const int rc = sqlite3_wal_checkpoint_v2(m_own.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        if (rc != SQLITE_OK || log < 0) {
            store_log().debug("log checkpoint failed: {}", sqlite3_errstr(rc));
            return;  // the next commit past the threshold asks again
        }
        if (log == copied) {
            m_emptied_at.store(log, std::memory_order_relaxed);
            return;
        }
        if (log - copied <= short_rest_pages) {
            break;
        }
    }
    if (log > copied) {
        std::lock_guard store_lock(m_store_mutex);
        auto held = hold();
        if (sqlite3_wal_checkpoint_v2(m_own.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK &&
            log == copied) {
            m_emptied_at.store(log, std::memory_order_relaxed);
        }
    }
}

}  // namespace vellumtide::core::store
