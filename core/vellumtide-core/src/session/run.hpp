#pragma once
// The session task: one per admitted connection. It owns the control stream (writer and reader), the
// heartbeat, the acceptor of the phone's extra streams and the datagram reader, ends at the first of them
// to finish (or at the connection's close or the session's cancellation), then retires the session from
// the node. Also the router that hands each extra stream to the consumer named by its header.

#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace vellumtide::core::session {

inline constexpr std::chrono::seconds heartbeat_period{15};
inline constexpr std::chrono::seconds first_ping_limit{3};
inline constexpr std::chrono::milliseconds second_ping_limit{1500};
inline constexpr std::chrono::seconds stream_header_limit{30};
/// Most extra streams of one session routed or consumed at once.
inline constexpr std::size_t max_concurrent_streams = 32;

/// Close codes and reasons the PC's sessions use.
inline constexpr std::uint64_t close_code_frame_too_large = 4;
inline constexpr std::uint64_t close_code_normal = 0;

/// Runs the session until its first activity ends, then the end sequence: cancel, fail waiting requests
/// with `Offline`, retire the session from the node (marking a still-paired phone offline) and wake the
/// send queue. The node starts it detached, on a strand of the core runtime (its activities share
/// per-session state without locks), while holding its session-table lock. Never fails.
[[nodiscard]] boost::asio::awaitable<void> run(std::shared_ptr<Session> session,
                                               platform::runtime::Receiver<protocol::Message> queue,
                                               platform::runtime::Receiver<protocol::Message> urgent,
                                               std::weak_ptr<SessionHost> host, StreamPair control);

/// Reads an extra stream's header within 30 seconds and hands the stream to its consumer; answers
/// "unknown stream" and finishes the send half when the header is unusable or not served.
[[nodiscard]] boost::asio::awaitable<void> route_stream(std::shared_ptr<SessionHost> host,
                                                        std::shared_ptr<Session> session, StreamPair stream);

/// The route of a stream header, when (svc, op, v) is one this device knows.
[[nodiscard]] std::optional<StreamRoute> stream_route(std::string_view svc, std::string_view op, std::uint64_t v);

}  // namespace vellumtide::core::session
