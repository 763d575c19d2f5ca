#pragma once
// The node's remote-input handler for its sessions: the phones' rate limits and admission prompt (gate.hpp), and
// the one input queue drained on the blocking pool, off every session's executor.

#include "vellumtide/core/remote/handler.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace vellumtide::platform::runtime {
class Clock;
}  // namespace vellumtide::platform::runtime

namespace vellumtide::core::remote {

class InputQueue;
class RemoteInputGate;

class NodeRemoteInputHandler final : public RemoteInputHandler {
public:
    /// `gate` and `clock` outlive the handler; the queue is shared with the drains running on `blocking`.
    NodeRemoteInputHandler(RemoteInputGate& gate, std::shared_ptr<InputQueue> queue,
                           boost::asio::any_io_executor blocking, platform::runtime::Clock& clock);

    bool first_remote_input_refusal(const protocol::DeviceId& peer) override;
    [[nodiscard]] bool allow_remote_request(const protocol::DeviceId& peer,
                                            std::chrono::steady_clock::time_point now) override;
    [[nodiscard]] bool allow_remote_motion(const protocol::DeviceId& peer,
                                           std::chrono::steady_clock::time_point now) override;
    void post_input(const protocol::DeviceId& peer, std::function<void()> work) override;
    void handle_remote_datagram(session::SessionHost& host, const protocol::DeviceId& peer,
                                std::span<const std::uint8_t> bytes) override;

private:
    RemoteInputGate& m_gate;
    std::shared_ptr<InputQueue> m_queue;
    boost::asio::any_io_executor m_blocking;
    platform::runtime::Clock& m_clock;
};

}  // namespace vellumtide::core::remote
