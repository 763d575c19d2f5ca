#pragma once
// What the desktop and the other requests read of the node and the few switches they flip on it directly: the live
// sessions, this device's id and hello, a paired device's link, name, toggles, declared methods and reconnect switch,
// the LocalSend fingerprints paired devices announced, the advertised capabilities, the network's changes, the
// reconnect loops, pairing with local devices and the node's blocking pool. Each is one call on the node, so its
// callers need no more of it than this header.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class ActionParts;
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

class ClipboardHistory;  // services.hpp

/// The device's live session (not cancelled, connection open); none without one.
[[nodiscard]] std::shared_ptr<session::Session> live_session(const node::Node& node, const protocol::DeviceId& device);
/// Every live session.
[[nodiscard]] std::vector<std::shared_ptr<session::Session>> live_sessions(const node::Node& node);

/// This device's id.
[[nodiscard]] protocol::DeviceId own_id(const node::Node& node);
/// This device's hello now.
[[nodiscard]] node::Hello local_hello(const node::Node& node);

/// The stored name of a paired device, else the name it was discovered with, else its short id.
[[nodiscard]] std::string device_name(node::Node& node, const protocol::DeviceId& device);
/// The stored value of the device's feature toggle, else its default; a name that is no toggle is off.
[[nodiscard]] bool toggle_on(node::Node& node, const protocol::DeviceId& device, std::string_view name);
/// Whether the paired device's stored capability list holds `method`; false when not paired.
[[nodiscard]] std::expected<bool, RequestError> peer_declares_method(node::Node& node, const protocol::DeviceId& device,
                                                                     std::string_view method);
/// A paired computer, or a paired device that lists "notify.show".
[[nodiscard]] bool peer_accepts_notifications(node::Node& node, const protocol::DeviceId& device);
/// The LocalSend fingerprints (lower-case) that connected paired devices announced.
[[nodiscard]] std::set<std::string> paired_localsend_fingerprints(node::Node& node);
/// The device's last published link state; offline without a time when none was published.
[[nodiscard]] node::LinkState link_state(const node::Node& node, const protocol::DeviceId& device);
/// Recomputes what the device may use and publishes it when it changed.
void refresh_capabilities(node::Node& node, const protocol::DeviceId& device);

/// Stores the device's reconnect switch; off closes its session. `NotPaired`, or the store's error.
[[nodiscard]] std::expected<void, RequestError> set_reconnect(node::Node& node, const protocol::DeviceId& device,
                                                              bool on);
/// Unpairs the device: its session closed, its records dropped, the desktop told. The store's error.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(std::shared_ptr<node::Node> node,
                                                                                   protocol::DeviceId device);
/// Ends the phone's microphone stream to this PC; whether one ran.
bool end_mic(node::Node& node, const protocol::DeviceId& device);
/// Applies the away-mode setting (closes sessions the new rule forbids, re-feeds addresses). Never fails.
void set_away_mode(node::Node& node, bool on);
/// Ends a wait of every reconnect loop (or their next ones).
void wake_all_reconnects(node::Node& node);
/// Starts pairing with unpaired devices that have a local route and did not come from the USB feed.
void pair_local_devices(node::Node& node);

/// Replaces the desktop's extra capability names and the advertised power level; the list advertised now.
std::vector<std::string> set_extra_capabilities(node::Node& node, std::vector<std::string> names,
                                                protocol::PowerLevel power);
/// Tells the endpoint (unless it is closed) and, in away mode, the internet lookups that the network changed.
void tell_network_changed(node::Node& node);
/// Wakes the longest waiter on the USB rescan signal: the USB device watch polls ADB, or a device link in its
/// back-off tries its forward again, at once.
void rescan_usb(node::Node& node);

/// What this PC does for its phones, one part per feature (the host's, else the node's refusals).
[[nodiscard]] const session::ActionParts& action_parts(node::Node& node);
/// The clipboard history as the requests use it: the one in `records`' services.
[[nodiscard]] std::shared_ptr<ClipboardHistory> clipboard_history(const FeatureRecords& records);

/// Runs `work` on the node's blocking pool and resumes when it has run.
[[nodiscard]] boost::asio::awaitable<void> run_blocking(std::shared_ptr<node::Node> node, std::function<void()> work);

}  // namespace vellumtide::core::requests
