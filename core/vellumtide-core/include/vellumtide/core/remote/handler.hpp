#pragma once
// What a session asks of remote input: the phone's admission, its rate limits and the one input thread. A host
// without the feature keeps these defaults (session::served), which refuse everything.

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace vellumtide::core::session {
class SessionHost;
}  // namespace vellumtide::core::session

namespace vellumtide::core::remote {

/// Remote input from the phone: its admission, rate limits and the one input thread.
class RemoteInputHandler {
public:
    virtual ~RemoteInputHandler() = default;
    /// True the first time remote input is refused to the phone for its toggle (the desktop then asks the user).
    virtual bool first_remote_input_refusal(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
    /// Takes a token of the phone's remote-input request bucket (500, refilled at 500 per second).
    [[nodiscard]] virtual bool allow_remote_request(const protocol::DeviceId& peer,
                                                    std::chrono::steady_clock::time_point now) {
        (void)peer, (void)now;
        return false;
    }
    /// Takes a token of the phone's bucket for pointer motion on streams and datagrams (60, at 240 per second).
    [[nodiscard]] virtual bool allow_remote_motion(const protocol::DeviceId& peer,
                                                   std::chrono::steady_clock::time_point now) {
        (void)peer, (void)now;
        return false;
    }
    /// Queues the phone's input work on the one input thread (in order, off every session's executor); not
    /// awaited. Work over the phone's share of the queue is dropped.
    virtual void post_input(const protocol::DeviceId& peer, std::function<void()> work) { (void)peer, (void)work; }
    /// A remote-input datagram of the phone, whose session runs on `host`; dropped when remote input is not served.
    virtual void handle_remote_datagram(session::SessionHost& host, const protocol::DeviceId& peer,
                                        std::span<const std::uint8_t> bytes) {
        (void)host, (void)peer, (void)bytes;
    }
};

}  // namespace vellumtide::core::remote
