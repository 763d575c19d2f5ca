#pragma once
// The core database "vellumtide.db": paired devices and their switches, the timeline, chat
// threads, the offline send queue and what folder sync last agreed on. One connection behind a mutex; callable from any thread.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/chat.hpp"
#include "vellumtide/core/store/peers.hpp"
#include "vellumtide/core/store/queue_payload.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/core/store/synced_files.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::core::store {

template <typename T>
using Result = std::expected<T, RequestError>;

/// Name of the database file inside the data folder.
inline constexpr std::string_view database_file_name = "vellumtide.db";
/// Name of the send queue's staging folder inside the data folder.
inline constexpr std::string_view staging_folder_name = "queue_staging";
/// The schema number this build creates and reads.
inline constexpr std::int64_t schema_version = 9;

/// Every operation returns `Storage` with SQLite's text on a database failure, and `Internal`
/// "store lock poisoned" once an operation ended abnormally while holding the connection.
/// Times are passed in: timeline in seconds, chats and the send queue in milliseconds.
class Store {
public:
    /// Opens (creating when missing) "vellumtide.db" in `data_dir`, applies the connection
    /// settings and migrates to the current schema; refuses a newer schema untouched.
    [[nodiscard]] static Result<Store> open(const std::filesystem::path& data_dir);

    ~Store();
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    /// Another handle on the same connection and caches, for a second owner; the database closes with the last.
    [[nodiscard]] Store share() const;

    [[nodiscard]] const std::filesystem::path& data_dir() const;

    /// The key protector that seals private sends, once set.
    [[nodiscard]] std::shared_ptr<const KeyProtector> protector() const;
    /// Fills the write-once slot; false (and the given one dropped) when already filled.
    bool set_protector(std::shared_ptr<const KeyProtector> protector);

    // --- paired devices ----------------------------------------------------------------------
    [[nodiscard]] Result<std::vector<PeerRecord>> peers();
    [[nodiscard]] Result<std::optional<PeerRecord>> peer(const protocol::DeviceId& id);
    /// The paired device's stored name and whether its capability list holds `method`, as `peer` would give them,
    /// without reading the rest of the record; none when the device is not paired.
    [[nodiscard]] Result<std::optional<PeerMethod>> peer_method(const protocol::DeviceId& id, std::string_view method);
    /// Inserts or refreshes a paired device, merges rows of the same installation, empties the
    /// toggle cache. The merge never retires a device in `spared` (the caller's connected devices);
    /// returns the devices it retired, whose rows are gone.
    [[nodiscard]] Result<std::vector<protocol::DeviceId>> save_peer(const protocol::DeviceId& id,
                                                                    const protocol::DeviceInfo& info,
                                                                    std::int64_t paired_at,
                                                                    std::span<const protocol::DeviceId> spared = {});
    /// Refreshes a paired device's description and renames its timeline entries.
    [[nodiscard]] Result<void> update_peer_info(const protocol::DeviceId& id, const protocol::DeviceInfo& info);
    [[nodiscard]] Result<void> set_last_seen(const protocol::DeviceId& id, std::int64_t last_seen,
                                             std::span<const SocketAddress> addrs);
    /// The time a device was last connected (its session ended, or this PC stopped while it was), addresses kept.
    [[nodiscard]] Result<void> set_last_seen_time(const protocol::DeviceId& id, std::int64_t last_seen);
    [[nodiscard]] Result<void> set_peer_caps(const protocol::DeviceId& id,
                                             const std::optional<std::set<std::string>>& caps,
                                             std::optional<protocol::PowerLevel> power);
    [[nodiscard]] Result<void> set_wake_info(const protocol::DeviceId& id,
                                             const std::optional<protocol::PcWakeInfo>& wake);
    /// Removes a device and everything held for it: (row deleted, its queued sends).
    [[nodiscard]] Result<std::pair<bool, std::vector<RemovedSend>>> forget_peer(const protocol::DeviceId& id);
    [[nodiscard]] Result<std::int64_t> move_timeline_device(const protocol::DeviceId& from,
                                                            const protocol::DeviceId& to);
    [[nodiscard]] Result<std::int64_t> move_send_queue(const protocol::DeviceId& from, const protocol::DeviceId& to);
    /// The stored name when not blank, else the id's short form. Never fails.
    [[nodiscard]] std::string peer_display_name(const protocol::DeviceId& id);

