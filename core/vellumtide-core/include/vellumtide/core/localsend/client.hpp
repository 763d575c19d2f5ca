#pragma once
// The LocalSend service's switch, the devices the desktop lists and its call to look for them again, over the
// node and the records they go through. Made once the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/localsend/localsend_service.hpp"
#include "vellumtide/core/requests/queries.hpp"

#include <expected>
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
    /// The LocalSend service the node runs with; none without LocalSend.
    [[nodiscard]] std::shared_ptr<node::LocalSendService> localsend_service() const {
        return node::localsend_service(m_records);
    }
    [[nodiscard]] std::expected<void, RequestError> set_localsend_enabled(bool on) const {
        return node::set_localsend_enabled(m_records, on);
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::localsend
