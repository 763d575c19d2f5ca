#include "deck/deck_handler.hpp"

#include "deck/deck_share.hpp"
#include "vellumtide/core/deck/deck_requests.hpp"

namespace vellumtide::core::deck {

std::optional<protocol::Message> NodeDeckHandler::deck_layout_message() {
    return deck::deck_layout_message(m_share.layout());
}

std::optional<protocol::Message> NodeDeckHandler::pc_audio_state_message() {
    return deck::pc_audio_message(m_share.pc_audio());
}

}  // namespace vellumtide::core::deck
