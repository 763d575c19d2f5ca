#include "vellumtide/core/store/store.hpp"

#include "store/send_queue_rows.hpp"
#include "store/store_impl.hpp"
#include "vellumtide/crypto/random.hpp"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace vellumtide::core::store {

namespace {

using protocol::DeviceId;

constexpr std::string_view row_columns =
    "SELECT id, seq, peer_id, kind, status, created_at, expires_at, next_retry_ms, attempts, title, detail, "
    "payload_json, bytes_total, bytes_done, files_total, files_done, error_msg";
constexpr std::string_view blob_column = ", payload_blob";

constexpr std::string_view unreadable_send_message = "This queued send can't be read";

std::string expiry_text(QueueKind kind) {
    switch (kind) {
    case QueueKind::CameraRequest: return "Expired (camera requests expire after 2 minutes)";
    case QueueKind::Clipboard:
    case QueueKind::ClipboardImage:
    case QueueKind::Link:
    case QueueKind::TaskNotify: return "Expired (waited more than 24 hours)";
    default: return "Expired (waited more than 7 days)";
    }
}

std::uint32_t counter(std::int64_t v) {
    return v >= 1 && v <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(v) : 0;
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

bool has_parent_component(const std::filesystem::path& p) {
    return std::any_of(p.begin(), p.end(), [](const auto& part) { return part == ".."; });
}

bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == file.end() || *p != *f) {
            return false;
        }
    }
    return p != file.end();
}

}  // namespace

// --- row reading -------------------------------------------------------------------------------

std::string queue_select(bool with_blob) {
    return std::string(row_columns) + (with_blob ? std::string(blob_column) : std::string()) + " FROM send_queue";
}

sql::Result<std::optional<QueuedSend>> read_queue_row(sql::Connection& conn, const sql::Statement& row,
                                                      const KeyProtector* protector, bool with_blob) {
    // Storage types first: a wrong type is a broken table, not one unreadable send.
    auto columns =
        row.strict_columns<std::string, std::int64_t, std::string, std::string, std::string, std::int64_t, std::int64_t,
                           std::int64_t, std::int64_t, std::string, std::string, std::string, std::int64_t,
                           std::int64_t, std::int64_t, std::int64_t, std::optional<std::string>>();
    if (!columns) {
        return fail(columns);
    }
    auto& [id, seq, peer_text, kind_text, status, created, expires, retry, attempts, title, detail, json, bytes_total,
           bytes_done, files_total, files_done, error_msg] = *columns;
    std::optional<std::vector<std::uint8_t>> blob;
    if (with_blob) {
        auto b = row.strict_optional_blob(17);
        if (!b) return fail(b);
        blob = std::move(*b);
    }

    auto peer = DeviceId::from_str(peer_text);
    auto payload = read_payload_json(protector, json);
    if (!peer || !payload) {
        store_log().warn("can't read a queued send; leaving it out of the queue id={}", id);
        return std::optional<QueuedSend>();
    }
    const bool sealed = is_sealed_text(json);
    const QueueKind payload_kind = kind_of(*payload);

    QueuedSend out;
    QueuedSendInfo& info = out.info;
    info.kind = parse_queue_kind(kind_text).value_or(payload_kind);
    // Rows of private kinds keep only neutral texts; the real ones come from the opened payload.
    if (sealed || is_sealed_kind(payload_kind)) {
        SendTexts texts = describe(*payload);
        info.title = std::move(texts.title);
        info.detail = std::move(texts.detail);
    } else {
        info.title = std::move(title);
        info.detail = std::move(detail);
    }
    if (with_blob && blob) {
        if (sealed) {
            auto opened = open_blob(protector, *blob);
            if (!opened) {
                store_log().warn("can't open a queued image; leaving it out of the queue id={}", id);
                return std::optional<QueuedSend>();
            }
            out.payload_blob = std::move(*opened);
        } else {
            out.payload_blob = std::move(blob);
        }
    }
    if (status == "failed") {
        info.status = {SendStatus::State::Failed, error_msg.value_or("Failed to send")};
    } else if (status == "sending") {
        info.status = {SendStatus::State::Sending, {}};
    } else if (status == "expired") {
        info.status = {SendStatus::State::Expired, error_msg.value_or(expiry_text(info.kind))};
    } else {
        info.status = {SendStatus::State::Waiting, {}};
    }
    info.id = std::move(id);
    info.peer = *peer;
    info.peer_name = peer_display_name(conn, *peer);
    info.files = payload_files(*payload);
    info.seq = seq;
    info.created_at = created;
    info.expires_at = expires;
    info.bytes_total = non_negative(bytes_total);
    info.bytes_done = non_negative(bytes_done);
    info.attempts = counter(attempts);
    info.files_total = counter(files_total);
    info.files_done = counter(files_done);
    out.payload = std::move(*payload);
    out.next_retry_ms = retry;
    return std::optional<QueuedSend>(std::move(out));
}

