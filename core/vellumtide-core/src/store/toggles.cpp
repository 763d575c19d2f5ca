#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"

namespace vellumtide::core::store {

using protocol::DeviceId;

Result<std::shared_ptr<const ToggleMap>> Store::toggle_map(const DeviceId& id) {
    auto& impl = StoreAccess::impl(*this);
    {
        std::lock_guard cache_lock(impl.toggle_mutex);
        if (auto it = impl.toggle_cache.find(id); it != impl.toggle_cache.end()) {
            return it->second;
        }
    }
    // Lock order: the connection first, the cache only while holding it.
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::shared_ptr<const ToggleMap>> {
        auto stmt = conn.prepare_cached("SELECT toggle, enabled FROM peer_toggles WHERE peer = ?1");
        if (!stmt) {
            return fail(stmt);
        }
        if (auto r = stmt->bind_blob(1, id.bytes()); !r) {
            return fail(r);
        }
        auto map = std::make_shared<ToggleMap>();
        for (;;) {
            auto more = stmt->step();
            if (!more) {
                return fail(more);
            }
            if (!*more) {
                break;
            }
            (*map)[stmt->text(0)] = stmt->int64(1) != 0;
        }
        std::shared_ptr<const ToggleMap> shared = std::move(map);
        std::lock_guard cache_lock(impl.toggle_mutex);
        impl.toggle_cache[id] = shared;
        return shared;
    });
}

Result<std::optional<bool>> Store::peer_toggle(const DeviceId& id, std::string_view name) {
    auto map = toggle_map(id);
    if (!map) {
        return fail(map);
    }
    if (auto it = (*map)->find(name); it != (*map)->end()) {
        return std::optional<bool>(it->second);
    }
    return std::optional<bool>();
}

Result<ToggleMap> Store::peer_toggles(const DeviceId& id) {
    auto map = toggle_map(id);
    if (!map) {
        return fail(map);
    }
    return **map;
}

Result<void> Store::set_peer_toggle(const DeviceId& id, std::string_view name, bool enabled) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        auto stmt = conn.prepare(
            "INSERT INTO peer_toggles (peer, toggle, enabled) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(peer, toggle) DO UPDATE SET enabled = excluded.enabled");
        if (!stmt) {
            return fail(stmt);
        }
        if (!stmt->bind_blob(1, id.bytes()) || !stmt->bind(2, name) || !stmt->bind(3, std::int64_t{enabled ? 1 : 0})) {
            return std::unexpected(conn.error());
        }
        if (auto r = stmt->run(); !r) {
            return fail(r);
        }
        auto& impl = StoreAccess::impl(*this);
        std::lock_guard cache_lock(impl.toggle_mutex);
        impl.toggle_cache.erase(id);
        return {};
    });
}

}  // namespace vellumtide::core::store
