#include "vellumtide/core/transfer/send_queue.hpp"

#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <variant>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using protocol::DeviceId;

namespace {

constexpr std::array<std::chrono::milliseconds, max_send_retries> retry_delays{
    std::chrono::milliseconds(1'000), std::chrono::milliseconds(2'000), std::chrono::milliseconds(4'000),
    std::chrono::milliseconds(8'000), std::chrono::milliseconds(15'000)};

asio::awaitable<std::expected<void, runtime::RuntimeError>> until_cancelled(runtime::CancellationToken token) {
    co_await token.cancelled();
    co_return std::expected<void, runtime::RuntimeError>{};
}

/// Waits for a wake-up caught by `listener`, the end of `session` (when given) or `limit` (when given);
/// false when `cancel` fired.
asio::awaitable<bool> wait_for_change(runtime::Clock& clock, runtime::NotifyListener& listener,
                                      std::optional<runtime::CancellationToken> session_end,
                                      std::optional<runtime::Clock::duration> limit,
                                      runtime::CancellationToken cancel) {
    std::vector<asio::awaitable<std::expected<void, runtime::RuntimeError>>> waits;
    waits.push_back(listener.wait());
    if (session_end) {
        waits.push_back(until_cancelled(*session_end));
    }
    runtime::FirstOfOptions options;
    options.token = cancel;
    options.clock = &clock;
    options.time_limit = limit;
    auto racing = runtime::first_of(std::move(waits), std::move(options));
    (void)co_await std::move(racing);
    co_return !cancel.is_cancelled();
}

/// Ends the device's drain whatever way the drain task ends.
class DrainGuard {
public:
    DrainGuard(std::weak_ptr<QueueContext> context, DeviceId peer) : m_context(std::move(context)), m_peer(peer) {}
    ~DrainGuard() {
        if (auto context = m_context.lock()) {
            context->send_queue().end_drain(*context, m_peer, reason);
        }
    }
    DrainGuard(const DrainGuard&) = delete;
    DrainGuard& operator=(const DrainGuard&) = delete;

    DrainEnd reason = DrainEnd::Cancelled;

private:
    std::weak_ptr<QueueContext> m_context;
    DeviceId m_peer;
};

}  // namespace

std::optional<std::chrono::milliseconds> retry_delay(std::uint32_t attempts) {
    if (attempts == 0 || attempts > max_send_retries) {
        return std::nullopt;
    }
    return retry_delays[attempts - 1];
}

SendQueue::SendQueue(runtime::Clock& clock) : m_clock(clock), m_base_instant(clock.now()) {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    m_base_unix_ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
}

std::int64_t SendQueue::unix_ms_now() const {
    const auto moved = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_base_instant).count();
    return std::max<std::int64_t>(0, m_base_unix_ms + moved);
}

bool SendQueue::begin_drain(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    return m_drains.insert(peer).second;
}

void SendQueue::release_drain(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_drains.erase(peer);
}

void SendQueue::end_drain(QueueContext& context, const DeviceId& peer, DrainEnd reason) {
    {
        std::lock_guard lock(m_mutex);
        m_drains.erase(peer);
    }
    // A drain that could not read or mark the head would meet the same row again at once; it waits for the next
    // change of the queue or the sessions instead. One that ended while a new session came, or while sends were queued
    // behind its last look, hands over to a new drain.
    if (reason != DrainEnd::SessionGone && reason != DrainEnd::Empty) {
        return;
    }
    if (!context.session(peer)) {
        return;
    }
    if (auto pending = context.store().has_pending_sends(peer); pending && *pending) {
        context.wake().notify_waiters();
    }
}

bool SendQueue::draining(const DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    return m_drains.contains(peer);
}

void SendQueue::set_file_sender(std::shared_ptr<QueuedFileSender> sender) {
    std::lock_guard lock(m_mutex);
    m_files = sender ? std::move(sender) : std::make_shared<QueuedFileSender>();
}

std::shared_ptr<QueuedFileSender> SendQueue::file_sender() const {
    std::lock_guard lock(m_mutex);
    return m_files;
}

asio::awaitable<void> SendQueue::run_scheduler(std::weak_ptr<QueueContext> weak, runtime::CancellationToken cancel) {
    while (!cancel.is_cancelled()) {
        auto context = weak.lock();
        if (!context) {
            co_return;
        }
        auto listener = context->wake().listen();
        auto& queue = context->send_queue();
        auto& store = context->store();
        const auto now = queue.unix_ms_now();
        if (auto expired = store.expire_due_sends(now); expired && *expired > 0) {
            context->queue_changed();
        }
        if (auto peers = store.waiting_send_peers()) {
            for (const auto& text : *peers) {
                const auto peer = DeviceId::from_str(text);
                if (!peer || !context->session(*peer) || !queue.begin_drain(*peer)) {
                    continue;
                }
                // A drain that ended after the peers were read may have delivered what they showed.
                if (auto pending = store.has_pending_sends(*peer); pending && !*pending) {
                    queue.release_drain(*peer);
                    continue;
                }
                ++queue.m_drains_started;
                context->spawn_task("send queue drain", run_drain(*peer, weak, cancel.child()));
            }
        }
        const auto live = context->live_peers();
        std::optional<runtime::Clock::duration> limit;
        if (auto deadline = store.next_send_deadline(live, now); deadline && *deadline) {
            limit = **deadline > now ? runtime::Clock::duration(std::chrono::milliseconds(**deadline - now))
                                     : runtime::Clock::duration(passed_deadline_wait);
        }
        auto& clock = context->clock();
        context.reset();
        auto waiting = wait_for_change(clock, listener, std::nullopt, limit, cancel);
        if (!co_await std::move(waiting)) {
            co_return;
        }
    }
}

