#pragma once
// The relay of a USB tunnel: the peer-to-peer endpoint's UDP datagrams in and out of the tunnel's TCP stream,
// each behind a 16-bit big-endian length, and the watchdog that closes a tunnel whose far end stopped
// answering.

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <ostream>

namespace vellumtide::adb::usb {

/// How long this end waits for any sign of life after a datagram went into the tunnel unanswered.
inline constexpr std::chrono::seconds silence_limit_default{60};

/// How a relay ended; only the watchdog's end is logged.
enum class RelayEnd : std::uint8_t {
    Cancelled,     // the tunnel's token fired
    SocketFailed,  // the relay socket could not receive
    TunnelEnded,   // the stream failed or the far end closed it
    Silent,        // the watchdog: nothing came back within the silence limit
};

std::ostream& operator<<(std::ostream& out, RelayEnd end);

/// A quarter of the silence limit, at least 10 ms and at most 5 s.
[[nodiscard]] platform::runtime::Clock::duration watchdog_interval(platform::runtime::Clock::duration silence_limit);

/// Relays between `stream` (after both hellos) and `relay` (a UDP socket on 127.0.0.1) until the tunnel ends,
/// then shuts the stream's sending side and closes both. Datagrams out of the tunnel go to `target`, the
/// endpoint's own address; datagrams into it are taken only from `target`, so no other local process can
/// inject into the tunnel or become its return address. Empty datagrams are not sent; an empty frame
/// received counts as a sign of life. The watchdog sleeps on `clock`.
[[nodiscard]] boost::asio::awaitable<RelayEnd> relay_tunnel(
    boost::asio::ip::tcp::socket stream, boost::asio::ip::udp::socket relay, boost::asio::ip::udp::endpoint target,
    platform::runtime::CancellationToken token, platform::runtime::Clock& clock,
    platform::runtime::Clock::duration silence_limit = silence_limit_default);

}  // namespace vellumtide::adb::usb
