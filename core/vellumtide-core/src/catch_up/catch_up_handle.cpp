/*
 * Answers the questions of a catch-up push by passing each one on to the record or service held in
 * the handle's parts.
 */
#include "catch_up/catch_up_handle.hpp"

#include "vellumtide/core/node/peer_directory.hpp"
#include "deck/task_notices.hpp"
#include "vellumtide/core/telephony/call_service.hpp"

namespace vellumtide::core::catch_up {

// The coroutine reads the handle through `this`, so the handle must outlive the await;
// push_call_state keeps its copy in its own frame.
boost::asio::awaitable<void> CatchUpHandle::push_call(std::shared_ptr<session::Session> session) const {
    if (!m_parts.calls) co_return;
    auto pushing = m_parts.calls->push_current(std::move(session));
    co_await std::move(pushing);
}

bool CatchUpHandle::peer_shows_calls(const protocol::DeviceId& peer) const {
    return m_parts.peers.peer_shows_calls(peer);
}

std::expected<bool, RequestError> CatchUpHandle::peer_declares_method(const protocol::DeviceId& peer,
                                                                      std::string_view method) const {
    return m_parts.peers.peer_declares_method(peer, method);
}

std::vector<protocol::TaskNotify> CatchUpHandle::task_notices(const protocol::DeviceId& device) const {
    return m_parts.task_notices.for_device(device, m_parts.clock.now());
}

}  // namespace vellumtide::core::catch_up