// --- ids and staging -----------------------------------------------------------------------------

bool is_valid_send_id(std::string_view id) {
    return id.size() == 24 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

std::expected<std::string, RequestError> new_send_id() {
    static constexpr std::string_view symbols = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    while (id.size() < 24) {
        std::array<std::uint8_t, 32> bytes{};
        if (auto r = platform::crypto::random_bytes(bytes); !r) {
            return std::unexpected(RequestError::internal("no secure random bytes for a send id"));
        }
        for (std::uint8_t b : bytes) {
            // 252 = 7 * 36: rejecting the rest keeps every symbol equally likely.
            if (b < 252 && id.size() < 24) {
                id += symbols[b % 36];
            }
        }
    }
    return id;
}

void Store::remove_staging(const std::optional<std::filesystem::path>& data_dir, std::string_view id,
                           const QueuePayload* payload) {
    // The one gate for every deletion under the staging folder: only ids of the queue's own form
    // name a folder there, so no id can reach outside it.
    if (!data_dir || !is_valid_send_id(id)) {
        return;
    }
    const std::filesystem::path folder = (*data_dir / staging_folder_name / std::string(id)).lexically_normal();
    std::error_code ec;
    // Most sends (links, texts) never had a folder: one look costs far less than a removal that finds nothing.
    if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::not_found) {
        std::filesystem::remove_all(folder, ec);
    }
    if (payload == nullptr) {
        return;
    }
    for (const auto& file : payload_files(*payload)) {
        if (!file.staged || has_parent_component(file.path)) {
            continue;
        }
        const std::filesystem::path normal = file.path.lexically_normal();
        if (is_inside(folder, normal)) {
            std::filesystem::remove(normal, ec);
        }
    }
}

// --- reading operations --------------------------------------------------------------------------

Result<std::vector<QueuedSendInfo>> Store::send_queue_items(const std::optional<DeviceId>& peer) {
    const auto protector_ref = protector();
    const std::optional<std::string> peer_text = peer ? std::optional(peer->to_string()) : std::nullopt;
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::vector<QueuedSendInfo>> {
        auto query = peer_text
                         ? conn.query_cached(queue_select(false) + " WHERE peer_id = ?1 ORDER BY seq ASC", *peer_text)
                         : conn.query_cached(queue_select(false) + " ORDER BY seq ASC");
        std::vector<QueuedSendInfo> out;
        auto walked = std::move(query).for_each_row([&](const sql::Statement& row) -> Result<void> {
            auto send = read_queue_row(conn, row, protector_ref.get(), false);
            if (!send) {
                return fail(send);
            }
            if (*send) {
                out.push_back(std::move((*send)->info));
            }
            return {};
        });
        if (!walked) {
            return fail(walked);
        }
        return out;
    });
}

Result<std::optional<QueuedSend>> Store::queued_send(std::string_view id) {
    const auto protector_ref = protector();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<QueuedSend>> {
        auto send = conn.query_cached(queue_select(true) + " WHERE id = ?1", id)
                        .one_row([&](const sql::Statement& row) {
                            return read_queue_row(conn, row, protector_ref.get(), true);
                        });
        if (!send) {
            return fail(send);
        }
        return send->value_or(std::nullopt);
    });
}

