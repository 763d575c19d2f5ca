#pragma once
// Cancellation as a tree: the node's token, a child per session, a grandchild per request. Cancelling a
// token cancels its whole subtree and ends every runtime wait that was given one of those tokens with
// `RuntimeError::Kind::Cancelled`.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/detail/waiter.hpp"

namespace vellumtide::platform::runtime {

/// A shared handle: copies name the same token, so cancelling either cancels both. Any thread may use it.
class CancellationToken {
public:
    /// A fresh token with no parent, not cancelled.
    CancellationToken();

    /// A new token cancelled together with this one (already cancelled when this one is). Cancelling the
    /// child leaves this one alone. The child does not keep its parent alive, nor the parent its child.
    [[nodiscard]] CancellationToken child() const;
    /// Cancels this token and every descendant; later calls do nothing.
    void cancel() const;
    [[nodiscard]] bool is_cancelled() const noexcept;
    /// Completes once the token is cancelled (at once when it already is), on the awaiting task's executor.
    /// It also completes when the awaiting task abandons it (Asio cancellation), so it can be raced.
    [[nodiscard]] boost::asio::awaitable<void> cancelled() const;

    /// For the runtime's own waits.
    [[nodiscard]] detail::CancellationState* state() const noexcept { return m_state.get(); }

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
        return a.m_state == b.m_state;
    }

private:
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::CancellationState> m_state;
};

}  // namespace vellumtide::platform::runtime
