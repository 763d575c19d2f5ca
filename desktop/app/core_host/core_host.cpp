/*
 * Runs the core node on its own runtime and keeps the application state in step with it. A started
 * host spawns a main task that starts the node, while an adopted node joins at the next step: read
 * a first snapshot, publish the node handle, fill the state, then loop over events. Each event
 * passes through the stages and the reducer, and a lagging receiver causes a rebuild from the node
 * instead. The node mutex guards the handles and shares, the state mutex the application state,
 * and listeners and stages are called with neither held.
 */
#include "core_host/core_host.hpp"

#include "base/logging.hpp"
#include "base/settings.hpp"

#include "vellumtide/core/assembly/clients.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/capability_reports.hpp"
#include "vellumtide/core/requests/timeline_changes.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/assembly/feature_records.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/core/store/store.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>

namespace vellumtide::desktop::core_host {
namespace {

namespace asio = boost::asio;
constexpr std::string_view log_target = "vellumtide_desktop::core_host";

}  // namespace

std::expected<std::unique_ptr<CoreHost>, platform::runtime::RuntimeError> CoreHost::start(
    core::node::StartConfig config, std::shared_ptr<core::session::ActionParts> parts,
    platform::runtime::RuntimeOptions runtime, bool events_held, std::shared_ptr<settings::Store> settings) {
    // A store over another folder would keep settings apart from the node's data; the check runs
    // in debug builds only.
    assert(!settings || settings->data_dir() == config.data_dir);
    // The folder is copied, not moved, because the whole configuration still goes to the main task
    // below.
    auto host = create(config.data_dir, std::move(runtime));
    if (!host) return std::unexpected(std::move(host.error()));
    // Neither the settings store nor the action parts have a lock, so both are replaced before the
    // main task that reads them is spawned.
    if (settings) (*host)->m_settings = std::move(settings);
    if (parts) (*host)->m_action_parts = std::move(parts);
    // Set before the spawn; otherwise the main task could pass the hold check before the flag is
    // up.
    if (events_held) (*host)->hold_events();
    (*host)->spawn((*host)->run(std::move(config)));
    return host;
}

std::expected<std::unique_ptr<CoreHost>, platform::runtime::RuntimeError> CoreHost::create(
    std::filesystem::path data_dir, platform::runtime::RuntimeOptions runtime) {
    // Overwrites whatever thread name the caller put in the options.
    runtime.thread_name = std::string(platform::runtime::core_thread_name);
    auto built = platform::runtime::Runtime::start(std::move(runtime));
    if (!built) return std::unexpected(std::move(built.error()));
    // The constructor is private, so make_unique cannot reach it. The null parts make the host
    // create an empty set of its own.
    std::unique_ptr<CoreHost> host(new CoreHost(std::move(*built), std::move(data_dir), nullptr));
    host->set_status(CoreStatus{CoreStatus::Kind::Starting, {}, std::nullopt, {}});
    host->notify(mask_core_status);
    return host;
}

// No receiver is passed on, so the main task subscribes itself. Events sent before that are not
// received; its first read of the node covers what they changed.
void CoreHost::adopt(std::shared_ptr<core::node::Node> node, NodeShares shares) {
    {
        std::lock_guard lock(m_node_mutex);
        // Keeps the clock pointer non-null, which the clock accessor relies on when it
        // dereferences it.
        if (shares.clock == nullptr) shares.clock = &platform::runtime::steady_clock();
        // Must be in place before the task is spawned, since that task subscribes to these events
        // and builds the clients over these records.
        m_shares = std::move(shares);
    }
    spawn(follow(std::move(node)));
}

CoreHost::CoreHost(std::unique_ptr<platform::runtime::Runtime> runtime, std::filesystem::path data_dir,
                   std::shared_ptr<core::session::ActionParts> parts)
    : m_runtime(std::move(runtime)),
      m_data_dir(std::move(data_dir)),
      m_settings(std::make_shared<settings::Store>(m_data_dir)),
      m_action_parts(parts ? std::move(parts) : std::make_shared<core::session::ActionParts>()),
      m_shared(std::make_shared<CoreShared>()),
      m_store_writes(boost::asio::make_strand(m_runtime->blocking_executor())) {
    // The default shares, handed to the node this host starts; adopting a node replaces them all
    // at once.
    m_shares.clipboard = std::make_shared<core::clipboard::ClipboardService>();
    m_shares.catch_up = std::make_shared<core::catch_up::CatchUpState>();
    m_shares.pairing = std::make_shared<core::pairing::PairingState>();
    m_shares.clock = &platform::runtime::steady_clock();
    // Made last because the records are built over the clock set just above.
    m_shares.records = core::node::make_feature_records(*m_shares.clock);
}

// Spawned tasks use this object through a plain pointer, so the runtime is stopped in the body,
// before any member is destroyed.
CoreHost::~CoreHost() {
    if (auto node = try_node()) node->shutdown();
    m_runtime->stop();
}

void CoreHost::spawn(asio::awaitable<void> task) { m_runtime->spawn(std::move(task)); }

asio::awaitable<void> CoreHost::run(core::node::StartConfig config) {
    // Files are read, hashed and written on this host's blocking pool; the runtime outlives the node.
    if (config.file_runtime == nullptr) config.file_runtime = m_runtime.get();
    // The node acts on this PC for its phones through the parts the desktop's features hand over.
    config.services.action_parts = m_action_parts;
    // The node's broadcast, clipboard service, catch-up record, pairing state and feature records are the host's,
    // which the desktop emits, reads, relays update hints, pairs and finds the features through.
    config.services.events = m_shares.events;
    // These are the same objects the host's accessors return, so a change made on either side is
    // seen by the other.
    config.services.clipboard = m_shares.clipboard;
    config.services.catch_up = m_shares.catch_up;
    config.services.pairing = m_shares.pairing;
    config.services.records = std::make_shared<const core::requests::FeatureRecords>(m_shares.records);
    // Subscribed before the node exists: a phone may connect and report (a low battery...) while the start
    // still runs, and a broadcast keeps nothing for a receiver that comes later.
    std::optional<core::node::EventReceiver> events(m_shares.events.subscribe());
    // The configuration is moved away here, so every service has to be set in it before this call.
    auto started = co_await core::node::start_node(std::move(config), m_runtime->executor(),
                                                   m_runtime->blocking_executor(), *m_shares.clock);
    if (!started) {
        logging::log(log_target, logging::Level::Error, "core failed to start", {{"error", started.error().message()}});
        // The status goes before the wake-up, so a woken waiter always finds the node or the failure.
        set_status(CoreStatus{CoreStatus::Kind::Failed, {}, std::nullopt, started.error().message()});
        // Tasks waiting for the node wake up, find no handle, read the failed status and get null.
        m_node_ready.notify_waiters();
        notify(mask_core_status);
        co_return;
    }
    co_await follow(std::move(*started), std::move(events));
}

asio::awaitable<void> CoreHost::follow(std::shared_ptr<core::node::Node> node,
                                       std::optional<core::node::EventReceiver> subscribed) {
    // Subscribed first: what happens during the sync below arrives as events, what happened before is read.
    auto events = subscribed ? std::move(*subscribed) : subscribe();
    auto clients = std::make_shared<const core::assembly::Clients>(node, m_shares.records);
    // The reader takes its own shares of the node and the clients, so the local pointer can still
    // be moved into the host below.
    auto reader = node_reader(node, clients);

    std::vector<state::PairedDevice> paired;
    // A failed listing does not stop the start: the list stays empty, no capabilities or toggles
    // are asked for, and the core still goes to running.
    if (auto listed = reader->paired_devices()) {
        paired = std::move(*listed);
    } else {
        logging::log(log_target, logging::Level::Warn, "can't list paired devices",
                     {{"error", listed.error().message()}});
    }
    std::vector<std::pair<protocol::DeviceId, core::node::FeatureMap>> caps;
    for (const auto& p : paired) {
        // Reports are read for connected devices only; the toggles below are asked for every
        // paired one.
        if (!std::holds_alternative<core::node::LinkConnected>(p.link)) continue;
        if (auto c = reader->peer_capabilities(p.device)) caps.emplace_back(p.device, std::move(*c));
    }
    std::vector<std::pair<protocol::DeviceId, protocol::PhoneToggles>> toggles;
    for (const auto& p : paired) {
        if (auto t = reader->phone_status(p.device)) toggles.emplace_back(p.device, std::move(*t));
    }
    auto queue = reader->send_queue_items();
    auto past = reader->past_transfers();

    ChangeMask mask = 0x10300091 | state::mask_devices;
    // The walkthrough is skipped only if it was never begun: with one paired phone, step 0 is
    // marked completed, while step 2 is left for the user to finish.
    const auto loaded = m_settings->load();
    // A first start that already finds a paired phone needs no walkthrough.
    if (!paired.empty() && !loaded.walkthrough_completed && loaded.walkthrough_step == 0) {
        (void)m_settings->update([](settings::Settings& s) { s.walkthrough_completed = true; });
        // Told before the core is marked running: the preferences' reload is then queued ahead of the
        // controller's "ready", so the window never shows the walkthrough for a moment.
        notify(state::mask_settings);
    }
    // The timeline keeps what the settings say, a choice made while no node ran to apply it included.
    (void)clients->get<core::requests::NodeClient>().set_timeline_limits(loaded.timeline_retention_days,
                                                                         timeline_entry_limit);
    {
        // Store, clients and node are set under one lock, so whoever sees the node can also use
        // the other two. A node already present is kept, which is what lets the store be handed
        // out by reference.
        std::lock_guard lock(m_node_mutex);
        if (!m_node) {
            m_store = std::make_shared<core::store::Store>(node->store().share());
            m_clients = std::move(clients);
            m_node = node;
        }
    }
    {
        // Devices, queue, transfers and status change under one lock, so nobody who takes it sees
        // a running core with its devices still missing. The node handle is already out by now, so
        // a caller can briefly hold the node while the status still says starting.
        std::lock_guard lock(m_shared->state_mutex);
        auto& s = m_shared->state;
        s.reset(paired);
        for (auto& [id, c] : caps) s.set_peer_capabilities(id, std::move(c));
        // The reducer says which parts the toggles changed; those bits join the single
        // notification sent below.
        for (const auto& [id, t] : toggles) mask |= s.set_phone_toggles(id, t);
        s.send_queue = queue ? std::move(*queue) : std::vector<core::store::QueuedSendInfo>{};
        // What finished in earlier runs, below anything this run already reported.
        for (auto& t : past) {
            // An id already in the list is skipped, so a transfer reported by this run and also
            // stored in the timeline appears once, with the live entry kept.
            if (std::ranges::none_of(s.transfers, [&](const state::TransferEntry& e) { return e.transfer.id == t.id; }))
                s.transfers.push_back(state::TransferEntry{std::move(t), 0, {}});
        }
        s.core = CoreStatus{CoreStatus::Kind::Running, node->local_hello().device.name, node->own_id(), {}};
    }
    // Sent after the state lock is released, so a listener that locks the state to read it cannot
    // deadlock.
    notify(mask);
    m_node_ready.notify_waiters();

    for (;;) {
        // Listening first: a release between the check and the wait is not lost.
        auto released = m_events_released.listen();
        // This is the only place the hold is read: holding again once the event loop has begun has
        // no effect. The flag is checked anew after each wake-up, as it may have been raised
        // again.
        if (!m_events_held.load()) break;
        if (!co_await released.wait()) co_return;
    }
    // The loop borrows the reader by reference; it stays alive because this coroutine's frame
    // lasts until the awaited loop ends.
    co_await follow_events(std::move(events), *reader);
}

asio::awaitable<void> CoreHost::follow_events(core::node::EventReceiver events, NodeReader& reader) {
    // A phone flooding the node can keep the host behind for as long as it likes: one line a minute says so,
    // with everything missed since the last one.
    constexpr auto lag_log_every = std::chrono::minutes(1);
    std::optional<std::chrono::steady_clock::time_point> lag_logged;
    std::uint64_t unlogged_missed = 0;
    for (;;) {
        auto next = co_await events.receive();
        if (!next) {
            if (next.error().kind() == platform::runtime::RuntimeError::Kind::Lagged) {
                // Counts add up across lags that are not logged. If 10 are missed at 0 s, 5 at 20
                // s, 7 at 40 s and 3 at 65 s, the log says 10 at first and 15 at 65 s.
                unlogged_missed += next.error().missed();
                const auto now = std::chrono::steady_clock::now();
                if (!lag_logged || now - *lag_logged >= lag_log_every) {
                    logging::log(log_target, logging::Level::Warn, fell_behind_message,
                                 {{"missed", std::to_string(unlogged_missed)}});
                    lag_logged = now;
                    unlogged_missed = 0;
                }
                // Runs on every lag, logged or not: the missed events cannot be received again, so
                // the state is read afresh from the node.
                resync(reader);
                continue;
            }
            co_return;  // closed: the node is gone
        }
        process(*next, reader);
    }
}

// All reads are done before the state lock is taken, so slow store access does not hold up those
// who read the state.
void CoreHost::resync(NodeReader& reader) {
    auto paired = reader.paired_devices();
    std::vector<std::pair<protocol::DeviceId, protocol::PhoneToggles>> toggles;
    if (paired) {
        for (const auto& p : *paired) {
            if (auto t = reader.phone_status(p.device)) toggles.emplace_back(p.device, std::move(*t));
        }
    }
    auto queue = reader.send_queue_items();
    ChangeMask mask = state::mask_send_queue | state::mask_transfers | state::mask_devices;
    {
        std::lock_guard lock(m_shared->state_mutex);
        auto& s = m_shared->state;
        // If the devices or the queue cannot be read, the state shows them as empty rather than
        // keeping values that may be out of date.
        s.reset(paired ? *paired : std::vector<state::PairedDevice>{});
        for (const auto& [id, t] : toggles) mask |= s.set_phone_toggles(id, t);
        s.send_queue = queue ? std::move(*queue) : std::vector<core::store::QueuedSendInfo>{};
    }
    notify(mask);
    std::vector<std::shared_ptr<EventStage>> stages;
    {
        // The list is copied so stages run without the lock: a stage may then add another one
        // without deadlock, and the copies keep each stage alive during its call.
        std::lock_guard lock(m_stages_mutex);
        stages = m_stages;
    }
    // Told last, so a stage that looks at the state finds it already rebuilt.
    for (const auto& stage : stages) stage->resynced();
}

void CoreHost::process(const core::node::NodeEvent& event, NodeReader& reader) {
    // The whole queue is read again on these events, and before the stages run, so they already
    // see the new queue in their first call.
    if (std::holds_alternative<core::node::event::SendQueueChanged>(event) ||
        std::holds_alternative<core::node::event::QueueDiscarded>(event)) {
        auto queue = reader.send_queue_items();
        {
            std::lock_guard lock(m_shared->state_mutex);
            m_shared->state.send_queue = queue ? std::move(*queue) : std::vector<core::store::QueuedSendInfo>{};
        }
        notify(state::mask_send_queue | state::mask_transfers);
    }
    std::vector<std::shared_ptr<EventStage>> stages;
    {
        std::lock_guard lock(m_stages_mutex);
        // One copy serves both calls below, so a stage added while this event is being handled
        // does not get the second call without the first; it starts with the next event.
        stages = m_stages;
    }
    // Stages are called on both sides of the reducer: here the state does not yet reflect the
    // event, while in the later call it does and the listeners have been notified.
    for (const auto& stage : stages) stage->before_apply(event);
    ChangeMask mask = 0;
    const auto at = now();
    {
        std::lock_guard lock(m_shared->state_mutex);
        mask = m_shared->state.apply(event, at);
    }
    notify(mask);
    for (const auto& stage : stages) stage->after_apply(event);
}

// Takes both clocks together: the wall clock gives a calendar time, and the steady one measures
// elapsed time without jumping when the system time is changed.
state::Now CoreHost::now() const {
    const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return state::Now{unix_ms, std::chrono::steady_clock::now()};
}

void CoreHost::hold_events() { m_events_held = true; }

void CoreHost::release_events() {
    // Cleared before the wake-up: in the other order a woken task could still find the flag set
    // and go back to waiting, with nobody left to wake it.
    m_events_held = false;
    m_events_released.notify_waiters();
}

void CoreHost::add_stage(std::shared_ptr<EventStage> stage) {
    std::lock_guard lock(m_stages_mutex);
    m_stages.push_back(std::move(stage));
}

// Each pass checks the handle first, then the failed status, and otherwise sleeps until the main
// task reports one or the other.
asio::awaitable<std::shared_ptr<core::node::Node>> CoreHost::node() {
    for (;;) {
        // Listening first: a wake-up between the checks below and the wait is not lost.
        auto listener = m_node_ready.listen();
        if (auto node = try_node()) co_return node;
        if (status().kind == CoreStatus::Kind::Failed) co_return nullptr;
        // A wait that ends with false is not repeated; the caller gets whatever handle is there,
        // possibly none.
        if (!co_await listener.wait()) co_return try_node();
    }
}

core::node::EventReceiver CoreHost::subscribe() const {
    // Locked because adopting a node replaces the event sender along with the other shares.
    std::lock_guard lock(m_node_mutex);
    return m_shares.events.subscribe();
}

void CoreHost::emit_event(core::node::NodeEvent event) const {
    // Sending under the lock puts the event on one broadcast, either the one before an adoption or
    // the one after it.
    std::lock_guard lock(m_node_mutex);
    m_shares.events.send(std::move(event));
}

// Callers get a share of the current service. One taken before a node is adopted goes on pointing
// at the earlier service, so ask again rather than keep it across an adoption; the same holds for
// the accessors that follow.
std::shared_ptr<core::clipboard::ClipboardService> CoreHost::clipboard() const {
    std::lock_guard lock(m_node_mutex);
    return m_shares.clipboard;
}

std::shared_ptr<core::catch_up::CatchUpState> CoreHost::catch_up() const {
    std::lock_guard lock(m_node_mutex);
    return m_shares.catch_up;
}

std::shared_ptr<core::pairing::PairingState> CoreHost::pairing() const {
    std::lock_guard lock(m_node_mutex);
    return m_shares.pairing;
}

core::requests::FeatureRecords CoreHost::records() const {
    std::lock_guard lock(m_node_mutex);
    return m_shares.records;
}

platform::runtime::Clock& CoreHost::clock() const {
    std::lock_guard lock(m_node_mutex);
    return *m_shares.clock;
}

// The reference stays valid for the host's lifetime, because the store is set once, together with
// the node. Calling this before then breaks the precondition, which the assert catches in debug
// builds only.
core::store::Store& CoreHost::store() const {
    std::lock_guard lock(m_node_mutex);
    assert(m_store != nullptr && "the store is the node's: asked for before the node started");
    return *m_store;
}

std::shared_ptr<core::node::Node> CoreHost::try_node() const {
    std::lock_guard lock(m_node_mutex);
    return m_node;
}

std::shared_ptr<const core::assembly::Clients> CoreHost::clients() const {
    std::lock_guard lock(m_node_mutex);
    return m_clients;
}

void CoreHost::set_capability_sources(std::shared_ptr<const CapabilitySources> sources) {
    // Has a mutex of its own, apart from the node's. The sources are swapped as a whole, so a
    // reader holding the earlier pointer keeps a consistent set.
    std::lock_guard lock(m_capabilities_mutex);
    m_capability_sources = std::move(sources);
}

std::shared_ptr<const CapabilitySources> CoreHost::capability_sources() const {
    std::lock_guard lock(m_capabilities_mutex);
    return m_capability_sources;
}

CoreStatus CoreHost::status() {
    std::lock_guard lock(m_shared->state_mutex);
    return m_shared->state.core;
}

// Changes the status without waking anyone; callers send the notification themselves afterwards,
// once the lock is released.
void CoreHost::set_status(CoreStatus status) {
    std::lock_guard lock(m_shared->state_mutex);
    m_shared->state.core = std::move(status);
}

namespace {

class LiveNodeReader final : public NodeReader {
public:
    LiveNodeReader(std::shared_ptr<core::node::Node> node, std::shared_ptr<const core::assembly::Clients> clients)
        : m_node(std::move(node)), m_clients(std::move(clients)) {}

