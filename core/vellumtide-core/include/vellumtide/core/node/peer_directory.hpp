#pragma once
// What a feature service uses of the connections and the paired devices: the live sessions, a device's name,
// toggles and declared methods, this device's offer and record, the clock of the node's waits and the task group that
// shutdown waits for. The node is one; a service gets it at its making and never sees the rest of the node.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::node {

class PeerDirectory {
public:
    virtual ~PeerDirectory() = default;

    /// Every live session now (not cancelled, connection open).
    [[nodiscard]] virtual std::vector<std::shared_ptr<session::Session>> live_sessions() const = 0;
    /// The device's live session; none when it has none.
    [[nodiscard]] virtual std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) const = 0;
    /// The stored name of a paired device, else the name it was discovered with, else its short id.
    [[nodiscard]] virtual std::string device_name(const protocol::DeviceId& peer) = 0;
    /// The stored value of the device's feature toggle, else its default; a name that is no toggle is off.
    [[nodiscard]] virtual bool toggle_on(const protocol::DeviceId& peer, std::string_view name) = 0;
    /// Whether the paired device's stored capability list holds `method`; false when not paired.
    [[nodiscard]] virtual std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& peer,
                                                                                  std::string_view method) = 0;
    /// This device offers the capability now.
    [[nodiscard]] virtual bool has_capability(std::string_view name) = 0;
    /// This device's own record, as its hello gives it.
    [[nodiscard]] virtual protocol::DeviceInfo local_device_info() const = 0;
    /// A paired computer whose "calls" toggle is not off and that lists "call.show".
    [[nodiscard]] virtual bool peer_shows_calls(const protocol::DeviceId& peer) = 0;
    [[nodiscard]] virtual platform::runtime::Clock& clock() const = 0;
    /// Runs `task` in the node's task group, so that shutdown waits for it too.
    virtual void spawn_task(std::string name, boost::asio::awaitable<void> task) = 0;

protected:
    PeerDirectory() = default;
    PeerDirectory(const PeerDirectory&) = default;
    PeerDirectory& operator=(const PeerDirectory&) = default;
};

}  // namespace vellumtide::core::node
