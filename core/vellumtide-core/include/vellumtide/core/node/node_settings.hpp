#pragma once
// What a node is made with and the limits and close reasons it works by: what its maker (the start-up, a test)
// needs without the node itself.

#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/node/endpoint_settings.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::session {
class ActionParts;
}  // namespace vellumtide::core::session

namespace vellumtide::core::clipboard {
class ClipboardService;
}  // namespace vellumtide::core::clipboard

namespace vellumtide::core::notifications {
class NotificationService;
}  // namespace vellumtide::core::notifications

namespace vellumtide::core::remote {
class RemoteInputGate;
}  // namespace vellumtide::core::remote

namespace vellumtide::core::requests {
struct FeatureRecords;  // requests/records.hpp
}  // namespace vellumtide::core::requests

namespace vellumtide::core::pairing {
struct PairingState;
}  // namespace vellumtide::core::pairing

namespace vellumtide::core::catch_up {
class CatchUpState;  // catch_up/catch_up.hpp
}  // namespace vellumtide::core::catch_up

namespace vellumtide::core::streams {
class StreamRegistry;  // src/streams/stream_registry.hpp
}  // namespace vellumtide::core::streams

namespace vellumtide::core::node {


/// Close codes and reasons the node puts on connections it refuses, replaces or abandons.
inline constexpr std::uint64_t close_code_refused = 0;
inline constexpr std::uint64_t close_code_unpaired = 2;
inline constexpr std::uint64_t close_code_duplicate = 100;
inline constexpr std::string_view close_reason_away = "away mode disabled";
inline constexpr std::string_view close_reason_reconnect_off = "reconnect off";
inline constexpr std::string_view close_reason_dial_cancelled = "dial cancelled";
inline constexpr std::string_view close_reason_unpaired = "unpaired";
inline constexpr std::string_view close_reason_duplicate = "duplicate";

inline constexpr std::chrono::milliseconds connect_limit_default{15'000};
/// How long a phone has to deliver a capture it was asked for, from its stream's start to the picture saved.
inline constexpr std::chrono::milliseconds capture_limit_default{60'000};
/// How often the connected phones' last-seen time is written while they stay connected: what a restart after a
/// crash reads is at most this old.
inline constexpr std::chrono::milliseconds seen_refresh_default{60'000};
inline constexpr std::chrono::seconds handshake_limit{10};
inline constexpr std::chrono::milliseconds tie_break_wait{750};

/// The shared services the embedder may hand in: the host keeps each too, to act on the node's state, and tests
/// hand in ones they read.
struct NodeServices {
    /// What the PC does for a phone's requests, one part per feature (ringing, clipboard, input...), handed over
    /// at assembly; none: every action keeps its refusal.
    std::shared_ptr<session::ActionParts> action_parts;
    /// The notifications feature's record (notifications/notification_service.hpp), kept to post this PC's
    /// notifications; none: the node's own.
    std::shared_ptr<core::notifications::NotificationService> notifications;
    /// The event broadcast, kept to emit and subscribe; none: the node's own.
    std::optional<EventSender> events;
    /// The clipboard feature's service (clipboard/service.hpp); none: the node's own.
    std::shared_ptr<core::clipboard::ClipboardService> clipboard;
    /// What the push to a newly connected device reads (catch_up.hpp), kept to relay update hints; none: the
    /// node's own.
    std::shared_ptr<catch_up::CatchUpState> catch_up;
    /// What admits a phone's remote input (src/remote/gate.hpp); none: the node's own.
    std::shared_ptr<core::remote::RemoteInputGate> remote_input;
    /// The phones' media streams, clipboard-image slots and media offers; none: the node's own.
    std::shared_ptr<streams::StreamRegistry> stream_registry;
    /// Pairing mode's secret, the code-pairing flag and the confirmation slot (pairing/state.hpp), kept for the
    /// pairings the host starts (pairing/initiator.hpp); none: the node's own.
    std::shared_ptr<core::pairing::PairingState> pairing;
    /// The services slot and the records the node's session handlers keep for other features
    /// (requests/records.hpp), which the maker keeps for the requests; none: the node's own, which no request can
    /// reach.
    std::shared_ptr<const requests::FeatureRecords> records;
};

struct NodeSettings {
    protocol::DeviceId own_id;
    LocalConfig config;
    /// This device's LocalSend fingerprint, sent in every hello.
    std::optional<std::string> localsend_fingerprint;
    bool away_mode = false;
    /// Time from the start of a dial to an established connection.
    std::chrono::milliseconds connect_limit = connect_limit_default;
    /// Time a phone's capture stream has to deliver its picture.
    std::chrono::milliseconds capture_limit = capture_limit_default;
    /// How often the connected phones are written as seen now.
    std::chrono::milliseconds seen_refresh = seen_refresh_default;
    /// Relays and internet lookups for away mode; none unless the host configures them.
    InternetServices internet;
    NodeServices services;
};

}  // namespace vellumtide::core::node
