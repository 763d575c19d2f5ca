#pragma once
// After the PC's network changed: the endpoint re-examines its paths, every live session is checked on a task
// of its own (closed when away mode no longer allows its path, or when it does not answer a short ping), and
// the reconnect loops dial again at once.

#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// How long the check's ping waits for any answer.
inline constexpr std::chrono::seconds recheck_ping_limit{2};
inline constexpr std::uint64_t close_code_network = 0;
inline constexpr std::string_view close_reason_network_lost = "network lost";

/// "ping" {ts: 0}.
[[nodiscard]] protocol::Message recheck_ping();

/// Tells the endpoint, spawns one check per live session and wakes the reconnect loops; does not wait for the
/// checks.
[[nodiscard]] boost::asio::awaitable<void> network_changed(std::shared_ptr<node::Node> node);

/// One session's check: a path away mode no longer allows closes it with 0 "away mode disabled"; a ping that
/// gets no answer in time while nothing else arrived closes it with 0 "network lost".
[[nodiscard]] boost::asio::awaitable<void> recheck_session(std::shared_ptr<node::Node> node,
                                                           std::shared_ptr<session::Session> session);

}  // namespace vellumtide::core::requests
