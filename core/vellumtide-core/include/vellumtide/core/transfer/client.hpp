#pragma once
// The desktop's file sends to a phone or a LocalSend device, the answers to offers, and what it does to transfers
// under way and sends waiting in the queue, over the node and the records they go through. Made once the node runs
// (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::core::transfer {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_files(
        std::array<std::uint8_t, 32> target, std::vector<std::filesystem::path> paths) const {
        return requests::send_files(m_node, m_records, target, std::move(paths));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_handoff(
        std::array<std::uint8_t, 32> target, std::vector<std::filesystem::path> paths) const {
        return requests::send_handoff(m_node, m_records, target, std::move(paths));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_transfer(
        requests::TransferSend send) const {
        return requests::send_transfer(m_node, m_records, std::move(send));
    }
    /// The user's cancel of whatever carries `id` (a held offer, a live transfer, a queued send).
    [[nodiscard]] std::expected<bool, RequestError> cancel_queued_send(std::string_view id) const {
        return node::cancel_queued_send(*m_node, m_records, id);
    }
    [[nodiscard]] std::expected<std::uint32_t, RequestError> cancel_all_queued(
        const std::optional<protocol::DeviceId>& device) const {
        return node::cancel_all_queued(*m_node, m_records, device);
    }
    void accept_offer(std::string_view id) const { node::accept_offer(m_records, id); }
    void pause_transfer(std::string_view id) const { requests::pause_transfer(m_records, id); }
    void resume_transfer(std::string id) const { requests::resume_transfer(m_node, m_records, std::move(id)); }
    [[nodiscard]] std::expected<bool, RequestError> retry_queued_send(std::string_view id) const {
        return requests::retry_queued_send(*m_node, id);
    }
    [[nodiscard]] std::optional<std::string> last_active_send_id(const protocol::DeviceId& device) const {
        return requests::last_active_send_id(*m_node, device);
    }
    [[nodiscard]] std::expected<std::vector<store::QueuedSendInfo>, RequestError> send_queue_items() const {
        return requests::send_queue_items(*m_node);
    }

    /// Runs `work` on the node's blocking pool (where a send's paths are expanded) and resumes when it has run.
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) const {
        return requests::run_blocking(m_node, std::move(work));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::transfer