asio::awaitable<void> SendQueue::run_drain(DeviceId peer, std::weak_ptr<QueueContext> weak, runtime::CancellationToken cancel) {
    DrainGuard guard(weak, peer);
    auto first = weak.lock();
    if (!first) {
        co_return;
    }
    // Made anew before every read of the head, so a change after that read wakes the wait that follows it.
    auto listener = first->wake().listen();
    first.reset();
    // The head taken by the last delivered send's settling.
    std::optional<NextSend> next;
    // A head taken that way may already be marked sending: it is delivered even when the drain was cancelled
    // meanwhile, as one marked at the top of the loop would be.
    while (next || !cancel.is_cancelled()) {
        auto context = weak.lock();
        if (!context) {
            co_return;
        }
        auto& queue = context->send_queue();
        auto& store = context->store();
        std::int64_t now = 0;
        std::shared_ptr<session::Session> session;
        std::expected<store::SendHead, RequestError> head = store::SendHead{};
        if (next) {
            // Taken while the session was live; a row it marked is the delivery's to settle from here on.
            now = next->now_ms;
            session = std::move(next->session);
            head = std::move(next->head);
            next.reset();
        } else {
            listener = context->wake().listen();
            now = queue.unix_ms_now();
            session = context->session(peer);
            if (!session) {
                if (auto expired = store.expire_due_sends(now); expired && *expired > 0) {
                    context->queue_changed();
                }
                (void)store.wake_send_queue(peer);
                guard.reason = DrainEnd::SessionGone;
                co_return;
            }
            // Expiry, the head and its mark as sending in one transaction: the head read is fresh for every send,
            // so a send queued, cancelled, retried or woken meanwhile is seen, and the order stays the queue's.
            head = store.take_send_head(peer, now);
        }
        if (!head) {
            spdlog::warn("failed to take the send queue head peer={} error=\"{}\"", peer.short_form(),
                         head.error().message());
            guard.reason = DrainEnd::StoreFailed;
            co_return;
        }
        if (head->expired > 0) {
            context->queue_changed();
        }
        if (!head->send) {
            guard.reason = DrainEnd::Empty;
            co_return;
        }
        auto send = std::move(*head->send);
        if (send.next_retry_ms <= now) {
            if (store::is_file_kind(store::kind_of(send.payload))) {
                session.reset();
                const auto id = send.info.id;
                auto running = context->run_queued_send(std::move(send));
                if (!co_await std::move(running)) {
                    // Nothing sends files yet: said plainly on the row, which would otherwise hold up the queue.
                    spdlog::warn("no file transfer for a queued send peer={} id={}", peer.short_form(), id);
                    (void)store.mark_send_failed(id, std::string(requests::not_supported_here));
                    context->queue_changed();
                }
            } else if (head->marked) {
                context->queue_changed();
                listener = context->wake().listen();  // before the settling reads the next head
                // The locked context keeps its owner, and so the records, alive while the send is carried.
                DeliveryHandle delivery(context->delivery(), context);
                auto delivering = deliver_marked_then_take_next(std::move(delivery), std::move(session),
                                                                std::move(send), std::move(head->link_method), cancel);
                next = co_await std::move(delivering);
            } else {
                // A due head is always marked within its transaction; never loop on one that was not.
                guard.reason = DrainEnd::StoreFailed;
                co_return;
            }
            continue;
        }
        const auto wait = std::min<std::int64_t>(send.next_retry_ms - now, drain_recheck.count());
        auto session_end = session->cancel_token();
        auto& clock = context->clock();
        session.reset();
        context.reset();
        auto waiting = wait_for_change(clock, listener, std::move(session_end),
                                       runtime::Clock::duration(std::chrono::milliseconds(wait)), cancel);
        if (!co_await std::move(waiting)) {
            co_return;
        }
    }
}

std::vector<std::string> send_item_names(const store::QueuePayload& payload) {
    std::vector<std::string> names;
    std::optional<std::string> last_folder;
    for (const auto& file : store::payload_files(payload)) {
        if (!file.folder) {
            names.push_back(file.name);
            last_folder.reset();
            continue;
        }
        const auto slash = file.folder->find('/');
        std::string first = slash == std::string::npos ? *file.folder : file.folder->substr(0, slash);
        if (last_folder != first) {
            names.push_back(first);
        }
        last_folder = std::move(first);
    }
    return names;
}

}  // namespace vellumtide::core::node
