#pragma once
// The PC state the node tells every connected phone: its capability list and power level ("hello.update"),
// the deck layout ("deck.layout"), the PC audio state ("deck.state") and its wake-on-LAN data ("pc.wake_info").
// Each operation stores the state first, so a phone that connects later gets it from its session start-up.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

// The layout form phones are given (the deck module's records).
using DeckTile = deck::DeckLayoutTile;
using DeckPage = deck::DeckLayoutPage;

inline constexpr std::size_t max_deck_pages = deck::max_pages;
inline constexpr std::size_t max_deck_tiles = deck::max_tiles_per_page;

/// The layout cleaned by the deck's rules; none when no page is left.
[[nodiscard]] std::optional<std::vector<DeckPage>> sanitize_deck_pages(std::vector<DeckPage> pages);
/// The one-way "deck.layout" {pages: [{id, name, tiles: [{id, label, icon, color, kind}]}]}.
[[nodiscard]] protocol::Message deck_layout_message(const std::vector<DeckPage>& pages);
/// The one-way "deck.state" {playing, volume, muted, mic_muted when known, output_devices when any, with
/// is_default only on the default device}.
[[nodiscard]] protocol::Message pc_audio_message(const protocol::PcAudioState& state);

/// How long a message for one of several phones may wait for room in that phone's writer queue. A phone that
/// stopped reading thus holds up the others for this long at most; its heartbeat deals with it.
inline constexpr std::chrono::seconds broadcast_send_limit{2};

/// Queues a message for one phone of several; `TimedOut` when its queue had no room in time, `Offline` when
/// the session is gone.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_among_many(
    std::shared_ptr<session::Session> session, protocol::Message message);

/// "hello.update" with the given fields, in the order caps, power, device.
[[nodiscard]] protocol::Message hello_update_message(const std::optional<std::vector<std::string>>& caps,
                                                     std::optional<protocol::PowerLevel> power,
                                                     const std::optional<protocol::DeviceInfo>& device);

/// Stores the desktop's extra capability names and the power level, tells every phone the whole list
/// ("hello.update", logging a failed send at debug level), republishes the paired devices and pushes the deck.
[[nodiscard]] boost::asio::awaitable<void> set_local_capabilities(std::shared_ptr<node::Node> node,
                                                                  std::vector<std::string> extra,
                                                                  protocol::PowerLevel power);

/// The layout phones are shown now (the deck's record): the default deck until the desktop hands over the user's.
[[nodiscard]] std::vector<DeckPage> deck_layout(const FeatureRecords& records);
/// Cleans and stores the layout in the deck's record and sends it while this PC offers "deck.actions"; `Protocol`
/// "invalid deck layout" (nothing stored) when no page is left.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_deck_layout(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::vector<DeckPage> pages);

/// Cleans and stores the state in the deck's record; when it changed, sends it while this PC offers
/// "deck.actions" or "pc.audio".
[[nodiscard]] boost::asio::awaitable<void> set_pc_audio(std::shared_ptr<node::Node> node, FeatureRecords records,
                                                        protocol::PcAudioState state);

/// Normalises and stores the data in the wake record; unless it equals the data stored before, sends it to every
/// phone.
[[nodiscard]] boost::asio::awaitable<void> send_wake_info(std::shared_ptr<node::Node> node, FeatureRecords records,
                                                          protocol::PcWakeInfo info);

/// "pc.wake_info" to one phone from the wake record (nothing when none is stored): the lists while its
/// "pc_actions" toggle is on, an empty "macs" alone while it is off. A failed send is dropped.
[[nodiscard]] boost::asio::awaitable<void> send_wake_info_now(std::shared_ptr<node::Node> node,
                                                              FeatureRecords records,
                                                              std::shared_ptr<session::Session> session);

/// The deck layout (while this PC offers "deck.actions"), then the PC audio state (while it offers
/// "deck.actions" or "pc.audio"), to one phone; failures dropped.
[[nodiscard]] boost::asio::awaitable<void> push_deck(std::shared_ptr<node::Node> node,
                                                     std::shared_ptr<session::Session> session);

}  // namespace vellumtide::core::requests
