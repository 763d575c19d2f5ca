#pragma once
// What a feature service uses of the connections: the live sessions, what a paired device shows, the clock of
// the node's waits and the task group that shutdown waits for. The node is one; a service gets it at its making
// and never sees the rest of the node.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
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
