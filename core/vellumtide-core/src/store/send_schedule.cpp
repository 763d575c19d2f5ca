#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"

#include <algorithm>
#include <unordered_set>

namespace vellumtide::core::store {

Result<std::vector<std::string>> Store::waiting_send_peers() {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<std::string>> {
        auto peers = conn.query_cached("SELECT peer_id FROM send_queue WHERE status = 'waiting' "
                                       "GROUP BY peer_id ORDER BY MIN(seq) ASC")
                         .all_rows([](const sql::Statement& row) { return row.text(0); });
        if (!peers) {
            return fail(peers);
        }
        return std::move(*peers);
    });
}

Result<std::optional<std::int64_t>> Store::next_send_deadline(std::span<const protocol::DeviceId> live,
                                                              std::int64_t now_ms) {
    std::unordered_set<std::string> live_texts;
    for (const auto& peer : live) {
        live_texts.insert(peer.to_string());
    }
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<std::int64_t>> {
        auto expiry = conn.query_cached("SELECT MIN(expires_at) FROM send_queue WHERE status = 'waiting'")
                          .one_row([](const sql::Statement& row) -> std::optional<std::int64_t> {
                              if (row.is_null(0)) {
                                  return std::nullopt;
                              }
                              return row.int64(0);
                          });
        if (!expiry) {
            return fail(expiry);
        }
        std::optional<std::int64_t> deadline = expiry->value_or(std::nullopt);
        if (live_texts.empty()) {
            return deadline;
        }
        // Retry times of devices without a session do not count: nothing can be sent to them anyway. Nor do
        // retry times already passed: such a send is its drain's to take, or waits behind a head the drain could
        // not take, and looking again at once would only start drain after drain.
        auto retries = conn.query_cached("SELECT peer_id, next_retry_ms FROM send_queue "
                                         "WHERE status = 'waiting' AND next_retry_ms > ?1",
                                         std::max<std::int64_t>(now_ms, 0))
                           .all_rows([](const sql::Statement& row) { return std::pair(row.text(0), row.int64(1)); });
        if (!retries) {
            return fail(retries);
        }
        for (const auto& [peer, at] : *retries) {
            if (live_texts.contains(peer)) {
                deadline = deadline ? std::min(*deadline, at) : at;
            }
        }
        return deadline;
    });
}

}  // namespace vellumtide::core::store
