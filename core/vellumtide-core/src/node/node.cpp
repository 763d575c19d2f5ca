
#include "error_conversion.hpp"
#include "node/backoff.hpp"
#include "node/node_impl.hpp"
#include "node/node_peers.hpp"
#include "node/node_sessions.hpp"
#include "node/node_usb.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/net.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/core/session/features.hpp"
#include "session/p2p_link.hpp"
#include "session/run.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::DeviceId;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

constexpr std::string_view reconnect_toggle = "reconnect";
constexpr int path_rechecks = 20;
constexpr std::chrono::milliseconds path_recheck_interval{10};
constexpr std::chrono::seconds usb_grace_wait{6};

DeviceId device_id_of(const p2p::PublicKey& key) { return DeviceId(key); }

std::int64_t unix_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

RequestError from_p2p_error(const p2p::Error& error) {
    if (error.kind == p2p::ErrorKind::TimedOut) {
        return RequestError::timed_out();
    }
    return RequestError::network(error.text);
}

/// Closes the dialled connection unless admission took it over, also when the dial is abandoned.
class DialGuard {
public:
    explicit DialGuard(p2p::Connection connection) : m_connection(std::move(connection)) {}
    ~DialGuard() {
        if (m_connection) {
            m_connection->close(close_code_refused, close_reason_dial_cancelled);
        }
    }
    DialGuard(const DialGuard&) = delete;
    DialGuard& operator=(const DialGuard&) = delete;
    [[nodiscard]] p2p::Connection& connection() { return *m_connection; }
    [[nodiscard]] p2p::Connection release() {
        auto connection = std::move(*m_connection);
        m_connection.reset();
        return connection;
    }

private:
    std::optional<p2p::Connection> m_connection;
};

struct Handshake {
    p2p::BiStream control;
    Hello peer;
};

asio::awaitable<std::expected<void, RequestError>> write_message(p2p::SendStream& stream,
                                                                 const protocol::Message& message) {
    auto framed = message.encode_frame();
    if (!framed) co_return std::unexpected(error::from_protocol_error(std::move(framed.error())));
    auto written = co_await protocol::frame::write_framed(stream, std::span<const std::uint8_t>(*framed));
    if (!written) {
        co_return std::unexpected(error::from_protocol_error(std::move(written.error())));
    }
    co_return std::expected<void, RequestError>{};
}

/// Reads the peer's hello frame; an "error" reply becomes the request error of its code.
asio::awaitable<std::expected<Hello, RequestError>> read_hello(p2p::RecvStream& stream) {
    auto frame = co_await protocol::frame::read_frame(stream);
    if (!frame) {
        co_return std::unexpected(error::from_protocol_error(std::move(frame.error())));
    }
    if (!*frame) {
        co_return std::unexpected(RequestError::offline());
    }
    auto message = protocol::Message::decode(**frame);
    if (!message) {
        co_return std::unexpected(error::from_protocol_error(std::move(message.error())));
    }
    if (auto checked = message->expect_type(hello_type); !checked) {
        co_return std::unexpected(error::from_protocol_error(std::move(checked.error())));
    }
    static const std::vector<std::uint8_t> empty_map{0xa0};
    auto hello = decode_hello(message->b ? message->b->span() : std::span<const std::uint8_t>(empty_map));
    if (!hello) {
        co_return std::unexpected(RequestError::protocol(hello.error().text));
    }
    co_return std::move(*hello);
}

/// Sends the refusal of a peer whose version does not fit and closes the connection with 3 "version".
asio::awaitable<RequestError> refuse_version(p2p::Connection& connection, p2p::SendStream& stream, const Hello& own,
                                             const Hello& peer, Side side) {
    const auto refusal = version_refusal(own, peer);
    (void)co_await write_message(stream, refusal);
    (void)stream.finish();
    connection.close(close_code_version, close_reason_version);
    co_return RequestError::version_too_old(side);
}

