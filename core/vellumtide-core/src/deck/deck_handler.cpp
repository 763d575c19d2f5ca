#include "deck/deck_handler.hpp"

#include "vellumtide/core/node/requests/request_state.hpp"

namespace vellumtide::core::deck {

std::optional<protocol::Message> NodeDeckHandler::deck_layout_message() {
    return node::requests::deck_layout_message(m_requests.deck.layout());
}

std::optional<protocol::Message> NodeDeckHandler::pc_audio_state_message() {
    return node::requests::pc_audio_message(m_requests.deck.pc_audio());
}

}  // namespace vellumtide::core::deck
