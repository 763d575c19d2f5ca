// The node's local discovery: starting and restarting the lookup at a cadence, and the feed that applies its
// reports to the tables.

#include "vellumtide/core/node/discovery.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include "vellumtide/mdns/p2p_lookup.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::DeviceId;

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

/// Applies the lookup's reports until `cancel` fires or the node goes.
asio::awaitable<void> discovery_feed(std::weak_ptr<Node> weak, runtime::CancellationToken cancel,
                                     mdns::MdnsAddressLookup lookup) {
    // Subscribed before anything is announced: the lookup listens only on the interfaces of the announcement,
    // and tells subscribers only of changes, so a device heard before the subscription would stay unreported.
    auto events = co_await lookup.subscribe();
    {
        auto node = weak.lock();
        if (!node || cancel.is_cancelled()) {
            co_return;
        }
        lookup.publish(announcement(node->endpoint(), node->local_hello().device.kind));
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
        apply_discovery_report(node->discovery().tables(), target, *got->value, std::chrono::steady_clock::now());
    }
}

}  // namespace

Discovery::Discovery(Node& node, const InternetServices& internet) : m_node(node), m_internet(internet) {}

std::expected<void, RequestError> Discovery::init(std::string_view text, DiscoveryLookupFactory factory) {
    {
        std::lock_guard lock(m_mutex);
        m_factory = std::move(factory);
    }
    // Set first, so the lookup's first announcement already carries it.
    m_node.endpoint().set_advertised_text(text);
    return start(DiscoveryCadence::Slow);
}

std::expected<void, RequestError> Discovery::start(DiscoveryCadence cadence) {
    DiscoveryLookupFactory factory;
    {
        std::lock_guard lock(m_mutex);
        factory = m_factory;
    }
    if (!factory) {
        return std::unexpected(RequestError::internal("local discovery is not set up"));
    }
    auto lookup = factory(m_node.executor(), m_node.own_id().bytes(), discovery_options(cadence));
    if (!lookup) {
        return std::unexpected(RequestError::network(lookup.error().source + ": " + lookup.error().text));
    }
    auto& endpoint = m_node.endpoint();
    if (endpoint.is_closed()) {
        return std::unexpected(RequestError::network("endpoint closed"));
    }
    auto cancel = m_node.shutdown_token().child();
    std::optional<Running> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_running, Running{cadence, cancel, std::nullopt});
    }
    if (previous) {
        previous->cancel.cancel();
        endpoint.lookups().clear();
        endpoint.lookups().push_back(m_node.endpoint_services().address_lookup());
        if (m_node.away_mode()) {
            if (auto added = add_internet_lookups(endpoint, m_internet); !added) {
                return added;
            }
        }
    }
    if (cadence == DiscoveryCadence::Fast) {
        // The pairing view's list is rebuilt from the fast cadence's fresh answers.
        for (const auto& peer : m_tables.take_nearby()) {
            m_node.emit_event(event::NearbyRouteGone{peer});
        }
    }
    endpoint.lookups().push_back(std::make_shared<mdns::MdnsP2pLookup>(*lookup));
    {
        std::lock_guard lock(m_mutex);
        if (m_running && m_running->cancel == cancel) {
            m_running->lookup = *lookup;
        }
    }
    peer_directory(m_node).spawn_task("local discovery",
                                      discovery_feed(m_node.weak_from_this(), cancel, std::move(*lookup)));
    return {};
}

void Discovery::set_fast(bool fast) {
    const auto wanted = fast ? DiscoveryCadence::Fast : DiscoveryCadence::Slow;
    const auto current = cadence();
    if (!current || *current == wanted) {
        return;
    }
    if (auto started = start(wanted); !started) {
        spdlog::warn("can't switch local discovery error=\"{}\"", started.error().message());
    }
}

std::optional<DiscoveryCadence> Discovery::cadence() const {
    std::lock_guard lock(m_mutex);
    if (!m_running) {
        return std::nullopt;
    }
    return m_running->cadence;
}

}  // namespace vellumtide::core::node
