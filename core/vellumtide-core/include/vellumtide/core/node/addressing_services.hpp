#pragma once
// The DNS publishing service of away mode: from the settings to the publisher and the two resolvers that join the
// endpoint's lookup list while away mode is on. Nothing is built in: every field is a setting, empty by default.

#include "vellumtide/addressing/publisher.hpp"
#include "vellumtide/core/node/endpoint_settings.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::core::node {

/// Where this PC's addressing record is published and where phones' records are read.
struct AddressingSettings {
    /// The DNS zone records live in, e.g. "peers.example.org"; records are named by the device id below it.
    std::string origin;
    /// "host[:port]" of the DNS server that takes updates and answers queries.
    std::string dns_server;
    /// The TSIG key authorising updates: its name and its base64 secret (never logged).
    std::string tsig_key_name;
    std::string tsig_secret;
    /// https URL of a DNS-over-HTTPS resolver (RFC 8484).
    std::string doh_url;
    bool operator==(const AddressingSettings&) const = default;

    [[nodiscard]] bool publishes() const { return !origin.empty() && !dns_server.empty() && !tsig_key_name.empty(); }
    [[nodiscard]] bool empty() const { return *this == AddressingSettings{}; }
};

/// What the lookups need of the running program.
struct AddressingContext {
    boost::asio::any_io_executor executor;
    platform::crypto::Ed25519Seed seed;
    platform::runtime::Clock* clock = nullptr;
    /// This PC's relays and direct addresses as they are now.
    platform::addressing::DnsPublisher::CandidateSource candidates;
    /// A resolver found a newer record of this key.
    std::function<void(const platform::p2p::PublicKey&)> found;
};

/// The publishers built so far, so a change of the addresses reaches the one that runs.
class PublisherHandles {
public:
    void add(const std::shared_ptr<platform::addressing::DnsPublisher>& publisher);
    /// Tells every publisher still running that the candidates may have changed.
    void changed();
    /// Withdraws the record of every publisher still running; they publish no more.
    boost::asio::awaitable<void> withdraw();

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<platform::addressing::DnsPublisher>> m_publishers;
};

/// Adds the publisher, the HTTP resolver and the DNS resolver the settings allow, in that order, to `services`, and
/// points its change notice at the publishers. A lookup whose settings are unusable fails when it is built, with the
/// other kind and a text that names the setting (never the secret).
void add_addressing(InternetServices& services, const AddressingSettings& settings, AddressingContext context);

/// This PC's candidates: the relays of the list without credentials and its allocations on those that are ready,
/// the addresses its bound sockets are reached at, then the public addresses the relay servers saw.
[[nodiscard]] platform::addressing::Candidates local_candidates(
    const std::vector<platform::p2p::RelayStatus>& relays, const std::vector<boost::asio::ip::udp::endpoint>& bound,
    const std::vector<boost::asio::ip::address>& interfaces);

}  // namespace vellumtide::core::node
