#pragma once
// The node's side of the media messages: its toggles, capabilities, events and this device's players (its
// `PcMedia` part) as the media block needs them.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::media {

/// Serves one "media." message for `node`; this device's players go out through the services in `records`.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_on_node(
    std::shared_ptr<node::Node> node, requests::FeatureRecords records, std::shared_ptr<session::Session> session,
    const protocol::Message& message);

}  // namespace vellumtide::core::media
