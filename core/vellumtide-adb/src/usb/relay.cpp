/*
 * Carries UDP datagrams through a TCP stream in both directions, each framed by a two-byte length.
 * relay_tunnel takes over both sockets and races three coroutines on one shared Relay: outward
 * reads the UDP socket and writes frames, inward does the reverse, and watchdog looks for a far
 * end gone silent. The first to finish decides the result, after which both sockets are closed.
 * The silence check rests on one shared time: outward sets it, inward clears or restarts it, and
 * watchdog compares it with the limit.
 */
#include "vellumtide/adb/usb/relay.hpp"

#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace vellumtide::adb::usb {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = runtime::Clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The most that the two-byte length can state, so a frame of any length fits the buffers.
constexpr std::size_t max_datagram = 65535;

/// What the four activities share. They run on one strand (the race's), one at a time, so plain fields do;
/// each may stop at any wait and another go on.
struct Relay {
    tcp::socket& stream;
    udp::socket& socket;
    udp::endpoint target;
    Clock& clock;
    /// Since when this end has waited for anything from the far end.
    std::optional<Clock::time_point> unanswered_since;
    /// A datagram is being written into the tunnel.
    bool sending = false;
    std::vector<std::uint8_t> outward = std::vector<std::uint8_t>(max_datagram);
    std::vector<std::uint8_t> inward = std::vector<std::uint8_t>(max_datagram);
};

asio::awaitable<RelayEnd> outward(Relay& relay) {
    udp::endpoint source;
    while (true) {
        auto [error, size] = co_await relay.socket.async_receive_from(asio::buffer(relay.outward), source, use_tuple);
        if (error) {
            co_return RelayEnd::SocketFailed;
        }
        if (size == 0 || source != relay.target) {
            continue;  // nothing to carry, or not our endpoint's
        }
        // Set before the write first waits: inward may run meanwhile, and must then restart the
        // wait for an answer, not clear it.
        relay.sending = true;
        // Only the first unanswered datagram starts the wait: with datagrams at 0, 1 and 2 s and
        // no reply, it still counts from 0.
        if (!relay.unanswered_since) {
            relay.unanswered_since = relay.clock.now();
        }
        // High byte first: a size of 300 goes out as 1, 44.
        const std::array<std::uint8_t, 2> length{static_cast<std::uint8_t>(size >> 8),
                                                 static_cast<std::uint8_t>(size & 0xff)};
        if (auto [e, n] = co_await asio::async_write(relay.stream, asio::buffer(length), use_tuple); e) {
            co_return RelayEnd::TunnelEnded;
        }
        if (auto [e, n] = co_await asio::async_write(relay.stream, asio::buffer(relay.outward.data(), size), use_tuple);
            e) {
            co_return RelayEnd::TunnelEnded;
        }
        relay.sending = false;
    }
}

asio::awaitable<RelayEnd> inward(Relay& relay) {
    while (true) {
        std::array<std::uint8_t, 2> length{};
        if (auto [e, n] = co_await asio::async_read(relay.stream, asio::buffer(length), use_tuple); e) {
            co_return RelayEnd::TunnelEnded;
        }
        // Anything from the far end answers the wait; a datagram going in right now starts a new one.
        relay.unanswered_since = relay.sending ? std::optional(relay.clock.now()) : std::nullopt;
        const std::size_t size = (std::size_t{length[0]} << 8) | length[1];
        // An empty frame carries no datagram, yet it has already counted as an answer above.
        if (size == 0) {
            continue;
        }
        if (auto [e, n] = co_await asio::async_read(relay.stream, asio::buffer(relay.inward.data(), size), use_tuple);
            e) {
            co_return RelayEnd::TunnelEnded;
        }
        // A datagram that cannot be sent on is lost, as UDP would lose it.
        (void)co_await relay.socket.async_send_to(asio::buffer(relay.inward.data(), size), relay.target, use_tuple);
    }
}

asio::awaitable<RelayEnd> watchdog(Relay& relay, Clock::duration limit) {
    const auto interval = watchdog_interval(limit);
    while (true) {
        if (!co_await relay.clock.sleep_for(interval)) {
            co_return RelayEnd::Cancelled;
        }
        // Nothing awaits an answer, so an idle tunnel is not closed for its silence.
        if (!relay.unanswered_since) {
            continue;
        }
        const auto now = relay.clock.now();
        const auto waited = now > *relay.unanswered_since ? now - *relay.unanswered_since : Clock::duration::zero();
        // Seen only at a wake-up, so the close can come about one interval late: a 20 s limit is
        // checked every 5 s.
        if (waited >= limit) {
            spdlog::info("USB tunnel stopped answering; closing it");
            co_return RelayEnd::Silent;
        }
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, RelayEnd end) {
    switch (end) {
    case RelayEnd::Cancelled: return out << "cancelled";
    case RelayEnd::SocketFailed: return out << "socket failed";
    case RelayEnd::TunnelEnded: return out << "tunnel ended";
    case RelayEnd::Silent: return out << "silent";
    }
    return out << "unknown";
}

// A quarter of the limit, kept between 10 ms and 5 s: 8 s gives 2 s, 20 ms gives 10 ms, 60 s gives
// 5 s.
Clock::duration watchdog_interval(Clock::duration silence_limit) {
    return std::clamp<Clock::duration>(silence_limit / 4, std::chrono::milliseconds(10), std::chrono::seconds(5));
}

asio::awaitable<RelayEnd> relay_tunnel(tcp::socket stream, udp::socket socket, udp::endpoint target,
                                       runtime::CancellationToken token, Clock& clock, Clock::duration silence_limit) {
    // The activities hold references to this object, and it refers to the parameters, so none of
    // them may run on past this frame.
    Relay relay{stream, socket, target, clock, std::nullopt, false};
    std::vector<asio::awaitable<RelayEnd>> activities;
    activities.push_back(outward(relay));
    activities.push_back(inward(relay));
    activities.push_back(watchdog(relay, silence_limit));
    runtime::FirstOfOptions options;
    options.random_start = true;
    options.token = std::move(token);
    auto ended = co_await runtime::first_of(std::move(activities), std::move(options));
    boost::system::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    stream.close(ignored);
    socket.close(ignored);
    // A race without a winner, as when the token fires, counts as cancelled.
    co_return ended ? ended->value : RelayEnd::Cancelled;
}

}  // namespace vellumtide::adb::usb
