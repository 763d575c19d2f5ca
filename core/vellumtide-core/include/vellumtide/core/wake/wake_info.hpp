#pragma once
// This PC's wake-on-LAN data ("pc.wake_info") as phones are told it: stored in the wake record first, so a phone
// that connects later gets it from its session start-up.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// Normalises and stores the data in the wake record; unless it equals the data stored before, sends it to every
/// phone.
[[nodiscard]] boost::asio::awaitable<void> send_wake_info(std::shared_ptr<node::Node> node, FeatureRecords records,
                                                          protocol::PcWakeInfo info);

/// "pc.wake_info" to one phone from the wake record (nothing when none is stored): the lists while its
/// "pc_actions" toggle is on, an empty "macs" alone while it is off. A failed send is dropped.
[[nodiscard]] boost::asio::awaitable<void> send_wake_info_now(std::shared_ptr<node::Node> node,
                                                              FeatureRecords records,
                                                              std::shared_ptr<session::Session> session);

}  // namespace vellumtide::core::requests
