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
        auto map = std::make_shared<ToggleMap>();
        auto read = conn.query_cached("SELECT toggle, enabled FROM peer_toggles WHERE peer = ?1", id.bytes())
                        .for_each_row([&](const sql::Statement& row) { (*map)[row.text(0)] = row.int64(1) != 0; });
        if (!read) {
            return fail(read);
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
        if (auto r = conn.query("INSERT INTO peer_toggles (peer, toggle, enabled) VALUES (?1, ?2, ?3) "
                                "ON CONFLICT(peer, toggle) DO UPDATE SET enabled = excluded.enabled",
                                id.bytes(), name, enabled)
                         .finish();
            !r) {
            return r;
        }
        auto& impl = StoreAccess::impl(*this);
        std::lock_guard cache_lock(impl.toggle_mutex);
        impl.toggle_cache.erase(id);
        return {};
    });
}

}  // namespace vellumtide::core::store
