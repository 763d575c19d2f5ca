#pragma once
// Checkpoints the store's write-ahead log from a thread of its own, so that a write of the store does not wait
// for the log's pages to be copied into the database file and for the two syncs around that copy.

#include "store/sqlite.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace vellumtide::core::store {

class WalCheckpointer {
public:
    /// Log pages after which a checkpoint is due: SQLite's own automatic threshold.
    static constexpr int threshold_pages = 1000;
    /// Log pages after which the writing connection checkpoints by itself, as SQLite would, because this thread
    /// has fallen behind: the log never grows past this by more than one transaction.
    static constexpr int writer_limit_pages = 4 * threshold_pages;

    /// Takes over the automatic checkpoints of `store_conn` (the store's connection, used only under
    /// `store_mutex`) and starts the thread, with a connection of its own to `file`. Call with the store's
    /// connection not in use by anyone else.
    [[nodiscard]] static sql::Result<std::unique_ptr<WalCheckpointer>> start(sql::Connection& store_conn,
                                                                        std::mutex& store_mutex,
                                                                        const std::filesystem::path& file);
    /// Stops and joins the thread, gives the store's connection SQLite's automatic checkpoint back and closes its
    /// own; the store's connection then checkpoints when it closes, as SQLite does for the last connection to a
    /// file. Call with the store's connection not in use.
    ~WalCheckpointer();
    /// Held while a checkpoint of any kind runs; a checkpoint on the store's connection (one that must empty the
    /// log) takes it first, after the store's own lock, so it never meets this thread's and fails as busy.
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(m_checkpoint_mutex); }
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;
    WalCheckpointer(WalCheckpointer&&) = delete;
    WalCheckpointer& operator=(WalCheckpointer&&) = delete;

private:
    WalCheckpointer(sqlite3* store_db, std::mutex& store_mutex, sql::Connection own);
    static int after_commit(void* self, sqlite3* db, const char* schema, int log_pages);
    void run();
    void checkpoint();

    sqlite3* m_store_db;
    std::mutex& m_store_mutex;
    sql::Connection m_own;

    // Taken after m_store_mutex when both are held, never before.
    std::mutex m_checkpoint_mutex;
    // The log's length when this thread last emptied it. The log starts again at the first write that begins after
    // that; till then each commit makes it longer, and a checkpoint of those few pages is not asked for, since its
    // copying would keep that write from starting the log again, and so on for ever.
    std::atomic<int> m_emptied_at{0};
    std::atomic<bool> m_asked{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;       // guarded by m_mutex
    bool m_stopping = false;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace vellumtide::core::store