namespace {

/// The device's first readable waiting send, on a connection the caller holds. An unreadable head would hold
/// back every later send of the device for good: it is marked failed (it stays listed for the user to clear)
/// and the next one is read.
sql::Result<std::optional<QueuedSend>> first_waiting_send(sql::Connection& conn, const std::string& peer_text,
                                                         const KeyProtector* protector) {
    struct Head {
        std::optional<QueuedSend> send;
        std::string unreadable_id;  // set when `send` is none
    };
    for (;;) {
        auto head =
            conn.query_cached(
                    queue_select(true) + " WHERE peer_id = ?1 AND status = 'waiting' ORDER BY seq ASC LIMIT 1",
                    peer_text)
                .one_row([&](const sql::Statement& row) -> Result<Head> {
                    auto send = read_queue_row(conn, row, protector, true);
                    if (!send) {
                        return fail(send);
                    }
                    std::string unreadable_id = *send ? std::string() : row.text(0);
                    return Head{std::move(*send), std::move(unreadable_id)};
                });
        if (!head) {
            return fail(head);
        }
        if (!*head) {
            return std::optional<QueuedSend>();
        }
        if ((*head)->send) {
            return std::move((*head)->send);
        }
        const std::string& head_id = (*head)->unreadable_id;
        store_log().warn("marking an unreadable queued send failed id={}", head_id);
        auto changed =
            conn.query("UPDATE send_queue SET status = 'failed', next_retry_ms = 0, error_msg = ?2 WHERE id = ?1",
                       head_id, unreadable_send_message)
                .run();
        if (!changed) {
            return fail(changed);
        }
        if (*changed == 0) {
            return std::optional<QueuedSend>();  // cannot happen under the lock; never loop on it
        }
    }
}

}  // namespace

Result<std::optional<QueuedSend>> Store::next_waiting_send(const DeviceId& peer) {
    const auto protector_ref = protector();
    const std::string peer_text = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<QueuedSend>> {
        return first_waiting_send(conn, peer_text, protector_ref.get());
    });
}

Result<bool> Store::queued_send_exists(std::string_view id) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        return conn.query_cached("SELECT 1 FROM send_queue WHERE id = ?1", id).exists();
    });
}

Result<bool> Store::has_pending_sends(const DeviceId& peer) {
    const std::string peer_text = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        // Stops at the first such row: callers poll this while a long queue drains.
        return conn.query_cached("SELECT 1 FROM send_queue WHERE peer_id = ?1 AND status IN ('waiting', 'sending')",
                                 peer_text)
            .exists();
    });
}

namespace {

using DueSends = std::vector<std::pair<std::string, std::string>>;  // id and kind word

sql::Result<DueSends> due_sends(sql::Connection& conn, std::int64_t now_ms) {
    return conn.query_cached("SELECT id, kind FROM send_queue WHERE status = 'waiting' AND expires_at <= ?1", now_ms)
        .all_rows([](const sql::Statement& row) { return std::pair(row.text(0), row.text(1)); });
}

/// Expires `due` inside the caller's transaction; how many rows changed.
sql::Result<std::int64_t> expire_sends(sql::Connection& conn, const DueSends& due) {
    std::int64_t count = 0;
    for (const auto& [id, kind_word] : due) {
        const auto kind = parse_queue_kind(kind_word);
        sql::Result<std::int64_t> n;
        if (kind && is_sealed_kind(*kind)) {
            // Private content is not kept past its wait, not even as an expired entry.
            n = conn.query("DELETE FROM send_queue WHERE id = ?1", id).run();
        } else {
            const std::string text =
                kind == QueueKind::CameraRequest ? expiry_text(QueueKind::CameraRequest) : expiry_text(QueueKind::Files);
            n = conn.query("UPDATE send_queue SET status = 'expired', next_retry_ms = 0, error_msg = ?2 "
                           "WHERE id = ?1 AND status = 'waiting'",
                           id, text)
                    .run();
        }
        if (!n) {
            return fail(n);
        }
        count += *n;
    }
    return count;
}

/// Expires what is due at `now_ms` inside the caller's transaction.
sql::Result<std::int64_t> expire_due(sql::Connection& conn, std::int64_t now_ms) {
    auto due = due_sends(conn, now_ms);
    if (!due) {
        return fail(due);
    }
    return due->empty() ? sql::Result<std::int64_t>(0) : expire_sends(conn, *due);
}

}  // namespace

