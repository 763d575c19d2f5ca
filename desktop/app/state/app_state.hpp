#pragma once
// The application state record: what the user interface reads of the core. The core host keeps one behind
// its mutex and folds every node event into it with `AppState::apply`, a pure reducer that reports what it
// changed as a `ChangeMask`; the caller wakes the listeners of those bits after releasing the lock.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellumtide::desktop::state {

/// What changed, as a set of bits; listeners register for the bits they show. The values are shared with
/// the objects of the user interface: only append.
using ChangeMask = std::uint32_t;
inline constexpr ChangeMask mask_core_status = 0x1;         // core status and this PC's own details
inline constexpr ChangeMask mask_devices = 0x2;             // paired devices
inline constexpr ChangeMask mask_nearby = 0x4;              // unpaired devices seen nearby
inline constexpr ChangeMask mask_pairing = 0x8;
inline constexpr ChangeMask mask_peer_caps = 0x10;
inline constexpr ChangeMask mask_ringing = 0x20;            // a phone ringing this PC
inline constexpr ChangeMask mask_notifications = 0x40;
inline constexpr ChangeMask mask_transfers = 0x80;
inline constexpr ChangeMask mask_media = 0x100;
inline constexpr ChangeMask mask_history = 0x200;           // notification history
inline constexpr ChangeMask mask_notification_apps = 0x400; // notification apps and per-app rules
inline constexpr ChangeMask mask_update = 0x800;
inline constexpr ChangeMask mask_messages = 0x1000;
inline constexpr ChangeMask mask_mirror = 0x2000;
inline constexpr ChangeMask mask_calls = 0x4000;
inline constexpr ChangeMask mask_photos = 0x8000;
inline constexpr ChangeMask mask_pc_sharing = 0x10000;      // this PC's screen and input, and their prompts
inline constexpr ChangeMask mask_phone_toggles = 0x20000;
inline constexpr ChangeMask mask_deck = 0x40000;
inline constexpr ChangeMask mask_webcam = 0x80000;
inline constexpr ChangeMask mask_clipboard_history = 0x100000;
inline constexpr ChangeMask mask_timeline = 0x200000;
inline constexpr ChangeMask mask_continuity = 0x400000;
inline constexpr ChangeMask mask_palette = 0x800000;
inline constexpr ChangeMask mask_retention = 0x1000000;
inline constexpr ChangeMask mask_localsend = 0x2000000;
inline constexpr ChangeMask mask_settings = 0x4000000;
inline constexpr ChangeMask mask_device_status = 0x8000000; // link state, power level, phone status
inline constexpr ChangeMask mask_send_queue = 0x10000000;
inline constexpr ChangeMask mask_phone_mic = 0x20000000;
inline constexpr ChangeMask mask_photo_backup = 0x40000000;

/// Limits of the notification lists.
inline constexpr std::size_t max_notifications = 200;
inline constexpr std::size_t max_history = 300;
/// Apps remembered for the rules sheet; beyond it an app with nothing to keep makes room.
inline constexpr std::size_t max_notification_apps = 500;
inline constexpr std::int64_t history_age_limit_ms = 86'400'000;
/// The history row shows three lines of the text; it keeps this many characters of it.
inline constexpr std::size_t max_history_text_chars = 512;
inline constexpr std::size_t max_finished_transfers = 20;

struct CoreStatus {
    enum class Kind { NotStarted, Starting, Running, Failed };
    Kind kind = Kind::NotStarted;
    std::string pc_name;                          // running: this PC's display name
    std::optional<protocol::DeviceId> device_id;  // running: this PC's device id
    std::string error;                            // failed: the start error's text
    bool operator==(const CoreStatus&) const = default;
};

/// One paired device.
struct DeviceEntry {
    core::node::LinkState link = core::node::LinkOffline{};
    protocol::DeviceInfo info;
    std::optional<protocol::PhoneStatus> status;  // absent until the first battery report
    protocol::DeviceId device;
    std::int64_t paired_at = 0;  // Unix seconds
    bool reconnect = true;
    protocol::PowerLevel power = protocol::PowerLevel::Basic;
    bool operator==(const DeviceEntry&) const = default;
};

struct NearbyEntry {
    std::optional<std::string> name;
    protocol::DeviceId device;
    bool operator==(const NearbyEntry&) const = default;
};

struct NotificationEntry {
    protocol::Notification notification;
    protocol::DeviceId device;
    bool operator==(const NotificationEntry&) const = default;
};

/// A notification that went away; the record of the history file.
struct HistoryEntry {
    protocol::Notification notification;
    protocol::DeviceId device;
    std::int64_t removed_at = 0;  // Unix ms
    bool operator==(const HistoryEntry&) const = default;
};

struct MediaEntry {
    protocol::MediaSession session;
    protocol::DeviceId device;
    bool operator==(const MediaEntry&) const = default;
};