    std::expected<std::vector<state::PairedDevice>, core::RequestError> paired_devices() override {
        auto listed = m_clients->get<core::requests::NodeClient>().paired_devices();
        if (!listed) return std::unexpected(std::move(listed.error()));
        std::vector<state::PairedDevice> out;
        out.reserve(listed->size());
        for (auto& p : *listed) {
            // Turns the core's record into the state's own type, moving out the link and info
            // since the listing is not used again.
            out.push_back(state::PairedDevice{std::move(p.link), std::move(p.info), p.id, p.paired_at, p.reconnect});
        }
        return out;
    }
    std::optional<core::node::FeatureMap> peer_capabilities(const protocol::DeviceId& device) override {
        return m_node->capability_reports().report(device);
    }
    std::optional<protocol::PhoneToggles> phone_status(const protocol::DeviceId&) override {
        // The node keeps no toggle snapshot to read back yet; phones report theirs on connect as events.
        return std::nullopt;
    }
    std::expected<std::vector<core::store::QueuedSendInfo>, core::RequestError> send_queue_items() override {
        return m_clients->get<core::transfer::Client>().send_queue_items();
    }

    std::vector<state::TransferSnapshot> past_transfers() override {
        core::store::TimelineQuery query;
        query.kind = core::store::TimelineKind::File;
        // Asks for no more entries than the finished transfers the state allows for, so a long
        // timeline is not read whole.
        query.limit = static_cast<std::uint32_t>(state::max_finished_transfers);
        auto page = m_node->store().timeline_page(query);
        // An unreadable timeline gives an empty list, so the start goes on without past transfers.
        if (!page) return {};
        std::vector<state::TransferSnapshot> out;
        for (const auto& entry : *page) out.push_back(past_transfer(entry));
        return out;
    }

private:
    /// A timeline entry of a file transfer as a done row: its target holds where the files were saved (received)
    /// or the paths that were picked (sent), one a line.
    static state::TransferSnapshot past_transfer(const core::store::TimelineEntry& entry) {
        state::TransferSnapshot t;
        // An entry with no reference gets an id from its row, such as "timeline-42" for entry 42.
        // The id matters because the first sync uses it to drop duplicates.
        t.id = entry.ref_id.value_or("timeline-" + std::to_string(entry.id));
        t.state = state::TransferSnapshot::State::Done;
        t.device = entry.device_id;
        t.incoming = entry.incoming;
        std::string_view rest = entry.target;
        // A received target "/a/x.png", an empty line, then "/a/y.pdf" gives the names x.png and
        // y.pdf, a saved path of "/a/x.png" and a file count of 2. Blank lines are skipped.
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            if (!line.empty()) {
                // Only the first path of a received transfer is kept; for a sent one the field
                // stays empty, as its lines are the picked sources.
                if (t.incoming && t.saved_path.empty()) t.saved_path = std::string(line);
                t.names.push_back(std::filesystem::path(line).filename().string());
            }
            // Needed for a last line with no newline: npos + 1 wraps to 0, so nothing would be
            // removed and the loop would not end.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        // The title stands in when the target named no file, which makes the count 1; with no
        // title either, the count is 0.
        if (t.names.empty() && !entry.title.empty()) t.names.push_back(entry.title);
        // A past transfer is complete by definition, so done equals total for both bytes and
        // files.
        t.bytes_total = t.bytes_done = entry.size_bytes;
        t.files_total = t.files_done = static_cast<std::uint32_t>(std::min<std::size_t>(t.names.size(), UINT32_MAX));
        return t;
    }

