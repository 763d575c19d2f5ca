#pragma once
// The node: the core's shared state reached by every session and task. It admits sessions of paired
// devices (one per device), dials them itself and keeps them connected with back-off, and tells the
// desktop what changed through its event broadcast. Both ends of a pairing run one.

#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/node/discovery.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/core/node/node_settings.hpp"
#include "vellumtide/core/node/routes.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::core::telephony {
class CallService;
}  // namespace vellumtide::core::telephony

namespace vellumtide::core::pairing {
class PairingMode;
}  // namespace vellumtide::core::pairing

namespace vellumtide::core::node {

class CapabilityReports;  // capability_reports.hpp
class UsbHost;  // usb_service.hpp
class EndpointServices;  // endpoint_services.hpp

class Node final : public std::enable_shared_from_this<Node> {
public:
    /// The node over an opened store and a bound endpoint, its features made and wired to it (by the assembly,
    /// src/assembly/). `executor` runs its tasks, `blocking` the blocking work of sessions; `clock` outlives the
    /// node.
    [[nodiscard]] static std::shared_ptr<Node> create(NodeSettings settings, store::Store store,
                                                      platform::p2p::Endpoint endpoint,
                                                      boost::asio::any_io_executor executor,
                                                      boost::asio::any_io_executor blocking,
                                                      platform::runtime::Clock& clock);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    /// Starts accepting connections and one reconnect loop per paired device.
    void start();
    /// Only the accepting half of `start`, with the keeping current of the connected phones' last-seen time.
    void start_accepting();
    /// Only the reconnect loops of `start`: one per paired device, its stored addresses given to
    /// `add_known_addresses`.
    void start_reconnecting();
    /// Cancels every task and session and closes the endpoint. Idempotent; does not wait.
    void shutdown();
    /// `shutdown`, then blocks until every task of the node (sessions and their requests included) has ended
    /// or `limit` passes; true when all ended. What the tasks use (the clock) may go only after this. Not
    /// from a thread of the runtime.
    [[nodiscard]] bool shutdown_and_wait(std::chrono::milliseconds limit);

    [[nodiscard]] const protocol::DeviceId& own_id() const;
    [[nodiscard]] store::Store& store();
    [[nodiscard]] platform::p2p::Endpoint& endpoint();
    /// A receiver of every event emitted from now on.
    [[nodiscard]] EventReceiver subscribe() const;
    /// Hands the event to every receiver; never waits, dropped without one.
    void emit_event(NodeEvent event) const;
    /// The sender behind `emit_event`, for the narrow handles the node gives its features; lives with the node.
    [[nodiscard]] const EventSender& events() const;
    // The node as its sessions, its feature services and its USB link see it is `session_host`, `peer_directory`
    // and `usb_host` (node_views.hpp): objects of their own that the node owns.

    /// The peer's live session (not cancelled, connection open).
    [[nodiscard]] std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) const;
    [[nodiscard]] std::vector<std::shared_ptr<session::Session>> live_sessions() const;
    /// Which side dialled the connection of the peer's live session; none without one.
    [[nodiscard]] std::optional<protocol::DeviceId> session_dialler(const protocol::DeviceId& peer) const;
    /// The last published link state; offline without a time when none was published.
    [[nodiscard]] LinkState link_state(const protocol::DeviceId& peer) const;

    /// This device's hello now.
    [[nodiscard]] Hello local_hello() const;
    [[nodiscard]] bool away_mode() const;

