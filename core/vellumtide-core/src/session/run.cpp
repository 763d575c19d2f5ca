/*
 * Drives one admitted session from its first frame to its removal from the node. Seven activities
 * run side by side under first_of, and the first to return ends the others, so a co_return inside
 * an activity is a decision to end the session. The reader turns frames into answers for waiting
 * requests or into dispatched messages, the writer drains two queues into the control stream, and
 * the heartbeat judges the link by pongs, received traffic and the shared frames_written counter.
 * Activities that need the host hold it weakly and lock it per use. The end sequence in run starts
 * only after all of them are gone.
 */
#include "session/run.hpp"

#include "internal.hpp"
#include "link_stream.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace vellumtide::core::session {

namespace runtime = platform::runtime;
using protocol::ErrorCode;
using protocol::Message;

namespace {

using Activity = boost::asio::awaitable<int>;

// --- writer ---------------------------------------------------------------------------------------

Activity writer(runtime::Receiver<Message> queue, runtime::Receiver<Message> urgent, runtime::Notify& wake,
                SendHalf& send, std::shared_ptr<std::atomic<std::uint64_t>> frames_written) {
    send.set_priority(8);
    detail::SendAdapter out{send};
    while (true) {
        // The queues are looked at in turn, urgent first, and the writer sleeps on the senders' wake-up: two
        // receives raced against each other could both take a message, and the losing one's would be lost.
        auto next = urgent.try_receive();
        // A closed urgent queue keeps its Closed error here instead of having it replaced by the
        // other queue's result, so the check below sees it. Only one message is taken per pass, so
        // a ping queued during a long write goes out right after that frame.
        if (!next && next.error().kind() != runtime::RuntimeError::Kind::Closed) next = queue.try_receive();
        if (!next) {
            if (next.error().kind() == runtime::RuntimeError::Kind::Closed) {
                (void)send.finish();
                co_return 0;
            }
            // The wake-up does not say which queue was filled, so the loop starts over with the
            // urgent one.
            if (!co_await wake.wait()) co_return 0;
            continue;
        }
        // Prefix and envelope written together: a large body is copied once on its way to the stream.
        auto framed = next->encode_frame();
        if (!framed) {
            detail::log().debug("control stream write failed error={}", framed.error().message());
            co_return 0;
        }
        auto written = co_await protocol::frame::write_framed(out, std::span<const std::uint8_t>(*framed));
        if (!written) {
            detail::log().debug("control stream write failed error={}", written.error().message());
            co_return 0;
        }
        // Counted only once the whole frame has been written. The heartbeat compares two readings
        // of this counter to tell a stuck writer from a silent peer.
        frames_written->fetch_add(1);
    }
}

// --- reader ---------------------------------------------------------------------------------------

boost::asio::awaitable<void> request_task(Message message, runtime::SemaphorePermit permit,
                                          std::shared_ptr<SessionHost> host, std::shared_ptr<Session> session) {
    // Taken now because session is moved into dispatch on the next line, and the warning after it
    // still needs the peer.
    const auto peer = session->peer().short_form();
    auto handled = co_await dispatch(std::move(host), std::move(session), std::move(message));
    if (!handled) detail::log().warn("failed to handle message peer={} error={}", peer, handled.error().message());
    // The permit is held until dispatch has finished, so the limit counts requests being handled
    // and not merely started.
    permit.release();
}

// Reads frames one at a time and sorts each message three ways: an answer to a waiting request, a
// limited request that gets its own task, or a message handled in place. Since this loop is also
// what delivers answers, whatever it awaits delays every request waiting on this session.
Activity reader(std::shared_ptr<Session> session, RecvHalf& recv, std::weak_ptr<SessionHost> weak_host) {
    runtime::Semaphore limit(max_concurrent_requests);
    detail::RecvAdapter in{recv};
    const auto peer = session->peer().short_form();
    while (true) {
        auto frame = co_await protocol::frame::read_frame(in);
        if (!frame) {
            if (frame.error().kind() == protocol::ProtocolError::Kind::FrameTooLarge) {
                detail::log().warn("peer sent an oversized frame peer={} len={}", peer, frame.error().length());
                // The close tells the peer why; the end sequence in run sends no reason of its
                // own. Other read errors just end the reader, and through it the session.
                session->link().close(close_code_frame_too_large, "frame too large");
                session->cancel_token().cancel();
            } else {
                detail::log().debug("control stream read failed peer={} error={}", peer, frame.error().message());
            }
            co_return 0;
        }
        if (!frame->has_value()) co_return 0;
        // Marked before decoding, so even a malformed message proves to the heartbeat that the
        // peer is still sending.
        session->mark_received();
        auto decoded = Message::decode(**frame);
        if (!decoded) {
            detail::log().warn("dropping malformed message peer={} error={}", peer, decoded.error().message());
            continue;
        }
        Message message = std::move(*decoded);
        // deliver_reply takes its message by value and gets a copy here, so a message whose re
        // matches no waiting request is still whole and goes on to dispatch.
        if (message.re && session->deliver_reply(message)) continue;
        auto host = weak_host.lock();
        if (!host) co_return 0;
        if (is_limited_request(message.t)) {
            // Does not wait for a place: waiting would stop the reads that bring in answers. A
            // request over the limit is refused with Busy, addressed through re to the id it came
            // with; without an id there is nothing to address, so it is only logged.
            auto permit = limit.try_acquire();
            if (!permit) {
                detail::log().warn("too many requests at once peer={} t={}", peer, message.t);
                if (message.id) {
                    auto busy = Message::error(ErrorCode(ErrorCode::Kind::Busy), "too many requests at once");
                    busy.re = message.id;
                    (void)co_await session->send(std::move(busy));
                }
                continue;
            }
            auto executor = co_await boost::asio::this_coro::executor;
            auto task = request_task(std::move(message), std::move(*permit), host, session);
            session->spawn_task(executor, std::move(task));
            continue;
        }
        // Handled in place, so these messages keep their order of arrival. The next frame is not
        // read until this returns, so a handler on this path that waited for an answer from the
        // same peer would wait for a frame nobody is reading.
        auto handled = co_await dispatch(host, session, std::move(message));
        if (!handled) detail::log().warn("failed to handle message peer={} error={}", peer, handled.error().message());
    }
}

// --- heartbeat ------------------------------------------------------------------------------------

Activity heartbeat(std::shared_ptr<Session> session, std::weak_ptr<SessionHost> weak_host,
                   std::shared_ptr<std::atomic<std::uint64_t>> frames_written) {
    auto& clock = session->clock();
    auto& link = session->link();
    const auto peer = session->peer().short_form();
    const auto start = clock.now();
    // Milliseconds since the heartbeat began. A clock that has not advanced gives 0, because a
    // negative count cast to unsigned would become a huge number.
    auto since_start = [&] {
        const auto elapsed = clock.now() - start;
        return elapsed.count() <= 0 ? std::uint64_t{0}
                                    : static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    };
    // The first tick is due at once, so the first ping goes out when the session starts and not a
    // full period later.
    auto next_tick = start;
    while (true) {
        (void)co_await clock.sleep_until(next_tick);
        // A late tick moves the schedule: no burst of catch-up ticks.
        next_tick = clock.now() + heartbeat_period;

        // Checked on every tick before the ping, so a session whose path stops being allowed ends
        // at the next tick even if the peer answers well. With the host gone the check is skipped.
        if (auto host = weak_host.lock(); host && !host->connection_allowed(*session)) {
            detail::log().info("closing session on disallowed non-LAN path peer={}", peer);
            link.close(close_code_normal, "away mode disabled");
            session->cancel_token().cancel();
            co_return 0;
        }

        // All three readings are taken before the ping is queued. Both later verdicts compare
        // against them, so anything received or written during either ping counts.
        const auto ping_sent_at = clock.now();
        const auto rx_bytes_at_ping = link.received_bytes();
        const auto written_at_ping = frames_written->load();
        // The ping skips the writer queue: a queue filled by other senders must not hold it back.
        Message ping = heartbeat_message("ping", since_start());
        auto answer = co_await session->urgent_request(std::move(ping), first_ping_limit);
        if (answer) {
            // Any answer keeps the session, but only a pong is used to measure the round trip.
            if (answer->t == "pong") {
                if (auto host = weak_host.lock()) {
                    const auto rtt = saturated_millis32(clock.now() - ping_sent_at);
                    const auto previous = session->swap_rtt_ms(rtt);
                    // The smaller value is subtracted from the larger because both are unsigned.
                    // With 40 ms before, 43 ms gives 3 and is not published, while 46 ms or 34 ms
                    // gives 6 and is.
                    const auto moved = rtt > previous ? rtt - previous : previous - rtt;
                    if (moved >= 5) host->publish_session_link(*session);
                }
            }
            continue;
        }
        const RequestError first_error = answer.error();
        // Puts the ping's time on the same scale as last_rx_ms, which counts milliseconds from the
        // session's start.
        const auto sent_ms = session->millis_since_start(ping_sent_at);
        auto shows_life = [&] {
            return session->last_rx_ms() > sent_ms || link.received_bytes() > rx_bytes_at_ping;
        };
        // A writer that has put out nothing since the first ping (its own urgent frame included) is stuck
        // behind a phone that stopped reading: receipts from that phone do not make the session usable.
        auto writer_stalled = [&] { return frames_written->load() == written_at_ping; };
        // Both conditions are needed: the writer got a frame out and something came in. Otherwise
        // a second, shorter ping decides, so an unanswered peer is given up 4.5 seconds after the
        // first ping (3 s, then 1.5 s).
        if (!writer_stalled() && shows_life()) continue;
        Message second_ping = heartbeat_message("ping", since_start());
        auto second = co_await session->urgent_request(std::move(second_ping), second_ping_limit);
        if (second && second->t == "pong") continue;
        if (!writer_stalled() && shows_life()) continue;
        detail::log().info("heartbeat timed out; closing dead session peer={} error={}", peer, first_error.message());
        link.close(close_code_normal, "heartbeat timeout");
        session->cancel_token().cancel();
        co_return 0;
    }
}

// --- extra streams and datagrams ------------------------------------------------------------------

boost::asio::awaitable<void> stream_task(StreamPair stream, std::shared_ptr<SessionHost> host,
                                         std::shared_ptr<Session> session, runtime::SemaphorePermit permit) {
    co_await route_stream(std::move(host), std::move(session), std::move(stream));
    permit.release();
}

// Accepts the peer's extra streams and gives each its own task, with a limit on how many run at
// once.
Activity stream_acceptor(std::shared_ptr<Session> session, std::weak_ptr<SessionHost> weak_host) {
    auto limit = std::make_shared<runtime::Semaphore>(max_concurrent_streams);
    while (true) {
        auto accepted = co_await session->link().accept_bi();
        if (!accepted) co_return 0;
        session->mark_received();
        auto host = weak_host.lock();
        if (!host) co_return 0;
        // Unlike the reader's limit this one waits. With 32 streams running, the 33rd is accepted
        // and held here, and no further one is accepted until a task releases its permit.
        auto permit = co_await limit->acquire();
        if (!permit) co_return 0;
        auto executor = co_await boost::asio::this_coro::executor;
        auto task = stream_task(std::move(*accepted), host, session, std::move(*permit));
        session->spawn_task(executor, std::move(task));
    }
}

constexpr std::size_t audio_header_bytes = 10;

// Returns nothing for a header out of range. The caller must have checked that d is longer than
// the 10-byte header, since the bytes are indexed unchecked. The payload must hold whole two-byte
// samples for every channel: a 20-byte datagram leaves 10 bytes, which passes for one channel (10
// % 2 = 0) and fails for two (10 % 4 = 2).
std::optional<PhoneAudio> audio_datagram(const protocol::DeviceId& peer, const std::vector<std::uint8_t>& d) {
    // The sample rate is little-endian on the wire.
    const std::uint32_t rate = static_cast<std::uint32_t>(d[4]) | static_cast<std::uint32_t>(d[5]) << 8 |
           static_cast<std::uint32_t>(d[6]) << 16 | static_cast<std::uint32_t>(d[7]) << 24;
    const std::uint8_t channels = d[8];
    const std::size_t samples = d.size() - audio_header_bytes;
    if (rate < 8000 || rate > 96000 || (channels != 1 && channels != 2) || samples % (2u * channels) != 0) {
        return std::nullopt;
    }
    return PhoneAudio{std::vector<std::uint8_t>(d.begin() + audio_header_bytes, d.end()), peer, rate, channels};
}

Activity datagram_reader(std::shared_ptr<Session> session, std::weak_ptr<SessionHost> weak_host) {
    while (true) {
        auto datagram = co_await session->link().read_datagram();
        if (!datagram) {
            // Datagrams are optional: the session goes on without them.
            const runtime::CancellationToken never;
            // Returning would make this the first activity to finish and so end the session.
            // Waiting on a token that nothing cancels parks it until first_of ends it with the
            // others.
            co_await never.cancelled();
            co_return 0;
        }
        session->mark_received();
        auto host = weak_host.lock();
        if (!host) co_return 0;
        const auto& d = *datagram;
        // A datagram with this tag but no byte after the header, 10 bytes or fewer, goes to the
        // remote handler below instead.
        if (d.size() > audio_header_bytes && std::memcmp(d.data(), "VTPA", 4) == 0) {
            // The allowance is asked last, so a datagram with a bad header does not use up any of
            // it. Refused audio is dropped without an answer.
            if (auto audio = audio_datagram(session->peer(), d); audio && session->admit_phone_audio()) {
                served(host->features().phone_audio).push(std::move(*audio));
            }
            continue;
        }
        handle_remote_datagram(*host, session->peer(), d);
    }
}

// Turns a cancelled token into a finished activity, which is how cancel() called from elsewhere
// reaches first_of.
Activity cancellation_watcher(runtime::CancellationToken token) {
    co_await token.cancelled();
    co_return 0;
}

Activity close_watcher(std::shared_ptr<Session> session) {
    (void)co_await session->link().closed();
    co_return 0;
}

// A system clock set before 1970 gives 0 and not a negative time.
std::int64_t unix_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

}  // namespace

