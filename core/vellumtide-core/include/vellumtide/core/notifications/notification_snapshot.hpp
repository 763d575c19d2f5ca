#pragma once
// This device's notifications sent to a phone as one snapshot: at its session's start, on a resync, and when its
// "notifications" toggle is switched.

#include "vellumtide/core/requests/records.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// "notify.snapshot" {items} with this device's notifications (none while the phone's "notifications" toggle is
/// stored off), when notifications are shared and the phone takes them. Failures dropped.
[[nodiscard]] boost::asio::awaitable<void> send_notification_snapshot(std::shared_ptr<node::Node> node,
                                                                      FeatureRecords records,
                                                                      std::shared_ptr<session::Session> session);

}  // namespace vellumtide::core::requests
