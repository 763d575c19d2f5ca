#pragma once
// What the push to a newly connected device uses of the node, and nothing more: the push's own record, the
// current call (from the call service, when one is installed), the running task notices, what the peer declared, and the resync steps that other features
// own (notifications, media players, phone toggles, wake data, the deck). The node makes one for each push; it
// keeps the node alive while the push runs, as the push always has.

#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::telephony {
class CallService;
}  // namespace vellumtide::core::telephony

namespace vellumtide::core::node {

class CatchUpState;
class Node;

class CatchUpHandle {
public:
    CatchUpHandle(std::shared_ptr<Node> node, std::shared_ptr<const telephony::CallService> calls);

    /// Update hints, this node's status and the count of finished pushes.
    [[nodiscard]] CatchUpState& state() const;
    /// The current call now; none when there is none.
    [[nodiscard]] std::optional<telephony::CallReport> current_call() const;
    /// Whether the peer is a computer that shows calls.
    [[nodiscard]] bool peer_shows_calls(const protocol::DeviceId& peer) const;
    /// Whether the paired device's stored capability list holds `method`.
    [[nodiscard]] std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& peer,
                                                                          std::string_view method) const;
    /// The running task notices meant for the device, their elapsed times brought up to now.
    [[nodiscard]] std::vector<protocol::TaskNotify> task_notices(const protocol::DeviceId& device) const;

    // The other features' parts of the push (the requests of the same names).
    [[nodiscard]] boost::asio::awaitable<void> send_notification_snapshot(
        std::shared_ptr<session::Session> session) const;
    [[nodiscard]] boost::asio::awaitable<void> send_media_state(std::shared_ptr<session::Session> session) const;
    [[nodiscard]] boost::asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<session::Session> session) const;
    [[nodiscard]] boost::asio::awaitable<void> send_wake_info(std::shared_ptr<session::Session> session) const;
    [[nodiscard]] boost::asio::awaitable<void> push_deck(std::shared_ptr<session::Session> session) const;

private:
    std::shared_ptr<Node> m_node;
    std::shared_ptr<const telephony::CallService> m_calls;
};

}  // namespace vellumtide::core::node
