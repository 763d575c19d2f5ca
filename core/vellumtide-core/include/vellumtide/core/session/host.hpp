#pragma once
// What a session needs of the node that admitted it: the session table, peer status, events (events.hpp), the
// send-queue wake-up, capabilities, the peer records, the parts of what this device does for peers
// (action_parts.hpp), the USB link and the feature handlers of other modules (handlers.hpp). The node
// implements `SessionHost` and owns the handlers of the features it serves.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/events.hpp"
#include "vellumtide/core/session/handlers.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/notification.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::core::session {

class Session;

/// How a session reaches its phone.
enum class PathKind { Local, Direct, Relayed };

/// A phone's connection status as the node keeps it.
struct PeerStatus {
    bool online = false;
    /// Offline only: whole Unix seconds of the last contact.
    std::optional<std::int64_t> last_seen;
    /// Online only.
    std::uint32_t rtt_ms = 0;
    PathKind path = PathKind::Direct;

    [[nodiscard]] static PeerStatus offline(std::optional<std::int64_t> last_seen) { return {false, last_seen, 0, {}}; }
    [[nodiscard]] static PeerStatus online_on(std::uint32_t rtt_ms, PathKind path) { return {true, {}, rtt_ms, path}; }
    bool operator==(const PeerStatus&) const = default;
};

/// The node as the sessions see it. Called from the core runtime's tasks; implementations take short locks
/// and never wait inside the synchronous members.
class SessionHost {
public:
    virtual ~SessionHost() = default;

    /// Whether the phone's connection may carry a session (away mode on, or the path is local).
    [[nodiscard]] virtual bool connection_allowed(const Session& session) = 0;
    /// Publishes the session's round-trip time and path kind when it is still the registered live one.
    virtual void publish_session_link(const Session& session) = 0;
    /// Whether the phone is still paired (a failed store read counts as not paired).
    [[nodiscard]] virtual bool is_paired(const protocol::DeviceId& peer) = 0;
    /// Under the session-table lock: when the table's entry for the phone is this very session, removes it
    /// with the phone's per-peer state and, when `offline` is given, stores that status (broadcasting a
    /// change). Returns whether the entry was this session.
    [[nodiscard]] virtual bool retire_session(const Session& session, std::optional<PeerStatus> offline) = 0;
    /// Makes the phone's waiting queued sends due now and wakes the queue scheduler; failures ignored.
    virtual void wake_send_queue(const protocol::DeviceId& peer) = 0;
    /// Broadcasts one of the node's events as it is; never waits.
    virtual void emit(SessionEvent event) = 0;
    /// Whether this device offers the capability.
    [[nodiscard]] virtual bool has_capability(std::string_view name) = 0;
    /// Forgets an unpaired phone.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(
        protocol::DeviceId peer) = 0;
    /// What this device does for peers, one part per feature.
    [[nodiscard]] virtual const ActionParts& action_parts() = 0;
    /// Runs `work` on the pool for blocking work and waits for it.
    [[nodiscard]] virtual boost::asio::awaitable<void> run_blocking(std::function<void()> work) = 0;
    /// Hands `work` to the pool for blocking work without waiting for it; `work` keeps alive what it uses.
    virtual void post_blocking(std::function<void()> work) = 0;
    /// Stores a cleaned device description in the paired phone's row (renaming its timeline entries).
    [[nodiscard]] virtual std::expected<void, RequestError> update_peer_info(const protocol::DeviceId& peer,
                                                                             const protocol::DeviceInfo& info) = 0;
    /// The stored description of a paired phone; none when not paired or the read fails.
    [[nodiscard]] virtual std::optional<protocol::DeviceInfo> stored_peer_info(const protocol::DeviceId& peer) = 0;
    /// Stores the phone's capability set and power level; a none leaves that value unchanged.
    [[nodiscard]] virtual std::expected<void, RequestError> set_peer_caps(
        const protocol::DeviceId& peer, const std::optional<std::set<std::string>>& caps,
        std::optional<protocol::PowerLevel> power) = 0;
    /// Recomputes what the phone may use and publishes it; failures are logged by the node.
    virtual void refresh_capabilities(const protocol::DeviceId& peer) = 0;

    /// "elevated.usb.start" that passed its checks: the USB link starts the phone's elevated input server and
    /// answers the request itself. False, with nothing started and nothing sent, when the phone is not linked
    /// to this device over USB through a tunnel this session proved.
    [[nodiscard]] virtual bool start_elevated_usb(std::shared_ptr<Session> session,
                                                  std::optional<std::uint64_t> request_id,
                                                  protocol::ElevatedUsbRequest request) {
        (void)session, (void)request_id, (void)request;
        return false;
    }

    /// The feature handlers the phone-request blocks route to; each is never null (a default object for a
    /// feature this device does not serve) and lives as long as the host.
    [[nodiscard]] virtual const FeatureHandlers& features() {
        static const FeatureHandlers defaults;
        return defaults;
    }
};

}  // namespace vellumtide::core::session
