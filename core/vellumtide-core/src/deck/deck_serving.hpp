#pragma once
// The node's side of a phone's deck, PC-audio, power and link requests.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/session/host.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace vellumtide::core::node {

class Node;

/// The deck and action blocks for the families "deck." and "pc." / "link." / "task."; not handled otherwise. The
/// deck's record is the one in `records`.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_deck_family(
    std::shared_ptr<Node> node, requests::FeatureRecords records, session::Family family,
    std::shared_ptr<session::Session> session, const protocol::Message& message);

}  // namespace vellumtide::core::node
