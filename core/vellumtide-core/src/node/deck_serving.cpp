/*
 * Serves messages of the deck and actions families by passing them to the session handlers, with
 * the node wrapped in a NodeDeckHost for the deck-specific questions. The host reads the layout,
 * toggles and audio state from the node at each call and caches nothing, so a handler sees changes
 * made while it runs.
 */
#include "deck_serving.hpp"

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/node/requests/broadcasts.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/core/session/deck_actions.hpp"

namespace vellumtide::core::node {

namespace {

/// The node as the deck requests see it: the layout phones were given, toggles, and the PC audio state.
class NodeDeckHost final : public session::DeckHost {
public:
    explicit NodeDeckHost(std::shared_ptr<Node> node) : m_node(std::move(node)) {}

    std::optional<std::string> deck_tile_kind(std::string_view tile) override {
        auto found = deck::find_tile(m_node->request_state().deck.layout(), tile);
        // A tile that is not in the current layout has no kind.
        if (!found) return std::nullopt;
        return std::move(found->kind);
    }
    bool effective_toggle(const protocol::DeviceId& peer, std::string_view name) override {
        return m_node->toggle_on(peer, name);
    }
    protocol::PcAudioState pc_audio_state() override { return m_node->request_state().deck.pc_audio(); }
    boost::asio::awaitable<void> publish_pc_audio(protocol::PcAudioState state) override {
        auto publishing = requests::set_pc_audio(m_node, std::move(state));
        co_await std::move(publishing);
    }

private:
    std::shared_ptr<Node> m_node;
};

}  // namespace

// The message is taken by reference, so the caller must keep it alive until the awaitable has
// finished.
boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_deck_family(
    std::shared_ptr<Node> node, session::Family family, std::shared_ptr<session::Session> session,
    const protocol::Message& message) {
    // The host lives in this coroutine's frame, and the handlers get it by reference; awaiting
    // them here, rather than returning their awaitable, keeps it alive. The node is copied, not
    // moved, because it is dereferenced again below.
    NodeDeckHost deck(node);
    if (family == session::Family::Deck) {
        auto serving = session::serve_deck(*node, deck, std::move(session), message);
        co_return co_await std::move(serving);
    }
    if (family == session::Family::Actions) {
        auto serving = session::serve_actions(*node, deck, std::move(session), message);
        co_return co_await std::move(serving);
    }
    // Another family is not an error: NotHandled lets the caller tell it from a request that
    // failed.
    co_return session::Served::NotHandled;
}

}  // namespace vellumtide::core::node
