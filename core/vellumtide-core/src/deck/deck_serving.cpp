#include "deck/deck_serving.hpp"

#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/deck/events.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/core/deck/deck_requests.hpp"
#include "deck/deck_share.hpp"
#include "vellumtide/core/deck/deck_actions.hpp"

#include <chrono>

namespace vellumtide::core::node {

namespace {

/// The node as the deck requests see it: the layout phones were given, toggles, and the PC audio state.
class NodeDeckHost final : public session::DeckHost {
public:
    NodeDeckHost(std::shared_ptr<Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)), m_share(*m_records.deck) {}

    std::optional<std::string> deck_tile_kind(std::string_view tile) override {
        auto found = deck::find_tile(m_share.layout(), tile);
        if (!found) return std::nullopt;
        return std::move(found->kind);
    }
    bool effective_toggle(const protocol::DeviceId& peer, std::string_view name) override {
        return peer_directory(*m_node).toggle_on(peer, name);
    }
    protocol::PcAudioState pc_audio_state() override { return m_share.pc_audio(); }
    boost::asio::awaitable<void> publish_pc_audio(protocol::PcAudioState state) override {
        auto publishing = deck::set_pc_audio(m_node, m_records, std::move(state));
        co_await std::move(publishing);
    }
    void peer_layout_announced(const protocol::DeviceId& peer, deck::DeckLayout layout) override {
        m_share.set_peer_layout(peer, layout);
        events_of(*m_node).send(deck::PeerDeckLayout{std::move(layout), peer});
    }
    void peer_audio_announced(const protocol::DeviceId& peer, protocol::PcAudioState state) override {
        m_share.set_peer_pc_audio(peer, state);
        events_of(*m_node).send(event::PeerAudioState{std::move(state), peer});
    }

    void link_opened(const protocol::DeviceId& peer, const std::string& url,
                     const std::optional<std::string>& title) override {
        store::TimelineEntry entry;
        entry.kind = store::TimelineKind::Link;
        entry.device_id = peer;
        entry.device_name = peer_directory(*m_node).device_name(peer);
        entry.incoming = true;
        entry.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
        auto [shown, detail] = handoff::link_preview(url, title ? std::optional<std::string_view>(*title) : std::nullopt);
        entry.title = std::move(shown);
        entry.detail = std::move(detail);
        entry.target = url;
        // The link was opened either way: a timeline that could not keep it changes nothing for the phone.
        (void)requests::insert_timeline_entry(*m_node, std::move(entry));
    }

private:
    std::shared_ptr<Node> m_node;
    requests::FeatureRecords m_records;
    deck::DeckShare& m_share;
};

}  // namespace

boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_deck_family(
    std::shared_ptr<Node> node, requests::FeatureRecords records, session::Family family,
    std::shared_ptr<session::Session> session, const protocol::Message& message) {
    NodeDeckHost deck(node, std::move(records));
    if (family == session::Family::Deck) {
        auto serving = session::serve_deck(session_host(*node), deck, std::move(session), message);
        co_return co_await std::move(serving);
    }
    if (family == session::Family::Actions) {
        auto serving = session::serve_actions(session_host(*node), deck, std::move(session), message);
        co_return co_await std::move(serving);
    }
    co_return session::Served::NotHandled;
}

}  // namespace vellumtide::core::node
