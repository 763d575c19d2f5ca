// The node's endpoint services: the in-memory lookup, and relays and internet lookups that follow away mode.

#include "vellumtide/core/node/endpoint_services.hpp"

#include "vellumtide/core/node/discovery.hpp"
#include "vellumtide/p2p/endpoint.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::DeviceId;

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

EndpointServices::EndpointServices(p2p::Endpoint& endpoint, const InternetServices& internet,
                                   const std::atomic<bool>& away_mode, Discovery& discovery,
                                   std::function<void()> wake_reconnects)
    : m_endpoint(endpoint),
      m_internet(internet),
      m_away_mode(away_mode),
      m_discovery(discovery),
      m_wake_reconnects(std::move(wake_reconnects)) {
    m_endpoint.lookups().push_back(m_memory);
    if (m_away_mode.load()) {
        for (const auto& url : m_internet.relay_urls) {
            m_relays.insert(url);
            enable_relay(m_endpoint, url);
        }
    }
}

std::shared_ptr<p2p::MemoryLookup> EndpointServices::address_lookup() const { return m_memory; }

std::vector<std::string> EndpointServices::relays() const { return m_relays.urls(); }

void EndpointServices::internet_candidates_changed() const {
    if (m_internet.candidates_changed) {
        m_internet.candidates_changed();
    }
}

bool EndpointServices::note_internet_unconfigured() {
    if (!m_away_mode.load() || m_internet.configured()) {
        return false;
    }
    if (!m_told_unconfigured.exchange(true)) {
        spdlog::info("away mode is on but no relays or DNS service are configured");
    }
    return true;
}

asio::awaitable<void> EndpointServices::apply_internet_services() {
    auto guard = co_await m_internet_lock.lock();
    if (!guard) {
        co_return;
    }
    const bool on = m_away_mode.load();
    if (on) {
        (void)note_internet_unconfigured();
    }
    for (const auto& url : m_internet.relay_urls) {
        if (m_endpoint.is_closed()) {
            continue;
        }
        if (on) {
            m_relays.insert(url);
            enable_relay(m_endpoint, url);
        } else {
            m_relays.remove(url);
            (void)m_endpoint.remove_relay(url);
        }
    }

    if (!on && m_internet.withdraw) {
        // Before the lookups go: the list holds the publisher, and phones should stop trying this PC's
        // internet addresses rather than wait for the record to expire.
        co_await m_internet.withdraw();
    }

    std::expected<void, RequestError> lookups;
    if (auto cadence = m_discovery.cadence()) {
        // A restart rebuilds the whole list, the internet lookups included when away mode is on.
        lookups = m_discovery.start(*cadence);
    } else if (m_endpoint.is_closed()) {
        lookups = std::unexpected(RequestError::network("endpoint closed"));
    } else {
        m_endpoint.lookups().clear();
        m_endpoint.lookups().push_back(m_memory);
        if (on) {
            lookups = add_internet_lookups(m_endpoint, m_internet);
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
        m_wake_reconnects();
    }
}

}  // namespace vellumtide::core::node
