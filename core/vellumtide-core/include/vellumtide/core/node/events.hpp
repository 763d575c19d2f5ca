#pragma once
// What the node tells the desktop: one `NodeEvent` per change, carried by a broadcast whose sender never
// waits. A receiver that falls more than `event_capacity` events behind gets a lag notice and resyncs.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/identity/features.hpp"
#include "vellumtide/core/node/capture.hpp"
#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/runtime/broadcast.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::core::node {

/// How a session reaches its phone. The values travel in events; only append.
enum class PathKind : std::uint8_t { Lan = 0, Usb = 1, Relay = 2 };

/// "lan", "usb" or "relay", for log lines.
[[nodiscard]] std::string_view to_string(PathKind kind);

/// A phone's link as the node publishes it.
struct LinkOffline {
    /// Whole Unix seconds of the last contact; none for a device that was never connected.
    std::optional<std::uint64_t> last_seen;
    bool operator==(const LinkOffline&) const = default;
};
struct LinkPending {
    bool operator==(const LinkPending&) const = default;
};
struct LinkConnected {
    std::uint32_t rtt_ms = 0;
    PathKind path = PathKind::Lan;
    bool operator==(const LinkConnected&) const = default;
};
using LinkState = std::variant<LinkOffline, LinkPending, LinkConnected>;

/// What a paired device can use with this one now, by feature name.
using FeatureMap = std::map<std::string, identity::FeatureState>;

