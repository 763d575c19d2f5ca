#pragma once
// The send queue's row reader, shared by the queue operations and the enqueue.

#include "store/sqlite.hpp"
#include "vellumtide/core/store/send_queue.hpp"

#include <optional>
#include <string>

namespace vellumtide::core::store {

/// The select of every row column, with `payload_blob` last when `with_blob`.
[[nodiscard]] std::string queue_select(bool with_blob);

/// Reads the current row. A wrong storage type fails the operation; a row whose device id or
/// payload does not read (or whose sealed image does not open) is logged and gives none.
[[nodiscard]] sql::Result<std::optional<QueuedSend>> read_queue_row(sql::Connection& conn, const sql::Statement& row,
                                                                    const KeyProtector* protector, bool with_blob);

}  // namespace vellumtide::core::store