    std::shared_ptr<core::node::Node> m_node;
    std::shared_ptr<const core::assembly::Clients> m_clients;
};

}  // namespace

// Accepts "8080", "+8080" and "0"; "70000" overflows 16 bits, "80x" has a trailing character and
// "++80" has a second sign, so each of these gives the default.
std::uint16_t localsend_port(std::optional<std::string_view> value) {
    if (!value) return default_localsend_port;
    std::string_view text = *value;
    // from_chars does not accept a leading plus, so one is removed by hand; the next check rejects
    // a further sign or an empty rest.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return default_localsend_port;
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Parsing stops quietly at the first non-digit, so the end position has to be compared as well
    // as the error code.
    if (error != std::errc{} || end != text.data() + text.size()) return default_localsend_port;
    return port;
}

std::unique_ptr<NodeReader> node_reader(std::shared_ptr<core::node::Node> node,
                                        std::shared_ptr<const core::assembly::Clients> clients) {
    return std::make_unique<LiveNodeReader>(std::move(node), std::move(clients));
}

bool CoreHost::shutdown(std::chrono::milliseconds limit) {
    // Works on its own share of the node, so the wait below does not hold the node mutex and
    // runtime tasks that need it can still finish.
    auto node = try_node();
    if (!node) return true;
    if (node->shutdown_and_wait(limit)) return true;
    logging::log(log_target, logging::Level::Warn, "core shutdown timed out");
    return false;
}

}  // namespace vellumtide::desktop::core_host
