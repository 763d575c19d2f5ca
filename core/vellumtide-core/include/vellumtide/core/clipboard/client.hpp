#pragma once
// The desktop's clipboard sends to a phone (text, an image, a history entry again) and the sealed history they
// are recorded in, over the node and the records they go through. Made once the node runs
// (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::clipboard {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_clipboard_text(
        protocol::DeviceId device, std::string text, std::optional<std::string> html,
        std::optional<std::string> rtf) const {
        return requests::send_clipboard_text(m_node, m_records, device, std::move(text), std::move(html),
                                             std::move(rtf));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_clipboard_image(
        protocol::DeviceId device, std::string mime, std::vector<std::uint8_t> bytes) const {
        return requests::send_clipboard_image(m_node, m_records, device, std::move(mime), std::move(bytes));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_clipboard_history_item(
        protocol::DeviceId device, std::string entry_id) const {
        return requests::send_clipboard_history_item(m_node, m_records, device, std::move(entry_id));
    }
    /// The sealed history the sends are recorded in.
    [[nodiscard]] std::shared_ptr<requests::ClipboardHistory> clipboard_history() const {
        return requests::clipboard_history(m_records);
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::clipboard
