#pragma once
// What the push to a newly connected device uses, and nothing more: the push's own record, the current call
// (from the call service, when one is installed), the running task notices, what the peer declared, and the
// resync steps that other features own (notifications, media players, phone toggles, wake data, the deck),
// handed in as functions. The node makes one for each push, with a keep-alive of what they all live in for as
// long as the push runs.

#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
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

namespace vellumtide::core::deck {
class TaskNotices;  // deck/task_notices.hpp
}  // namespace vellumtide::core::deck

namespace vellumtide::core::node {
class PeerDirectory;
}  // namespace vellumtide::core::node

namespace vellumtide::core::catch_up {

class CatchUpState;

/// The other features' parts of the push, each a resync to one session (the requests of the same names).
struct CatchUpSteps {
    using Step = std::function<boost::asio::awaitable<void>(std::shared_ptr<session::Session> session)>;

    Step send_notification_snapshot;
    Step send_media_state;
    Step refresh_phone_toggles;
    Step send_wake_info;
    Step push_deck;
};

class CatchUpHandle {
public:
    /// Each record is the node's; `keep_alive` keeps them, and what the steps use, alive while a copy exists.
    struct Parts {
        CatchUpState& state;
        node::PeerDirectory& peers;
        /// The running task notices.
        const deck::TaskNotices& task_notices;
        platform::runtime::Clock& clock;
        /// None: no call service is installed.
        std::shared_ptr<telephony::CallService> calls;
        CatchUpSteps steps;
        std::shared_ptr<const void> keep_alive;
    };

    explicit CatchUpHandle(Parts parts) : m_parts(std::move(parts)) {}

    /// Update hints, this node's status and the count of finished pushes.
    [[nodiscard]] CatchUpState& state() const { return m_parts.state; }
    /// Sends the current call, if any, to a newly connected computer, in order with the call's reports.
    [[nodiscard]] boost::asio::awaitable<void> push_call(std::shared_ptr<session::Session> session) const;
    /// Whether the peer is a computer that shows calls.
    [[nodiscard]] bool peer_shows_calls(const protocol::DeviceId& peer) const;
    /// Whether the paired device's stored capability list holds `method`.
    [[nodiscard]] std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& peer,
                                                                          std::string_view method) const;
    /// The running task notices meant for the device, their elapsed times brought up to now.
    [[nodiscard]] std::vector<protocol::TaskNotify> task_notices(const protocol::DeviceId& device) const;
    [[nodiscard]] const CatchUpSteps& steps() const { return m_parts.steps; }

private:
    Parts m_parts;
};

}  // namespace vellumtide::core::catch_up
