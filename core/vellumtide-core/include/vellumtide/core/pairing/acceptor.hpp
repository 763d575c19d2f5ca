#pragma once
// The responder side at the node: the handler of incoming pairing connections, and the responder run that
// pairs a phone that scanned this device's link or started a code pairing with it.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::pairing {

/// Close codes and reasons of pairing connections.
inline constexpr std::uint64_t close_code_paired = 0;
inline constexpr std::uint64_t close_code_failed = 1;
inline constexpr std::uint64_t close_code_not_pairing = 6;
inline constexpr std::string_view close_reason_paired = "paired";
inline constexpr std::string_view close_reason_failed = "failed";
inline constexpr std::string_view close_reason_storage = "storage";
inline constexpr std::string_view close_reason_not_pairing = "not pairing";
/// How long a responder whose run failed gives the phone to close the connection.
inline constexpr std::chrono::seconds failed_close_grace{2};

/// The failure the desktop receives for a pairing that ended with `error`.
[[nodiscard]] node::event::pairing_status::Failed failure_of(const RequestError& error);
/// Emits the pairing's failure to the desktop; returns `error` unchanged.
RequestError report_failure(node::Node& node, RequestError error);

struct PairingState;

/// One incoming connection with the pairing protocol identifier, as its own task on a strand: refuses it
/// (6 "not pairing") outside pairing mode unless it runs on the local network, runs the responder, hands a paired
/// phone to the node's paired transition and closes with 0 "paired", 1 "storage" or 1 "failed". Holds the node
/// weakly and ends at once when it is gone; `state` is the node's pairing state. Everything it uses is a
/// parameter, kept in the task's own frame, so nothing it reads goes before the task ends.
[[nodiscard]] boost::asio::awaitable<void> accept_pairing(std::weak_ptr<node::Node> node,
                                                          std::shared_ptr<PairingState> state,
                                                          platform::p2p::Connection connection);

}  // namespace vellumtide::core::pairing
