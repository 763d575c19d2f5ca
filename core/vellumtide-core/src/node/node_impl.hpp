#pragma once
// What a node keeps (node.hpp's `Node::Impl`): its settings, store, endpoint and executors, the sessions and
// their link states, the reconnect loops, and the records it keeps on behalf of features. Only the node's own
// implementation files read it; a feature gets the records it needs handed to it.

#include "vellumtide/core/node/node.hpp"

#include "vellumtide/core/node/capability_reports.hpp"
#include "vellumtide/core/node/discovery.hpp"
#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/core/node/routes.hpp"
#include "vellumtide/core/session/family_routes.hpp"
#include "vellumtide/core/session/handlers.hpp"
#include "vellumtide/core/session/peer_forgotten.hpp"
#include "vellumtide/core/session/session_admitted.hpp"
#include "vellumtide/core/session/session_ended.hpp"
#include "vellumtide/core/session/session_events.hpp"
#include "vellumtide/core/session/stream_routes.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/task_group.hpp"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::pairing {
class PairingMode;
}  // namespace vellumtide::core::pairing

namespace vellumtide::core::storage {
class StorageWatches;
}  // namespace vellumtide::core::storage

namespace vellumtide::core::toggles {
class PhoneToggleStates;
}  // namespace vellumtide::core::toggles

namespace vellumtide::core::deck {
class DeckShare;
class TaskNotices;
}  // namespace vellumtide::core::deck

namespace vellumtide::core::wake {
class OwnWakeInfo;
}  // namespace vellumtide::core::wake

namespace vellumtide::core::pc_screen {
class MirrorAllowance;
}  // namespace vellumtide::core::pc_screen

namespace vellumtide::core::remote {
class InputQueue;
}  // namespace vellumtide::core::remote

namespace vellumtide::core::streams {
class StreamRegistry;
}  // namespace vellumtide::core::streams

