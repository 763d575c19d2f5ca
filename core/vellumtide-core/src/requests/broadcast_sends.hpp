#pragma once
// The send to every phone that the node's broadcasts share (broadcasts.cpp): the deck's and the capability list's.

#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::requests {

/// Hands a copy of the message to every live session in turn; each send bounded by the broadcast limit. Failures
/// are logged at debug level when `log_failures`, else dropped.
[[nodiscard]] boost::asio::awaitable<void> send_to_all(std::shared_ptr<node::Node> node, protocol::Message message,
                                                      bool log_failures);

}  // namespace vellumtide::core::requests
