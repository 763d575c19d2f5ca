/*
 * Turns pairing mode on and off and passes on the local user's answer to the code. start_hosting
 * records a new secret and spawns a timer bound to it; when the timer fires, it ends hosting and
 * sends an Expired event only if that secret is still live. PairingState is shared with the timer
 * and holds both the secret record and the confirmation slot.
 */
#include "vellumtide/core/pairing/pairing_mode.hpp"

#include "vellumtide/core/pairing/state.hpp"

namespace vellumtide::core::pairing {

namespace asio = boost::asio;
namespace runtime = platform::runtime;

namespace {

/// Ends pairing mode after its length unless it ended otherwise or was restarted with another secret.
asio::awaitable<void> expiry_timer(std::weak_ptr<PairingMode> weak, std::shared_ptr<PairingState> state,
                                   node::EventSender events, Secret secret, runtime::Clock& clock,
                                   runtime::CancellationToken cancel) {
    auto sleeping = clock.sleep_for(pairing_mode_length, cancel);
    const auto slept = co_await std::move(sleeping);
    // A sleep cut short by cancellation ends the timer with no event.
    if (!slept) co_return;
    // Only a weak pointer is held during the sleep, so a pending timer does not keep PairingMode
    // alive.
    const auto mode = weak.lock();
    if (!mode) co_return;
    // If hosting was stopped or restarted meanwhile, the secret no longer matches and the old
    // timer leaves the new session alone.
    if (state->secrets.expire(secret)) {
        events.send(node::event::Pairing{
            node::event::pairing_status::Failed{node::event::pairing_status::Reason::Expired}});
    }
}

}  // namespace

PairingMode::PairingMode(std::shared_ptr<PairingState> state, node::EventSender events, runtime::Clock& clock,
                         Spawn spawn, runtime::CancellationToken shutdown)
    : m_state(std::move(state)),
      m_events(std::move(events)),
      m_clock(clock),
      m_spawn(std::move(spawn)),
      m_shutdown(std::move(shutdown)) {}

std::expected<protocol::PairingLink::Secret, RequestError> PairingMode::start_hosting() {
    auto secret = new_link_secret();
    if (!secret) return std::unexpected(RequestError::internal(secret.error()));
    m_state->secrets.start(*secret, m_clock.now());
    // weak_from_this needs this object to be owned by a shared_ptr; otherwise the timer would find
    // nothing to lock and quit.
    m_spawn("pairing mode",
            expiry_timer(weak_from_this(), m_state, m_events, *secret, m_clock, m_shutdown.child()));
    return *secret;
}

void PairingMode::stop_hosting() {
    m_state->secrets.clear();
    // A confirmation still waiting is answered with false.
    m_state->slot.reset();
}

std::expected<void, RequestError> PairingMode::confirm_pairing_code(bool matches) {
    if (!m_state->slot.answer(matches)) return std::unexpected(RequestError::no_pairing());
    return {};
}

}  // namespace vellumtide::core::pairing