/// A transfer as the desktop lists it. The transfer feature of the core publishes these snapshots; until it
/// does, the desktop's own senders (recordings, photos) are the only writers.
struct TransferSnapshot {
    enum class State : std::uint8_t { Requested, Waiting, Running, Paused, Done, Failed, Cancelled };
    std::string id;
    State state = State::Requested;
    protocol::DeviceId device;
    bool incoming = false;
    std::vector<std::string> names;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint32_t files_done = 0;
    std::uint32_t files_total = 0;
    bool recording = false;
    /// For a failed transfer: "denied", "unreachable", "noSpace", "interrupted", "integrity" or "other".
    std::string reason;
    /// For a received transfer that is done: where its first file was saved.
    std::string saved_path;
    bool operator==(const TransferSnapshot&) const = default;
};

[[nodiscard]] constexpr bool is_finished(TransferSnapshot::State s) {
    return s == TransferSnapshot::State::Done || s == TransferSnapshot::State::Failed ||
           s == TransferSnapshot::State::Cancelled;
}

struct TransferEntry {
    TransferSnapshot transfer;
    double rate = 0;  // bytes per second, smoothed
    std::chrono::steady_clock::time_point sampled_at;
    /// The bytes the rate's next sample starts from (those at `sampled_at`); `transfer` always has the latest.
    std::uint64_t sampled_bytes = 0;
    bool operator==(const TransferEntry&) const = default;
};

/// Transfer rate smoothing.
inline constexpr std::chrono::milliseconds min_rate_sample{150};
inline constexpr std::chrono::milliseconds rate_stale_after{2500};
inline constexpr double max_rate = 524'288'000.0;
inline constexpr double rate_weight = 0.28;

/// One wake-capable network adapter of this PC.
/// One Wake-on-LAN adapter of this PC, best first in the state's list.
struct WakeAdapter {
    std::string name;  // the label shown: interface name, and its driver in parentheses
    std::string mac;
    std::vector<std::string> broadcasts;
    bool wired = false;
    std::string wake = "unknown";  // "enabled", "disabled" or "unknown"
    bool operator==(const WakeAdapter&) const = default;
};

struct LocalSendDevice {
    std::string name;
    std::array<std::uint8_t, 32> id{};
    bool operator==(const LocalSendDevice&) const = default;
};

/// A phone's pending request to see this PC's screen. The request's options join it with the screen-sharing
/// feature, which starts the session from them.
struct PcMirrorPrompt {
    protocol::DeviceId device;
    protocol::MirrorStart options;
    bool operator==(const PcMirrorPrompt&) const = default;
};

struct RemotePointer {
    protocol::DeviceId device;
    float x = 0;
    float y = 0;
    bool operator==(const RemotePointer&) const = default;
};

struct NotificationReply {
    std::string text;
    std::int64_t stamp = 0;
    bool pending = false;  // sent, the phone has not answered yet
    bool operator==(const NotificationReply&) const = default;
};

/// The pairing in progress; the `Pairing` object shows `pairing_state_text`.
namespace pairing {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Starting {
    bool operator==(const Starting&) const = default;
};
struct Hosting {
    std::string link;
    /// When the link's secret stops being accepted, as a Windows file time (100 ns units since 1601).
    std::int64_t expires = 0;
    bool operator==(const Hosting&) const = default;
};
/// This PC dials a nearby device to pair by code.
struct Connecting {
    protocol::DeviceId device;
    bool operator==(const Connecting&) const = default;
};
struct Comparing {
    protocol::DeviceId device;
    std::string code;
    bool operator==(const Comparing&) const = default;
};
struct Confirmed {
    protocol::DeviceId device;
    std::string code;
    bool operator==(const Confirmed&) const = default;
};
struct Paired {
    protocol::DeviceId device;
    std::string name;
    bool operator==(const Paired&) const = default;
};
struct Failed {
    std::variant<core::node::event::pairing_status::Reason, std::string> reason;
    bool operator==(const Failed&) const = default;
};
}  // namespace pairing
using PairingStatus = std::variant<pairing::Idle, pairing::Starting, pairing::Hosting, pairing::Connecting,
                                   pairing::Comparing, pairing::Confirmed, pairing::Paired, pairing::Failed>;
/// "idle", "starting", "hosting", "connecting", "comparing", "confirmed", "paired" or "failed".
[[nodiscard]] std::string_view pairing_state_text(const PairingStatus& status);

/// A notification of one phone, by device and key.
using NotificationKey = std::pair<protocol::DeviceId, std::string>;

/// The clocks `apply` and the setters read, passed in so that they stay pure.
struct Now {
    std::int64_t unix_ms = 0;
    std::chrono::steady_clock::time_point monotonic;
};

