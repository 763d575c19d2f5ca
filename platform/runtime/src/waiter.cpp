#include "vellumtide/runtime/detail/waiter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vellumtide::platform::runtime::detail {

namespace asio = boost::asio;

namespace {
constexpr std::uint8_t unclaimed = 0;
constexpr std::uint8_t claimed_grant = 1;
constexpr std::uint8_t claimed_cancel = 2;
}  // namespace

// A one-slot thread-safe channel carries the wake-up: it is safe to fill from any thread and its receive
// takes part in Asio's per-operation cancellation.
struct Waiter::Signal {
    explicit Signal(const asio::any_io_executor& executor) : channel(executor, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Waiter::Waiter() = default;
Waiter::~Waiter() = default;

bool Waiter::try_grant() noexcept {
    std::uint8_t expected = unclaimed;
    return m_claim.compare_exchange_strong(expected, claimed_grant, std::memory_order_acq_rel);
}

bool Waiter::try_cancel() noexcept {
    std::uint8_t expected = unclaimed;
    return m_claim.compare_exchange_strong(expected, claimed_cancel, std::memory_order_acq_rel);
}

bool Waiter::granted() const noexcept { return m_claim.load(std::memory_order_acquire) == claimed_grant; }

void Waiter::wake() {
    // The woken task may resume on another thread and drop the waiter while the signal is still being
    // sent; holding a reference keeps the waiter and its channel alive until this call is done.
    const auto self = shared_from_this();
    std::lock_guard lock(m_mutex);
    m_woken = true;
    if (m_signal) {
        (void)m_signal->channel.try_send(boost::system::error_code{});
    }
}

asio::awaitable<bool> Waiter::wait(CancellationState* token) {
    ScopeExit unregister{[&] {
        if (token != nullptr) {
            token->remove(*this);
        }
    }};
    if (token != nullptr) {
        token->add(*this);
    }
    auto executor = co_await asio::this_coro::executor;
    Signal* signal = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_woken) {
            co_return true;
        }
        m_signal = std::make_unique<Signal>(executor);
        signal = m_signal.get();
    }
    auto [error] = co_await signal->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

void CancellationState::cancel() {
    std::vector<std::shared_ptr<CancellationState>> children;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        // Waking under the lock keeps each waiter alive: its task must take this lock to unregister.
        while (!m_waiters.empty()) {
            Waiter* waiter = m_waiters.front();
            m_waiters.pop_front();
            waiter->token_linked = false;
            if (waiter->try_cancel()) {
                waiter->wake();
            }
        }
        for (auto& weak : m_children) {
            if (auto child = weak.lock()) {
                children.push_back(std::move(child));
            }
        }
        m_children.clear();
    }
    for (auto& child : children) {
        child->cancel();
    }
}

void CancellationState::add(Waiter& waiter) {
    std::lock_guard lock(m_mutex);
    if (m_cancelled.load(std::memory_order_acquire)) {
        if (waiter.try_cancel()) {
            waiter.wake();
        }
        return;
    }
    waiter.token_link = m_waiters.insert(m_waiters.end(), &waiter);
    waiter.token_linked = true;
}

void CancellationState::remove(Waiter& waiter) {
    std::lock_guard lock(m_mutex);
    if (waiter.token_linked) {
        m_waiters.erase(waiter.token_link);
        waiter.token_linked = false;
    }
}

std::shared_ptr<CancellationState> CancellationState::make_child() {
    auto child = std::make_shared<CancellationState>();
    std::lock_guard lock(m_mutex);
    if (m_cancelled.load(std::memory_order_acquire)) {
        child->m_cancelled.store(true, std::memory_order_release);
        return child;
    }
    // Long-lived parents (the node) get many short-lived children (sessions, requests): drop dead entries
    // whenever the list has doubled since the last sweep.
    if (m_children.size() >= m_prune_at) {
        std::erase_if(m_children, [](const std::weak_ptr<CancellationState>& weak) { return weak.expired(); });
        m_prune_at = std::max<std::size_t>(16, m_children.size() * 2);
    }
    m_children.push_back(child);
    return child;
}

}  // namespace vellumtide::platform::runtime::detail
