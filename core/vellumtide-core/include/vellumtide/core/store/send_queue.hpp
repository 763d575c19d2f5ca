#pragma once
// Records of the offline send queue as the desktop lists them and the node delivers them.

#include "vellumtide/core/store/peers.hpp"
#include "vellumtide/core/store/queue_payload.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::store {

struct SendStatus {
    enum class State { Waiting, Sending, Failed, Expired };
    State state = State::Waiting;
    std::string message;  // for Failed and Expired
    bool operator==(const SendStatus&) const = default;
};

/// Expiry and limits of the queue.
inline constexpr std::int64_t long_send_wait_ms = 604'800'000;    // files, folder, document, recording
inline constexpr std::int64_t short_send_wait_ms = 86'400'000;    // clipboard, image, link, task notice
inline constexpr std::int64_t camera_request_wait_ms = 120'000;   // camera requests
inline constexpr std::int64_t max_queued_sends = 200;             // waiting or sending, all devices
inline constexpr std::uint64_t max_queued_file_bytes = 10'737'418'240;  // 10 GiB, byte-counted kinds
// Larger clipboard images are refused when queued; the database is no place for huge blobs.
inline constexpr std::uint64_t max_queued_image_bytes = 33'554'432;     // 32 MiB

/// How long a send of the kind may wait before it expires.
[[nodiscard]] std::int64_t send_wait_ms(QueueKind kind);

/// A send as the desktop sees it.
struct QueuedSendInfo {
    SendStatus status;
    std::string id;
    std::string peer_name;
    std::string title;
    std::string detail;
    std::vector<QueuedFileSpec> files;
    std::int64_t seq = 0;
    protocol::DeviceId peer;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint32_t attempts = 0;
    std::uint32_t files_total = 0;
    std::uint32_t files_done = 0;
    QueueKind kind = QueueKind::Files;
    bool operator==(const QueuedSendInfo&) const = default;
};

/// A send as the node delivers it.
struct QueuedSend {
    QueuedSendInfo info;
    std::optional<std::vector<std::uint8_t>> payload_blob;  // opened image bytes, when loaded
    QueuePayload payload;
    std::int64_t next_retry_ms = 0;
    bool operator==(const QueuedSend&) const = default;
};

/// The method a link send is carried by, looked up for a marked link head (`SendHead::link_method`).
inline constexpr std::string_view link_open_method = "link.open";

/// What a drain takes from the queue in one step (`Store::take_send_head`).
struct SendHead {
    std::int64_t expired = 0;         // sends expired on the way, as `expire_due_sends` counts them
    std::optional<QueuedSend> send;   // the device's first readable waiting send
    bool marked = false;              // `send` was due, of a message-like kind, and is now marked sending
    // For a marked link: the device's record as `Store::peer_method(peer, link_open_method)` reads it, in the same
    // transaction (an empty inner value: no such device), so its delivery needs no read of its own. Empty when
    // that read failed: the delivery reads it itself.
    std::optional<std::optional<PeerMethod>> link_method;
};

/// What settling a delivered send wrote (`Store::settle_delivered_send`).
struct SettledSend {
    bool removed = false;                     // the row was still there
    std::optional<std::int64_t> timeline_id;  // the timeline entry stored with it
};

/// What settling a delivered send and the drain's next look wrote and found (`Store::settle_and_take_next`).
struct SettledAndNext {
    SettledSend settled;
    SendHead next;
};

/// A send removed with its device: its id and payload.
struct RemovedSend {
    std::string id;
    QueuePayload payload;
    bool operator==(const RemovedSend&) const = default;
};

/// True for an id of the form the queue makes: 24 characters a-z and 0-9. Only such ids name a
/// staging folder that may be deleted.
[[nodiscard]] bool is_valid_send_id(std::string_view id);

/// A fresh send id of that form, from the secure random source.
[[nodiscard]] std::expected<std::string, RequestError> new_send_id();

}  // namespace vellumtide::core::store
