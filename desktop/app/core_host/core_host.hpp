#pragma once
// The core host: where the desktop meets the core node. It owns the core runtime (two worker threads; every
// runtime thread, blocking pool included, named "vellumtide-core"), starts the node there in the background,
// holds the node handle for every task that needs it, and at exit shuts the node down within a time limit.
// Its main task keeps the application state record in step with the node's events, wakes the listeners of
// what changed and runs the desktop's reaction stages on every event.

#include "state/event_stage.hpp"
#include "state/app_state.hpp"
#include "state/state_view.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::catch_up {
class CatchUpState;  // catch_up/catch_up.hpp
}  // namespace vellumtide::core::catch_up


namespace vellumtide::core::node {
class Node;
struct StartConfig;  // assembly/startup.hpp
}  // namespace vellumtide::core::node

namespace vellumtide::core::assembly {
class Clients;  // assembly/clients.hpp
}  // namespace vellumtide::core::assembly

namespace vellumtide::core::clipboard {
class ClipboardService;  // clipboard/service.hpp
}  // namespace vellumtide::core::clipboard

namespace vellumtide::core::pairing {
struct PairingState;  // pairing/state.hpp
}  // namespace vellumtide::core::pairing

namespace vellumtide::core::store {
class Store;  // store/store.hpp
}  // namespace vellumtide::core::store

namespace vellumtide::desktop::bridge::app {
class AppLink;  // bridge/app.hpp
}

namespace vellumtide::desktop::settings {
class Store;  // settings.hpp
}

namespace vellumtide::desktop::core_host {

using state::AppState;
using state::ChangeMask;
using state::CoreStatus;
using state::mask_core_status;

struct CapabilitySources;  // pc_presence.hpp

/// The most entries the timeline keeps, whatever its age limit.
inline constexpr std::uint32_t timeline_entry_limit = 5000;

/// The node's shutdown is abandoned after this long at exit.
inline constexpr std::chrono::milliseconds shutdown_limit{2000};

/// What the main task reads of the node to fill the application state at start and after it fell behind.
class NodeReader {
public:
    virtual ~NodeReader() = default;
    /// The paired devices with their link states; the core's error when the store cannot list them.
    [[nodiscard]] virtual std::expected<std::vector<state::PairedDevice>, core::RequestError> paired_devices() = 0;
    /// The capability report of a connected device; none when none was published.
    [[nodiscard]] virtual std::optional<core::node::FeatureMap> peer_capabilities(const protocol::DeviceId& device) = 0;
    /// The phone's last toggle snapshot; none when it sent none.
    [[nodiscard]] virtual std::optional<protocol::PhoneToggles> phone_status(const protocol::DeviceId& device) = 0;
    /// Every queued send, all devices; the core's error when the store cannot read them.
    [[nodiscard]] virtual std::expected<std::vector<core::store::QueuedSendInfo>, core::RequestError>
    send_queue_items() = 0;
    /// The newest finished file transfers of earlier runs, newest first, as the transfer list shows them; none
    /// when the store cannot tell.
    [[nodiscard]] virtual std::vector<state::TransferSnapshot> past_transfers() { return {}; }
};

/// The LocalSend server's port from "VELLUMTIDE_LOCALSEND_PORT" (none: unset): a whole unsigned 16-bit
/// decimal number with an optional leading "+", 0 included; anything else gives the default.
inline constexpr std::uint16_t default_localsend_port = 53317;
[[nodiscard]] std::uint16_t localsend_port(std::optional<std::string_view> value);

/// The reader of a running node: its paired devices through the node's own request client and the send queue
/// through the transfers', both of `clients`, made over `node`.
[[nodiscard]] std::unique_ptr<NodeReader> node_reader(std::shared_ptr<core::node::Node> node,
                                                      std::shared_ptr<const core::assembly::Clients> clients);

inline constexpr std::string_view fell_behind_message = "UI fell behind core events; resyncing";

/// What the host shares with its node besides the handle. The host makes them for the node it starts; whoever
/// made a node the host adopts hands in what that node was given.
struct NodeShares {
    core::node::EventSender events{core::node::event_capacity};
    std::shared_ptr<core::clipboard::ClipboardService> clipboard;
    /// The clock of the node's waits; outlives the host.
    platform::runtime::Clock* clock = nullptr;
    /// What the push to a newly connected device reads: the update hints relayed to phones that connect later.
    std::shared_ptr<core::catch_up::CatchUpState> catch_up;
    /// Pairing mode's secret and the code pairing under way, which the pairings the desktop starts share.
    std::shared_ptr<core::pairing::PairingState> pairing;
    /// The services slot the installers fill (file transfer, offers, LocalSend...) and the records the requests
    /// read; each null for an adopted node that was given none.
    core::requests::FeatureRecords records;
};

class CoreHost {
public:
    /// Builds the runtime, sets the core status to starting and starts the node with `config` as the first
    /// task; returns at once. The runtime's error (`ThreadStart`) when it cannot be built. `parts` is what the
    /// desktop does for phones, one part per feature, handed to the node in its configuration (none: the host's
    /// own, empty until features hand theirs over). `events_held`: as `hold_events`
    /// called first.
    /// `settings`: the settings store of the configuration's data folder, shared with whoever made it; none: one
    /// of the host's own.
    [[nodiscard]] static std::expected<std::unique_ptr<CoreHost>, platform::runtime::RuntimeError> start(
        core::node::StartConfig config, std::shared_ptr<core::session::ActionParts> parts,
        platform::runtime::RuntimeOptions runtime = {}, bool events_held = false,
        std::shared_ptr<settings::Store> settings = nullptr);
    /// Builds the runtime and sets the core status to starting, without a node: `adopt` gives it one (tests
    /// hand in a node of their own making). The settings store is the host's own. Fails as `start` does.
    [[nodiscard]] static std::expected<std::unique_ptr<CoreHost>, platform::runtime::RuntimeError> create(
        std::filesystem::path data_dir, platform::runtime::RuntimeOptions runtime = {});
    /// Follows a node started elsewhere as `start` follows its own: initial sync, then the event loop. `shares`:
    /// what the node was made with (its event broadcast, clipboard service, clock, catch-up record and pairing
    /// state), used from now on.
    void adopt(std::shared_ptr<core::node::Node> node, NodeShares shares);