// --- moving a send -------------------------------------------------------------------------------

namespace {

constexpr std::string_view mark_sending_statement =
    "UPDATE send_queue SET status = 'sending', error_msg = NULL WHERE id = ?1 AND status IN ('waiting', 'sending')";

/// Runs a statement on one send and says whether it changed it.
template <typename... T>
Result<bool> changed_one(sql::Connection& conn, std::string_view statement, const T&... values) {
    auto n = conn.query_cached(statement, values...).run();
    if (!n) {
        return fail(n);
    }
    return *n > 0;
}

/// What a drain's look found, and what it learned of the expiry of the sends still waiting.
struct Look {
    SendHead head;
    ExpiryHint hint;  // `changes` is the caller's to set once the transaction committed
};

sql::Result<std::int64_t> data_version(sql::Connection& conn) {
    // Inside the caller's transaction: the pragma starts its read, so the value is current.
    auto version = conn.query_cached("PRAGMA data_version").one_row([](const sql::Statement& row) { return row.int64(0); });
    if (!version) {
        return fail(version);
    }
    return version->value_or(0);
}

/// The earliest expiry among waiting sends, none expiring at or before `now_ms` (just expired); the largest value
/// when none waits.
sql::Result<std::int64_t> earliest_waiting_expiry(sql::Connection& conn) {
    auto earliest = conn.query_cached("SELECT MIN(expires_at) FROM send_queue WHERE status = 'waiting'")
                        .one_row([](const sql::Statement& row) {
                            return row.is_null(0) ? std::numeric_limits<std::int64_t>::max() : row.int64(0);
                        });
    if (!earliest) {
        return fail(earliest);
    }
    return earliest->value_or(std::numeric_limits<std::int64_t>::max());
}

/// A drain's look at the queue inside the caller's transaction: due sends expired, the device's first readable
/// waiting send found, and marked sending when it is due and not of a file kind; a marked link brings the device's
/// record for its method along. `known` (with the connection's change count when the transaction began,
/// `changes_at_start`) spares the scan for due sends when it shows none can be due.
sql::Result<Look> take_head(sql::Connection& conn, const DeviceId& peer, const std::string& peer_text,
                            const KeyProtector* protector, std::int64_t now_ms, const std::optional<ExpiryHint>& known,
                            std::int64_t changes_at_start) {
    Look out;
    auto version = data_version(conn);
    if (!version) {
        return fail(version);
    }
    out.hint.data_version = *version;
    if (known && known->changes == changes_at_start && known->data_version == *version && known->earliest > now_ms) {
        out.hint.earliest = known->earliest;
    } else {
        auto expired = expire_due(conn, now_ms);
        if (!expired) {
            return fail(expired);
        }
        out.head.expired = *expired;
        auto earliest = earliest_waiting_expiry(conn);
        if (!earliest) {
            return fail(earliest);
        }
        out.hint.earliest = *earliest;
    }
    auto head = first_waiting_send(conn, peer_text, protector);
    if (!head) {
        return fail(head);
    }
    out.head.send = std::move(*head);
    if (out.head.send && out.head.send->next_retry_ms <= now_ms && !is_file_kind(kind_of(out.head.send->payload))) {
        auto marked = changed_one(conn, mark_sending_statement, out.head.send->info.id);
        if (!marked) {
            return fail(marked);
        }
        out.head.marked = *marked;
        // A failed read leaves it to the delivery, which reads it again and fails the send as it always did.
        if (out.head.marked && std::holds_alternative<LinkPayload>(out.head.send->payload)) {
            if (auto method = read_peer_method(conn, peer, link_open_method)) {
                out.head.link_method = std::move(*method);
            }
        }
    }
    return out;
}

/// Keeps what a committed look learned, with the connection's change count after it.
void keep_hint(Store::Impl& impl, sql::Connection& conn, const Look& look) {
    impl.expiry_hint = look.hint;
    impl.expiry_hint->changes = sqlite3_total_changes64(conn.handle());
}

}  // namespace

