#pragma once
// What a device that has just connected is told, once, in a fixed order: this node's battery and signal, its
// notifications, media players, the current call, a refresh of phone toggles, wake-on-LAN data, running task
// notices, the deck and the latest update hint of each channel. Each step checks for itself whether it applies
// to this peer; the task only sends, and nothing it meets stops it.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::catch_up {

class CatchUpHandle;

/// What the push reads that no other record holds: the latest update hint of each release channel (relayed to
/// phones that declared "update.hint"), this node's own battery and signal status, and how many pushes to each
/// peer have run to their end. Each behind its own lock.
class CatchUpState {
public:
    /// Stores the hint when the protocol's check accepts it (replacing that channel's version); false otherwise.
    bool store_update_hint(protocol::UpdateHint hint);
    /// A copy, by channel.
    [[nodiscard]] std::map<std::string, std::string> update_hints() const;

    /// None until the device reports one.
    void set_own_status(std::optional<protocol::PhoneStatus> status);
    [[nodiscard]] std::optional<protocol::PhoneStatus> own_status() const;

    /// Pushes to the peer that have ended since the node started.
    [[nodiscard]] std::uint64_t pushes_finished(const protocol::DeviceId& peer) const;
    void push_finished(const protocol::DeviceId& peer);

private:
    mutable std::mutex m_hints_mutex;
    std::map<std::string, std::string> m_hints;
    mutable std::mutex m_status_mutex;
    std::optional<protocol::PhoneStatus> m_status;
    mutable std::mutex m_finished_mutex;
    std::map<protocol::DeviceId, std::uint64_t> m_finished;
};

/// "event.battery" {level, charging, plugged, full_in, cell_bars, cell_type, wifi_bars}, absent fields left out.
[[nodiscard]] protocol::Message battery_message(const protocol::PhoneStatus& status);

/// The whole push to one newly admitted session; `status` is the node's own, taken at admission.
[[nodiscard]] boost::asio::awaitable<void> push_initial_state(CatchUpHandle node,
                                                              std::shared_ptr<session::Session> session,
                                                              std::optional<protocol::PhoneStatus> status);

/// "call.state" with the current call, when there is one and the peer is a computer that shows calls.
[[nodiscard]] boost::asio::awaitable<void> push_call_state(CatchUpHandle node,
                                                           std::shared_ptr<session::Session> session);

/// The running task notices meant for the peer, when it declared "task.notify".
[[nodiscard]] boost::asio::awaitable<void> resend_task_notices(CatchUpHandle node,
                                                               std::shared_ptr<session::Session> session);

/// One "event.update" {channel, version} per stored hint, when the peer declared "update.hint".
[[nodiscard]] boost::asio::awaitable<void> push_update_hints(CatchUpHandle node,
                                                             std::shared_ptr<session::Session> session);

}  // namespace vellumtide::core::catch_up
