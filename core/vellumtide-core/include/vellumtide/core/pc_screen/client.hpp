#pragma once
// Which phones may view this PC's screen, and the stream and codecs it is shared with them in, over the node and
// the records they go through. Made once the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/mirror/mirroring.hpp"
#include "vellumtide/core/requests/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::pc_screen {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    void allow_pc_mirror(const protocol::DeviceId& device, bool allow) const {
        requests::allow_pc_mirror(m_records, device, allow);
    }
    [[nodiscard]] bool pc_mirror_allowed(const protocol::DeviceId& device) const {
        return requests::pc_mirror_allowed(*m_node, m_records, device);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<session::StreamPair, RequestError>> open_pc_mirror_stream(
        protocol::DeviceId device) const {
        return requests::open_pc_mirror_stream(m_node, m_records, device);
    }
    [[nodiscard]] std::expected<std::vector<std::string>, RequestError> pc_mirror_codecs(
        const protocol::DeviceId& device) const {
        return requests::pc_mirror_codecs(*m_node, device);
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::pc_screen
