#include "vellumtide/core/node/endpoint_settings.hpp"

#include "vellumtide/p2p/endpoint.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;

namespace {
constexpr std::chrono::milliseconds idle_timeout{15'000};
constexpr std::chrono::milliseconds keep_alive{5'000};
}  // namespace

void RelayList::insert(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_urls.insert(url);
}

void RelayList::remove(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_urls.erase(url);
}

std::vector<std::string> RelayList::urls() const {
    std::lock_guard lock(m_mutex);
    return {m_urls.begin(), m_urls.end()};
}

p2p::TransportConfig transport_config(const p2p::TransportTuning& tuning) {
    p2p::TransportConfig config;
    config.tuning = tuning;
    config.idle_timeout = idle_timeout;
    config.keep_alive = keep_alive;
    return config;
}

std::string transport_log_fields(const p2p::TransportTuning& tuning) {
    return "congestion=" + std::string(p2p::congestion_name(tuning.congestion)) +
           " stream_window=" + std::to_string(tuning.stream_window) +
           " connection_window=" + std::to_string(tuning.connection_window);
}

void log_transport(const p2p::TransportTuning& tuning) { spdlog::info("transport {}", transport_log_fields(tuning)); }

SocketPlan plan_sockets(bool away_mode, const std::optional<RememberedPorts>& chosen,
                        const asio::ip::address_v4& ipv4_address,
                        const std::optional<asio::ip::address_v6>& ipv6_address) {
    SocketPlan plan;
    plan.ipv4 = asio::ip::udp::endpoint(ipv4_address, chosen ? chosen->ipv4_port : 0);
    // Only sessions over the local network run while away mode is off, and those need no IPv6 socket.
    if (!away_mode || !ipv6_address) {
        return plan;
    }
    if (!chosen) {
        plan.ipv6 = asio::ip::udp::endpoint(*ipv6_address, 0);
    } else if (chosen->ipv6_port) {
        plan.ipv6 = asio::ip::udp::endpoint(*ipv6_address, *chosen->ipv6_port);
    }
    return plan;
}

std::expected<void, RequestError> add_internet_lookups(p2p::Endpoint& endpoint, const InternetServices& services) {
    if (endpoint.is_closed()) {
        return std::unexpected(RequestError::network("endpoint closed"));
    }
    for (const auto& make : services.lookups) {
        auto lookup = make();
        if (!lookup) {
            return std::unexpected(std::move(lookup.error()));
        }
        endpoint.lookups().push_back(std::move(*lookup));
    }
    return {};
}

}  // namespace vellumtide::core::node
