#pragma once
// The node's records that its transfer services share, for the files that install and drive them (file transfer,
// cancelling a send, LocalSend): the offline send queue's scheduling and the live transfers. Each lives with the
// node (node.cpp).

#include <memory>

namespace vellumtide::core::node {

class Node;
class LiveTransfers;  // live_transfers.hpp
class SendQueue;  // queue/send_queue.hpp

[[nodiscard]] const std::shared_ptr<SendQueue>& send_queue_of(Node& node);
[[nodiscard]] const std::shared_ptr<LiveTransfers>& live_transfers_of(Node& node);

}  // namespace vellumtide::core::node
