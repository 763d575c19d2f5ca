/*
 * Puts one outgoing send into the send_queue table. Store::enqueue_send first does the work that
 * needs no database: it sizes the payload, sets the expiry, and turns the payload into JSON,
 * sealed for private kinds when a protector is set. One transaction then checks the limits, takes
 * the next sequence number and writes the row. Clipboard sends take a path of their own, where a
 * new one overwrites what still waits for the same peer instead of adding a row. The helpers
 * before it hold the arithmetic and the sums over rows already queued.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/store_impl.hpp"

#include <limits>

namespace vellumtide::core::store {

namespace {

using protocol::DeviceId;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The test subtracts instead of adding, so it cannot wrap itself: with a = u64_max - 1 and b = 5,
// 5 > 1 holds and the result is u64_max. A wrapped sum would look small and pass the byte limit.
std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }

// Must name the same kinds as byte_counted_condition: this decides whether a new send is checked,
// the condition decides which stored rows are summed. Kinds left out are held back by the item
// count alone.
bool is_byte_counted(QueueKind kind) {
    return kind == QueueKind::Files || kind == QueueKind::Folder || kind == QueueKind::HandoffDocument ||
           kind == QueueKind::Recording || kind == QueueKind::ClipboardImage;
}

// SQLite integers are signed 64-bit, so a larger size is stored as the highest signed value. A
// plain cast would turn it negative and lower the sum that queued_file_bytes works out.
std::int64_t stored_u64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}

const std::string queue_full_items =
    "Queue is full (" + std::to_string(max_queued_sends) + " items waiting). Send or clear existing queued items first.";
// The 10 GB here and the 32 MB below are written out by hand, unlike the item count above, so they
// have to be changed together with max_queued_file_bytes and max_queued_image_bytes.
constexpr std::string_view queue_full_bytes = "Queue is full (10 GB of files waiting).";
constexpr std::string_view image_too_large = "Clipboard image exceeds the 32 MB offline queue limit.";

// A send in progress still takes up room, so 'sending' rows count as well as waiting ones.
constexpr std::string_view byte_counted_condition =
    "status IN ('waiting', 'sending') "
    "AND kind IN ('files', 'folder', 'handoff_document', 'recording', 'clipboard_image')";

// Without except_id, ?1 is NULL and all counted rows are summed. With it that one row is left out,
// so an image about to be overwritten does not count against its own replacement.
sql::Result<std::uint64_t> queued_file_bytes(sql::Connection& conn, const std::optional<std::string>& except_id) {
    static const std::string statement = "SELECT TOTAL(bytes_total) FROM send_queue WHERE " +
                                         std::string(byte_counted_condition) + " AND (?1 IS NULL OR id != ?1)";
    // TOTAL() gives 0.0 rather than NULL when no row matches, so an empty queue needs no case of
    // its own.
    auto total = conn.query_cached(statement, except_id).one_row([](const sql::Statement& row) { return row.real(0); });
    if (!total) {
        return fail(total);
    }
    // TOTAL() sums in floating point, so the sum cannot overflow; negative counts as 0.
    const double sum = total->value_or(0.0);
    if (sum <= 0) {
        return std::uint64_t{0};
    }
    // As a double this constant rounds up to 2^64, the first value that does not fit. Converting
    // that or more to an unsigned 64-bit integer is undefined, so it becomes u64_max instead.
    return sum >= 18446744073709551615.0 ? u64_max : static_cast<std::uint64_t>(sum);
}

/// Fails with the queue-full text when `adding` bytes would take the byte-counted sends (all but
/// `except_id`) past their limit.
sql::Result<void> check_byte_room(sql::Connection& conn, const std::optional<std::string>& except_id,
                                  std::uint64_t adding) {
    auto queued = queued_file_bytes(conn, except_id);
    if (!queued) {
        return fail(queued);
    }
    // Reaching the limit exactly is allowed; only a total above it fails.
    if (add_saturated(*queued, adding) > max_queued_file_bytes) {
        return std::unexpected(RequestError::other(std::string(queue_full_bytes)));
    }
    return {};
}

// An empty table gives 0 + 1 = 1, and a highest seq of 7 gives 8. The number comes from the rows
// present, so it can be used again once the highest row is gone. Call it inside the transaction
// that writes the row, or two sends could get the same number.
sql::Result<std::int64_t> next_seq(sql::Connection& conn) {
    auto seq = conn.query_cached("SELECT COALESCE(MAX(seq), 0) + 1 FROM send_queue")
                   .one_row([](const sql::Statement& row) { return row.int64(0); });
    if (!seq) {
        return fail(seq);
    }
    return seq->value_or(0);
}

}  // namespace

// How long a send of this kind may wait before it expires. The default covers clipboard images
// too, although they count as bytes like the kinds with the long wait. A new kind gets the short
// wait unless it is listed here.
std::int64_t send_wait_ms(QueueKind kind) {
    switch (kind) {
    case QueueKind::Files:
    case QueueKind::Folder:
    case QueueKind::HandoffDocument:
    case QueueKind::Recording: return long_send_wait_ms;
    case QueueKind::CameraRequest: return camera_request_wait_ms;
    default: return short_send_wait_ms;
    }
}

// Nothing is kept until commit_row commits, so a failed check also undoes the clipboard rows
// deleted before it. The returned info has the real title and detail even when the row was given
// neutral ones.
Result<QueuedSendInfo> Store::enqueue_send(std::string_view id, const DeviceId& peer, const QueuePayload& payload,
                                           std::optional<std::span<const std::uint8_t>> image, std::int64_t now_ms) {
    const QueueKind kind = kind_of(payload);
    // The limit applies to the plain image, before sealing, and an image of exactly that size is
    // accepted.
    if (kind == QueueKind::ClipboardImage && image && image->size() > max_queued_image_bytes) {
        return std::unexpected(RequestError::other(std::string(image_too_large)));
    }
    const std::int64_t wait = send_wait_ms(kind);
    // Signed overflow is undefined, so the room left is compared before adding. A now_ms too close
    // to the top gets the latest expiry that can be stored.
    const std::int64_t expires_at =
        now_ms > std::numeric_limits<std::int64_t>::max() - wait ? std::numeric_limits<std::int64_t>::max() : now_ms + wait;
    const SendTexts shown = describe(payload);

    std::uint64_t bytes_total = 0;
    std::uint32_t files_total = 0;
    const std::vector<QueuedFileSpec> files = payload_files(payload);
    // Both totals stay 0 for the kinds that carry neither files nor an image.
    switch (kind) {
    case QueueKind::Files:
    case QueueKind::Folder:
        for (const auto& f : files) {
            bytes_total = add_saturated(bytes_total, f.size);
        }
        // files_total is 32 bits wide; without the min, the cast would drop the high bits and a
        // huge list could show a small count.
        files_total = static_cast<std::uint32_t>(std::min<std::size_t>(files.size(), 4294967295U));
        break;
    // Taken from the plain image, so the stored size is the same whether or not the blob is sealed
    // later.
    case QueueKind::ClipboardImage: bytes_total = image ? image->size() : 0; break;
    case QueueKind::HandoffDocument:
    case QueueKind::Recording:
        // payload_files returns exactly one entry for these two kinds, so front() is valid.
        bytes_total = files.front().size;
        files_total = 1;
        break;
    default: break;
    }

    auto json = payload_to_json(payload);
    if (!json) {
        return std::unexpected(RequestError::internal(json.error()));
    }
    // The row_ variables are what the table gets and may be redacted or sealed below; shown and
    // files stay as they are for the returned info.
    SendTexts row_texts = shown;
    std::string row_json = std::move(*json);
    std::optional<std::vector<std::uint8_t>> row_blob;
    if (image) {
        row_blob.emplace(image->begin(), image->end());
    }
    if (is_sealed_kind(kind)) {
        // Neutral texts always; the payload sealed when a protector is there. Without one it is
        // stored plain, and the start-up pass seals it once the protector is set: a value that
        // says "sealed1:" is always really sealed.
        row_texts = redacted_describe(payload);
        // One reference serves both the image and the JSON, so a protector changed midway cannot
        // leave the two parts of a row sealed differently.
        if (const auto protector_ref = protector()) {
            if (row_blob) {
                auto sealed = seal_blob(*protector_ref, *row_blob);
                // A failed seal ends the call; it does not fall back to storing the plain bytes.
                if (!sealed) {
                    return fail(sealed);
                }
                row_blob = std::move(*sealed);
            }
            auto sealed = seal_payload_json(*protector_ref, row_json);
            if (!sealed) {
                return fail(sealed);
            }
            row_json = std::move(*sealed);
        }
    }
    // send_queue names a peer by the text form of its id, where the peers table holds the raw
    // bytes.
    const std::string peer_text = peer.to_string();

    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<QueuedSendInfo> {
        // Checking the limits, choosing seq and writing belong to one transaction; apart, two
        // sends could both take the last free place.
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        QueuedSendInfo info;
        info.status = {SendStatus::State::Waiting, {}};
        info.id = std::string(id);
        // Uses the free function on the connection already held; the Store member of the same name
        // would ask for the connection again from inside this callback.
        info.peer_name = store::peer_display_name(conn, peer);
        info.title = shown.title;
        info.detail = shown.detail;
        info.files = files;
        info.peer = peer;
        info.created_at = now_ms;
        info.expires_at = expires_at;
        info.bytes_total = bytes_total;
        info.files_total = files_total;
        info.kind = kind;
        // Writes the row, commits, and describes the send at its place in the queue.
        auto commit_row = [&](sql::Query write, std::int64_t seq) -> Result<QueuedSendInfo> {
            if (auto r = std::move(write).finish(); !r) {
                return fail(r);
            }
            if (auto r = tx->commit(); !r) {
                return fail(r);
            }
            info.seq = seq;
            // info is captured by reference, so it needs an explicit move, and commit_row can be
            // called just once.
            return std::move(info);
        };

        // Text and image replace each other: text copied after an image leaves only the text
        // waiting. A clipboard row already being sent is not touched, and the new one is then
        // inserted beside it.
        if (kind == QueueKind::Clipboard || kind == QueueKind::ClipboardImage) {
            // The waiting row with the lowest seq is the one to be overwritten; the others are
            // deleted next.
            auto found = conn.query_cached("SELECT id, seq FROM send_queue WHERE peer_id = ?1 AND status = 'waiting' "
                                           "AND kind IN ('clipboard', 'clipboard_image') ORDER BY seq ASC LIMIT 1",
                                           peer_text)
                             .one_row([](const sql::Statement& row) { return row.text(0); });
            if (!found) {
                return fail(found);
            }
            // No match is not an error: nothing waits for this peer, and the send goes on to the
            // normal insert.
            if (*found) {
                // Has to come before the byte check, so that images in the deleted rows no longer
                // count.
                if (auto r = conn.query_cached("DELETE FROM send_queue WHERE peer_id = ?1 AND status = 'waiting' "
                                               "AND kind IN ('clipboard', 'clipboard_image') AND id != ?2",
                                               peer_text, **found)
                                 .finish();
                    !r) {
                    return fail(r);
                }
                // The row being replaced is left out of the sum. The item count needs no check on
                // this path, since the number of rows does not grow.
                if (kind == QueueKind::ClipboardImage) {
                    if (auto r = check_byte_room(conn, *found, bytes_total); !r) {
                        return fail(r);
                    }
                }
                // The replaced row moves to the back of the queue: one that had seq 3 becomes 10
                // when the highest is 9.
                auto seq = next_seq(conn);
                if (!seq) {
                    return fail(seq);
                }
                info.files.clear();
                info.files_total = 0;
                // Nothing of the old send may remain, so retries, progress and error text are
                // reset and the id changes as well; the old id then finds no row. peer_id and
                // status are not written because the lookup already matched them.
                return commit_row(
                    conn.query_cached("UPDATE send_queue SET id = ?2, seq = ?3, kind = ?4, created_at = ?5, "
                                      "expires_at = ?6, next_retry_ms = 0, attempts = 0, title = ?7, detail = ?8, "
                                      "payload_json = ?9, "
                                      "payload_blob = ?10, bytes_total = ?11, bytes_done = 0, files_total = 0, "
                                      "files_done = 0, error_msg = NULL "
                                      "WHERE id = ?1",
                                      **found, id, *seq, to_string(kind), now_ms, expires_at, row_texts.title,
                                      row_texts.detail, row_json, row_blob, stored_u64(bytes_total)),
                    *seq);
            }
        }

        // Counts the sends of all peers together, not just those of this one.
        auto count = conn.query_cached("SELECT COUNT(*) FROM send_queue WHERE status IN ('waiting', 'sending')")
                         .one_row([](const sql::Statement& row) { return row.int64(0); });
        if (!count) {
            return fail(count);
        }
        // The new row is not in the table yet, so a count equal to the limit already means there
        // is no place for it.
        if (count->value_or(0) >= max_queued_sends) {
            return std::unexpected(RequestError::other(queue_full_items));
        }
        // No row is replaced here, so none is left out of the sum.
        if (is_byte_counted(kind)) {
            if (auto r = check_byte_room(conn, std::nullopt, bytes_total); !r) {
                return fail(r);
            }
        }
        auto seq = next_seq(conn);
        if (!seq) {
            return fail(seq);
        }
        return commit_row(
            conn.query_cached("INSERT INTO send_queue (id, seq, peer_id, kind, status, created_at, expires_at, "
                              "next_retry_ms, attempts, title, detail, payload_json, payload_blob, bytes_total, "
                              "bytes_done, files_total, files_done, error_msg) "
                              "VALUES (?1, ?2, ?3, ?4, 'waiting', ?5, ?6, 0, 0, ?7, ?8, ?9, ?10, ?11, 0, ?12, 0, NULL)",
                              id, *seq, peer_text, to_string(kind), now_ms, expires_at, row_texts.title,
                              row_texts.detail, row_json, row_blob, stored_u64(bytes_total), files_total),
            *seq);
    });
}

}  // namespace vellumtide::core::store
