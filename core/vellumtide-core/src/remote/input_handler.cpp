#include "remote/input_handler.hpp"

#include "remote/gate.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/post.hpp>

namespace vellumtide::core::remote {

NodeRemoteInputHandler::NodeRemoteInputHandler(RemoteInputGate& gate, std::shared_ptr<InputQueue> queue,
                                               boost::asio::any_io_executor blocking, platform::runtime::Clock& clock)
    : m_gate(gate), m_queue(std::move(queue)), m_blocking(std::move(blocking)), m_clock(clock) {}

bool NodeRemoteInputHandler::first_remote_input_refusal(const protocol::DeviceId& peer) {
    return m_gate.first_prompt(peer);
}

bool NodeRemoteInputHandler::allow_remote_request(const protocol::DeviceId& peer,
                                                  std::chrono::steady_clock::time_point now) {
    return m_gate.allow_request(peer, now);
}

bool NodeRemoteInputHandler::allow_remote_motion(const protocol::DeviceId& peer,
                                                 std::chrono::steady_clock::time_point now) {
    return m_gate.allow_motion(peer, now);
}

void NodeRemoteInputHandler::post_input(const protocol::DeviceId& peer, std::function<void()> work) {
    auto queue = m_queue;
    if (!queue->push(peer, std::move(work)).start_drain) return;
    boost::asio::post(m_blocking, [queue] {
        while (auto next = queue->next()) (*next)();
    });
}

void NodeRemoteInputHandler::handle_remote_datagram(session::SessionHost& host, const protocol::DeviceId& peer,
                                                    std::span<const std::uint8_t> bytes) {
    session::serve_remote_datagram(host, peer, bytes, m_clock.now());
}

}  // namespace vellumtide::core::remote
