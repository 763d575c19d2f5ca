// The node's endpoint services: the in-memory lookup, relays and internet lookups that follow away mode, local
// discovery with its feed.

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include "vellumtide/mdns/p2p_lookup.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::DeviceId;

struct Node::EndpointServices {
    std::shared_ptr<p2p::MemoryLookup> memory = std::make_shared<p2p::MemoryLookup>();
    RelayList relays;
    /// Serialises runs of `apply_internet_services`; held across their waits.
    runtime::AsyncMutex internet_lock;
    /// Whether the node said that away mode has nothing configured.
    std::atomic<bool> told_unconfigured{false};

    struct Discovery {
        DiscoveryCadence cadence = DiscoveryCadence::Slow;
        runtime::CancellationToken cancel;
        /// None after a restart that failed half-way: no lookup runs until the next start.
        std::optional<mdns::MdnsAddressLookup> lookup;
    };
    mutable std::mutex discovery_mutex;
    /// None until local discovery first started.
    std::optional<Discovery> discovery;
    DiscoveryLookupFactory factory;
    DiscoveryTables tables;
};

namespace {

/// The node as the discovery feed sees it.
class FeedTarget final : public DiscoveryFeedTarget {
public:
    explicit FeedTarget(Node& node) : m_node(node) {}
    bool paired(const DeviceId& peer) override { return m_node.is_paired(peer); }
    bool has_local_route(const DeviceId& peer) override { return m_node.routes().local_route(peer).has_value(); }
    void wake_reconnect(const DeviceId& peer) override { m_node.wake_reconnect(peer); }
    void emit_event(NodeEvent event) override { m_node.emit_event(std::move(event)); }

private:
    Node& m_node;
};

asio::awaitable<std::optional<mdns::MdnsEvent>> next_report(mdns::EventStream& events) {
    auto report = co_await events.next();
    co_return report;
}

asio::awaitable<std::optional<mdns::MdnsEvent>> nothing_once_cancelled(runtime::CancellationToken cancel) {
    co_await cancel.cancelled();
    co_return std::nullopt;
}

/// Puts a relay on the endpoint's relay list. A URL the endpoint cannot use is logged by what is wrong with
/// it, never by itself: it holds the relay's password.
void enable_relay(p2p::Endpoint& endpoint, const std::string& url) {
    auto relay = p2p::RelayConfig::parse(url);
    if (!relay) {
        spdlog::warn("can't use relay error=\"{}\"", relay.error().text);
        return;
    }
    (void)endpoint.add_relay(std::move(*relay));
}

mdns::EndpointData announcement(const p2p::Endpoint& endpoint, protocol::DeviceKind kind) {
    mdns::EndpointData data;
    // Read by this program on other PCs, which list only phones and tablets as nearby devices to pair.
    data.device_kind = std::string(protocol::to_string(kind));
    for (const auto& address : announced_addresses(endpoint.local_addresses(), interface_addresses())) {
        data.addresses.emplace_back(address);
    }
    if (auto text = endpoint.advertised_text(); !text.empty()) {
        data.user_data = std::move(text);
    }
    return data;
}

}  // namespace

std::shared_ptr<Node::EndpointServices> Node::make_endpoint_services(p2p::Endpoint& endpoint,
                                                                     const NodeSettings& settings) {
    auto services = std::make_shared<EndpointServices>();
    endpoint.lookups().push_back(services->memory);
    if (settings.away_mode) {
        for (const auto& url : settings.internet.relay_urls) {
            services->relays.insert(url);
            enable_relay(endpoint, url);
        }
    }
    return services;
}

std::shared_ptr<p2p::MemoryLookup> Node::address_lookup() const { return m_services->memory; }

std::vector<std::string> Node::relays() const { return m_services->relays.urls(); }

void Node::internet_candidates_changed() const {
    if (m_settings.internet.candidates_changed) {
        m_settings.internet.candidates_changed();
    }
}

bool Node::note_internet_unconfigured() {
    if (!m_away_mode.load() || m_settings.internet.configured()) {
        return false;
    }
    if (!m_services->told_unconfigured.exchange(true)) {
        spdlog::info("away mode is on but no relays or DNS service are configured");
    }
    return true;
}

asio::awaitable<void> Node::apply_internet_services() {
    auto self = shared_from_this();
    auto guard = co_await m_services->internet_lock.lock();
    if (!guard) {
        co_return;
    }
    const bool on = m_away_mode.load();
    if (on) {
        (void)note_internet_unconfigured();
    }
    for (const auto& url : m_settings.internet.relay_urls) {
        if (m_endpoint.is_closed()) {
            continue;
        }
        if (on) {
            m_services->relays.insert(url);
            enable_relay(m_endpoint, url);
        } else {
            m_services->relays.remove(url);
            (void)m_endpoint.remove_relay(url);
        }
    }

    if (!on && m_settings.internet.withdraw) {
        // Before the lookups go: the list holds the publisher, and phones should stop trying this PC's
        // internet addresses rather than wait for the record to expire.
        co_await m_settings.internet.withdraw();
    }

    std::expected<void, RequestError> lookups;
    if (auto cadence = discovery_cadence()) {
        // A restart rebuilds the whole list, the internet lookups included when away mode is on.
        lookups = start_local_discovery(*cadence);
    } else if (m_endpoint.is_closed()) {
        lookups = std::unexpected(RequestError::network("endpoint closed"));
    } else {
        m_endpoint.lookups().clear();
        m_endpoint.lookups().push_back(m_services->memory);
        if (on) {
            lookups = add_internet_lookups(m_endpoint, m_settings.internet);
        }
    }
    if (!lookups) {
        spdlog::warn("can't update address lookups error=\"{}\"", lookups.error().message());
    }
    if (!m_endpoint.is_closed()) {
        m_endpoint.network_changed();
    }
    if (on) {
        internet_candidates_changed();
    }
    spdlog::info("internet services updated on={}", on);
    if (on) {
        wake_all_reconnects();
    }
}

