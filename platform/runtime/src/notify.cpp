/*
 * Wakes waiting tasks one at a time or all together, through a mutex-guarded list of waiters and
 * one stored permit. Listening registers the waiter before anything is awaited, so a wake-up that
 * comes between `listen` and `wait` is kept. Each waiter's value tells a single wake-up from a
 * broadcast, and only a single one is passed on when its receiver gives up.
 */
#include "vellumtide/runtime/notify.hpp"

namespace vellumtide::platform::runtime {

namespace asio = boost::asio;

namespace detail {

struct NotifyState {
    std::mutex mutex;
    // A flag, not a count: three `notify_one` calls with nobody listening leave one permit, so the
    // next listener passes at once and the one after it waits.
    bool permit = false;
    WaitList waiters;

    // Under `mutex`.
    void notify_one_locked() {
        if (auto* waiter = static_cast<ValueWaiter<bool>*>(waiters.grant_next())) {
            waiter->value = true;  // granted by notify_one: handed on when dropped unused
            waiter->wake();
        } else {
            permit = true;
        }
    }
};

}  // namespace detail

struct NotifyListener::Registration {
    std::shared_ptr<detail::NotifyState> state;
    std::shared_ptr<detail::ValueWaiter<bool>> waiter;
    bool waited = false;
};

NotifyListener::NotifyListener(std::unique_ptr<Registration> registration) : m_registration(std::move(registration)) {}

NotifyListener& NotifyListener::operator=(NotifyListener&& other) noexcept {
    if (this != &other) {
        // The old registration may hold an unused wake-up, which must be passed on before it is
        // replaced.
        release();
        m_registration = std::move(other.m_registration);
    }
    return *this;
}

NotifyListener::~NotifyListener() { release(); }

void NotifyListener::release() {
    if (!m_registration || m_registration->waited) {
        m_registration.reset();
        return;
    }
    auto& state = *m_registration->state;
    auto& waiter = *m_registration->waiter;
    std::lock_guard lock(state.mutex);
    // A waiter not yet granted only has to leave the list. One already granted by `notify_one`
    // passes its wake-up on, while a broadcast left false there and needs nothing more.
    if (waiter.try_cancel()) {
        state.waiters.remove(waiter);
    } else if (waiter.granted() && waiter.value.value_or(false)) {
        state.notify_one_locked();
    }
    m_registration.reset();
}

asio::awaitable<std::expected<void, RuntimeError>> NotifyListener::wait() { return run(std::move(m_registration), std::nullopt); }

asio::awaitable<std::expected<void, RuntimeError>> NotifyListener::wait(const CancellationToken& token) {
    return run(std::move(m_registration), token);
}

asio::awaitable<std::expected<void, RuntimeError>> NotifyListener::run(std::unique_ptr<Registration> registration,
                                                                       std::optional<CancellationToken> token) {
    // `wait` moves the registration out of the listener, so a second wait on it arrives here with
    // null.
    if (!registration || registration->waited) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    registration->waited = true;
    auto state = registration->state;
    // The raw pointer stays valid because `token` is held by value in this frame.
    detail::CancellationState* token_state = token ? token->state() : nullptr;
    auto give_back = [&state](detail::Waiter& waiter) {
            // A notify_one that reached a wait abandoned at that moment goes to the next waiter.
            if (static_cast<detail::ValueWaiter<bool>&>(waiter).value.value_or(false)) {
                state->notify_one_locked();
            }
        };
    const bool granted =
        co_await detail::await_grant(state->mutex, state->waiters, *registration->waiter, token_state, give_back);
    if (!granted) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    co_return std::expected<void, RuntimeError>{};
}

Notify::Notify() : m_state(std::make_shared<detail::NotifyState>()) {}
Notify::~Notify() = default;

void Notify::notify_one() {
    std::lock_guard lock(m_state->mutex);
    m_state->notify_one_locked();
}

void Notify::notify_waiters() {
    std::lock_guard lock(m_state->mutex);
    // No permit is stored, so listeners registered later do not see this broadcast.
    m_state->waiters.grant_all([](detail::Waiter& waiter) { static_cast<detail::ValueWaiter<bool>&>(waiter).value = false; });
}

NotifyListener Notify::listen() {
    auto registration = std::make_unique<NotifyListener::Registration>();
    registration->state = m_state;
    registration->waiter = std::make_shared<detail::ValueWaiter<bool>>();
    // One lock covers the permit check and the queueing; a `notify_one` between them would store a
    // permit while this waiter slept on.
    std::lock_guard lock(m_state->mutex);
    if (m_state->permit) {
        // A stored permit ends this registration's wait at once.
        m_state->permit = false;
        (void)registration->waiter->try_grant();
        // Marked as a single wake-up, so a listener dropped without waiting gives the permit back.
        registration->waiter->value = true;
        registration->waiter->wake();
    } else {
        m_state->waiters.push_back(*registration->waiter);
    }
    return NotifyListener(std::move(registration));
}

asio::awaitable<std::expected<void, RuntimeError>> Notify::wait() {
    auto listener = listen();
    co_return co_await listener.wait();
}

asio::awaitable<std::expected<void, RuntimeError>> Notify::wait(const CancellationToken& token) {
    // Checked before `listen`, so a token that has already fired does not use up a stored permit.
    if (token.is_cancelled()) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    auto listener = listen();
    co_return co_await listener.wait(token);
}

}  // namespace vellumtide::platform::runtime