    /// Dials a paired device, exchanges hellos and admits the session.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<session::Session>, RequestError>> dial(
        protocol::DeviceId peer);
    /// Accepts connections until the endpoint closes.
    [[nodiscard]] boost::asio::awaitable<void> accept_loop();
    /// The paired transition, after either side's successful pairing: stores the peer, retires older records of
    /// the same installation, tells the desktop and starts connecting to it. Fails only when the store does.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> complete_pairing(
        protocol::DeviceId peer, protocol::DeviceInfo info);

    /// Pairing mode (pairing/pairing_mode.hpp); the runs themselves are in pairing/acceptor.hpp, initiator.hpp.
    [[nodiscard]] pairing::PairingMode& pairing_mode();
    /// The clock of the node's waits.
    [[nodiscard]] platform::runtime::Clock& clock() const;
    /// Starts the device's reconnect loop unless one runs or the device is not paired.
    void ensure_reconnect(const protocol::DeviceId& peer);
    /// Ends a wait of the device's reconnect loop (or the next one).
    void wake_reconnect(const protocol::DeviceId& peer);
    /// Ends a wait of every reconnect loop (or their next ones).
    void wake_all_reconnects();
    /// Starts pairing with unpaired devices that have a local route and did not come from the USB feed.
    void pair_local_devices();
    /// The node-wide wake-up of the send queue's scheduler and drains: it reaches only tasks waiting or
    /// listening at that moment, so a task listens before it reads the queue.
    [[nodiscard]] platform::runtime::Notify& send_queue_wake();

    /// Whether the device is paired; a failed store read counts as not paired.
    [[nodiscard]] bool is_paired(const protocol::DeviceId& peer);
    /// Installs the current call's service (telephony/call_service.hpp), which sessions and the push to a newly
    /// connected computer read; before the node accepts sessions.
    void set_call_service(std::shared_ptr<telephony::CallService> calls);

    /// The in-memory lookup, relays and internet lookups (endpoint_services.hpp).
    [[nodiscard]] EndpointServices& endpoint_services();
    /// Local discovery (discovery.hpp): its lookup's cadence, and what its feed learned.
    [[nodiscard]] Discovery& discovery();

    // What a paired device can use, its feature toggles and tests on its stored record (peer_features.cpp).
    // Store failures are dropped and the safe answer taken, except where an error is returned.
    [[nodiscard]] protocol::DeviceInfo local_device_info() const;
    /// What each paired device can use with this one now, and the reports published (capability_reports.hpp).
    [[nodiscard]] CapabilityReports& capability_reports();
    /// A paired computer, or a paired device that lists "notify.show".
    [[nodiscard]] bool accepts_notifications(const protocol::DeviceId& peer);
    /// The LocalSend fingerprints (lower-case) that connected paired devices announced.
    [[nodiscard]] std::set<std::string> paired_localsend_fingerprints();

    // Local routes, USB tunnels, nearby devices and known addresses: the table (routes.hpp) and what also needs
    // sessions, the store or the endpoint (node_routes.cpp).
    /// The device's routes, USB marks, nearby name, known addresses and failed dials, and the USB link.
    [[nodiscard]] Routes& routes();
    [[nodiscard]] const Routes& routes() const;
    /// Passes the addresses the away-mode rule allows (and the local route) to the endpoint's lookup.
    void add_known_addresses(const protocol::DeviceId& peer, std::vector<boost::asio::ip::udp::endpoint> addresses);
    /// Drops stored addresses the device is no longer known at locally and passes the rest on.
    void refresh_known_addresses(const protocol::DeviceId& peer);
    /// Lists an unpaired device found nearby with its label; `NearbyRoute` when new or relabelled.
    void set_peer_route(const protocol::DeviceId& peer, std::optional<std::string> label);

    // Where the node's tasks run and end.
    /// Cancelled first by shutdown; the node's tasks watch it or children of it.
    [[nodiscard]] const platform::runtime::CancellationToken& shutdown_token() const;
    [[nodiscard]] const boost::asio::any_io_executor& executor() const;
    /// The blocking pool's executor, for services that hand it their disk work.
    [[nodiscard]] const boost::asio::any_io_executor& blocking_executor() const;

    // Away mode and the per-device reconnect switch (away_mode.cpp).
    /// A local route is known for the connection's peer, or one of its paths goes through a USB tunnel.
    [[nodiscard]] bool on_local_network(const platform::p2p::Connection& connection) const;
    /// Applies the `awayMode` setting: closes sessions the new rule forbids, re-feeds known addresses,
    /// wakes the reconnect loops and recomputes every capability report. Never fails.
    void set_away_mode(bool on);
    /// Stores the device's reconnect switch; off closes its session with 0 "reconnect off". `NotPaired`, or
    /// the store's error.
    [[nodiscard]] std::expected<void, RequestError> set_reconnect(const protocol::DeviceId& peer, bool on);

    /// Replaces the desktop's extra capability names and the advertised power level; the list advertised now.
    std::vector<std::string> set_extra_capabilities(std::vector<std::string> names, protocol::PowerLevel power);

    // The offline send queue's scheduling (send_queue.hpp); its record and the live transfers are handed in
    // with the settings, or made by the node and handed to the file transfer when it is installed.
    /// Starts the send queue's scheduler (`start` does); once.
    void start_send_queue();

private:
    Node(NodeSettings settings, store::Store store, platform::p2p::Endpoint endpoint,
         boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
         platform::runtime::Clock& clock);

    // What the node keeps and its private helpers (src/node/node_impl.hpp), out of its includers' sight.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    /// For the node's own implementation files, which make its features' handles over these records.
    friend Impl& impl_of(Node& node);
    friend std::shared_ptr<Node> node_of(std::shared_ptr<session::SessionHost> host);
};

}  // namespace vellumtide::core::node
