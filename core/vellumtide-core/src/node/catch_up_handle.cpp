/*
 * Forwards what a push needs to the node, the call service and the request functions, and keeps no
 * state of its own beyond the two shared pointers. The node pointer is used unchecked and so must
 * not be null, whereas the call service may be. The sending methods are plain functions that hand
 * back the callee's awaitable, so nothing is sent until the caller awaits it.
 */
#include "node/catch_up_handle.hpp"
#include "vellumtide/core/media/media_state.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/broadcasts.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/core/node/requests/resync.hpp"
#include "vellumtide/core/telephony/call_service.hpp"

namespace vellumtide::core::node {

CatchUpHandle::CatchUpHandle(std::shared_ptr<Node> node, std::shared_ptr<const telephony::CallService> calls)
    : m_node(std::move(node)), m_calls(std::move(calls)) {}

// The reference comes from the node, so don't keep it beyond the handle, which may be the last
// owner of that node.
CatchUpState& CatchUpHandle::state() const { return m_node->catch_up(); }

std::optional<telephony::CallReport> CatchUpHandle::current_call() const {
    // Without a call service the answer is the same as with no call in progress.
    return m_calls ? m_calls->current() : std::nullopt;
}

bool CatchUpHandle::peer_shows_calls(const protocol::DeviceId& peer) const { return m_node->peer_shows_calls(peer); }

std::expected<bool, RequestError> CatchUpHandle::peer_declares_method(const protocol::DeviceId& peer,
                                                                      std::string_view method) const {
    // A failed lookup comes back as an error, not as false, so check for it before reading the
    // value.
    return m_node->peer_declares_method(peer, method);
}

std::vector<protocol::TaskNotify> CatchUpHandle::task_notices(const protocol::DeviceId& device) const {
    // The time is read from the node's clock at each call, so don't reuse an old result as
    // current.
    return m_node->request_state().task_notices.for_device(device, m_node->clock().now());
}

boost::asio::awaitable<void> CatchUpHandle::send_notification_snapshot(
    std::shared_ptr<session::Session> session) const {
    return requests::send_notification_snapshot(m_node, std::move(session));
}

boost::asio::awaitable<void> CatchUpHandle::send_media_state(std::shared_ptr<session::Session> session) const {
    return media::send_own_state(m_node, std::move(session));
}

boost::asio::awaitable<void> CatchUpHandle::refresh_phone_toggles(std::shared_ptr<session::Session> session) const {
    return requests::refresh_phone_toggles(m_node, std::move(session));
}

boost::asio::awaitable<void> CatchUpHandle::send_wake_info(std::shared_ptr<session::Session> session) const {
    return requests::send_wake_info_now(m_node, std::move(session));
}

boost::asio::awaitable<void> CatchUpHandle::push_deck(std::shared_ptr<session::Session> session) const {
    return requests::push_deck(m_node, std::move(session));
}

}  // namespace vellumtide::core::node