    // --- feature toggles ---------------------------------------------------------------------
    [[nodiscard]] Result<std::optional<bool>> peer_toggle(const protocol::DeviceId& id, std::string_view name);
    [[nodiscard]] Result<ToggleMap> peer_toggles(const protocol::DeviceId& id);
    [[nodiscard]] Result<void> set_peer_toggle(const protocol::DeviceId& id, std::string_view name, bool enabled);
    /// The shared, read-only map of a device's stored switches (cached).
    [[nodiscard]] Result<std::shared_ptr<const ToggleMap>> toggle_map(const protocol::DeviceId& id);

    // --- timeline ----------------------------------------------------------------------------
    [[nodiscard]] Result<TimelineLimits> timeline_limits();
    /// Stores both limits and prunes at once, in one transaction.
    [[nodiscard]] Result<void> set_timeline_limits(std::uint32_t max_days, std::uint32_t max_entries,
                                                   std::int64_t now_secs);
    /// Inserts an entry (its `id` ignored) and prunes to the stored limits, in one transaction;
    /// returns the new row id.
    [[nodiscard]] Result<std::int64_t> insert_timeline_entry(const TimelineEntry& entry, std::int64_t now_secs);
    /// Newest first.
    [[nodiscard]] Result<std::vector<TimelineEntry>> timeline_page(const TimelineQuery& query);
    [[nodiscard]] Result<bool> remove_timeline_entry(std::int64_t id);
    /// Sets how long a session entry lasted; whether the entry was there.
    [[nodiscard]] Result<bool> set_timeline_duration(std::int64_t id, std::uint64_t duration_secs);
    /// Marks every session entry that has no duration yet as interrupted; how many. Only at start, before any
    /// session of this run: such an entry was left open by a run that ended without closing it.
    [[nodiscard]] Result<std::int64_t> close_interrupted_sessions();
    /// Newest first, with the count of matching rows; the values are bound, never spliced into the statement.
    [[nodiscard]] Result<TimelineFound> search_timeline(const TimelineSearch& search);
    /// Deletes every entry; how many there were.
    [[nodiscard]] Result<std::int64_t> clear_timeline();
    /// Rewrites the entries of a reference that belong to `device` (received from it or sent to it); any failure
    /// counts as no change (false). Another device's entry under the same reference stays as it is.
    bool update_timeline_by_ref(std::string_view ref_id, const protocol::DeviceId& device, TimelineKind kind,
                                std::string_view title, std::string_view detail, std::string_view target,
                                std::uint64_t size_bytes);
    [[nodiscard]] Result<bool> delete_timeline_by_ref(std::string_view ref_id);
    /// Gives the entries of a reference that the device sent here and that are of kind `from` the kind `to`; how
    /// many changed. Entries of other devices and of things sent to the device stay as they are.
    [[nodiscard]] Result<std::int64_t> retype_received_by_ref(std::string_view ref_id, const protocol::DeviceId& device,
                                                              TimelineKind from, TimelineKind to);
    /// Deletes the entries of a reference that the device sent here; how many.
    [[nodiscard]] Result<std::int64_t> delete_received_by_ref(std::string_view ref_id,
                                                              const protocol::DeviceId& device);