    /// Stops the runtime. The program's own core host is never destroyed: it ends with the process.
    ~CoreHost();
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;
    CoreHost(CoreHost&&) = delete;
    CoreHost& operator=(CoreHost&&) = delete;

    [[nodiscard]] platform::runtime::Runtime& runtime() { return *m_runtime; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return m_data_dir; }
    /// The settings store of the data folder: every writer of this host's settings goes through it, so the
    /// live records made over it stay in step. Any thread.
    [[nodiscard]] settings::Store& settings() const { return *m_settings; }
    [[nodiscard]] const std::shared_ptr<settings::Store>& settings_share() const { return m_settings; }
    [[nodiscard]] CoreShared& shared() { return *m_shared; }
    /// The state and its listeners alone, for a feature that needs nothing else of the host.
    [[nodiscard]] StateView state_view() const { return StateView(m_shared); }
    /// The application controller as other threads reach it: notices, quit, launch tasks, dialling. The program
    /// root makes it and hands it over (`bridge::app::link_app`) before the host's events are let through.
    [[nodiscard]] bridge::app::AppLink& app() {
        assert(m_app && "the application link is handed over when the host is made");
        return *m_app;
    }
    /// The application link, or none before it was handed over: what a feature's context carries.
    [[nodiscard]] const std::shared_ptr<bridge::app::AppLink>& app_share() const { return m_app; }
    /// Takes the application link made for this host; once, before anything asks for `app`.
    void give_app(std::shared_ptr<bridge::app::AppLink> link) { m_app = std::move(link); }
    /// What this PC does for phones, by feature: each desktop feature hands its part over here when made.
    [[nodiscard]] core::session::ActionParts& action_parts() const { return *m_action_parts; }
    /// Where the store and file writes the interface asks for run: on the blocking pool, one at a time and in
    /// the order they were asked for (a pin and its undo must not cross).
    [[nodiscard]] boost::asio::any_io_executor store_writes() const { return m_store_writes; }

    /// Hands the event to every receiver of the node's broadcast (the host's own loop included); never waits.
    void emit_event(core::node::NodeEvent event) const;
    /// The node's clipboard service: the sealed history and the text a phone sent last. Any thread.
    [[nodiscard]] std::shared_ptr<core::clipboard::ClipboardService> clipboard() const;
    /// The node's catch-up record, where update hints wait for phones that connect later. Any thread.
    [[nodiscard]] std::shared_ptr<core::catch_up::CatchUpState> catch_up() const;
    /// The node's pairing state, for the pairings the desktop starts (pairing/initiator.hpp). Any thread.
    [[nodiscard]] std::shared_ptr<core::pairing::PairingState> pairing() const;
    /// The records the node was made with (requests/records.hpp): the services slot and what the requests of the
    /// deck, task notices, wake data, screen viewers and phone toggles read; each null for an adopted node given
    /// none. Any thread.
    [[nodiscard]] core::requests::FeatureRecords records() const;
    /// The clock of the node's waits (the steady clock in the program). Any thread.
    [[nodiscard]] platform::runtime::Clock& clock() const;
    /// The node's store, a handle the host keeps on the connection the node opened; only once the node has
    /// started (`node`, `try_node`). Any thread.
    [[nodiscard]] core::store::Store& store() const;

