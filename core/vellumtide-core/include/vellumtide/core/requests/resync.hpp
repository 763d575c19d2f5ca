#pragma once
// Bringing the node and every connected phone up to date in one pass: the USB link, pending local pairings and
// the endpoint's view of the network are nudged, the desktop gets the paired devices and LocalSend again, and
// each phone is sent the state it needs after a disruption.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// The pass; never fails. Per phone, in this order: "hello.update" (the device only), "notify.sync",
/// "media.sync", "notify.snapshot", its media players, "phone.toggles", "pc.wake_info", its task notices,
/// the deck. A phone that takes no message within the broadcast limit is skipped for the rest of the pass.
[[nodiscard]] boost::asio::awaitable<void> resync(std::shared_ptr<node::Node> node, FeatureRecords records);

/// "notify.snapshot" {items} with this device's notifications (none while the phone's "notifications" toggle is
/// stored off), when notifications are shared and the phone takes them. Failures dropped.
[[nodiscard]] boost::asio::awaitable<void> send_notification_snapshot(std::shared_ptr<node::Node> node,
                                                                      FeatureRecords records,
                                                                      std::shared_ptr<session::Session> session);

/// Stores the desktop's choice of phone toggles (none: no choice) in the toggles' record, sent with the next
/// refresh or resync.
void choose_phone_toggles(const FeatureRecords& records, std::optional<protocol::PhoneToggles> toggles);
/// "phone.toggles" with the desktop's choice, while the phone's "toggles" feature is on. Failures dropped.
[[nodiscard]] boost::asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<node::Node> node,
                                                                 FeatureRecords records,
                                                                 std::shared_ptr<session::Session> session);

/// "phone.toggles" {dnd, ringer, flashlight when known, volume, brightness, wifi, bluetooth}.
[[nodiscard]] protocol::Message phone_toggles_message(const protocol::PhoneToggles& toggles);

}  // namespace vellumtide::core::requests
