#pragma once
// The node's local discovery: the multicast DNS lookup it runs at a cadence, the feed that applies what the lookup
// hears, and the tables the feed fills (local_discovery.hpp). One per node, which owns it.

#include "vellumtide/core/node/endpoint_settings.hpp"
#include "vellumtide/core/node/local_discovery.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/runtime/cancellation.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string_view>

namespace vellumtide::core::node {

class Node;

class Discovery {
public:
    /// Discovery for `node`, which owns it; `internet` is the node's settings' and outlives it too.
    Discovery(Node& node, const InternetServices& internet);
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    /// At start when discovery is enabled: local discovery at the slow cadence, advertising `text`.
    [[nodiscard]] std::expected<void, RequestError> init(std::string_view text,
                                                         DiscoveryLookupFactory factory = multicast_discovery());
    /// Replaces the running lookup and feed with new ones at `cadence`; needs `init` first.
    [[nodiscard]] std::expected<void, RequestError> start(DiscoveryCadence cadence);
    /// The pairing view's switch; nothing while discovery is off or already at that cadence. Logs a failure.
    void set_fast(bool fast);
    /// None while local discovery is not running.
    [[nodiscard]] std::optional<DiscoveryCadence> cadence() const;
    /// What the discovery feed learned: local-network addresses and nearby unpaired devices.
    [[nodiscard]] const DiscoveryTables& tables() const { return m_tables; }
    [[nodiscard]] DiscoveryTables& tables() { return m_tables; }

private:
    struct Running {
        DiscoveryCadence cadence = DiscoveryCadence::Slow;
        platform::runtime::CancellationToken cancel;
        /// None after a restart that failed half-way: no lookup runs until the next start.
        std::optional<mdns::MdnsAddressLookup> lookup;
    };

    Node& m_node;
    const InternetServices& m_internet;
    mutable std::mutex m_mutex;  // guards m_running and m_factory
    /// None until local discovery first started.
    std::optional<Running> m_running;
    DiscoveryLookupFactory m_factory;
    DiscoveryTables m_tables;
};

}  // namespace vellumtide::core::node
