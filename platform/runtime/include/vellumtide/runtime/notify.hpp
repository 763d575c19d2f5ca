#pragma once
// Wake-ups between tasks. `notify_one` wakes one waiting task or, when nobody waits, keeps a single permit
// that ends the next wait at once (a burst of wake-ups counts as one). `notify_waiters` wakes every task
// waiting at that moment and is lost for everybody else; tasks that must not miss it register first with
// `listen` and only then look at the state they wait on.

#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

namespace detail {
struct NotifyState;
}

/// A registration with a `Notify` made before waiting: it catches every wake-up given from its creation on.
/// Move-only; dropping it unused hands a `notify_one` it caught on to the next waiter.
class NotifyListener {
public:
    NotifyListener(NotifyListener&&) noexcept = default;
    NotifyListener& operator=(NotifyListener&&) noexcept;
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;
    ~NotifyListener();

    /// Waits until this registration is woken (at once when it already was); `Cancelled` when `token` fires
    /// or the wait is abandoned. Call once.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> wait();
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> wait(const CancellationToken& token);

private:
    friend class Notify;
    struct Registration;
    explicit NotifyListener(std::unique_ptr<Registration> registration);
    void release();
    static boost::asio::awaitable<std::expected<void, RuntimeError>> run(std::unique_ptr<Registration> registration,
                                                                         std::optional<CancellationToken> token);

    std::unique_ptr<Registration> m_registration;
};

/// Safe to use from any thread; waits run on the awaiting task's executor.
class Notify {
public:
    Notify();
    ~Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    /// Wakes the longest-waiting task, or stores one permit when none waits.
    void notify_one();
    /// Wakes every task waiting or listening now; stores nothing.
    void notify_waiters();
    /// Registers interest now; wait on the result later.
    [[nodiscard]] NotifyListener listen();
    /// `listen()` and wait in one step.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> wait();
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> wait(const CancellationToken& token);

private:
    std::shared_ptr<detail::NotifyState> m_state;
};

}  // namespace vellumtide::platform::runtime