Result<bool> Store::mark_sending(std::string_view id) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        return changed_one(conn, mark_sending_statement, id);
    });
}

Result<SendHead> Store::take_send_head(const DeviceId& peer, std::int64_t now_ms) {
    const auto protector_ref = protector();
    const std::string peer_text = peer.to_string();
    auto& impl = StoreAccess::impl(*this);
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<SendHead> {
        const std::int64_t changes_at_start = sqlite3_total_changes64(conn.handle());
        std::optional<ExpiryHint> known = std::exchange(impl.expiry_hint, std::nullopt);
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        auto out = take_head(conn, peer, peer_text, protector_ref.get(), now_ms, known, changes_at_start);
        if (!out) {
            return fail(out);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        keep_hint(impl, conn, *out);
        return std::move(out->head);
    });
}

Result<bool> Store::set_send_progress(std::string_view id, std::int64_t bytes_done, std::uint32_t files_done) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        return changed_one(conn, "UPDATE send_queue SET bytes_done = ?2, files_done = ?3 WHERE id = ?1", id, bytes_done,
                           files_done);
    });
}

Result<bool> Store::schedule_send_retry(std::string_view id, std::uint32_t attempts, std::int64_t next_retry_ms,
                                        const std::optional<std::string>& error) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        return changed_one(
            conn,
            "UPDATE send_queue SET status = 'waiting', attempts = ?2, next_retry_ms = ?3, error_msg = ?4 "
            "WHERE id = ?1 AND status IN ('waiting', 'sending')",
            id, attempts, next_retry_ms, error);
    });
}

Result<bool> Store::mark_send_failed(std::string_view id, std::string_view error) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<bool> {
        return changed_one(conn,
                           "UPDATE send_queue SET status = 'failed', next_retry_ms = 0, error_msg = ?2 WHERE id = ?1",
                           id, error);
    });
}

Result<std::int64_t> Store::wake_send_queue(const DeviceId& peer) {
    const std::string peer_text = peer.to_string();
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn
            .query_cached(
                "UPDATE send_queue SET next_retry_ms = 0 "
                "WHERE peer_id = ?1 AND status = 'waiting' AND next_retry_ms != 0",
                peer_text)
            .run();
    });
}

Result<std::int64_t> Store::requeue_interrupted_sends() {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        return conn
            .query("UPDATE send_queue SET status = 'waiting', next_retry_ms = 0, error_msg = NULL "
                   "WHERE status = 'sending'")
            .run();
    });
}

Result<std::int64_t> Store::expire_due_sends(std::int64_t now_ms) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        auto due = due_sends(conn, now_ms);
        if (!due) {
            return fail(due);
        }
        if (due->empty()) {
            return std::int64_t{0};
        }
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        auto count = expire_sends(conn, *due);
        if (!count) {
            return fail(count);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return *count;
    });
}

// --- removing sends ------------------------------------------------------------------------------

Result<std::optional<QueuedSend>> Store::take_queued_send(std::string_view id) {
    const auto protector_ref = protector();
    auto taken = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<QueuedSend>> {
        auto read = conn.query_cached(queue_select(false) + " WHERE id = ?1", id)
                        .one_row([&](const sql::Statement& row) {
                            return read_queue_row(conn, row, protector_ref.get(), false);
                        });
        if (!read) {
            return fail(read);
        }
        if (!*read) {
            return std::optional<QueuedSend>();
        }
        if (auto r = conn.query_cached("DELETE FROM send_queue WHERE id = ?1", id).finish(); !r) {
            return fail(r);
        }
        return std::move(**read);
    });
    if (!taken) {
        return taken;
    }
    remove_staging(data_dir(), id, *taken ? &(*taken)->payload : nullptr);
    return taken;
}