namespace event {
// Each kind carries its fixed tag number: the desktop and the logs know kinds by it.
struct PeerAdded {
    static constexpr std::uint8_t tag = 0;
    LinkState link = LinkOffline{};
    protocol::DeviceInfo device;
    protocol::DeviceId peer;
    std::int64_t paired_at = 0;
    bool reconnect = true;
    bool operator==(const PeerAdded&) const = default;
};
struct PeerRemoved {
    static constexpr std::uint8_t tag = 1;
    protocol::DeviceId peer;
    bool operator==(const PeerRemoved&) const = default;
};
struct PeerLink {
    static constexpr std::uint8_t tag = 2;
    LinkState state;
    protocol::DeviceId peer;
    bool operator==(const PeerLink&) const = default;
};
struct PeerInfo {
    static constexpr std::uint8_t tag = 3;
    protocol::DeviceInfo device;
    protocol::DeviceId peer;
    bool operator==(const PeerInfo&) const = default;
};
struct PeerPower {
    static constexpr std::uint8_t tag = 4;
    protocol::PowerLevel power = protocol::PowerLevel::Unknown;
    protocol::DeviceId peer;
    bool operator==(const PeerPower&) const = default;
};
struct PeerCapabilities {
    static constexpr std::uint8_t tag = 5;
    protocol::DeviceId peer;
    FeatureMap features;
    bool operator==(const PeerCapabilities&) const = default;
};
/// The phone's battery and signal, as it reported them (cleaned).
struct PhoneBattery {
    static constexpr std::uint8_t tag = 6;
    std::uint8_t level = 0;
    bool charging = false;
    std::optional<std::string> plugged;
    std::optional<std::uint16_t> full_in;
    std::optional<std::uint8_t> cell_bars;
    std::optional<std::string> cell_type;
    std::optional<std::uint8_t> wifi_bars;
    protocol::DeviceId peer;
    bool operator==(const PhoneBattery&) const = default;
};
/// A release the phone says is available on a channel; the desktop decides what to do with it.
struct UpdateHint {
    static constexpr std::uint8_t tag = 7;
    std::string channel;
    std::string version;
    protocol::DeviceId peer;
    bool operator==(const UpdateHint&) const = default;
};
struct RemoteInputPrompt {
    static constexpr std::uint8_t tag = 8;
    /// None: no prompt.
    std::optional<protocol::DeviceId> peer;
    bool operator==(const RemoteInputPrompt&) const = default;
};
struct NearbyRoute {
    static constexpr std::uint8_t tag = 9;
    std::optional<std::string> route;
    protocol::DeviceId peer;
    bool operator==(const NearbyRoute&) const = default;
};
struct NearbyRouteGone {
    static constexpr std::uint8_t tag = 10;
    protocol::DeviceId peer;
    bool operator==(const NearbyRouteGone&) const = default;
};
/// How a pairing progressed or why it failed.
namespace pairing_status {
struct Paired {
    protocol::DeviceInfo device;
    protocol::DeviceId peer;
    bool operator==(const Paired&) const = default;
};
/// Both sides show the six-digit code for their users to compare.
struct Code {
    std::string code;
    protocol::DeviceId peer;
    bool operator==(const Code&) const = default;
};
/// The fixed failure reasons; the values travel in events, only append.
enum class Reason : std::uint8_t { Denied = 0, Declined = 1, Expired = 2, Unreachable = 3 };
struct Failed {
    /// A fixed reason, or the text of any other pairing error.
    std::variant<Reason, std::string> reason;
    bool operator==(const Failed&) const = default;
};
}  // namespace pairing_status
using PairingStatus = std::variant<pairing_status::Paired, pairing_status::Code, pairing_status::Failed>;

struct Pairing {
    static constexpr std::uint8_t tag = 11;
    PairingStatus status;
    bool operator==(const Pairing&) const = default;
};
/// The phone's whole notification list; empty when its notifications were cleared.
struct NotificationsReplaced {
    static constexpr std::uint8_t tag = 12;
    std::vector<protocol::Notification> items;
    protocol::DeviceId peer;
    bool operator==(const NotificationsReplaced&) const = default;
};
struct NotificationPosted {
    static constexpr std::uint8_t tag = 13;
    protocol::Notification notification;
    protocol::DeviceId peer;
    bool operator==(const NotificationPosted&) const = default;
};
struct NotificationRemoved {
    static constexpr std::uint8_t tag = 14;
    std::string key;
    protocol::DeviceId peer;
    bool operator==(const NotificationRemoved&) const = default;
};
struct ClipboardReceived {
    static constexpr std::uint8_t tag = 15;
    protocol::DeviceId peer;
    bool operator==(const ClipboardReceived&) const = default;
};
struct ClipboardHistoryChanged {
    static constexpr std::uint8_t tag = 16;
    bool operator==(const ClipboardHistoryChanged&) const = default;
};
/// A transfer's record changed: a full copy, the newest of the transfer with that id.
struct TransferUpdated {
    static constexpr std::uint8_t tag = 17;
    transfer::Transfer transfer;
    bool operator==(const TransferUpdated&) const = default;
};
/// The phone's media players; an empty list when its media feature was switched off.
struct MediaPlayers {
    static constexpr std::uint8_t tag = 18;
    std::vector<protocol::MediaSession> players;
    protocol::DeviceId peer;
    bool operator==(const MediaPlayers&) const = default;
};
/// A photo or screenshot the phone has just taken, checked and kept by the node's rules; `item.peer` is the phone.
struct PhotoAdded {
    static constexpr std::uint8_t tag = 19;
    photos::NewPhoto item;
    bool operator==(const PhotoAdded&) const = default;
};
struct PhotosChanged {
    static constexpr std::uint8_t tag = 20;
    protocol::DeviceId peer;
    bool operator==(const PhotosChanged&) const = default;
};
struct CallUpdate {
    static constexpr std::uint8_t tag = 21;
    protocol::CallState call;
    protocol::DeviceId peer;
    bool operator==(const CallUpdate&) const = default;
};
struct CallLogChanged {
    static constexpr std::uint8_t tag = 22;
    protocol::DeviceId peer;
    bool operator==(const CallLogChanged&) const = default;
};
struct ContactsChanged {
    static constexpr std::uint8_t tag = 23;
    protocol::DeviceId peer;
    bool operator==(const ContactsChanged&) const = default;
};
struct MirrorSession {
    static constexpr std::uint8_t tag = 24;
    protocol::DeviceId peer;
    std::uint32_t session = 0;
    bool active = false;
    bool operator==(const MirrorSession&) const = default;
};
struct ChatChanged {
    static constexpr std::uint8_t tag = 25;
    /// None: every thread of the phone changed.
    std::optional<std::string> thread;
    protocol::DeviceId peer;
    bool operator==(const ChatChanged&) const = default;
};
struct RemoteInputActive {
    static constexpr std::uint8_t tag = 26;
    protocol::DeviceId peer;
    bool operator==(const RemoteInputActive&) const = default;
};
struct PhoneToggles {
    static constexpr std::uint8_t tag = 28;
    protocol::PhoneToggles state;
    protocol::DeviceId peer;
    bool operator==(const PhoneToggles&) const = default;
};
struct PeerWakeInfo {
    static constexpr std::uint8_t tag = 29;
    bool available = false;
    protocol::DeviceId peer;
    bool operator==(const PeerWakeInfo&) const = default;
};
struct PeerReconnect {
    static constexpr std::uint8_t tag = 30;
    bool reconnect = true;
    protocol::DeviceId peer;
    bool operator==(const PeerReconnect&) const = default;
};
/// A paired device's own deck, cleaned, as it announced it; kept by the node until its session ends.
struct PeerDeckLayout {
    static constexpr std::uint8_t tag = 31;
    deck::DeckLayout layout;
    protocol::DeviceId peer;
    bool operator==(const PeerDeckLayout&) const = default;
};
struct PeerAudioState {
    static constexpr std::uint8_t tag = 32;
    protocol::PcAudioState audio;
    protocol::DeviceId peer;
    bool operator==(const PeerAudioState&) const = default;
};
struct StorageAccessPrompt {
    static constexpr std::uint8_t tag = 33;
    protocol::DeviceId peer;
    bool operator==(const StorageAccessPrompt&) const = default;
};
struct PhoneStorageChanged {
    static constexpr std::uint8_t tag = 34;
    std::string path;
    protocol::DeviceId peer;
    bool operator==(const PhoneStorageChanged&) const = default;
};
struct WebcamStream {
    static constexpr std::uint8_t tag = 35;
    bool active = false;
    protocol::DeviceId peer;
    bool operator==(const WebcamStream&) const = default;
};
struct PhoneMicStream {
    static constexpr std::uint8_t tag = 36;
    bool active = false;
    protocol::DeviceId peer;
    bool operator==(const PhoneMicStream&) const = default;
};
struct CameraCaptureOffered {
    static constexpr std::uint8_t tag = 37;
    std::string request_id;
    protocol::DeviceId peer;
    std::uint8_t mode = 0;
    bool operator==(const CameraCaptureOffered&) const = default;
};
/// A picture this PC asked a phone for: received whole, saved when it could be and entered in the timeline.
struct CameraCaptureSaved {
    static constexpr std::uint8_t tag = 38;
    continuity::Capture capture;
    bool operator==(const CameraCaptureSaved&) const = default;
};
struct CameraCaptureCancelled {
    static constexpr std::uint8_t tag = 39;
    std::string request_id;
    std::optional<std::string> reason;
    protocol::DeviceId peer;
    bool operator==(const CameraCaptureCancelled&) const = default;
};
struct TimelineChanged {
    static constexpr std::uint8_t tag = 40;
    bool operator==(const TimelineChanged&) const = default;
};
struct LocalSendChanged {
    static constexpr std::uint8_t tag = 41;
    bool operator==(const LocalSendChanged&) const = default;
};
struct PhoneAudio {
    static constexpr std::uint8_t tag = 42;
    std::vector<std::uint8_t> pcm;
    protocol::DeviceId peer;
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    bool operator==(const PhoneAudio&) const = default;
};
struct SendQueueChanged {
    static constexpr std::uint8_t tag = 43;
    bool operator==(const SendQueueChanged&) const = default;
};
/// A forgotten device still had queued sends waiting or sending; they were dropped.
struct QueueDiscarded {
    static constexpr std::uint8_t tag = 44;
    std::string name;
    protocol::DeviceId peer;
    std::uint32_t count = 0;
    bool operator==(const QueueDiscarded&) const = default;
};
/// A phone started this PC ringing, or the ring was stopped (no peer).
struct PcRinging {
    static constexpr std::uint8_t tag = 45;
    std::optional<protocol::DeviceId> peer;
    bool operator==(const PcRinging&) const = default;
};
}  // namespace event

