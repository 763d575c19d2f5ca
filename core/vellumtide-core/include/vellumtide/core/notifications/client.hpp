#pragma once
// The desktop's notices to phones: this PC's task notices, and the actions on a phone's notifications sent as
// requests to it, over the node and the records they go through. Made once the node runs
// (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/notifications/task_notices.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace vellumtide::core::notifications {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> notify_task(
        std::optional<protocol::DeviceId> device, protocol::TaskNotify notice) const {
        return notifications::notify_task(m_node, m_records, std::move(device), std::move(notice));
    }
    /// One message to the paired phone, answered within the request limit.
    [[nodiscard]] boost::asio::awaitable<std::expected<protocol::Message, RequestError>> request(
        protocol::DeviceId device, protocol::Message message) const {
        return requests::request(m_node, device, std::move(message));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::notifications