Result<std::optional<QueuePayload>> Store::remove_queued_send(std::string_view id) {
    const auto protector_ref = protector();
    auto removed = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::optional<QueuePayload>> {
        auto json = conn.query_cached("SELECT payload_json FROM send_queue WHERE id = ?1", id)
                        .one_row([](const sql::Statement& row) { return row.text(0); });
        if (!json) {
            return fail(json);
        }
        if (auto r = conn.query_cached("DELETE FROM send_queue WHERE id = ?1", id).finish(); !r) {
            return fail(r);
        }
        return *json ? read_payload_json(protector_ref.get(), **json) : std::nullopt;
    });
    if (!removed) {
        return removed;
    }
    remove_staging(data_dir(), id, *removed ? &**removed : nullptr);
    return removed;
}

namespace {

/// The device name a delivered send's entry is stored under: its own, else the paired device's.
std::string entry_device_name(sql::Connection& conn, const std::optional<TimelineEntry>& entry) {
    if (!entry) {
        return {};
    }
    return entry->device_name.empty() ? store::peer_display_name(conn, entry->device_id) : entry->device_name;
}

/// A delivered send's entry stored and its row removed, inside the caller's transaction.
sql::Result<SettledSend> settle_row(sql::Connection& conn, std::string_view id,
                                    const std::optional<TimelineEntry>& entry, std::string_view device_name,
                                    std::int64_t now_secs) {
    SettledSend out;
    if (entry) {
        auto timeline_id = insert_timeline_row(conn, *entry, device_name, now_secs);
        if (!timeline_id) {
            return fail(timeline_id);
        }
        out.timeline_id = *timeline_id;
    }
    auto removed = conn.query_cached("DELETE FROM send_queue WHERE id = ?1", id).run();
    if (!removed) {
        return fail(removed);
    }
    out.removed = *removed > 0;
    return out;
}

}  // namespace

Result<SettledSend> Store::settle_delivered_send(std::string_view id, const QueuePayload& payload,
                                                 const std::optional<TimelineEntry>& entry, std::int64_t now_secs) {
    auto settled = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<SettledSend> {
        const std::string device_name = entry_device_name(conn, entry);
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        auto out = settle_row(conn, id, entry, device_name, now_secs);
        if (!out) {
            return fail(out);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        return *out;
    });
    if (settled) {
        remove_staging(data_dir(), id, &payload);
    }
    return settled;
}

Result<SettledAndNext> Store::settle_and_take_next(std::string_view id, const QueuePayload& payload,
                                                   const std::optional<TimelineEntry>& entry, std::int64_t now_secs,
                                                   const DeviceId& peer, std::int64_t now_ms) {
    const auto protector_ref = protector();
    const std::string peer_text = peer.to_string();
    auto& impl = StoreAccess::impl(*this);
    auto done = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<SettledAndNext> {
        const std::string device_name = entry_device_name(conn, entry);
        // Counted before the settling's own changes, which cannot bring an earlier expiry.
        const std::int64_t changes_at_start = sqlite3_total_changes64(conn.handle());
        std::optional<ExpiryHint> known = std::exchange(impl.expiry_hint, std::nullopt);
        auto tx = sql::Transaction::begin(conn);
        if (!tx) {
            return fail(tx);
        }
        auto settled = settle_row(conn, id, entry, device_name, now_secs);
        if (!settled) {
            return fail(settled);
        }
        auto next = take_head(conn, peer, peer_text, protector_ref.get(), now_ms, known, changes_at_start);
        if (!next) {
            return fail(next);
        }
        if (auto r = tx->commit(); !r) {
            return fail(r);
        }
        keep_hint(impl, conn, *next);
        return SettledAndNext{*settled, std::move(next->head)};
    });
    if (done) {
        remove_staging(data_dir(), id, &payload);
    }
    return done;
}

