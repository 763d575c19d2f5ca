#pragma once
// The node's deck handler for its sessions: the "deck.layout" and "deck.state" messages a connecting phone is
// given, from the layout and PC audio state the desktop's requests keep.

#include "vellumtide/core/session/handlers.hpp"

namespace vellumtide::core::node::requests {
class RequestState;
}  // namespace vellumtide::core::node::requests

namespace vellumtide::core::deck {

class NodeDeckHandler final : public session::DeckHandler {
public:
    /// `requests` outlives the handler.
    explicit NodeDeckHandler(node::requests::RequestState& requests) : m_requests(requests) {}

    [[nodiscard]] std::optional<protocol::Message> deck_layout_message() override;
    [[nodiscard]] std::optional<protocol::Message> pc_audio_state_message() override;

private:
    node::requests::RequestState& m_requests;
};

}  // namespace vellumtide::core::deck