namespace vellumtide::core::requests {
class ServiceSlot;  // requests/services.hpp
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {

// The records kept here, each in its own header; a file that uses one includes it.
class QueueContext;
class SendQueue;  // transfer/send_queue.hpp
class LiveTransfers;  // transfer/live_transfers.hpp
struct SessionHandlers;  // assembly/session_handlers.hpp

struct Node::Impl {
    class Sessions;  // node_sessions.hpp
    class Peers;  // node_peers.hpp
    class Usb;  // node_usb.hpp
    struct Reconnect {
        std::shared_ptr<platform::runtime::Notify> wake;
        platform::runtime::CancellationToken cancel;
    };
    struct SessionEntry {
        std::shared_ptr<session::Session> session;
        /// The side that dialled the session's connection, for the duplicate rule.
        protocol::DeviceId dialler;
        /// Admission has published the session's report and link: until then its heartbeat and route changes
        /// publish no link, so a peer never shows connected before its capabilities are out.
        bool announced = false;
    };

    /// The features' records come made in the settings (the assembly fills those the host left out).
    Impl(Node& self, NodeSettings settings, store::Store store, platform::p2p::Endpoint endpoint,
         boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
         platform::runtime::Clock& clock);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    /// Whether the connection may carry a session under the away-mode rule (away_mode.cpp).
    [[nodiscard]] bool connection_allowed(const platform::p2p::Connection& connection) const;
    [[nodiscard]] PathKind path_kind(const platform::p2p::Connection& connection) const;
    /// This device's side of the capability computation, from its configuration now (peer_features.cpp).
    [[nodiscard]] identity::DeviceRecord local_record() const;
    /// Turns a connection on which hellos were exchanged into the device's registered session; none when it
    /// was refused (the connection is then closed with the reason) or lost the duplicate rule.
    [[nodiscard]] std::shared_ptr<session::Session> register_session(platform::p2p::Connection connection,
                                                                     const protocol::DeviceId& dialler,
                                                                     platform::p2p::BiStream control, Hello hello);
    /// The accepting side of one incoming session connection: paired check, hellos, admission.
    [[nodiscard]] boost::asio::awaitable<std::shared_ptr<session::Session>> accept_session(
        platform::p2p::Connection connection);
    /// Marks the session as admitted and publishes its link.
    void announce_session_link(const session::Session& session);
    /// A local IP, or one the device announced on the local network (node_routes.cpp).
    [[nodiscard]] bool is_lan_address(const protocol::DeviceId& peer, const boost::asio::ip::address& ip) const;
    /// Starts pairing with unpaired devices that have a local route and did not come from the USB feed.
    void pair_local_devices();
    /// A paired computer, or a paired device that lists "notify.show" (peer_features.cpp).
    [[nodiscard]] bool peer_accepts_notifications(const protocol::DeviceId& peer);
    /// The ways the device is reachable now, as the feature computation takes them: the local network always,
    /// USB with a local route or a live session over a tunnel, relays while away mode is on (peer_features.cpp).
    [[nodiscard]] std::vector<identity::PathKind> reach_list(const protocol::DeviceId& peer);
    /// Ends a wait of every reconnect loop (or their next ones).
    void wake_all_reconnects();
    /// The LocalSend fingerprints (lower-case) that connected paired devices announced.
    [[nodiscard]] std::set<std::string> paired_localsend_fingerprints();
    /// Stores the state and emits `PeerLink` when it changed.
    void set_link_state(const protocol::DeviceId& peer, LinkState state);
    /// Runs `task` on a strand of its own, in the node's task group.
    void spawn(std::string name, boost::asio::awaitable<void> task);
    /// As `spawn`, on `executor` (a session runs on a strand of its own: its activities share state unlocked).
    void spawn(std::string name, boost::asio::awaitable<void> task, boost::asio::any_io_executor executor);
    /// Writes the connected phones as seen now, every `settings.seen_refresh` until shutdown.
    [[nodiscard]] static boost::asio::awaitable<void> seen_loop(std::weak_ptr<Node> node);
    /// The connected phones, written as seen now.
    void mark_connected_seen();
    [[nodiscard]] static boost::asio::awaitable<void> reconnect_loop(protocol::DeviceId peer, std::weak_ptr<Node> node,
                                                                     std::shared_ptr<platform::runtime::Notify> wake,
                                                                     platform::runtime::CancellationToken cancel);

    /// The node whose part this is; it owns this object.
    Node& self;
    NodeSettings settings;
    mutable std::shared_mutex config_mutex;  // guards settings.config
    store::Store store;
    platform::p2p::Endpoint endpoint;
    boost::asio::any_io_executor executor;
    boost::asio::any_io_executor blocking;
    platform::runtime::Clock& clock;
    platform::runtime::CancellationToken shutdown;
    std::shared_ptr<platform::runtime::TaskGroup> tasks = std::make_shared<platform::runtime::TaskGroup>();
    EventSender events = settings.services.events ? *settings.services.events : EventSender(event_capacity);
    std::atomic<bool> away_mode;
    Routes routes;

    mutable std::mutex sessions_mutex;
    std::unordered_map<protocol::DeviceId, SessionEntry> sessions;
    mutable std::mutex link_mutex;
    std::unordered_map<protocol::DeviceId, LinkState> link_states;
    std::mutex reconnect_mutex;
    std::unordered_map<protocol::DeviceId, Reconnect> reconnects;
    std::mutex fingerprint_mutex;
    std::unordered_map<protocol::DeviceId, std::string> localsend_fingerprints;
    /// Pairing mode's secret, the code-pairing flag and the confirmation slot: the settings' or the node's own.
    std::shared_ptr<pairing::PairingState> pairing;
    /// Made by the assembly.
    std::shared_ptr<pairing::PairingMode> pairing_mode;
    /// The pairing runs, handed over by the assembly: the responder's, on a connection of the pairing protocol, and
    /// the initiator's, with a device found nearby. None: pairing connections are refused and none is started.
    struct PairingRuns {
        std::function<boost::asio::awaitable<void>(std::weak_ptr<Node> node, platform::p2p::Connection connection)>
            accept;
        std::function<boost::asio::awaitable<std::expected<void, RequestError>>(
            std::shared_ptr<Node> node, protocol::DeviceId peer, std::vector<boost::asio::ip::udp::endpoint> direct)>
            connect;
    } pairing_runs;
    /// What this device does for peers, for the node's lifetime; every interface's refusals when the host gave none.
    std::shared_ptr<session::ActionParts> action_parts = settings.services.action_parts
                                                             ? settings.services.action_parts
                                                             : std::make_shared<session::ActionParts>();
    platform::runtime::Notify send_queue_wake;

    Discovery discovery;
    /// Made after the endpoint, whose lookup list gets the in-memory lookup first.
    EndpointServices services{endpoint, settings.internet, away_mode, discovery,
                              [this] { wake_all_reconnects(); }};

    // Capability reports (peer_features.cpp).
    CapabilityReports capabilities{store, [this] { return local_record(); },
                                   [this](const protocol::DeviceId& peer) { return reach_list(peer); }, events};
    /// Rate limits of remote input per phone, and the phones already asked about it: the settings' or the node's
    /// own.
    std::shared_ptr<remote::RemoteInputGate> remote_input;
    /// The services slot and the records kept for other features: the settings' or the node's own. The session
    /// handlers are handed them; the node forgets a forgotten phone in them.
    std::shared_ptr<const requests::FeatureRecords> records;
    /// Also in the services slot; forgets a phone that is forgotten.
    std::shared_ptr<storage::StorageWatches> storage_watches;
    /// The settings' record or the node's own.
    std::shared_ptr<catch_up::CatchUpState> catch_up;
    /// The settings' clipboard service or the node's own, for the sessions' clipboard handler.
    std::shared_ptr<clipboard::ClipboardService> clipboard;
    /// The settings' service or the node's own; also in the services slot. Forgets what went out on a
    /// session and the icons of a phone that went away.
    std::shared_ptr<notifications::NotificationService> notifications;
    /// Remote input waiting to be applied on the blocking pool, off every session's executor. Shared with the task
    /// that drains it; no strand, since a strand outliving its pool's context would touch the freed context when
    /// the node goes.
    std::shared_ptr<remote::InputQueue> input_queue;
    /// The offline send queue's scheduling and the live transfers, of the records above (the assembly).
    std::shared_ptr<SendQueue> send_queue;
    std::shared_ptr<LiveTransfers> live_transfers;
    /// Made by the assembly.
    std::shared_ptr<QueueContext> queue_context;
    std::once_flag send_queue_started;
    /// The phones' current media streams, clipboard-image slots and media offers: the settings' or the node's own.
    std::shared_ptr<streams::StreamRegistry> stream_registry;
    /// Set before sessions are accepted; read by the sessions' call handler without a lock.
    std::shared_ptr<telephony::CallService> calls;
    /// The node as its feature services see it.
    std::unique_ptr<Peers> peers;
    /// The node as its sessions see it; handed to them sharing the node's ownership.
    std::unique_ptr<Sessions> host;
    /// The node as its USB link sees it; handed to the link sharing the node's ownership.
    std::unique_ptr<Usb> usb;
    /// Last, so they go first: they hold references to the records above. Made by the assembly, which knows
    /// their types.
    std::shared_ptr<SessionHandlers> handlers;
    session::FeatureHandlers features;
    /// What each feature forgets of an unpaired phone, added as the features are made (the assembly).
    session::PeerForgottenListeners forgotten;
    /// What acts once on each admitted session, added as the features are made (the assembly).
    session::SessionAdmittedListeners admitted;
    /// What each feature forgets of a session that ended, and announces once it is offline, added as the features
    /// are made (the assembly).
    session::SessionEndedListeners ended;
    /// What the features note of a session's event, or drop, before the node broadcasts it (the assembly).
    session::SessionEventFilters event_filters;
    /// What the features close after the shutdown token, in the order added (the assembly).
    std::vector<std::function<void()>> closing;
    /// The offline send queue's scheduler, started once with the node; none: no queue runs (the assembly).
    std::function<boost::asio::awaitable<void>(Node&)> send_queue_scheduler;
    /// The blocks of the features' message families, added as the features are made (the assembly); the sessions'
    /// family handler tries them before the sessions' own blocks.
    session::FamilyRoutes family_routes;
    /// The consumers of the extra streams a phone opens, by route, added as the features are made (the assembly);
    /// the sessions' router hands each stream to its route's.
    session::StreamRoutes stream_routes;
};

/// What the node keeps, for its own implementation files and the assembly that wires features to it.
[[nodiscard]] Node::Impl& impl_of(Node& node);

}  // namespace vellumtide::core::node
