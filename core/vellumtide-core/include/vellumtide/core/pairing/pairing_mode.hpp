#pragma once
// Pairing mode as the local user drives it: starting and ending it, its expiry, and the user's answer to the
// code being compared. One per node, over the node's pairing state; the runs themselves are in acceptor.hpp and
// initiator.hpp.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/pairing.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vellumtide::core::pairing {

struct PairingState;

class PairingMode final : public std::enable_shared_from_this<PairingMode> {
public:
    /// Runs a task where shutdown waits for it (the node's task group).
    using Spawn = std::function<void(std::string name, boost::asio::awaitable<void> task)>;

    /// Over `state`; the expiry waits on `clock` (which outlives the tasks `spawn` runs), ends with `shutdown` and
    /// is told through `events`.
    PairingMode(std::shared_ptr<PairingState> state, node::EventSender events, platform::runtime::Clock& clock,
                Spawn spawn, platform::runtime::CancellationToken shutdown);
    PairingMode(const PairingMode&) = delete;
    PairingMode& operator=(const PairingMode&) = delete;

    /// Starts pairing mode, or restarts it with a new secret: the secret of the link, live for 300 s, after
    /// which the desktop receives `Failed` with `Expired` unless pairing mode ended otherwise. `Internal` when
    /// the secure random source fails.
    [[nodiscard]] std::expected<protocol::PairingLink::Secret, RequestError> start_hosting();
    /// Ends pairing mode, and a code comparison waiting for this device's user (it fails as declined). No event.
    void stop_hosting();
    /// The local user's answer to the code being compared (true: the codes match); `NoPairing` when no
    /// comparison waits for one.
    [[nodiscard]] std::expected<void, RequestError> confirm_pairing_code(bool matches);

private:
    std::shared_ptr<PairingState> m_state;
    node::EventSender m_events;
    platform::runtime::Clock& m_clock;
    Spawn m_spawn;
    platform::runtime::CancellationToken m_shutdown;
};

}  // namespace vellumtide::core::pairing
