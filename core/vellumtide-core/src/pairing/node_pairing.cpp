// The node's pairing operations: pairing mode with its expiry, and the local user's answer to the code.

#include "vellumtide/core/node/node.hpp"
#include "node/node_impl.hpp"
#include "vellumtide/core/pairing/state.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core {

namespace node {

namespace asio = boost::asio;
namespace runtime = platform::runtime;

namespace {

/// Ends pairing mode after its length unless it ended otherwise or was restarted with another secret.
asio::awaitable<void> expiry_timer(std::weak_ptr<Node> weak, std::shared_ptr<pairing::PairingState> state,
                                   pairing::Secret secret, runtime::Clock& clock, runtime::CancellationToken cancel) {
    if (!co_await clock.sleep_for(pairing::pairing_mode_length, cancel)) co_return;
    auto node = weak.lock();
    if (!node) co_return;
    if (state->secrets.expire(secret)) {
        node->emit_event(event::Pairing{event::pairing_status::Failed{event::pairing_status::Reason::Expired}});
    }
}

}  // namespace

std::expected<protocol::PairingLink::Secret, RequestError> Node::start_hosting() {
    auto secret = pairing::new_link_secret();
    if (!secret) return std::unexpected(RequestError::internal(secret.error()));
    m_impl->pairing->secrets.start(*secret, m_impl->clock.now());
    m_impl->spawn("pairing mode",
                  expiry_timer(weak_from_this(), m_impl->pairing, *secret, m_impl->clock, m_impl->shutdown.child()));
    return *secret;
}

void Node::stop_hosting() {
    m_impl->pairing->secrets.clear();
    m_impl->pairing->slot.reset();
}

std::expected<void, RequestError> Node::confirm_pairing_code(bool matches) {
    if (!m_impl->pairing->slot.answer(matches)) return std::unexpected(RequestError::no_pairing());
    return {};
}

}  // namespace node
}  // namespace vellumtide::core
