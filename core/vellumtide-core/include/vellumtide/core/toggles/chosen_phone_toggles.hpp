#pragma once
// The phone toggles the desktop chose to show on a phone: kept in the toggles' record and sent to the phone at its
// session's start, on a refresh and on a resync.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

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
