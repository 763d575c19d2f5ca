#include "vellumtide/core/node/send_queue.hpp"

#include "vellumtide/core/node/live_transfers.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/registries.hpp"
#include "vellumtide/core/node/remote_input.hpp"
#include "vellumtide/core/node/requests/services.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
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
    DrainGuard(std::weak_ptr<Node> node, DeviceId peer) : m_node(std::move(node)), m_peer(peer) {}
    ~DrainGuard() {
        if (auto node = m_node.lock()) {
            node->send_queue().end_drain(*node, m_peer, reason);
        }
    }
    DrainGuard(const DrainGuard&) = delete;
    DrainGuard& operator=(const DrainGuard&) = delete;

    DrainEnd reason = DrainEnd::Cancelled;

private:
    std::weak_ptr<Node> m_node;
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

void SendQueue::end_drain(Node& node, const DeviceId& peer, DrainEnd reason) {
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
    if (!node.session(peer)) {
        return;
    }
    if (auto pending = node.store().has_pending_sends(peer); pending && *pending) {
        node.send_queue_wake().notify_waiters();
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

asio::awaitable<void> SendQueue::run_scheduler(std::weak_ptr<Node> weak, runtime::CancellationToken cancel) {
    while (!cancel.is_cancelled()) {
        auto node = weak.lock();
        if (!node) {
            co_return;
        }
        auto listener = node->send_queue_wake().listen();
        auto& queue = node->send_queue();
        auto& store = node->store();
        const auto now = queue.unix_ms_now();
        if (auto expired = store.expire_due_sends(now); expired && *expired > 0) {
            node->emit_event(event::SendQueueChanged{});
        }
        if (auto peers = store.waiting_send_peers()) {
            for (const auto& text : *peers) {
                const auto peer = DeviceId::from_str(text);
                if (!peer || !node->session(*peer) || !queue.begin_drain(*peer)) {
                    continue;
                }
                // A drain that ended after the peers were read may have delivered what they showed.
                if (auto pending = store.has_pending_sends(*peer); pending && !*pending) {
                    queue.release_drain(*peer);
                    continue;
                }
                ++queue.m_drains_started;
                node->spawn_task("send queue drain", run_drain(*peer, weak, cancel.child()));
            }
        }
        std::vector<DeviceId> live;
        for (const auto& session : node->live_sessions()) {
            live.push_back(session->peer());
        }
        std::optional<runtime::Clock::duration> limit;
        if (auto deadline = store.next_send_deadline(live, now); deadline && *deadline) {
            limit = **deadline > now ? runtime::Clock::duration(std::chrono::milliseconds(**deadline - now))
                                     : runtime::Clock::duration(passed_deadline_wait);
        }
        auto& clock = node->clock();
        node.reset();
        auto waiting = wait_for_change(clock, listener, std::nullopt, limit, cancel);
        if (!co_await std::move(waiting)) {
            co_return;
        }
    }
}

asio::awaitable<void> SendQueue::run_drain(DeviceId peer, std::weak_ptr<Node> weak, runtime::CancellationToken cancel) {
    DrainGuard guard(weak, peer);
    auto first = weak.lock();
    if (!first) {
        co_return;
    }
    // Made anew before every read of the head, so a change after that read wakes the wait that follows it.
    auto listener = first->send_queue_wake().listen();
    first.reset();
    // The head taken by the last delivered send's settling.
    std::optional<NextSend> next;
    // A head taken that way may already be marked sending: it is delivered even when the drain was cancelled
    // meanwhile, as one marked at the top of the loop would be.
    while (next || !cancel.is_cancelled()) {
        auto node = weak.lock();
        if (!node) {
            co_return;
        }
        auto& queue = node->send_queue();
        auto& store = node->store();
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
            listener = node->send_queue_wake().listen();
            now = queue.unix_ms_now();
            session = node->session(peer);
            if (!session) {
                if (auto expired = store.expire_due_sends(now); expired && *expired > 0) {
                    node->emit_event(event::SendQueueChanged{});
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
            node->emit_event(event::SendQueueChanged{});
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
                auto running = queue.file_sender()->run_queued_send(node, std::move(send));
                if (!co_await std::move(running)) {
                    // Nothing sends files yet: said plainly on the row, which would otherwise hold up the queue.
                    spdlog::warn("no file transfer for a queued send peer={} id={}", peer.short_form(), id);
                    (void)store.mark_send_failed(id, std::string(requests::not_supported_here));
                    node->emit_event(event::SendQueueChanged{});
                }
            } else if (head->marked) {
                node->emit_event(event::SendQueueChanged{});
                listener = node->send_queue_wake().listen();  // before the settling reads the next head
                auto delivering = deliver_marked_then_take_next(DeliveryHandle(node), std::move(session), std::move(send),
                                                                std::move(head->link_method), cancel);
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
        auto& clock = node->clock();
        session.reset();
        node.reset();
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

namespace {

/// The transfer list's record of a queued send cancelled before it ran.
transfer::Transfer cancelled_send_record(const store::QueuedSend& send) {
    transfer::Transfer record;
    record.id = send.info.id;
    record.peer = send.info.peer;
    record.state = transfer::TransferState::of(transfer::TransferState::Kind::Cancelled);
    record.names = send_item_names(send.payload);
    record.incoming = false;
    if (const auto* recording = std::get_if<store::RecordingPayload>(&send.payload)) {
        record.recording = true;
        for (const auto& marker : recording->markers) {
            record.markers.push_back(transfer::RecordingMarker{marker.at_ms, marker.label});
        }
    }
    for (const auto& file : store::payload_files(send.payload)) {
        ++record.files_total;
        record.bytes_total = record.bytes_total + file.size < record.bytes_total ? UINT64_MAX
                                                                                : record.bytes_total + file.size;
    }
    return record;
}

/// After a cancel: removes what a transfer from the phone had received so far, then tells the phone.
asio::awaitable<void> cancel_clean_up(std::shared_ptr<Node> node, std::string id, DeviceId peer, bool remove_received) {
    // The id names a folder: only one of the protocol's form may, so it cannot reach outside the phone's folder.
    if (remove_received && protocol::messages::is_valid_transfer_id(id)) {
        const auto phone_dir = incoming_dir(node->store().data_dir()) / peer.to_string();
        std::function<void()> work = [phone_dir, id] {
            std::error_code ec;
            std::filesystem::remove_all(phone_dir / id, ec);
            if (std::filesystem::is_empty(phone_dir, ec) && !ec) {
                std::filesystem::remove(phone_dir, ec);
            }
        };
        auto removing = node->run_blocking(std::move(work));
        co_await std::move(removing);
    }
    if (auto session = node->session(peer)) {
        auto sending = session->send(transfer::control_message(transfer::type_cancel, id));
        (void)co_await std::move(sending);
    }
}

}  // namespace

std::expected<bool, RequestError> cancel_queued_send(Node& node, std::string_view id) {
    // An incoming offer still waiting for the user's answer is declined.
    node.pending_offers().respond(id, false);
    const auto entry = node.live_transfers().cancel(id);
    auto taken = node.store().take_queued_send(id);
    if (!taken) {
        if (!entry) {
            return std::unexpected(std::move(taken.error()));
        }
        spdlog::warn("can't remove a cancelled send from the queue error=\"{}\" id={}", taken.error().message(), id);
    }
    const auto files = node.send_queue().file_sender();
    const bool took_row = taken && *taken;
    if (took_row) {
        const auto& send = **taken;
        node.emit_event(event::SendQueueChanged{});
        node.send_queue_wake().notify_waiters();
        if (store::is_file_kind(store::kind_of(send.payload)) && !(entry && entry->claimed)) {
            files->transfer_updated(cancelled_send_record(send));
        }
    }
    if (entry) {
        if (entry->pending) {
            auto record = *entry->pending;
            record.state = transfer::TransferState::of(transfer::TransferState::Kind::Cancelled);
            files->transfer_updated(record);
        }
        if (entry->peer != DeviceId{}) {
            node.spawn_task("cancel clean-up", cancel_clean_up(node.shared_from_this(), std::string(id), entry->peer,
                                                               entry->incoming && entry->pending.has_value()));
        }
    }
    return entry.has_value() || took_row;
}

std::expected<std::uint32_t, RequestError> cancel_all_queued(Node& node, const std::optional<DeviceId>& device) {
    auto items = node.store().send_queue_items(device);
    if (!items) {
        return std::unexpected(std::move(items.error()));
    }
    std::uint32_t cancelled = 0;
    for (const auto& item : *items) {
        const auto state = item.status.state;
        if (state != store::SendStatus::State::Waiting && state != store::SendStatus::State::Sending) {
            continue;
        }
        if (auto done = cancel_queued_send(node, item.id); done && *done && cancelled < UINT32_MAX) {
            ++cancelled;
        }
    }
    return cancelled;
}

}  // namespace vellumtide::core::node
