#pragma once
// The LocalSend devices the desktop lists and its call to look for them again, over the node and the records
// they go through. Made once the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/requests/queries.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::core::localsend {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] std::vector<requests::LocalSendPeer> localsend_peers() const {
        return requests::localsend_peers(*m_node, m_records);
    }
    void refresh_localsend() const { requests::refresh_localsend(m_records); }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::localsend
