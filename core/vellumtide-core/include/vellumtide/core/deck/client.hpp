#pragma once
// The deck layout and this PC's audio state as phones are shown them, over the node and the records they go
// through. Made once the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/deck/deck_requests.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::core::deck {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] std::vector<DeckLayoutPage> deck_layout() const { return deck::deck_layout(m_records); }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_deck_layout(
        std::vector<DeckLayoutPage> pages) const {
        return deck::set_deck_layout(m_node, m_records, std::move(pages));
    }
    [[nodiscard]] boost::asio::awaitable<void> set_pc_audio(protocol::PcAudioState state) const {
        return deck::set_pc_audio(m_node, m_records, std::move(state));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::deck