/// A paired device as the node lists it.
struct PairedDevice {
    core::node::LinkState link = core::node::LinkOffline{};
    protocol::DeviceInfo info;
    protocol::DeviceId device;
    std::int64_t paired_at = 0;
    bool reconnect = true;
    bool operator==(const PairedDevice&) const = default;
};

/// Drops what the list and the history never show of a phone's notification: its icon, its picture and the
/// chat avatars, up to 400 KiB each, which the toast and the chat list took on arrival.
void drop_pictures(protocol::Notification& n);
/// What the history keeps of a notification that went away: what its row shows (app, title, sub-text and the
/// text's first `max_history_text_chars` characters). The actions, the live part and the conversation (up to
/// 25 messages of 4,096 characters) go, so an entry stays within a few KiB however much the phone sent.
[[nodiscard]] protocol::Notification for_history(protocol::Notification n);

/// Changed only under the core host's state mutex; every operation is short, never waits and never fails.
struct AppState {
    std::vector<DeviceEntry> devices;  // display order, see `sort_devices`
    std::vector<NearbyEntry> nearby;
    std::vector<NotificationEntry> notifications;  // live first, then by `when`, newest first; at most 200
    std::vector<TransferEntry> transfers;          // newest first, at most 20 finished
    std::vector<MediaEntry> media_sessions;
    std::vector<NotificationEntry> undo_notifications;
    std::string undo_label;
    std::vector<HistoryEntry> history;  // newest first; at most 300, none older than 24 hours
    std::vector<std::string> wake_macs;
    std::vector<std::string> wake_broadcasts;
    std::vector<WakeAdapter> wake_adapters;
    std::vector<LocalSendDevice> localsend_devices;
    std::vector<core::store::QueuedSendInfo> send_queue;
    std::optional<PcMirrorPrompt> pc_mirror_prompt;
    CoreStatus core;
    PairingStatus pairing = pairing::Idle{};
    std::map<protocol::DeviceId, core::node::FeatureMap> peer_caps;
    std::map<protocol::DeviceId, protocol::PhoneToggles> phone_toggles;
    std::map<std::string, std::filesystem::path> app_icons;
    std::map<NotificationKey, std::filesystem::path> notification_pictures;
    std::map<NotificationKey, std::vector<NotificationReply>> notification_replies;
    std::map<NotificationKey, std::int64_t> dismissed;  // the `when` the notification had
    std::map<std::string, std::string> notification_apps;
    std::map<std::string, std::string> app_rules;
    std::set<std::string> toggled_groups;
    std::optional<RemotePointer> remote_pointer;
    std::uint32_t caps_revision = 0;
    std::uint32_t toggles_revision = 0;
    std::optional<protocol::DeviceId> ringing;
    bool history_enabled = false;
    std::optional<protocol::DeviceId> remote_prompt;

    /// Folds one node event in; the bits of what changed, 0 when nothing did.
    [[nodiscard]] ChangeMask apply(const core::node::NodeEvent& event, const Now& now);

    /// Replaces `devices` with the node's list (status absent, power basic) and sorts; the caller notifies 0x2.
    void reset(const std::vector<PairedDevice>& paired);
    void set_peer_capabilities(const protocol::DeviceId& device, core::node::FeatureMap caps);
    [[nodiscard]] ChangeMask set_pairing(PairingStatus status);
    [[nodiscard]] ChangeMask set_phone_toggles(const protocol::DeviceId& device,
                                               const std::optional<protocol::PhoneToggles>& toggles);
    [[nodiscard]] ChangeMask set_notification_undo(std::vector<NotificationEntry> removed, std::string label);
    [[nodiscard]] ChangeMask set_media_sessions(const protocol::DeviceId& device,
                                                const std::vector<protocol::MediaSession>& sessions);
    [[nodiscard]] ChangeMask upsert_transfer(TransferSnapshot snapshot, std::chrono::steady_clock::time_point now);
    [[nodiscard]] ChangeMask remove_transfer(std::string_view id);
    [[nodiscard]] ChangeMask insert_notification(const protocol::DeviceId& device, protocol::Notification n);
    [[nodiscard]] ChangeMask post_notification(const protocol::DeviceId& device, protocol::Notification n);
    [[nodiscard]] bool is_dismissed(const protocol::DeviceId& device, const protocol::Notification& n) const;
    [[nodiscard]] ChangeMask push_history(const std::vector<NotificationEntry>& gone, std::int64_t now_ms);
    void prune_history(std::int64_t now_ms);
    /// Remembers the app a notification came from for the rules sheet, within `max_notification_apps`.
    [[nodiscard]] ChangeMask record_app(const protocol::Notification& n);
    void sort_devices();
    /// The nickname when not blank, else the paired name, the nearby name, the LocalSend name; none otherwise.
    [[nodiscard]] std::optional<std::string> device_name(
        const protocol::DeviceId& device, const std::map<std::string, std::string>& nicknames = {}) const;
};

}  // namespace vellumtide::desktop::state
