/*
 * Forwards a token's operations to its shared cancellation state. Waiting for the token returns at
 * once when it has already fired, and otherwise suspends on a fresh waiter.
 */
#include "vellumtide/runtime/cancellation.hpp"

namespace vellumtide::platform::runtime {

namespace asio = boost::asio;

CancellationToken::CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

CancellationToken CancellationToken::child() const { return CancellationToken(m_state->make_child()); }

void CancellationToken::cancel() const { m_state->cancel(); }

bool CancellationToken::is_cancelled() const noexcept { return m_state->is_cancelled(); }

asio::awaitable<void> CancellationToken::cancelled() const {
    // The frame owns the state, so the suspended wait does not need the token object.
    auto state = m_state;
    if (state->is_cancelled()) {
        co_return;
    }
    auto waiter = std::make_shared<detail::Waiter>();
    (void)co_await waiter->wait(state.get());
}

}  // namespace vellumtide::platform::runtime
