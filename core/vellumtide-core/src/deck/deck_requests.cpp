// The desktop's deck requests: the layout and PC audio state this PC shares, stored in the deck's record and sent to
// every phone that shows them.
#include "vellumtide/core/deck/deck_requests.hpp"

#include "deck/deck_share.hpp"
#include "requests/broadcast_sends.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

namespace vellumtide::core::deck {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::Message;
using requests::FeatureRecords;
using requests::notice;
using requests::send_to_all;

namespace {

constexpr std::string_view deck_capability = "deck.actions";
constexpr std::string_view pc_audio_capability = "pc.audio";

}  // namespace

std::optional<std::vector<DeckLayoutPage>> sanitize_deck_pages(std::vector<DeckLayoutPage> pages) {
    return sanitize(std::move(pages));
}

protocol::Message deck_layout_message(const std::vector<DeckLayoutPage>& pages) {
    cbor::Writer w;
    w.map(1).key("pages").array(pages.size());
    for (const auto& page : pages) {
        w.map(3).key("id").text(page.id).key("name").text(page.name).key("tiles").array(page.tiles.size());
        for (const auto& tile : page.tiles) {
            w.map(5)
                .key("id").text(tile.id)
                .key("label").text(tile.label)
                .key("icon").text(tile.icon)
                .key("color").text(tile.color)
                .key("kind").text(tile.kind);
        }
    }
    return notice("deck.layout", w.take());
}

protocol::Message pc_audio_message(const protocol::PcAudioState& state) {
    cbor::MapBuilder map;
    cbor::put_bool(map, "playing", state.playing);
    map.entry("volume").uint(state.volume);
    cbor::put_bool(map, "muted", state.muted);
    if (state.mic_muted) {
        cbor::put_bool(map, "mic_muted", *state.mic_muted);
    }
    if (!state.output_devices.empty()) {
        auto& devices = map.entry("output_devices").array(state.output_devices.size());
        for (const auto& device : state.output_devices) {
            devices.map(device.is_default ? 3 : 2).key("id").text(device.id).key("name").text(device.name);
            if (device.is_default) {
                devices.key("is_default").boolean(true);
            }
        }
    }
    return notice("deck.state", map.finish());
}

std::vector<DeckLayoutPage> deck_layout(const FeatureRecords& records) { return records.deck->layout(); }

asio::awaitable<std::expected<void, RequestError>> set_deck_layout(std::shared_ptr<node::Node> node,
                                                                   FeatureRecords records,
                                                                   std::vector<DeckLayoutPage> pages) {
    auto clean = sanitize_deck_pages(std::move(pages));
    if (!clean) {
        co_return std::unexpected(RequestError::protocol("invalid deck layout"));
    }
    Message layout = deck_layout_message(*clean);
    (void)records.deck->set_layout(std::move(*clean));
    if (peer_directory(*node).has_capability(deck_capability)) {
        auto sending = send_to_all(node, std::move(layout), false);
        co_await std::move(sending);
    }
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<void> set_pc_audio(std::shared_ptr<node::Node> node, FeatureRecords records,
                                   protocol::PcAudioState state) {
    auto clean = protocol::PcAudioState::sanitize(std::move(state));
    Message message = pc_audio_message(clean);
    if (!records.deck->set_pc_audio(std::move(clean))) {
        co_return;
    }
    if (peer_directory(*node).has_capability(deck_capability) ||
        peer_directory(*node).has_capability(pc_audio_capability)) {
        auto sending = send_to_all(node, std::move(message), false);
        co_await std::move(sending);
    }
}

}  // namespace vellumtide::core::deck
