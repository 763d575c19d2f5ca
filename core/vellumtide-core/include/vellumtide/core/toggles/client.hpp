#pragma once
// The desktop's feature toggles of a paired device and the phone's own toggles it sets and reads, over the node
// and the records they go through. Made once the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/toggles/feature_toggle.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::toggles {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_phone_toggle(
        protocol::DeviceId device, std::string toggle, protocol::PhoneToggleValue value) const {
        return requests::set_phone_toggle(m_node, device, std::move(toggle), std::move(value));
    }
    /// The phone's latest toggle report; none before its first.
    [[nodiscard]] std::optional<protocol::PhoneToggles> peer_toggles(const protocol::DeviceId& device) const;
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_feature_toggle(
        protocol::DeviceId device, std::string name, bool on) const {
        return requests::set_feature_toggle(m_node, m_records, device, std::move(name), on);
    }
    [[nodiscard]] std::expected<std::optional<std::vector<std::pair<std::string, bool>>>, RequestError>
    feature_toggles(const protocol::DeviceId& device) const {
        return requests::feature_toggles(*m_node, device);
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::toggles