std::expected<void, RequestError> Node::init_local_discovery(std::string_view text, DiscoveryLookupFactory factory) {
    {
        std::lock_guard lock(m_services->discovery_mutex);
        m_services->factory = std::move(factory);
    }
    // Set first, so the lookup's first announcement already carries it.
    m_endpoint.set_advertised_text(text);
    return start_local_discovery(DiscoveryCadence::Slow);
}

std::expected<void, RequestError> Node::start_local_discovery(DiscoveryCadence cadence) {
    DiscoveryLookupFactory factory;
    {
        std::lock_guard lock(m_services->discovery_mutex);
        factory = m_services->factory;
    }
    if (!factory) {
        return std::unexpected(RequestError::internal("local discovery is not set up"));
    }
    auto lookup = factory(m_executor, own_id().bytes(), discovery_options(cadence));
    if (!lookup) {
        return std::unexpected(RequestError::network(lookup.error().source + ": " + lookup.error().text));
    }
    if (m_endpoint.is_closed()) {
        return std::unexpected(RequestError::network("endpoint closed"));
    }
    auto cancel = m_shutdown.child();
    std::optional<EndpointServices::Discovery> previous;
    {
        std::lock_guard lock(m_services->discovery_mutex);
        previous = std::exchange(m_services->discovery, EndpointServices::Discovery{cadence, cancel, std::nullopt});
    }
    if (previous) {
        previous->cancel.cancel();
        m_endpoint.lookups().clear();
        m_endpoint.lookups().push_back(m_services->memory);
        if (m_away_mode.load()) {
            if (auto added = add_internet_lookups(m_endpoint, m_settings.internet); !added) {
                return added;
            }
        }
    }
    if (cadence == DiscoveryCadence::Fast) {
        // The pairing view's list is rebuilt from the fast cadence's fresh answers.
        for (const auto& peer : m_services->tables.take_nearby()) {
            emit_event(event::NearbyRouteGone{peer});
        }
    }
    m_endpoint.lookups().push_back(std::make_shared<mdns::MdnsP2pLookup>(*lookup));
    {
        std::lock_guard lock(m_services->discovery_mutex);
        if (m_services->discovery && m_services->discovery->cancel == cancel) {
            m_services->discovery->lookup = *lookup;
        }
    }
    spawn("local discovery", local_discovery_feed(weak_from_this(), cancel, std::move(*lookup)));
    return {};
}

void Node::set_fast_discovery(bool fast) {
    const auto wanted = fast ? DiscoveryCadence::Fast : DiscoveryCadence::Slow;
    const auto current = discovery_cadence();
    if (!current || *current == wanted) {
        return;
    }
    if (auto started = start_local_discovery(wanted); !started) {
        spdlog::warn("can't switch local discovery error=\"{}\"", started.error().message());
    }
}

std::optional<DiscoveryCadence> Node::discovery_cadence() const {
    std::lock_guard lock(m_services->discovery_mutex);
    if (!m_services->discovery) {
        return std::nullopt;
    }
    return m_services->discovery->cadence;
}

const DiscoveryTables& Node::discovery() const { return m_services->tables; }

DiscoveryTables& Node::discovery() { return m_services->tables; }

asio::awaitable<void> Node::local_discovery_feed(std::weak_ptr<Node> weak, runtime::CancellationToken cancel,
                                                 mdns::MdnsAddressLookup lookup) {
    // Subscribed before anything is announced: the lookup listens only on the interfaces of the announcement,
    // and tells subscribers only of changes, so a device heard before the subscription would stay unreported.
    auto events = co_await lookup.subscribe();
    {
        auto node = weak.lock();
        if (!node || cancel.is_cancelled()) {
            co_return;
        }
        lookup.publish(announcement(node->m_endpoint, node->local_hello().device.kind));
    }
    while (!cancel.is_cancelled()) {
        std::vector<asio::awaitable<std::optional<mdns::MdnsEvent>>> waits;
        waits.push_back(next_report(events));
        waits.push_back(nothing_once_cancelled(cancel));
        runtime::FirstOfOptions options;
        // Neither a steady stream of reports nor the cancellation is always looked at first.
        options.random_start = true;
        auto got = co_await runtime::first_of(std::move(waits), std::move(options));
        if (!got || got->index == 1 || !got->value || cancel.is_cancelled()) {
            co_return;
        }
        auto node = weak.lock();
        if (!node) {
            co_return;
        }
        FeedTarget target(*node);
        apply_discovery_report(node->m_services->tables, target, *got->value, std::chrono::steady_clock::now());
    }
}

bool Node::peer_supports(const session::Session& session, std::string_view name) {
    auto record = m_store.peer(session.peer());
    if (!record || !*record) {
        return false;
    }
    return (*record)->caps.contains(std::string(name));
}

}  // namespace vellumtide::core::node
