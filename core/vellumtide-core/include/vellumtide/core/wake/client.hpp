#pragma once
// This PC's wake data as phones are told it, over the node and the records it goes through. Made once the node
// runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/wake/wake_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace vellumtide::core::wake {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<void> send_wake_info(protocol::PcWakeInfo info) const {
        return requests::send_wake_info(m_node, m_records, std::move(info));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::wake
