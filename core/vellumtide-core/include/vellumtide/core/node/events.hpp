#pragma once
// What the node tells the desktop: one `NodeEvent` per change, carried by a broadcast whose sender never
// waits. A receiver that falls more than `event_capacity` events behind gets a lag notice and resyncs.

#include "vellumtide/core/identity/features.hpp"
#include "vellumtide/core/session/events.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/runtime/broadcast.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
// The kinds the sessions raise are defined with them (session/events.hpp).
using session::event::PeerInfo;
using session::event::PeerPower;
using session::event::PhoneBattery;
using session::event::UpdateHint;
using session::event::RemoteInputPrompt;
using session::event::NotificationsReplaced;
using session::event::NotificationPosted;
using session::event::NotificationRemoved;
using session::event::ClipboardReceived;
using session::event::ClipboardHistoryChanged;
using session::event::CallUpdate;
using session::event::CallLogChanged;
using session::event::ContactsChanged;
using session::event::ChatChanged;
using session::event::PhoneToggles;
using session::event::PhoneMicStream;
using session::event::CameraCaptureOffered;
using session::event::CameraCaptureCancelled;
using session::event::PcRinging;
// A feature's own kinds are defined in its folder and ride in a `FeatureEvent` (below).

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
struct PeerCapabilities {
    static constexpr std::uint8_t tag = 5;
    protocol::DeviceId peer;
    FeatureMap features;
    bool operator==(const PeerCapabilities&) const = default;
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
/// The phone's media players; an empty list when its media feature was switched off.
struct MediaPlayers {
    static constexpr std::uint8_t tag = 18;
    std::vector<protocol::MediaSession> players;
    protocol::DeviceId peer;
    bool operator==(const MediaPlayers&) const = default;
};
struct MirrorSession {
    static constexpr std::uint8_t tag = 24;
    protocol::DeviceId peer;
    std::uint32_t session = 0;
    bool active = false;
    bool operator==(const MirrorSession&) const = default;
};
struct RemoteInputActive {
    static constexpr std::uint8_t tag = 26;
    protocol::DeviceId peer;
    bool operator==(const RemoteInputActive&) const = default;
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
struct TimelineChanged {
    static constexpr std::uint8_t tag = 40;
    bool operator==(const TimelineChanged&) const = default;
};
struct LocalSendChanged {
    static constexpr std::uint8_t tag = 41;
    bool operator==(const LocalSendChanged&) const = default;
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

/// What a feature's own kind (an equality-comparable struct with its fixed tag number) must be to ride the
/// broadcast in a `FeatureEvent`. The tag is asked first: the variant tries every type it is handed against this,
/// results holding an event too, and comparing those would need the event type being defined.
template <class Kind>
concept FeatureKind = requires { { Kind::tag } -> std::convertible_to<std::uint8_t>; } &&
                      std::copy_constructible<Kind> && std::equality_comparable<Kind>;

/// A kind a feature defines in its own folder (transfer/events.hpp, photos/events.hpp, deck/events.hpp,
/// mirror/events.hpp), carried
/// by the node without the node knowing it, so the node's headers name no feature. Made from the kind as it
/// stands (`node.emit_event(transfer::TransferUpdated{t})`); read back with `node::event_as<Kind>(event)`. The
/// kind is kept once, immutable, and shared by every receiver's copy.
class FeatureEvent {
public:
    template <FeatureKind Kind>
    // NOLINTNEXTLINE(google-explicit-constructor): a feature emits its kind as the node emits its own.
    FeatureEvent(Kind kind)
        : m_tag(Kind::tag), m_type(&type_key<Kind>), m_kind(std::make_shared<const Kind>(std::move(kind))),
          m_equal([](const void* a, const void* b) {
              return *static_cast<const Kind*>(a) == *static_cast<const Kind*>(b);
          }) {}

    /// The kind's tag number.
    [[nodiscard]] std::uint8_t kind_tag() const { return m_tag; }
    /// The kind carried, or null when it is another.
    template <class Kind>
    [[nodiscard]] const Kind* get_if() const {
        return m_type == &type_key<Kind> ? static_cast<const Kind*>(m_kind.get()) : nullptr;
    }

    bool operator==(const FeatureEvent& other) const {
        return m_type == other.m_type && m_equal(m_kind.get(), other.m_kind.get());
    }

private:
    // One address per kind, the same in every file: it tells kinds apart where two might share a tag by mistake.
    template <class Kind>
    static constexpr char type_key = 0;

    std::uint8_t m_tag;
    const char* m_type;
    std::shared_ptr<const void> m_kind;
    bool (*m_equal)(const void*, const void*);
};
}  // namespace event

/// Every kind the node knows, in tag order, but 27 (the desktop's PC actions raise the prompt of a screen-viewing
/// request themselves) and 42 (a phone's sound goes to its sink, session/stream_sinks.hpp, not the broadcast); then
/// the features' own kinds, whose tags fill the gaps.
using NodeEvent = std::variant<
    event::PeerAdded, event::PeerRemoved, event::PeerLink, event::PeerInfo, event::PeerPower, event::PeerCapabilities,
    event::PhoneBattery, event::UpdateHint, event::RemoteInputPrompt, event::NearbyRoute, event::NearbyRouteGone,
    event::Pairing, event::NotificationsReplaced, event::NotificationPosted, event::NotificationRemoved,
    event::ClipboardReceived, event::ClipboardHistoryChanged, event::MediaPlayers, event::CallUpdate,
    event::CallLogChanged, event::ContactsChanged, event::MirrorSession, event::ChatChanged, event::RemoteInputActive,
    event::PhoneToggles, event::PeerWakeInfo, event::PeerReconnect, event::PeerAudioState, event::StorageAccessPrompt,
    event::PhoneStorageChanged, event::WebcamStream, event::PhoneMicStream, event::CameraCaptureOffered,
    event::CameraCaptureCancelled, event::TimelineChanged, event::LocalSendChanged,
    event::SendQueueChanged, event::QueueDiscarded, event::PcRinging, event::FeatureEvent>;

/// The kind's tag number.
[[nodiscard]] std::uint8_t tag_of(const NodeEvent& event);

/// Whether the kind is one of the variant's own alternatives.
template <class Kind, class Variant>
inline constexpr bool is_own_kind = false;
template <class Kind, class... Own>
inline constexpr bool is_own_kind<Kind, std::variant<Own...>> = (std::is_same_v<Kind, Own> || ...);

/// The event as the kind asked for, or null when it is another: one of the node's own kinds or a feature's.
template <class Kind>
[[nodiscard]] const Kind* event_as(const NodeEvent& event) {
    if constexpr (is_own_kind<Kind, NodeEvent>) {
        return std::get_if<Kind>(&event);
    } else {
        static_assert(event::FeatureKind<Kind>, "not a kind of event");
        const auto* carried = std::get_if<event::FeatureEvent>(&event);
        return carried != nullptr ? carried->get_if<Kind>() : nullptr;
    }
}

/// Room of the event ring, allocated once.
inline constexpr std::size_t event_capacity = 2048;

using EventSender = platform::runtime::BroadcastSender<NodeEvent>;
using EventReceiver = platform::runtime::BroadcastReceiver<NodeEvent>;

}  // namespace vellumtide::core::node
