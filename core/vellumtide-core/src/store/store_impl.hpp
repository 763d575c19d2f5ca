#pragma once
// The store's private state and the one way to reach its connection.

#include "store/sqlite.hpp"
#include "store/wal_checkpointer.hpp"
#include "vellumtide/core/store/store.hpp"

#include <spdlog/logger.h>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace vellumtide::core::store {

/// What a drain's look at the queue knew of waiting sends' expiry when its transaction committed: none expires at
/// or before `earliest` while this connection has changed no row since (its change count still `changes`) and no
/// other connection has written (`data_version` unchanged). A settling's removal of the delivered send, its
/// timeline entry and a later look's mark as sending cannot bring an earlier expiry, so the next look may take
/// it as still true after them.
struct ExpiryHint {
    std::int64_t earliest = 0;
    std::int64_t changes = 0;
    std::int64_t data_version = 0;
};

struct Store::Impl {
    std::filesystem::path data_dir;

    std::mutex conn_mutex;
    bool poisoned = false;  // guarded by conn_mutex; never cleared
    sql::Connection conn;
    std::optional<ExpiryHint> expiry_hint;  // guarded by conn_mutex

    std::atomic<std::shared_ptr<const KeyProtector>> protector;

    std::mutex toggle_mutex;  // taken after conn_mutex, never before
    std::map<protocol::DeviceId, std::shared_ptr<const ToggleMap>> toggle_cache;

    // Declared after conn: it stops, and lets go of conn, before conn closes.
    std::unique_ptr<WalCheckpointer> checkpointer;
};

/// The store module's logger ("vellumtide_core::store").
[[nodiscard]] spdlog::logger& store_log();

[[nodiscard]] inline RequestError poisoned_error() { return RequestError::internal("store lock poisoned"); }

struct StoreAccess {
    static Store::Impl& impl(Store& store) { return *store.m_impl; }

    /// Runs `fn(conn)` holding the connection. An exception escaping `fn` poisons the store for
    /// good: the connection may be in any state, so no later operation trusts it.
    template <typename F>
    static auto with_conn(Store& store, F&& fn) -> std::invoke_result_t<F, sql::Connection&> {
        Store::Impl& impl = *store.m_impl;
        std::unique_lock lock(impl.conn_mutex);
        if (impl.poisoned) {
            return std::unexpected(poisoned_error());
        }
        try {
            return std::forward<F>(fn)(impl.conn);
        } catch (const std::exception& e) {
            impl.poisoned = true;
            return std::unexpected(RequestError::internal(e.what()));
        } catch (...) {
            impl.poisoned = true;
            return std::unexpected(RequestError::internal("unknown failure while holding the store"));
        }
    }
};

// Helpers that run on a connection the caller holds.
/// Merges the rows of each installation and kind into one, never retiring a row of `spared`; the ids it retired.
[[nodiscard]] sql::Result<std::vector<protocol::DeviceId>> dedupe_install_ids(
    sql::Connection& conn, const std::optional<protocol::DeviceId>& preferred,
    std::span<const protocol::DeviceId> spared = {});
[[nodiscard]] std::string peer_display_name(sql::Connection& conn, const protocol::DeviceId& id);
/// `Store::peer_method` on a connection the caller holds.
[[nodiscard]] sql::Result<std::optional<PeerMethod>> read_peer_method(sql::Connection& conn,
                                                                      const protocol::DeviceId& id,
                                                                      std::string_view method);
/// Unicode lower-casing by the C library's UTF-8 locale, independent of the process locale.
[[nodiscard]] std::string lower_case(std::string_view text);
[[nodiscard]] sql::Result<TimelineLimits> timeline_limits(sql::Connection& conn);
/// Stores a timeline entry under the name `device_name` and prunes to the limits, inside the caller's
/// transaction; the new entry's id.
[[nodiscard]] sql::Result<std::int64_t> insert_timeline_row(sql::Connection& conn, const TimelineEntry& entry,
                                                            std::string_view device_name, std::int64_t now_secs);
[[nodiscard]] sql::Result<void> prune_timeline(sql::Connection& conn, std::int64_t now_secs, std::uint32_t max_days,
                                               std::uint32_t max_entries);

/// Empties the write-ahead log into the database file (then runs `then`, when given), on the store's connection,
/// which the caller holds; waits for a background checkpoint under way rather than failing as busy.
void truncate_log(Store::Impl& impl, sql::Connection& conn, const char* then = nullptr);

/// The error of a failed step, moved into the caller's return type.
template <typename T>
[[nodiscard]] std::unexpected<RequestError> fail(std::expected<T, RequestError>& r) {
    return std::unexpected(std::move(r.error()));
}

}  // namespace vellumtide::core::store
