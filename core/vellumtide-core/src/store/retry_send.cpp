#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"

#include <limits>

namespace vellumtide::core::store {

Result<bool> Store::retry_send(std::string_view id, std::int64_t now_ms) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        auto row = conn.query("SELECT kind, status FROM send_queue WHERE id = ?1", id)
                       .one_row([](const sql::Statement& r) { return std::pair(r.text(0), r.text(1)); });
        if (!row) {
            return fail(row);
        }
        if (!*row || ((*row)->second != "failed" && (*row)->second != "expired")) {
            return false;
        }
        const auto kind = parse_queue_kind((*row)->first);
        const std::int64_t wait = kind ? send_wait_ms(*kind) : long_send_wait_ms;
        const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
        const std::int64_t expires =
            now > std::numeric_limits<std::int64_t>::max() - wait ? std::numeric_limits<std::int64_t>::max() : now + wait;
        auto changed = conn.query("UPDATE send_queue SET status = 'waiting', attempts = 0, next_retry_ms = 0, "
                                  "expires_at = ?2, error_msg = NULL, bytes_done = 0, files_done = 0 WHERE id = ?1",
                                  id, expires)
                           .run();
        if (!changed) {
            return fail(changed);
        }
        return *changed > 0;
    });
}

}  // namespace vellumtide::core::store
