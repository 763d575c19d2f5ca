#pragma once
// The node's endpoint services: the in-memory lookup of paired devices' known addresses, and the relays and
// internet lookups that run only while away mode is on. One per node, which owns it and keeps the away-mode flag,
// the endpoint and the local discovery it works on.

#include "vellumtide/core/node/endpoint_settings.hpp"
#include "vellumtide/p2p/address_lookup.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::platform::p2p {
class Endpoint;
}  // namespace vellumtide::platform::p2p

namespace vellumtide::core::node {

class Discovery;

class EndpointServices {
public:
    /// Puts the in-memory lookup first on the endpoint's lookup list, and the configured relays on the endpoint
    /// when away mode is on already. Everything it is given outlives it; `wake_reconnects` ends the waits of
    /// every reconnect loop.
    EndpointServices(platform::p2p::Endpoint& endpoint, const InternetServices& internet,
                     const std::atomic<bool>& away_mode, Discovery& discovery, std::function<void()> wake_reconnects);
    EndpointServices(const EndpointServices&) = delete;
    EndpointServices& operator=(const EndpointServices&) = delete;

    /// The endpoint's in-memory lookup, always first in its lookup list: known addresses of paired devices.
    [[nodiscard]] std::shared_ptr<platform::p2p::MemoryLookup> address_lookup() const;
    /// The relays enabled now: the configured ones while away mode is on (applied), none otherwise.
    [[nodiscard]] std::vector<std::string> relays() const;
    /// Brings relays and address lookups in line with the away-mode flag; runs one at a time, never fails (logs).
    /// The caller keeps the node alive until it ends.
    [[nodiscard]] boost::asio::awaitable<void> apply_internet_services();
    /// This PC's addresses or relays may have changed: the internet services publish them again.
    void internet_candidates_changed() const;
    /// With away mode on and neither relays nor internet lookups configured, says so once per node; true then.
    bool note_internet_unconfigured();

private:
    platform::p2p::Endpoint& m_endpoint;
    const InternetServices& m_internet;
    const std::atomic<bool>& m_away_mode;
    Discovery& m_discovery;
    std::function<void()> m_wake_reconnects;
    std::shared_ptr<platform::p2p::MemoryLookup> m_memory = std::make_shared<platform::p2p::MemoryLookup>();
    RelayList m_relays;
    /// Serialises runs of `apply_internet_services`; held across their waits.
    platform::runtime::AsyncMutex m_internet_lock;
    /// Whether the node said that away mode has nothing configured.
    std::atomic<bool> m_told_unconfigured{false};
};

}  // namespace vellumtide::core::node
