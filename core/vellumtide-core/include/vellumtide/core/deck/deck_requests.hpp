#pragma once
// The deck layout ("deck.layout") and PC audio state ("deck.state") this PC shows every connected phone. Each
// operation stores the state in the deck's record first, so a phone that connects later gets it from its session
// start-up.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::deck {

/// The layout cleaned by the deck's rules; none when no page is left.
[[nodiscard]] std::optional<std::vector<DeckLayoutPage>> sanitize_deck_pages(std::vector<DeckLayoutPage> pages);
/// The one-way "deck.layout" {pages: [{id, name, tiles: [{id, label, icon, color, kind}]}]}.
[[nodiscard]] protocol::Message deck_layout_message(const std::vector<DeckLayoutPage>& pages);
/// The one-way "deck.state" {playing, volume, muted, mic_muted when known, output_devices when any, with
/// is_default only on the default device}.
[[nodiscard]] protocol::Message pc_audio_message(const protocol::PcAudioState& state);

/// The layout phones are shown now (the deck's record): the default deck until the desktop hands over the user's.
[[nodiscard]] std::vector<DeckLayoutPage> deck_layout(const requests::FeatureRecords& records);
/// Cleans and stores the layout in the deck's record and sends it while this PC offers "deck.actions"; `Protocol`
/// "invalid deck layout" (nothing stored) when no page is left.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_deck_layout(
    std::shared_ptr<node::Node> node, requests::FeatureRecords records, std::vector<DeckLayoutPage> pages);

/// Cleans and stores the state in the deck's record; when it changed, sends it while this PC offers
/// "deck.actions" or "pc.audio".
[[nodiscard]] boost::asio::awaitable<void> set_pc_audio(std::shared_ptr<node::Node> node,
                                                        requests::FeatureRecords records,
                                                        protocol::PcAudioState state);

}  // namespace vellumtide::core::deck