    // --- chats -------------------------------------------------------------------------------
    /// Merges a cleaned notification's conversation; the thread id, or none when it carries no
    /// usable conversation. `now_ms` is the reference for the age limit.
    [[nodiscard]] Result<std::optional<std::string>> record_chat_notification(
        const protocol::DeviceId& peer, const protocol::Notification& notification,
        const std::optional<std::vector<std::uint8_t>>& app_icon, bool replay, std::int64_t now_ms);
    [[nodiscard]] Result<bool> record_sent_chat_message(const protocol::DeviceId& peer, std::string_view thread_id,
                                                        std::string_view text, std::int64_t time_ms);
    [[nodiscard]] Result<std::optional<std::string>> record_reply_by_notification_key(
        const protocol::DeviceId& peer, std::string_view notification_key, std::string_view text,
        std::int64_t time_ms);
    [[nodiscard]] Result<std::optional<std::string>> deactivate_chat_thread(const protocol::DeviceId& peer,
                                                                            std::string_view notification_key);
    [[nodiscard]] Result<bool> mark_thread_read(const protocol::DeviceId& peer, std::string_view thread_id);
    [[nodiscard]] Result<bool> delete_chat_thread(const protocol::DeviceId& peer, std::string_view thread_id);
    [[nodiscard]] Result<std::vector<ChatThread>> chat_threads(const protocol::DeviceId& peer);
    [[nodiscard]] Result<std::optional<ChatThread>> chat_thread(const protocol::DeviceId& peer,
                                                                std::string_view thread_id);
    /// Newest first; the limit is clamped to 1..200.
    [[nodiscard]] Result<std::vector<ChatMessage>> chat_messages(const protocol::DeviceId& peer,
                                                                 std::string_view thread_id, std::uint32_t limit);

    // --- send queue --------------------------------------------------------------------------
    /// Queues a send (limits, clipboard coalescing, sealing); `now_ms` becomes `created_at`.
    [[nodiscard]] Result<QueuedSendInfo> enqueue_send(std::string_view id, const protocol::DeviceId& peer,
                                                      const QueuePayload& payload,
                                                      std::optional<std::span<const std::uint8_t>> image,
                                                      std::int64_t now_ms);
    /// All sends of a device, or of all devices, by ascending `seq`; unreadable rows left out.
    [[nodiscard]] Result<std::vector<QueuedSendInfo>> send_queue_items(
        const std::optional<protocol::DeviceId>& peer = std::nullopt);
    [[nodiscard]] Result<std::optional<QueuedSend>> queued_send(std::string_view id);
    /// The device's first readable waiting send. Unreadable rows ahead of it are marked failed.
    [[nodiscard]] Result<std::optional<QueuedSend>> next_waiting_send(const protocol::DeviceId& peer);
    /// One transaction for a drain's look at the queue: due sends expired (as `expire_due_sends`), the device's
    /// first readable waiting send found (as `next_waiting_send`), and marked sending (as `mark_sending`) when it
    /// is due at `now_ms` and not of a file kind; for a marked link, the device's `link_open_method` as
    /// `peer_method` reads it. All or nothing.
    [[nodiscard]] Result<SendHead> take_send_head(const protocol::DeviceId& peer, std::int64_t now_ms);
    /// One transaction for a delivered send: `entry` stored in the timeline (as `insert_timeline_entry`) and the
    /// row removed; then its staging, found from `payload` (the row's own), goes as `remove_queued_send` does.
    [[nodiscard]] Result<SettledSend> settle_delivered_send(std::string_view id, const QueuePayload& payload,
                                                            const std::optional<TimelineEntry>& entry,
                                                            std::int64_t now_secs);
    /// `settle_delivered_send` and then `take_send_head(peer, now_ms)` in one transaction, for a drain that goes on
    /// once a send's answer is judged: the head is still read after the settling, so what was queued, cancelled or
    /// woken meanwhile is seen. All or nothing; the staging goes after the commit.
    [[nodiscard]] Result<SettledAndNext> settle_and_take_next(std::string_view id, const QueuePayload& payload,
                                                              const std::optional<TimelineEntry>& entry,
                                                              std::int64_t now_secs, const protocol::DeviceId& peer,
                                                              std::int64_t now_ms);
    [[nodiscard]] Result<bool> queued_send_exists(std::string_view id);
    [[nodiscard]] Result<bool> has_pending_sends(const protocol::DeviceId& peer);
    /// The `peer_id` texts of devices with waiting sends, ordered by each device's oldest waiting send.
    [[nodiscard]] Result<std::vector<std::string>> waiting_send_peers();
    /// The earliest instant (Unix ms) at which a waiting send expires, or one of `live`'s waiting sends
    /// with a retry time after `now_ms` comes due; none when neither exists.
    [[nodiscard]] Result<std::optional<std::int64_t>> next_send_deadline(std::span<const protocol::DeviceId> live,
                                                                         std::int64_t now_ms);
    [[nodiscard]] Result<bool> mark_sending(std::string_view id);
    [[nodiscard]] Result<bool> set_send_progress(std::string_view id, std::int64_t bytes_done,
                                                 std::uint32_t files_done);
    [[nodiscard]] Result<bool> schedule_send_retry(std::string_view id, std::uint32_t attempts,
                                                   std::int64_t next_retry_ms,
                                                   const std::optional<std::string>& error);
    [[nodiscard]] Result<bool> mark_send_failed(std::string_view id, std::string_view error);
    /// Puts a failed or expired send back in the queue with a fresh expiry of its kind (a word that is no kind
    /// waits as long as files); false for a send that is waiting, sending or unknown.
    [[nodiscard]] Result<bool> retry_send(std::string_view id, std::int64_t now_ms);
    [[nodiscard]] Result<std::int64_t> wake_send_queue(const protocol::DeviceId& peer);
    [[nodiscard]] Result<std::int64_t> requeue_interrupted_sends();
    /// Deletes due sends of sealed kinds and marks the others expired; returns how many.
    [[nodiscard]] Result<std::int64_t> expire_due_sends(std::int64_t now_ms);
    /// Deletes the row and its staging; returns what it held (without image bytes).
    [[nodiscard]] Result<std::optional<QueuedSend>> take_queued_send(std::string_view id);
    [[nodiscard]] Result<std::optional<QueuePayload>> remove_queued_send(std::string_view id);
    [[nodiscard]] Result<std::int64_t> delete_sends_of_kinds(std::span<const QueueKind> kinds);
    /// Removes failed and expired sends with their staging; returns how many readable ones.
    [[nodiscard]] Result<std::uint32_t> clear_finished_sends(const std::optional<protocol::DeviceId>& peer);
    /// Fills the protector slot if empty, then seals private rows still stored plain.
    [[nodiscard]] Result<std::int64_t> seal_send_queue(std::shared_ptr<const KeyProtector> protector);