/// Every kind, in tag order, but 27: the desktop's PC actions raise the prompt of a screen-viewing request
/// themselves.
using NodeEvent = std::variant<
    event::PeerAdded, event::PeerRemoved, event::PeerLink, event::PeerInfo, event::PeerPower, event::PeerCapabilities,
    event::PhoneBattery, event::UpdateHint, event::RemoteInputPrompt, event::NearbyRoute, event::NearbyRouteGone,
    event::Pairing, event::NotificationsReplaced, event::NotificationPosted, event::NotificationRemoved,
    event::ClipboardReceived, event::ClipboardHistoryChanged, event::TransferUpdated, event::MediaPlayers,
    event::PhotoAdded, event::PhotosChanged, event::CallUpdate, event::CallLogChanged, event::ContactsChanged,
    event::MirrorSession, event::ChatChanged, event::RemoteInputActive, event::PhoneToggles, event::PeerWakeInfo,
    event::PeerReconnect, event::PeerDeckLayout, event::PeerAudioState, event::StorageAccessPrompt,
    event::PhoneStorageChanged, event::WebcamStream, event::PhoneMicStream, event::CameraCaptureOffered,
    event::CameraCaptureSaved, event::CameraCaptureCancelled, event::TimelineChanged, event::LocalSendChanged,
    event::PhoneAudio, event::SendQueueChanged, event::QueueDiscarded, event::PcRinging>;

/// The kind's tag number.
[[nodiscard]] std::uint8_t tag_of(const NodeEvent& event);

/// Room of the event ring, allocated once.
inline constexpr std::size_t event_capacity = 2048;

using EventSender = platform::runtime::BroadcastSender<NodeEvent>;
using EventReceiver = platform::runtime::BroadcastReceiver<NodeEvent>;

}  // namespace vellumtide::core::node