boost::asio::awaitable<void> run(std::shared_ptr<Session> session, runtime::Receiver<Message> queue,
                                 runtime::Receiver<Message> urgent, std::weak_ptr<SessionHost> host,
                                 StreamPair control) {
    {
        // Shared by the writer, which adds to it, and the heartbeat, which reads it.
        auto frames_written = std::make_shared<std::atomic<std::uint64_t>>(0);
        std::vector<Activity> activities;
        activities.push_back(cancellation_watcher(session->cancel_token()));
        // The writer and reader keep references into control, so control must stay in place until
        // first_of has returned.
        activities.push_back(
            writer(std::move(queue), std::move(urgent), session->writer_wake(), *control.send, frames_written));
        activities.push_back(reader(session, *control.recv, host));
        activities.push_back(heartbeat(session, host, frames_written));
        activities.push_back(stream_acceptor(session, host));
        activities.push_back(datagram_reader(session, host));
        activities.push_back(close_watcher(session));
        runtime::FirstOfOptions options;
        options.random_start = true;
        (void)co_await runtime::first_of(std::move(activities), options);
    }
    // Every activity has ended here and the writer queue's receiving end is gone with them.
    control = StreamPair{};
    // The session may have ended without a cancel, for instance when the stream closed. Cancelling
    // now makes is_live false and tells whoever holds this token.
    session->cancel_token().cancel();
    // Comes after the writer has ended: a request that starts later finds its queue closed and
    // fails at once, so no entry added after this is left waiting for an answer.
    session->clear_pending();
    const auto peer = session->peer();
    detail::log().debug("session ended peer={}", peer.short_form());
    auto node = host.lock();
    if (!node) co_return;
    // Read before the session is retired, and used for both the offline status and the log line
    // below.
    const bool paired = node->is_paired(peer);
    std::optional<PeerStatus> offline;
    if (paired) offline = PeerStatus::offline(unix_now());
    // A newer session of the phone, or an unpairing that already removed this one, is left alone.
    if (!node->retire_session(*session, offline)) co_return;
    if (paired) {
        // A session this end ended (a shutdown, an unpairing) can end before its connection says it closed.
        detail::log().info("disconnected peer={} reason={}", peer.short_form(),
                           session->link().close_reason().value_or("closed locally"));
    }
    node->wake_send_queue(peer);
}

}  // namespace vellumtide::core::session
