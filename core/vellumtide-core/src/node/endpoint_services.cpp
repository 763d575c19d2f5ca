// The node's endpoint services: the in-memory lookup, and relays and internet lookups that follow away mode.

#include "vellumtide/core/node/node.hpp"

#include "node/node_impl.hpp"

#include "vellumtide/runtime/semaphore.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::DeviceId;

struct EndpointServices {
    std::shared_ptr<p2p::MemoryLookup> memory = std::make_shared<p2p::MemoryLookup>();
    RelayList relays;
    /// Serialises runs of `apply_internet_services`; held across their waits.
    runtime::AsyncMutex internet_lock;
    /// Whether the node said that away mode has nothing configured.
    std::atomic<bool> told_unconfigured{false};
};

namespace {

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

}  // namespace

std::shared_ptr<EndpointServices> make_endpoint_services(p2p::Endpoint& endpoint, const NodeSettings& settings) {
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

std::shared_ptr<p2p::MemoryLookup> Node::address_lookup() const { return m_impl->services->memory; }

std::vector<std::string> Node::relays() const { return m_impl->services->relays.urls(); }

void Node::internet_candidates_changed() const {
    if (m_impl->settings.internet.candidates_changed) {
        m_impl->settings.internet.candidates_changed();
    }
}

bool Node::note_internet_unconfigured() {
    if (!m_impl->away_mode.load() || m_impl->settings.internet.configured()) {
        return false;
    }
    if (!m_impl->services->told_unconfigured.exchange(true)) {
        spdlog::info("away mode is on but no relays or DNS service are configured");
    }
    return true;
}

asio::awaitable<void> Node::apply_internet_services() {
    auto self = shared_from_this();
    auto guard = co_await m_impl->services->internet_lock.lock();
    if (!guard) {
        co_return;
    }
    const bool on = m_impl->away_mode.load();
    if (on) {
        (void)note_internet_unconfigured();
    }
    for (const auto& url : m_impl->settings.internet.relay_urls) {
        if (m_impl->endpoint.is_closed()) {
            continue;
        }
        if (on) {
            m_impl->services->relays.insert(url);
            enable_relay(m_impl->endpoint, url);
        } else {
            m_impl->services->relays.remove(url);
            (void)m_impl->endpoint.remove_relay(url);
        }
    }

    if (!on && m_impl->settings.internet.withdraw) {
        // Before the lookups go: the list holds the publisher, and phones should stop trying this PC's
        // internet addresses rather than wait for the record to expire.
        co_await m_impl->settings.internet.withdraw();
    }

    std::expected<void, RequestError> lookups;
    if (auto cadence = m_impl->discovery.cadence()) {
        // A restart rebuilds the whole list, the internet lookups included when away mode is on.
        lookups = m_impl->discovery.start(*cadence);
    } else if (m_impl->endpoint.is_closed()) {
        lookups = std::unexpected(RequestError::network("endpoint closed"));
    } else {
        m_impl->endpoint.lookups().clear();
        m_impl->endpoint.lookups().push_back(m_impl->services->memory);
        if (on) {
            lookups = add_internet_lookups(m_impl->endpoint, m_impl->settings.internet);
        }
    }
    if (!lookups) {
        spdlog::warn("can't update address lookups error=\"{}\"", lookups.error().message());
    }
    if (!m_impl->endpoint.is_closed()) {
        m_impl->endpoint.network_changed();
    }
    if (on) {
        internet_candidates_changed();
    }
    spdlog::info("internet services updated on={}", on);
    if (on) {
        wake_all_reconnects();
    }
}

bool Node::peer_supports(const session::Session& session, std::string_view name) {
    auto record = m_impl->store.peer(session.peer());
    if (!record || !*record) {
        return false;
    }
    return (*record)->caps.contains(std::string(name));
}

}  // namespace vellumtide::core::node
