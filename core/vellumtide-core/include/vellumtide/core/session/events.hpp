#pragma once
// The node's public events that a session raises from what its phone sent. They are the very kinds the node's
// `NodeEvent` names (node/events.hpp): a session hands them to its host, which broadcasts them as they are.
// Defined here, below the node, because the sessions raise them.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumtide::core::session {

namespace event {
// Each kind carries its fixed tag number: the desktop and the logs know kinds by it.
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
struct ChatChanged {
    static constexpr std::uint8_t tag = 25;
    /// None: every thread of the phone changed.
    std::optional<std::string> thread;
    protocol::DeviceId peer;
    bool operator==(const ChatChanged&) const = default;
};
struct PhoneToggles {
    static constexpr std::uint8_t tag = 28;
    protocol::PhoneToggles state;
    protocol::DeviceId peer;
    bool operator==(const PhoneToggles&) const = default;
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
struct CameraCaptureCancelled {
    static constexpr std::uint8_t tag = 39;
    std::string request_id;
    std::optional<std::string> reason;
    protocol::DeviceId peer;
    bool operator==(const CameraCaptureCancelled&) const = default;
};
/// A phone started this PC ringing, or the ring was stopped (no peer).
struct PcRinging {
    static constexpr std::uint8_t tag = 45;
    std::optional<protocol::DeviceId> peer;
    bool operator==(const PcRinging&) const = default;
};
}  // namespace event

/// The kinds a session may raise, in tag order.
using SessionEvent =
    std::variant<event::PeerInfo, event::PeerPower, event::PhoneBattery, event::UpdateHint, event::RemoteInputPrompt,
                 event::NotificationsReplaced, event::NotificationPosted, event::NotificationRemoved,
                 event::ClipboardReceived, event::ClipboardHistoryChanged, event::CallUpdate, event::CallLogChanged,
                 event::ContactsChanged, event::ChatChanged, event::PhoneToggles, event::PhoneMicStream,
                 event::CameraCaptureOffered, event::CameraCaptureCancelled, event::PcRinging>;

}  // namespace vellumtide::core::session
