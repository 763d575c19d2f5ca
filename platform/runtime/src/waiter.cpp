#include "vellumtide/runtime/detail/waiter.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <new>
#include <thread>

namespace vellumtide::platform::runtime::detail {

namespace asio = boost::asio;

namespace {
constexpr std::uint8_t unclaimed = 0;
constexpr std::uint8_t claimed_grant = 1;
constexpr std::uint8_t claimed_cancel = 2;

// Where a waiter is: not suspended yet, suspended with its handler stored, or woken.
constexpr std::uint8_t idle = 0;
constexpr std::uint8_t suspended = 1;
constexpr std::uint8_t woken = 2;

// Bumped whenever a registry goes away, so no thread keeps using a cached one for a new context that happens
// to live at the same address.
std::atomic<std::uint64_t> registry_generation{0};
}  // namespace

/// Every suspended wait of one execution context, so that shutting the context down destroys the suspended
/// tasks (their destructors run) as it does for Asio's own operations. Split in shards so that tasks waiting
/// on different threads rarely meet on one lock.
class WaitRegistry : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit WaitRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}
    ~WaitRegistry() override { registry_generation.fetch_add(1, std::memory_order_acq_rel); }

    /// The registry of the executor's context, cached per thread: looking a service up takes the context's lock.
    static WaitRegistry& of(const asio::any_io_executor& executor) {
        asio::execution_context& context = asio::query(executor, asio::execution::context);
        thread_local asio::execution_context* cached_context = nullptr;
        thread_local WaitRegistry* cached = nullptr;
        thread_local std::uint64_t cached_generation = 0;
        const std::uint64_t generation = registry_generation.load(std::memory_order_acquire);
        if (cached_context != &context || cached_generation != generation) {
            cached = &asio::use_service<WaitRegistry>(context);
            cached_context = &context;
            cached_generation = generation;
        }
        return *cached;
    }

    void add(Waiter& waiter) {
        Shard& shard = shard_of(waiter);
        std::lock_guard lock(shard.mutex);
        waiter.m_registry_prev = nullptr;
        waiter.m_registry_next = shard.head;
        if (shard.head != nullptr) {
            shard.head->m_registry_prev = &waiter;
        }
        shard.head = &waiter;
        waiter.m_registered = true;
    }

    /// True when `waiter` was still registered: its handler is the caller's to complete.
    bool remove(Waiter& waiter) {
        Shard& shard = shard_of(waiter);
        std::lock_guard lock(shard.mutex);
        if (!waiter.m_registered) {
            return false;
        }
        (waiter.m_registry_prev ? waiter.m_registry_prev->m_registry_next : shard.head) = waiter.m_registry_next;
        if (waiter.m_registry_next != nullptr) {
            waiter.m_registry_next->m_registry_prev = waiter.m_registry_prev;
        }
        waiter.m_registered = false;
        return true;
    }

private:
    struct alignas(64) Shard {
        std::mutex mutex;
        Waiter* head = nullptr;
    };

    void shutdown() override {
        std::vector<Waiter*> taken;
        for (Shard& shard : m_shards) {
            std::lock_guard lock(shard.mutex);
            for (Waiter* waiter = shard.head; waiter != nullptr; waiter = waiter->m_registry_next) {
                waiter->m_registered = false;
                taken.push_back(waiter);
            }
            shard.head = nullptr;
        }
        // Outside the locks: a destroyed task's destructors may wake other waiters.
        for (Waiter* waiter : taken) {
            waiter->m_pending->discard();
        }
    }

    Shard& shard_of(const Waiter& waiter) {
        return m_shards[(reinterpret_cast<std::uintptr_t>(&waiter) >> 6) % m_shards.size()];
    }

    std::array<Shard, 16> m_shards;
};

asio::execution_context::id WaitRegistry::id;

/// The suspended task's handler, stored inside the waiter. The task's context does not run out of work
/// meanwhile: the task's co_spawn holds work on it until the task ends.
template <typename Handler>
struct PendingHandler final : Waiter::Pending {
    explicit PendingHandler(Handler h) : handler(std::move(h)) {}

    void post(std::atomic<std::uint8_t>& state, std::uint8_t last) override {
        Handler local(std::move(handler));
        this->~PendingHandler();
        // The last touch of the waiter: once the handler is queued its task may resume and destroy it.
        state.store(last, std::memory_order_release);
        asio::post(std::move(local));
    }

    void discard() override {
        Handler local(std::move(handler));
        this->~PendingHandler();
    }

    Handler handler;
};

struct Waiter::OnCancel {
    Waiter* waiter;

    void operator()(asio::cancellation_type type) const {
        if (type == asio::cancellation_type::none) {
            return;
        }
        // Whoever claimed the waiter first wakes it; either way the wait reports that it was abandoned.
        waiter->m_abandoned.store(true, std::memory_order_release);
        if (waiter->try_cancel()) {
            waiter->wake();
        }
    }
};

struct Waiter::Initiation {
    Waiter* waiter;
    WaitRegistry* registry;

    template <typename Handler>
    void operator()(Handler handler) const {
        using Op = PendingHandler<Handler>;
        static_assert(sizeof(Op) <= pending_size && alignof(Op) <= alignof(std::max_align_t),
                      "the handler does not fit in the waiter");
        auto slot = asio::get_associated_cancellation_slot(handler);
        waiter->m_pending = new (waiter->m_storage) Op(std::move(handler));
        waiter->m_registry = registry;
        registry->add(*waiter);
        if (slot.is_connected()) {
            slot.template emplace<OnCancel>(OnCancel{waiter});
        }
        std::uint8_t expected = idle;
        if (!waiter->m_state.compare_exchange_strong(expected, suspended, std::memory_order_acq_rel)) {
            // Woken while the handler was being stored: complete at once.
            waiter->complete_suspended();
        }
    }
};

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
    // Not suspended yet: the waiting task sees the mark itself, and this is the last touch.
    std::uint8_t expected = idle;
    if (m_state.compare_exchange_strong(expected, woken, std::memory_order_acq_rel)) {
        return;
    }
    complete_suspended();
}

void Waiter::complete_suspended() {
    if (m_registry->remove(*this)) {
        m_pending->post(m_state, woken);
    } else {
        // The context shut down and destroys the task itself.
        m_state.store(woken, std::memory_order_release);
    }
}

void Waiter::wait_until_woken() const noexcept {
    while (m_state.load(std::memory_order_acquire) != woken) {
        std::this_thread::yield();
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
    if (m_state.load(std::memory_order_acquire) != woken) {
        auto executor = co_await asio::this_coro::executor;
        WaitRegistry& registry = WaitRegistry::of(executor);
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(Initiation{this, &registry},
                                                                             asio::use_awaitable);
    }
    co_return !m_abandoned.load(std::memory_order_acquire);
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