    // --- folder sync (synced_files.cpp) ----------------------------------------------------------
    /// The files of a folder sync rule (its key text) as both sides last agreed on them, by path; at most `limit`.
    [[nodiscard]] Result<std::vector<SyncedFile>> synced_files(std::string_view rule, std::size_t limit);
    /// Records these files of `rule`, replacing their earlier rows, in one transaction.
    [[nodiscard]] Result<void> save_synced_files(std::string_view rule, std::span<const SyncedFile> files);
    /// Forgets these paths of `rule`, in one transaction.
    [[nodiscard]] Result<void> forget_synced_files(std::string_view rule, std::span<const std::string> paths);
    /// Forgets the files of every rule but these; how many rows went.
    [[nodiscard]] Result<std::int64_t> keep_synced_rules(std::span<const std::string> rules);

    // Clearing stored history by category (history.cpp).
    /// Deletes every chat message and chat thread of every device in one transaction (all or nothing); how many
    /// threads went.
    [[nodiscard]] Result<std::int64_t> clear_chats();
    /// Deletes the timeline entries of one kind ("file", "clip"...); how many.
    [[nodiscard]] Result<std::int64_t> delete_timeline_kind(std::string_view kind);
    /// Deletes the whole timeline and every chat in one transaction (all or nothing), then truncates the
    /// write-ahead log (a failure of that last step is not reported).
    [[nodiscard]] Result<void> clear_timeline_and_chats();
    /// Rows of the timeline, or of one kind of it.
    [[nodiscard]] Result<std::int64_t> count_timeline(std::optional<std::string_view> kind);
    /// Rows of chat threads and of chat messages, all devices.
    [[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> count_chats();

    /// Removes `queue_staging/<id>` and the payload's staged files inside it. Does nothing for
    /// an id that is not of the queue's own form. Never fails.
    static void remove_staging(const std::optional<std::filesystem::path>& data_dir, std::string_view id,
                               const QueuePayload* payload);

    struct Impl;

private:
    explicit Store(std::shared_ptr<Impl> impl);
    friend struct StoreAccess;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace vellumtide::core::store
