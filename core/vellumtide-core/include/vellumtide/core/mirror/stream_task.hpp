#pragma once
// The task that writes one mirror stream: it takes the producer's packets from the handle's queue and writes
// each as head and payload, paced (pictures to a viewer that acknowledges) by the acknowledgement bytes it
// reads back. It ends when the producer stops it, when the producer closed the handle and the queue is
// written, when the viewer ends its side, or at the first write or read error; the end finishes the stream.
//
// `Send` has `write(span) -> awaitable<expected<void, E>>` and `finish()`; `Recv` has
// `read_some(span) -> awaitable<expected<size_t, E>>` (0 at the end). Both the session's halves and the
// peer-to-peer streams fit.

#include "vellumtide/core/mirror/pacing.hpp"
#include "vellumtide/core/mirror/sender.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace vellumtide::core::mirror {

namespace detail {

struct TaskState {
    PaceState pace;
    bool viewer_gone = false;
};

template <class Recv>
boost::asio::awaitable<bool> read_acks(Recv& recv, MirrorStream& stream, TaskState& state,
                                       platform::runtime::Clock& clock) {
    std::array<std::uint8_t, 256> buffer{};
    while (true) {
        auto got = co_await recv.read_some(std::span<std::uint8_t>(buffer));
        if (!got || *got == 0) break;
        // Without pacing the bytes mean nothing and are dropped.
        if (!stream.paced()) continue;
        const auto at = clock.now();
        if (auto rate = state.pace.acknowledged(at, *got)) stream.set_delivery_rate(*rate);
        stream.wake();
    }
    state.viewer_gone = true;
    co_return true;
}

template <class Send>
boost::asio::awaitable<bool> write_packets(Send& send, MirrorStream& stream, TaskState& state,
                                           platform::runtime::Clock& clock) {
    namespace asio = boost::asio;
    // Wakes come from other threads: each is handed to this task's own executor, where the timer lives.
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    stream.set_waker([executor, weak = std::weak_ptr(timer)] {
        asio::post(executor, [weak] {
            if (auto t = weak.lock()) t->cancel();
        });
    });
    struct Unhook {
        MirrorStream& stream;
        ~Unhook() { stream.set_waker({}); }
    } unhook{stream};
    while (!stream.stop_requested()) {
        (void)stream.take_wake();
        if (stream.paced()) state.pace.check_stall(clock.now());
        if (!state.pace.stalled()) {
            auto first = stream.try_take();
            if (first) {
                std::vector<OutPacket> batch;
                batch.push_back(std::move(*first));
                if (stream.paced()) {
                    while (auto more = stream.try_take()) batch.push_back(std::move(*more));
                    trim_to_last_key_frame(batch);
                }
                for (auto& packet : batch) {
                    // An oversized payload is dropped; the stream goes on.
                    if (packet.payload.size() > max_payload) continue;
                    const auto head = packet_head(packet.kind, packet.time, packet.payload.size());
                    if (stream.paced()) state.pace.written(clock.now(), packet.payload.size() + head_size);
                    auto wrote = co_await send.write(std::span<const std::uint8_t>(head));
                    if (!wrote) co_return false;
                    if (!packet.payload.empty()) {
                        auto body = co_await send.write(std::span<const std::uint8_t>(packet.payload));
                        if (!body) co_return false;
                    }
                }
                continue;
            }
            if (stream.closed()) break;
        }
        if (stream.stop_requested()) break;
        // A wake since the look above goes round again at once.
        if (stream.take_wake()) continue;
        const auto deadline = stream.paced() ? state.pace.deadline() : std::nullopt;
        if (deadline) {
            timer->expires_at(*deadline);
        } else {
            timer->expires_at(asio::steady_timer::time_point::max());
        }
        auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
        // An abandoned wait (the task itself is being cancelled) ends here.
        asio::cancellation_state cancelling = co_await asio::this_coro::cancellation_state;
        if (cancelling.cancelled() != asio::cancellation_type::none) break;
    }
    co_return true;
}

}  // namespace detail

/// Runs the stream until it ends; then marks the handle ended and finishes `send`.
template <class Send, class Recv>
boost::asio::awaitable<void> run_stream(Send& send, Recv& recv, std::shared_ptr<MirrorStream> stream,
                                        platform::runtime::Clock& clock) {
    detail::TaskState state;
    {
        std::vector<boost::asio::awaitable<bool>> halves;
        halves.push_back(detail::write_packets(send, *stream, state, clock));
        halves.push_back(detail::read_acks(recv, *stream, state, clock));
        (void)co_await platform::runtime::first_of(std::move(halves));
    }
    stream->mark_ended();
    (void)send.finish();
}

}  // namespace vellumtide::core::mirror