/// The dialling side: opens the control stream, sends its hello first, then reads and checks the peer's.
asio::awaitable<std::expected<Handshake, RequestError>> dialler_handshake(p2p::Connection connection, Hello own) {
    auto stream = co_await connection.open_bi();
    if (!stream) {
        co_return std::unexpected(RequestError::network(stream.error().text));
    }
    const auto mine = hello_message(own);
    if (auto sent = co_await write_message(stream->send, mine); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    auto peer = co_await read_hello(stream->recv);
    if (!peer) {
        co_return std::unexpected(std::move(peer.error()));
    }
    if (auto side = check_version(own, *peer)) {
        auto refused = co_await refuse_version(connection, stream->send, own, *peer, *side);
        co_return std::unexpected(std::move(refused));
    }
    co_return Handshake{std::move(*stream), std::move(*peer)};
}

/// The accepting side: reads the peer's hello first and answers with its own only when the version fits.
asio::awaitable<std::expected<Handshake, RequestError>> acceptor_handshake(p2p::Connection connection, Hello own) {
    auto stream = co_await connection.accept_bi();
    if (!stream) {
        co_return std::unexpected(RequestError::network(stream.error().text));
    }
    auto peer = co_await read_hello(stream->recv);
    if (!peer) {
        co_return std::unexpected(std::move(peer.error()));
    }
    if (auto side = check_version(own, *peer)) {
        auto refused = co_await refuse_version(connection, stream->send, own, *peer, *side);
        co_return std::unexpected(std::move(refused));
    }
    const auto mine = hello_message(own);
    if (auto sent = co_await write_message(stream->send, mine); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    co_return Handshake{std::move(*stream), std::move(*peer)};
}

asio::awaitable<void> accept_loop_task(std::shared_ptr<Node> node) { co_await node->accept_loop(); }

/// A free coroutine rather than a capturing lambda: g++ 12 frees a lambda's captured function twice here.
asio::awaitable<void> run_work(std::function<void()> work) {
    work();
    co_return;
}

asio::awaitable<void> accept_task(std::shared_ptr<Node> node, p2p::Connection connection) {
    (void)co_await impl_of(*node).accept_session(std::move(connection));
}

asio::awaitable<int> token_fired(runtime::CancellationToken token) {
    co_await token.cancelled();
    co_return 0;
}

using DialResult = std::expected<SessionPtr, RequestError>;

asio::awaitable<std::optional<DialResult>> dial_once(std::shared_ptr<Node> node, DeviceId peer) {
    auto result = co_await node->dial(peer);
    co_return std::optional<DialResult>(std::move(result));
}

/// Ends (with nothing) once a wake-up finds a local route to the peer and no session with it.
asio::awaitable<std::optional<DialResult>> local_route_found(std::weak_ptr<Node> weak, DeviceId peer,
                                                             std::shared_ptr<runtime::Notify> wake) {
    while (co_await wake->wait()) {
        auto node = weak.lock();
        if (!node || (node->routes().local_route(peer) && !node->session(peer))) {
            break;
        }
    }
    co_return std::nullopt;
}

/// The reconnect loop's dial. Started without a local route, it is dropped when one turns up (nothing is
/// returned then), so the next dial carries that address instead of waiting out this one.
asio::awaitable<std::optional<DialResult>> dial_for_reconnect(std::shared_ptr<Node> node, DeviceId peer,
                                                              std::shared_ptr<runtime::Notify> wake) {
    if (node->routes().local_route(peer)) {
        co_return co_await dial_once(std::move(node), peer);
    }
    std::weak_ptr<Node> weak = node;
    std::vector<asio::awaitable<std::optional<DialResult>>> tasks;
    tasks.push_back(dial_once(std::move(node), peer));
    tasks.push_back(local_route_found(std::move(weak), peer, std::move(wake)));
    auto outcome = co_await runtime::first_of(std::move(tasks));
    if (!outcome) {
        co_return std::nullopt;
    }
    co_return std::move(outcome->value);
}

enum class WaitEnd { Time, Woken, Cancelled };

/// Sleeps until `deadline` unless a wake-up or the loop's cancellation comes first.
asio::awaitable<WaitEnd> sleep_or_wake(runtime::Clock& clock, runtime::Clock::time_point deadline,
                                       const std::shared_ptr<runtime::Notify>& wake,
                                       const runtime::CancellationToken& cancel) {
    std::vector<asio::awaitable<std::expected<void, runtime::RuntimeError>>> tasks;
    tasks.push_back(clock.sleep_until(deadline));
    tasks.push_back(wake->wait());
    runtime::FirstOfOptions options;
    options.token = cancel;
    auto outcome = co_await runtime::first_of(std::move(tasks), std::move(options));
    if (!outcome || cancel.is_cancelled()) {
        co_return WaitEnd::Cancelled;
    }
    co_return outcome->index == 0 ? WaitEnd::Time : WaitEnd::Woken;
}

/// The wait for a USB-linked phone's own session: until `deadline`, ended early only by a wake-up after which
/// `has_session` holds; false when the loop was cancelled.
asio::awaitable<bool> usb_grace(runtime::Clock& clock, runtime::Clock::time_point deadline,
                                std::shared_ptr<runtime::Notify> wake, runtime::CancellationToken cancel,
                                std::function<bool()> has_session) {
    while (true) {
        const auto end = co_await sleep_or_wake(clock, deadline, wake, cancel);
        if (end == WaitEnd::Cancelled) {
            co_return false;
        }
        if (end == WaitEnd::Time || has_session()) {
            co_return true;
        }
    }
}

/// Waits the back-off (ended early by a wake-up) and grows it; false when the loop was cancelled.
asio::awaitable<bool> back_off(runtime::Clock& clock, Backoff& backoff, std::shared_ptr<runtime::Notify> wake,
                               runtime::CancellationToken cancel) {
    const auto wait = std::chrono::duration_cast<runtime::Clock::duration>(backoff.wait_for(jitter_draw()));
    const auto end = co_await sleep_or_wake(clock, clock.now() + wait, wake, cancel);
    if (end == WaitEnd::Cancelled) {
        co_return false;
    }
    backoff.grow();
    co_return true;
}

}  // namespace

Node::Impl::Impl(Node& self_, NodeSettings settings_, store::Store store_, p2p::Endpoint endpoint_,
                 asio::any_io_executor executor_, asio::any_io_executor blocking_, runtime::Clock& clock_)
    : self(self_),
      settings(std::move(settings_)),
      store(std::move(store_)),
      endpoint(std::move(endpoint_)),
      executor(std::move(executor_)),
      blocking(std::move(blocking_)),
      clock(clock_),
      away_mode(settings.away_mode),
      pairing(settings.services.pairing),
      discovery(self_, settings.internet),
      remote_input(settings.services.remote_input),
      records(settings.services.records),
      catch_up(settings.services.catch_up),
      clipboard(settings.services.clipboard),
      notifications(settings.services.notifications),
      stream_registry(settings.services.stream_registry),
      peers(std::make_unique<Peers>(*this)),
      host(std::make_unique<Sessions>(*this)),
      usb(std::make_unique<Usb>(*this)) {}

Node::Impl::~Impl() = default;

Node::Impl& impl_of(Node& node) { return *node.m_impl; }

PeerDirectory& peer_directory(Node& node) { return *impl_of(node).peers; }
const PeerDirectory& peer_directory(const Node& node) { return *impl_of(const_cast<Node&>(node)).peers; }
session::SessionHost& session_host(Node& node) { return *impl_of(node).host; }
UsbHost& usb_host(Node& node) { return *impl_of(node).usb; }
std::shared_ptr<UsbHost> shared_usb_host(const std::shared_ptr<Node>& node) {
    return std::shared_ptr<UsbHost>(node, impl_of(*node).usb.get());
}

store::Store& store_of(Node& node) { return node.store(); }
const EventSender& events_of(const Node& node) { return node.events(); }


bool Node::accepts_notifications(const DeviceId& peer) { return m_impl->peer_accepts_notifications(peer); }
std::set<std::string> Node::paired_localsend_fingerprints() { return m_impl->paired_localsend_fingerprints(); }
void Node::wake_all_reconnects() { m_impl->wake_all_reconnects(); }
void Node::pair_local_devices() { m_impl->pair_local_devices(); }

Node::Node(NodeSettings settings, store::Store store, p2p::Endpoint endpoint, asio::any_io_executor executor,
           asio::any_io_executor blocking, runtime::Clock& clock)
    : m_impl(std::make_unique<Impl>(*this, std::move(settings), std::move(store), std::move(endpoint),
                                    std::move(executor), std::move(blocking), clock)) {}

Node::~Node() { shutdown(); }

const protocol::DeviceId& Node::own_id() const { return m_impl->settings.own_id; }
store::Store& Node::store() { return m_impl->store; }
p2p::Endpoint& Node::endpoint() { return m_impl->endpoint; }
EventReceiver Node::subscribe() const { return m_impl->events.subscribe(); }
void Node::emit_event(NodeEvent event) const { m_impl->events.send(std::move(event)); }
const EventSender& Node::events() const { return m_impl->events; }
bool Node::away_mode() const { return m_impl->away_mode.load(); }
runtime::Clock& Node::clock() const { return m_impl->clock; }
runtime::Notify& Node::send_queue_wake() { return m_impl->send_queue_wake; }
const session::FeatureHandlers& Node::Impl::Sessions::features() { return m_impl.features; }
pairing::PairingMode& Node::pairing_mode() { return *m_impl->pairing_mode; }
EndpointServices& Node::endpoint_services() { return m_impl->services; }
Discovery& Node::discovery() { return m_impl->discovery; }
Routes& Node::routes() { return m_impl->routes; }
const Routes& Node::routes() const { return m_impl->routes; }
const runtime::CancellationToken& Node::shutdown_token() const { return m_impl->shutdown; }
const asio::any_io_executor& Node::executor() const { return m_impl->executor; }
const asio::any_io_executor& Node::blocking_executor() const { return m_impl->blocking; }


void Node::start() {
    start_accepting();
    start_reconnecting();
    start_send_queue();
}

// A phone's last-seen time is written when its session ends, and that never happens in a run that is killed:
// while connected it is kept current here, so the next start does not take the session's start for it. The
// time written is the wall clock's, so the wait is the real clock's too; with no phone connected the loop
// sleeps until one is admitted, waking nobody.
asio::awaitable<void> Node::Impl::seen_loop(std::weak_ptr<Node> weak) {
    while (true) {
        auto node = weak.lock();
        if (!node) co_return;
        auto& impl = *node->m_impl;
        auto admission = impl.send_queue_wake.listen();
        bool any = false;
        {
            std::lock_guard lock(impl.sessions_mutex);
            any = !impl.sessions.empty();
        }
        if (!any) {
            if (!co_await admission.wait(impl.shutdown)) co_return;
            continue;
        }
        if (!co_await runtime::steady_clock().sleep_for(impl.settings.seen_refresh, impl.shutdown)) co_return;
        impl.mark_connected_seen();
    }
}

void Node::Impl::mark_connected_seen() {
    std::vector<DeviceId> connected;
    {
        std::lock_guard lock(sessions_mutex);
        for (const auto& [peer, entry] : sessions) connected.push_back(peer);
    }
    const auto now = unix_now();
    for (const auto& peer : connected) {
        if (auto seen = store.set_last_seen_time(peer, now); !seen) {
            spdlog::warn("failed to record when a peer was last seen peer={} error=\"{}\"", peer.short_form(),
                         seen.error().message());
        }
    }
}

void Node::start_send_queue() {
    std::call_once(m_impl->send_queue_started, [this] {
        if (m_impl->send_queue_scheduler) m_impl->spawn("send queue", m_impl->send_queue_scheduler(*this));
    });
}

void Node::start_accepting() {
    m_impl->spawn("accept", accept_loop_task(shared_from_this()));
    m_impl->spawn("last seen", Impl::seen_loop(weak_from_this()));
}

void Node::start_reconnecting() {
    auto peers = m_impl->store.peers();
    if (!peers) {
        spdlog::warn("failed to list peers error=\"{}\"", peers.error().message());
        return;
    }
    for (const auto& record : *peers) {
        std::vector<asio::ip::udp::endpoint> addresses;
        for (const auto& stored : record.last_addrs) {
            if (const auto address = net::from_stored(stored)) {
                addresses.push_back(*address);
            }
        }
        add_known_addresses(record.id, std::move(addresses));
        ensure_reconnect(record.id);
    }
}

void Node::shutdown() {
    if (m_impl->shutdown.is_cancelled()) {
        return;
    }
    m_impl->shutdown.cancel();
    // The phones connected until now: after a restart they read as seen now, not as when their session began.
    m_impl->mark_connected_seen();
    m_impl->endpoint.close(close_code_refused, "shutting down");
    // After the token, what the features close themselves (the assembly's list).
    for (const auto& closing : m_impl->closing) closing();
}

bool Node::shutdown_and_wait(std::chrono::milliseconds limit) {
    shutdown();
    return m_impl->tasks->wait_idle(limit);
}

// Each task keeps to a strand of its own: the waits it races (`||`) must not run at once on two of the pool's
// threads, or one side's cancellation lands on state the other side is freeing.
void Node::Impl::spawn(std::string name, asio::awaitable<void> task) {
    spawn(std::move(name), std::move(task), asio::make_strand(executor));
}

void Node::Impl::spawn(std::string name, asio::awaitable<void> task, asio::any_io_executor on) {
    tasks->spawn(on, std::move(task), "node " + name);
}

SessionPtr Node::session(const DeviceId& peer) const {
    std::lock_guard lock(m_impl->sessions_mutex);
    const auto found = m_impl->sessions.find(peer);
    if (found == m_impl->sessions.end() || !found->second.session->is_live()) {
        return nullptr;
    }
    return found->second.session;
}

std::optional<DeviceId> Node::session_dialler(const DeviceId& peer) const {
    std::lock_guard lock(m_impl->sessions_mutex);
    const auto found = m_impl->sessions.find(peer);
    if (found == m_impl->sessions.end() || !found->second.session->is_live()) {
        return std::nullopt;
    }
    return found->second.dialler;
}

std::vector<SessionPtr> Node::live_sessions() const {
    std::vector<SessionPtr> live;
    std::lock_guard lock(m_impl->sessions_mutex);
    for (const auto& [peer, entry] : m_impl->sessions) {
        if (entry.session->is_live()) {
            live.push_back(entry.session);
        }
    }
    return live;
}

LinkState Node::link_state(const DeviceId& peer) const {
    std::lock_guard lock(m_impl->link_mutex);
    const auto found = m_impl->link_states.find(peer);
    return found == m_impl->link_states.end() ? LinkState(LinkOffline{}) : found->second;
}

Hello Node::local_hello() const {
    Hello hello;
    {
        std::shared_lock lock(m_impl->config_mutex);
        hello.app = m_impl->settings.config.app_version;
        hello.device = m_impl->settings.config.device;
        hello.power = m_impl->settings.config.power;
        hello.caps = local_capabilities(m_impl->settings.config);
    }
    hello.localsend = m_impl->settings.localsend_fingerprint;
    return hello;
}

void Node::Impl::set_link_state(const DeviceId& peer, LinkState state) {
    {
        std::lock_guard lock(link_mutex);
        auto [slot, inserted] = link_states.try_emplace(peer, state);
        if (!inserted) {
            if (slot->second == state) {
                return;
            }
            slot->second = state;
        }
    }
    events.send(event::PeerLink{std::move(state), peer});
}

SessionPtr Node::Impl::register_session(p2p::Connection connection, const DeviceId& dialler, p2p::BiStream control,
                                  Hello hello) {
    if (connection.close_reason()) {
        return nullptr;
    }
    const auto peer = device_id_of(connection.remote_key());
    const auto peer_short = peer.short_form();
    if (!connection_allowed(connection)) {
        spdlog::debug("refusing session on non-LAN path while away_mode is off peer={}", peer_short);
        connection.close(close_code_refused, close_reason_away);
        return nullptr;
    }
    auto record = store.peer(peer);
    if (!record || !*record) {
        spdlog::debug("refusing session: no longer paired peer={}", peer_short);
        connection.close(close_code_unpaired, close_reason_unpaired);
        return nullptr;
    }
    if (auto toggle = store.peer_toggle(peer, reconnect_toggle); toggle && *toggle && !**toggle) {
        spdlog::debug("refusing session: reconnecting is off for this device peer={}", peer_short);
        connection.close(close_code_refused, close_reason_reconnect_off);
        return nullptr;
    }

    std::unique_lock sessions_lock(sessions_mutex);
    // Forgetting a device deletes its row before it clears the session table, so a forgetting that began after the
    // check above is seen here, and one that comes later finds this session in the table.
    record = store.peer(peer);
    if (!record || !*record) {
        sessions_lock.unlock();
        spdlog::debug("refusing session: no longer paired peer={}", peer_short);
        connection.close(close_code_unpaired, close_reason_unpaired);
        return nullptr;
    }
    if (auto existing = sessions.find(peer);
        existing != sessions.end() && existing->second.session->is_live()) {
        // Both ends apply the same rule to the same two connections: the one dialled by the smaller id stays.
        const auto& existing_session = existing->second.session;
        if (existing->second.dialler < dialler) {
            sessions_lock.unlock();
            connection.close(close_code_duplicate, close_reason_duplicate);
            return nullptr;
        }
        existing_session->link().close(close_code_duplicate, std::string(close_reason_duplicate));
        existing_session->cancel_token().cancel();
    }

    std::optional<std::string> fingerprint;
    if (hello.localsend && hello.localsend->size() >= 16 && hello.localsend->size() <= 128 &&
        std::ranges::all_of(*hello.localsend, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        fingerprint = *hello.localsend;
        std::ranges::transform(*fingerprint, fingerprint->begin(),
                               [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    }
    bool fingerprint_changed = false;
    {
        std::lock_guard lock(fingerprint_mutex);
        const auto found = localsend_fingerprints.find(peer);
        if (fingerprint) {
            fingerprint_changed = found == localsend_fingerprints.end() || found->second != *fingerprint;
            localsend_fingerprints[peer] = *fingerprint;
        } else if (found != localsend_fingerprints.end()) {
            localsend_fingerprints.erase(found);
            fingerprint_changed = true;
        }
    }
    if (fingerprint_changed) {
        self.emit_event(event::LocalSendChanged{});
    }

    if (auto updated = store.update_peer_info(peer, protocol::DeviceInfo::sanitize(hello.device)); !updated) {
        spdlog::warn("failed to update peer info peer={} error=\"{}\"", peer_short, updated.error().message());
    }
    auto stored_info = host->stored_peer_info(peer);
    const auto power = hello.power == protocol::PowerLevel::Unknown ? protocol::PowerLevel::Basic : hello.power;
    // The opening list gets the cleaning a later "hello.update" gets: stored as it came, any text and count
    // would be kept, and a name with a comma would read back as several.
    const auto caps = session::clean_capabilities(hello.caps);
    if (auto stored = store.set_peer_caps(peer, caps, power); !stored) {
        spdlog::warn("failed to update peer capabilities peer={} error=\"{}\"", peer_short, stored.error().message());
    }

    const auto kind = path_kind(connection);
    const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(connection.rtt()).count();
    auto created = session::Session::create(session::Session::Config{
        session::make_p2p_link(connection), peer, shutdown.child(), &clock,
        routes.for_sessions(), tasks});
    auto new_session = created.session;
    new_session->swap_rtt_ms(static_cast<std::uint32_t>(std::clamp<std::int64_t>(rtt, 0, UINT32_MAX)));
    // The session holds the host sharing the node's ownership: it reaches the node only while the node lives.
    const std::shared_ptr<session::SessionHost> shared_host(self.shared_from_this(), host.get());
    spawn("session",
                  session::run(new_session, std::move(created.queue), std::move(created.urgent), shared_host,
                               session::adapt_stream(std::move(control))),
                  asio::make_strand(executor));
    sessions.insert_or_assign(peer, SessionEntry{new_session, dialler, false});
    sessions_lock.unlock();

    routes.clear_dial_failures(peer);
    spdlog::info("connected peer={} path={}", peer_short, to_string(kind));

    // Where the device can be found again: not through a USB tunnel or loopback, and under the away-mode rule.
    const bool away = away_mode.load();
    const auto usable = [&](const asio::ip::udp::endpoint& address) {
        return !net::is_loopback_ip(address.address()) && (away || is_lan_address(peer, address.address()));
    };
    std::vector<asio::ip::udp::endpoint> endpoints;
    for (const auto& path : connection.paths()) {
        // A relayed path's address is the peer's address on its relay: a dial reaches it only through a relay.
        if (path.type != p2p::PathType::Relay && !routes.is_usb_tunnel_address(path.address) &&
            usable(path.address)) {
            endpoints.push_back(path.address);
        }
    }
    if (endpoints.empty() && record && *record) {
        for (const auto& stored : (*record)->last_addrs) {
            if (const auto address = net::from_stored(stored); address && usable(*address)) {
                endpoints.push_back(*address);
            }
        }
    }
    std::vector<store::SocketAddress> addresses;
    for (const auto& address : endpoints) {
        addresses.push_back(net::to_stored(address));
    }
    if (auto seen = store.set_last_seen(peer, unix_now(), addresses); !seen) {
        spdlog::warn("failed to record peer addresses peer={} error=\"{}\"", peer_short, seen.error().message());
    }
    self.add_known_addresses(peer, std::move(endpoints));
    if (stored_info) {
        self.emit_event(event::PeerInfo{std::move(*stored_info), peer});
    }
    self.emit_event(event::PeerPower{power, peer});
    host->refresh_capabilities(peer);
    announce_session_link(*new_session);
    // Once per session, after its record and capabilities are stored (what changed here while it was away...).
    admitted.admitted(new_session);
    // A device that is back may have sends waiting for it.
    send_queue_wake.notify_waiters();
    return new_session;
}

asio::awaitable<std::expected<SessionPtr, RequestError>> Node::dial(DeviceId peer) {
    if (!platform::crypto::ed25519_is_public_key(peer.bytes())) {
        co_return std::unexpected(RequestError::protocol("invalid device ID"));
    }
    p2p::PeerAddress address;
    address.key = peer.bytes();
    address.direct = m_impl->routes.known_addresses(peer);
    // Given addresses follow the away-mode rule as the lookup's do: with it off, only local ones are dialled.
    const bool away = m_impl->away_mode.load();
    std::erase_if(address.direct, [&](const asio::ip::udp::endpoint& known) {
        return !away && !m_impl->routes.is_usb_tunnel_address(known) && !m_impl->is_lan_address(peer, known.address());
    });
    if (const auto route = m_impl->routes.local_route(peer);
        route && std::find(address.direct.begin(), address.direct.end(), *route) == address.direct.end()) {
        address.direct.insert(address.direct.begin(), *route);
    }
    const auto limit = m_impl->settings.connect_limit;
    auto connected = co_await m_impl->endpoint.connect(std::move(address), p2p::alpn_session, limit);
    if (!connected) {
        co_return std::unexpected(from_p2p_error(connected.error()));
    }
    DialGuard guard(std::move(*connected));

    if (!m_impl->away_mode.load() && !m_impl->connection_allowed(guard.connection())) {
        bool allowed = false;
        for (int check = 0; check < path_rechecks && !allowed; ++check) {
            (void)co_await m_impl->clock.sleep_for(path_recheck_interval);
            allowed = m_impl->connection_allowed(guard.connection());
        }
        if (!allowed) {
            spdlog::debug("refusing outgoing session on non-LAN path while away_mode is off peer={}",
                          peer.short_form());
            guard.connection().close(close_code_refused, close_reason_away);
            co_return std::unexpected(RequestError::offline());
        }
    }

    const auto own = local_hello();
    auto exchange = dialler_handshake(guard.connection(), own);
    auto exchanged = co_await runtime::with_timeout(m_impl->clock, handshake_limit, std::move(exchange));
    if (!exchanged) {
        co_return std::unexpected(RequestError::timed_out());
    }
    if (!*exchanged) {
        co_return std::unexpected(std::move(exchanged->error()));
    }
    const p2p::Connection dialled = guard.connection();
    auto admitted = m_impl->register_session(guard.release(), own_id(), std::move((*exchanged)->control),
                                     std::move((*exchanged)->peer));
    if (admitted) {
        co_return admitted;
    }
    // Both ends dialled at once and the peer kept its own connection: this side may still be admitting that one,
    // and its session is this dial's answer once it is in. Every admission wakes the send queue's waiters.
    const auto closed = dialled.close_reason();
    const bool lost_as_duplicate = closed && closed->kind == p2p::CloseKind::ApplicationClosed &&
                                   closed->code == close_code_duplicate;
    const auto until = m_impl->clock.now() + handshake_limit;
    while (true) {
        auto admission = m_impl->send_queue_wake.listen();
        if (auto live = session(peer)) {
            co_return live;
        }
        const auto now = m_impl->clock.now();
        if (!lost_as_duplicate || now >= until) {
            break;
        }
        auto waiting = runtime::with_timeout(m_impl->clock, until - now, admission.wait(m_impl->shutdown));
        if (auto woken = co_await std::move(waiting); woken && !*woken) {
            break;  // shutting down
        }
    }
    co_return std::unexpected(RequestError::offline());
}

asio::awaitable<SessionPtr> Node::Impl::accept_session(p2p::Connection connection) {
    const auto peer = device_id_of(connection.remote_key());
    // An unpaired device learns nothing: it is closed before any of its streams is read.
    if (auto record = store.peer(peer); !record || !*record) {
        spdlog::debug("refusing session from unpaired device peer={}", peer.short_form());
        connection.close(close_code_unpaired, close_reason_unpaired);
        co_return nullptr;
    }
    // A connection that starts on a relayed or internet path gets about 200 ms to move to a local one.
    if (!away_mode.load() && !connection_allowed(connection)) {
        bool allowed = false;
        for (int check = 0; check < path_rechecks && !allowed; ++check) {
            (void)co_await clock.sleep_for(path_recheck_interval);
            allowed = connection_allowed(connection);
        }
        if (!allowed) {
            spdlog::debug("refusing incoming session on non-LAN path while away_mode is off peer={}",
                          peer.short_form());
            connection.close(close_code_refused, close_reason_away);
            co_return nullptr;
        }
    }
    const auto own = self.local_hello();
    auto exchange = acceptor_handshake(connection, own);
    auto exchanged = co_await runtime::with_timeout(clock, handshake_limit, std::move(exchange));
    if (!exchanged || !*exchanged) {
        const auto failure = exchanged ? exchanged->error() : RequestError::timed_out();
        spdlog::debug("incoming handshake failed peer={} error=\"{}\"", peer.short_form(), failure.message());
        // Only a version refusal closes (it did so itself); otherwise the connection is let go without a close
        // of ours and ends when the dialler closes it or it goes idle.
        co_return nullptr;
    }
    co_return register_session(std::move(connection), peer, std::move((*exchanged)->control),
                               std::move((*exchanged)->peer));
}

asio::awaitable<void> Node::accept_loop() {
    while (!m_impl->shutdown.is_cancelled()) {
        auto accepted = co_await m_impl->endpoint.accept();
        if (!accepted) {
            co_return;
        }
        if (accepted->alpn() == p2p::alpn_pairing && m_impl->pairing_runs.accept) {
            // Each pairing run keeps to a strand: its reader and its waits share the run's state unlocked.
            m_impl->spawn("pairing", m_impl->pairing_runs.accept(weak_from_this(), std::move(*accepted)),
                          asio::make_strand(m_impl->executor));
            continue;
        }
        if (accepted->alpn() != p2p::alpn_session) {
            accepted->close(close_code_refused, "unknown protocol");
            continue;
        }
        auto connection = std::move(*accepted);
        auto self = shared_from_this();
        m_impl->spawn("accept session", accept_task(std::move(self), std::move(connection)));
    }
}

void Node::ensure_reconnect(const DeviceId& peer) {
    std::lock_guard lock(m_impl->reconnect_mutex);
    if (m_impl->reconnects.contains(peer)) {
        return;
    }
    // Checked under the lock: forgetting deletes the row before it clears this table, so a device forgotten
    // meanwhile gets no loop that nothing would end.
    if (!is_paired(peer)) {
        return;
    }
    Impl::Reconnect entry{std::make_shared<runtime::Notify>(), m_impl->shutdown.child()};
    m_impl->spawn("reconnect", Impl::reconnect_loop(peer, weak_from_this(), entry.wake, entry.cancel));
    m_impl->reconnects.emplace(peer, std::move(entry));
}

void Node::wake_reconnect(const DeviceId& peer) {
    std::lock_guard lock(m_impl->reconnect_mutex);
    if (auto found = m_impl->reconnects.find(peer); found != m_impl->reconnects.end()) {
        found->second.wake->notify_one();
    }
}

void Node::Impl::wake_all_reconnects() {
    std::lock_guard lock(reconnect_mutex);
    for (auto& [peer, entry] : reconnects) {
        entry.wake->notify_one();
    }
}

asio::awaitable<void> Node::Impl::reconnect_loop(DeviceId peer, std::weak_ptr<Node> weak,
                                                 std::shared_ptr<runtime::Notify> wake,
                                                 runtime::CancellationToken cancel) {
    Backoff backoff;
    // The grace wait for a USB-linked phone happens once, until the link goes or a session was watched.
    bool usb_grace_used = false;
    // The session the last dial made, watched next as it is: looked up again, one that died in between would
    // be missing and the device dialled again at once, where its short life calls for a back-off.
    SessionPtr dialled_session;
    while (!cancel.is_cancelled()) {
        auto node = weak.lock();
        if (!node) {
            co_return;
        }
        runtime::Clock& clock = node->m_impl->clock;
        auto live = dialled_session ? std::exchange(dialled_session, nullptr) : node->session(peer);
        if (!live) {
            auto toggle = node->m_impl->store.peer_toggle(peer, reconnect_toggle);
            if (toggle && *toggle && !**toggle) {
                node.reset();
                if (!co_await wake->wait(cancel)) {
                    co_return;
                }
                backoff.reset();
                usb_grace_used = false;
                continue;
            }
        }
        if (!node->routes().has_usb_route(peer)) {
            usb_grace_used = false;
        }
        if (!live && !usb_grace_used && node->routes().has_usb_route(peer)) {
            usb_grace_used = true;
            node.reset();
            const auto deadline = clock.now() + usb_grace_wait;
            auto has_session = [weak, peer] {
                auto strong = weak.lock();
                return strong && strong->session(peer) != nullptr;
            };
            if (!co_await usb_grace(clock, deadline, wake, cancel, std::move(has_session))) {
                co_return;
            }
            continue;
        }
        if (live) {
            usb_grace_used = false;
            node.reset();
            const auto started = live->started_at();
            std::vector<asio::awaitable<int>> waits;
            waits.push_back(token_fired(live->cancel_token()));
            waits.push_back(token_fired(cancel));
            auto ended = co_await runtime::first_of(std::move(waits));
            if (!ended || ended->index == 1 || cancel.is_cancelled()) {
                co_return;
            }
            const auto now = clock.now();
            live.reset();
            const auto uptime = now >= started ? std::optional(std::chrono::nanoseconds(now - started)) : std::nullopt;
            if (after_session(uptime) == AfterSession::RedialNow) {
                backoff.reset();
                continue;
            }
            // A session that ended early may have run on an address that no longer holds.
            if (auto again = weak.lock()) {
                again->refresh_known_addresses(peer);
            }
            if (!co_await back_off(clock, backoff, wake, cancel)) {
                co_return;
            }
            continue;
        }
        // When both ends dial at once on their first attempt and neither knows a local address of the other,
        // the one with the smaller id goes first.
        if (node->own_id() > peer && backoff.at_initial() && !node->routes().local_route(peer)) {
            node.reset();
            if (!co_await clock.sleep_for(tie_break_wait, cancel)) {
                co_return;
            }
            node = weak.lock();
            if (!node) {
                co_return;
            }
            if (node->session(peer)) {
                continue;
            }
        }
        auto dialled = co_await dial_for_reconnect(node, peer, wake);
        if (!dialled) {
            continue;  // a local route turned up: dial again at once, with it
        }
        auto result = std::move(*dialled);
        dialled.reset();
        const bool succeeded = node->routes().note_dial_result(result, peer, backoff.delay());
        const bool session_live = succeeded && *result && (*result)->is_live();
        node.reset();
        if (after_dial(succeeded, session_live) == AfterSession::RedialNow) {
            dialled_session = std::move(*result);
            continue;
        }
        result = std::unexpected(RequestError::offline());  // let go of the session before waiting
        if (!co_await back_off(clock, backoff, wake, cancel)) {
            co_return;
        }
    }
}

void Node::Impl::announce_session_link(const session::Session& target) {
    {
        std::lock_guard lock(sessions_mutex);
        const auto found = sessions.find(target.peer());
        if (found == sessions.end() || found->second.session.get() != &target) {
            return;
        }
        found->second.announced = true;
    }
    host->publish_session_link(target);
}

void Node::Impl::Sessions::publish_session_link(const session::Session& target) {
    std::lock_guard lock(m_impl.sessions_mutex);
    const auto found = m_impl.sessions.find(target.peer());
    if (found == m_impl.sessions.end() || found->second.session.get() != &target || !found->second.announced ||
        !target.is_live()) {
        return;
    }
    // The session's local kind is a known local route or a USB tunnel: both are shown as the USB path.
    PathKind kind = PathKind::Lan;
    switch (target.path_kind()) {
    case session::PathKind::Relayed:
        kind = PathKind::Relay;
        break;
    case session::PathKind::Local:
        kind = PathKind::Usb;
        break;
    case session::PathKind::Direct:
        kind = PathKind::Lan;
        break;
    }
    m_impl.set_link_state(target.peer(), LinkConnected{target.rtt_ms(), kind});
}

bool Node::is_paired(const DeviceId& peer) {
    auto record = m_impl->store.peer(peer);
    return record && *record;
}

bool Node::Impl::Sessions::retire_session(const session::Session& target, std::optional<session::PeerStatus> offline) {
    std::shared_ptr<session::Session> ended;
    {
        std::lock_guard lock(m_impl.sessions_mutex);
        const auto found = m_impl.sessions.find(target.peer());
        if (found == m_impl.sessions.end() || found->second.session.get() != &target) {
            return false;
        }
        ended = std::move(found->second.session);
        m_impl.sessions.erase(found);
        // What the features held for the session (the assembly's list).
        m_impl.ended.ended(ended);
        if (offline) {
            std::optional<std::uint64_t> last_seen;
            if (offline->last_seen && *offline->last_seen >= 0) {
                last_seen = static_cast<std::uint64_t>(*offline->last_seen);
            }
            m_impl.set_link_state(target.peer(), LinkOffline{last_seen});
        }
    }
    // The end of the session is when the device was last seen: a restart reads it back from the store.
    if (offline && offline->last_seen) {
        if (auto seen = m_impl.store.set_last_seen_time(target.peer(), *offline->last_seen); !seen) {
            spdlog::warn("failed to record when a peer was last seen peer={} error=\"{}\"",
                         target.peer().short_form(), seen.error().message());
        }
    }
    // What the features announce of the session's end (the assembly's list).
    m_impl.ended.offline(ended);
    return true;
}

void Node::Impl::Sessions::wake_send_queue(const DeviceId& peer) {
    // The device's waiting sends are due at once, and whoever waits on the queue looks again: the queue's
    // scheduler and drains, once they exist, listen on `send_queue_wake`.
    (void)m_impl.store.wake_send_queue(peer);
    m_impl.send_queue_wake.notify_waiters();
}

void Node::Impl::Sessions::emit(session::SessionEvent event) {
    // What the features note of it, or drop (the assembly's list).
    if (!m_impl.event_filters.pass(event)) return;
    std::visit([this](auto& raised) { m_impl.self.emit_event(std::move(raised)); }, event);
}

std::expected<void, RequestError> Node::Impl::Sessions::update_peer_info(const DeviceId& peer,
                                                                         const protocol::DeviceInfo& info) {
    return m_impl.store.update_peer_info(peer, info);
}

std::optional<protocol::DeviceInfo> Node::Impl::Sessions::stored_peer_info(const DeviceId& peer) {
    auto record = m_impl.store.peer(peer);
    if (!record || !*record) {
        return std::nullopt;
    }
    return store::device_info_of(**record);
}

std::expected<void, RequestError> Node::Impl::Sessions::set_peer_caps(const DeviceId& peer,
                                                      const std::optional<std::set<std::string>>& caps,
                                                      std::optional<protocol::PowerLevel> power) {
    return m_impl.store.set_peer_caps(peer, caps, power);
}

bool Node::Impl::Sessions::is_paired(const DeviceId& peer) { return m_impl.self.is_paired(peer); }

bool Node::Impl::Sessions::has_capability(std::string_view name) { return m_impl.peers->has_capability(name); }

std::vector<SessionPtr> Node::Impl::Peers::live_sessions() const { return m_impl.self.live_sessions(); }

SessionPtr Node::Impl::Peers::session(const DeviceId& peer) const { return m_impl.self.session(peer); }

runtime::Clock& Node::Impl::Peers::clock() const { return m_impl.clock; }

void Node::Impl::Peers::spawn_task(std::string name, asio::awaitable<void> task) {
    m_impl.spawn(std::move(name), std::move(task));
}

std::shared_ptr<Node> node_of(std::shared_ptr<session::SessionHost> host) {
    auto* sessions = dynamic_cast<Node::Impl::Sessions*>(host.get());
    if (sessions == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<Node>(std::move(host), &sessions->node());
}

bool Node::Impl::Peers::has_capability(std::string_view name) {
    std::shared_lock lock(m_impl.config_mutex);
    return node::has_capability(m_impl.settings.config, name);
}

const session::ActionParts& Node::Impl::Sessions::action_parts() { return *m_impl.action_parts; }

void Node::set_call_service(std::shared_ptr<telephony::CallService> calls) { m_impl->calls = std::move(calls); }

asio::awaitable<void> Node::Impl::Sessions::run_blocking(std::function<void()> work) {
    // A coroutine spawned on the pool runs `work` there; its completion resumes the caller on its own executor
    // (a session's strand), which a plain post to the pool would not leave. The caller's cancellation is not
    // passed on, as in `Runtime::run_blocking`: the work cannot be cancelled, and passing it on to the pool races
    // with the work's end.
    co_await asio::co_spawn(m_impl.blocking, run_work(std::move(work)),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

void Node::Impl::Sessions::post_blocking(std::function<void()> work) { asio::post(m_impl.blocking, std::move(work)); }

}  // namespace vellumtide::core::node
