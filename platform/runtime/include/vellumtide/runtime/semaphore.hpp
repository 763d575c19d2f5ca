#pragma once
// A counting semaphore for limiting concurrency (32 requests at once per session), and an async mutex on
// top of it that, unlike std::mutex, may be held across a suspension point.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

namespace detail {
struct SemaphoreState;
}

/// One permit of a `Semaphore`, given back when dropped. Move-only; it keeps the semaphore's state alive,
/// so a permit handed to a detached task outlives the `Semaphore` object safely.
class SemaphorePermit {
public:
    SemaphorePermit() = default;
    SemaphorePermit(SemaphorePermit&& other) noexcept : m_state(std::move(other.m_state)) {}
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { release(); }

    /// Gives the permit back now; later calls and the destructor do nothing.
    void release();
    /// True while this object holds a permit.
    [[nodiscard]] explicit operator bool() const noexcept { return m_state != nullptr; }

private:
    friend class Semaphore;
    explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::SemaphoreState> m_state;
};

/// Fair: waiting tasks get permits in the order they started waiting, and `try_acquire` never overtakes
/// them. Safe to use from any thread.
class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// A permit when one is free now; nothing otherwise. Never waits.
    [[nodiscard]] std::optional<SemaphorePermit> try_acquire();
    /// Waits for a permit; `Cancelled` when `token` fires or the wait is abandoned (no permit is lost).
    [[nodiscard]] boost::asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> acquire();
    [[nodiscard]] boost::asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> acquire(
        const CancellationToken& token);
    /// Permits free at this moment.
    [[nodiscard]] std::size_t available() const;

private:
    static boost::asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> run_acquire(
        std::shared_ptr<detail::SemaphoreState> state, std::optional<CancellationToken> token);

    std::shared_ptr<detail::SemaphoreState> m_state;
};

/// Held through an `AsyncMutexGuard`; waiting tasks take it in arrival order.
class AsyncMutex {
public:
    AsyncMutex() : m_semaphore(1) {}

    /// Waits for the lock; `Cancelled` when `token` fires or the wait is abandoned.
    [[nodiscard]] boost::asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> lock() {
        return m_semaphore.acquire();
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> lock(
        const CancellationToken& token) {
        return m_semaphore.acquire(token);
    }
    /// The lock when it is free now.
    [[nodiscard]] std::optional<SemaphorePermit> try_lock() { return m_semaphore.try_acquire(); }

private:
    Semaphore m_semaphore;
};

/// The guard of an `AsyncMutex`: unlocks when dropped or released.
using AsyncMutexGuard = SemaphorePermit;

}  // namespace vellumtide::platform::runtime