    /// Runs `task` detached on the core runtime; its result is dropped, a failure logged by the runtime.
    void spawn(boost::asio::awaitable<void> task);
    /// The node once it has started; none when it failed to start (at once, then and later). Awaited in tasks.
    [[nodiscard]] boost::asio::awaitable<std::shared_ptr<core::node::Node>> node();
    /// The node when it has started; never waits.
    [[nodiscard]] std::shared_ptr<core::node::Node> try_node() const;
    /// The features' request clients, made over the node and the records when the node has started; none before
    /// or when it failed; never waits. A feature takes its own (`request_clients.hpp`).
    [[nodiscard]] std::shared_ptr<const core::assembly::Clients> clients() const;
    [[nodiscard]] CoreStatus status();

    /// As the state view's (state_view.hpp).
    void notify(ChangeMask mask) { state_view().notify(mask); }
    void listen(ChangeMask mask, std::function<bool()> refresh) { state_view().listen(mask, std::move(refresh)); }
    void listen(ChangeMask mask, Post post, std::function<void()> refresh) {
        state_view().listen(mask, std::move(post), std::move(refresh));
    }

    /// Where this PC's capability list reads its conditional facts, as the node was joined with them (none
    /// before): a later announcement reads the same sources. Any thread.
    void set_capability_sources(std::shared_ptr<const CapabilitySources> sources);
    [[nodiscard]] std::shared_ptr<const CapabilitySources> capability_sources() const;

    /// Adds a reaction stage; stages run in the order added. Any thread, before or while events flow.
    void add_stage(std::shared_ptr<EventStage> stage);
    /// Events wait (kept by the node's broadcast) until `release_events`, so stages added in between see every
    /// event from the node's start: a phone that connects at once may report its battery or a ringing call
    /// first, and such events are not repeated. The initial sync and the node itself do not wait. A host that
    /// is never held passes events on at once.
    void hold_events();
    void release_events();

    /// The main task's event loop on `events`: each event applied, its listeners woken and the stages run; a
    /// lag logs `fell_behind_message` and rebuilds devices, toggles and send queue from `reader`. Ends when
    /// the broadcast closes.
    [[nodiscard]] boost::asio::awaitable<void> follow_events(core::node::EventReceiver events, NodeReader& reader);
    /// Rebuilds the paired devices, the phone toggle snapshots and the send queue from `reader`.
    void resync(NodeReader& reader);
    /// Runs one event through the send-queue refresh, the stages, the reducer and the listeners.
    void process(const core::node::NodeEvent& event, NodeReader& reader);

    /// Blocks the caller (never a runtime thread) until the node's shutdown has finished or `limit` passed:
    /// false and WARN "core shutdown timed out" when it passed. True at once when no node started. The runtime
    /// keeps running.
    bool shutdown(std::chrono::milliseconds limit = shutdown_limit);

private:
    CoreHost(std::unique_ptr<platform::runtime::Runtime> runtime, std::filesystem::path data_dir,
             std::shared_ptr<core::session::ActionParts> parts);
    boost::asio::awaitable<void> run(core::node::StartConfig config);
    /// `events`: subscribed by the caller before the node took sessions; none: subscribed here.
    boost::asio::awaitable<void> follow(std::shared_ptr<core::node::Node> node,
                                        std::optional<core::node::EventReceiver> events = std::nullopt);
    /// A receiver of the node's broadcast from now on.
    [[nodiscard]] core::node::EventReceiver subscribe() const;
    void set_status(CoreStatus status);
    [[nodiscard]] state::Now now() const;

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::filesystem::path m_data_dir;
    std::shared_ptr<settings::Store> m_settings;
    std::shared_ptr<core::session::ActionParts> m_action_parts;
    std::shared_ptr<CoreShared> m_shared;
    std::shared_ptr<bridge::app::AppLink> m_app;  // a shared one, so the host destroys it without its type
    mutable std::mutex m_node_mutex;
    std::shared_ptr<core::node::Node> m_node;  // set once by `run`, never cleared
    NodeShares m_shares;                        // replaced by `adopt` only; guarded by m_node_mutex
    std::shared_ptr<core::store::Store> m_store;  // set with m_node
    std::shared_ptr<const core::assembly::Clients> m_clients;  // set with m_node
    platform::runtime::Notify m_node_ready;
    mutable std::mutex m_capabilities_mutex;
    std::shared_ptr<const CapabilitySources> m_capability_sources;
    std::mutex m_stages_mutex;
    std::vector<std::shared_ptr<EventStage>> m_stages;
    std::atomic<bool> m_events_held{false};
    platform::runtime::Notify m_events_released;
    boost::asio::strand<boost::asio::any_io_executor> m_store_writes;
};

}  // namespace vellumtide::desktop::core_host