Result<std::int64_t> Store::delete_sends_of_kinds(std::span<const QueueKind> kinds) {
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        std::int64_t sum = 0;
        for (QueueKind kind : kinds) {
            auto n = conn.query("DELETE FROM send_queue WHERE kind = ?1", to_string(kind)).run();
            if (!n) {
                return fail(n);
            }
            sum += *n;
        }
        if (sum != 0) {
            truncate_log(StoreAccess::impl(*this), conn);
        }
        return sum;
    });
}

Result<std::uint32_t> Store::clear_finished_sends(const std::optional<DeviceId>& peer) {
    const auto protector_ref = protector();
    const std::optional<std::string> peer_text = peer ? std::optional(peer->to_string()) : std::nullopt;
    std::vector<std::pair<std::string, QueuePayload>> kept;
    auto cleared = StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<void> {
        constexpr std::string_view condition = " WHERE status IN ('failed', 'expired') AND (?1 IS NULL OR peer_id = ?1)";
        auto rows = conn.query_cached("SELECT id, payload_json FROM send_queue" + std::string(condition), peer_text)
                        .all_rows([](const sql::Statement& row) { return std::pair(row.text(0), row.text(1)); });
        if (!rows) {
            return fail(rows);
        }
        if (rows->empty()) {
            return {};
        }
        if (auto r = conn.query("DELETE FROM send_queue" + std::string(condition), peer_text).finish(); !r) {
            return r;
        }
        for (auto& [id, json] : *rows) {
            if (auto payload = read_payload_json(protector_ref.get(), json)) {
                kept.emplace_back(std::move(id), std::move(*payload));
            }
        }
        return {};
    });
    if (!cleared) {
        return fail(cleared);
    }
    for (const auto& [id, payload] : kept) {
        remove_staging(data_dir(), id, &payload);
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(kept.size(), std::numeric_limits<std::uint32_t>::max()));
}

// --- sealing older rows --------------------------------------------------------------------------

Result<std::int64_t> Store::seal_send_queue(std::shared_ptr<const KeyProtector> given) {
    if (given) {
        (void)set_protector(std::move(given));
    }
    const auto protector_ref = protector();
    if (!protector_ref) {
        return std::int64_t{0};
    }
    return StoreAccess::with_conn(*this, [&](sql::Connection& conn) -> Result<std::int64_t> {
        struct Plain {
            std::string id;
            std::string json;
            std::optional<std::vector<std::uint8_t>> blob;
        };
        auto rows = conn.query("SELECT id, payload_json, payload_blob FROM send_queue "
                               "WHERE kind IN ('clipboard', 'clipboard_image', 'link', 'task_notify') "
                               "AND payload_json NOT LIKE 'sealed1:%'")
                        .all_rows([](const sql::Statement& row) {
                            return Plain{row.text(0), row.text(1), row.optional_blob(2)};
                        });
        if (!rows) {
            return fail(rows);
        }
        std::int64_t count = 0;
        for (const auto& row : *rows) {
            auto payload = payload_from_json(row.json);
            if (!payload) {
                continue;
            }
            const SendTexts texts = redacted_describe(*payload);
            auto sealed = seal_payload_json(*protector_ref, row.json);
            if (!sealed) {
                continue;
            }
            std::optional<std::vector<std::uint8_t>> sealed_blob;
            if (row.blob) {
                auto b = seal_blob(*protector_ref, *row.blob);
                if (!b) {
                    continue;
                }
                sealed_blob = std::move(*b);
            }
            if (auto r =
                    conn.query("UPDATE send_queue SET title = ?2, detail = ?3, payload_json = ?4, payload_blob = ?5 "
                               "WHERE id = ?1",
                               row.id, texts.title, texts.detail, *sealed, sealed_blob)
                        .finish();
                !r) {
                return fail(r);
            }
            ++count;
        }
        if (count != 0) {
            // Push the plain pages out of the log and the free list.
            truncate_log(StoreAccess::impl(*this), conn, "VACUUM;");
        }
        return count;
    });
}

}  // namespace vellumtide::core::store
