#pragma once
// What the node chooses for its peer-to-peer endpoint: the transport settings of the tuning, the sockets it
// binds under away mode, and the internet services (relays and internet address lookups) that only run while
// away mode is on.

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/p2p/address_lookup.hpp"
#include "vellumtide/p2p/types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::platform::p2p {
class Endpoint;
}

namespace vellumtide::core::node {

/// Builds one internet address lookup (a publisher or a resolver of a DNS publishing service).
using InternetLookupFactory =
    std::function<std::expected<std::shared_ptr<const platform::p2p::AddressLookup>, RequestError>()>;

/// The internet services away mode switches on. Both lists are empty unless the host configures them: this
/// program ships no relay servers and no DNS publishing service of anybody's.
struct InternetServices {
    /// The default relay list: relay URLs enabled while away mode is on.
    std::vector<std::string> relay_urls;
    /// The internet lookups in the order they join the endpoint's list (publisher, HTTP resolver, DNS resolver).
    std::vector<InternetLookupFactory> lookups;
    /// Told when this PC's addresses or relays may have changed, so a publisher can publish them again.
    std::function<void()> candidates_changed;
    /// Takes this PC's published addressing record out of the DNS service when away mode goes off.
    std::function<boost::asio::awaitable<void>()> withdraw;
    [[nodiscard]] bool configured() const { return !relay_urls.empty() || !lookups.empty(); }
};

/// The relays enabled on the endpoint, edited by URL while it runs. Thread-safe.
class RelayList {
public:
    void insert(const std::string& url);
    void remove(const std::string& url);
    [[nodiscard]] std::vector<std::string> urls() const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_urls;
};

/// The transport settings of every connection: the tuning's windows and controller, a 15 s idle time-out and a
/// keep-alive every 5 s; the endpoint's defaults otherwise.
[[nodiscard]] platform::p2p::TransportConfig transport_config(const platform::p2p::TransportTuning& tuning);
/// The fields of the "transport" log line: "congestion=Bbr3 stream_window=16777216 connection_window=33554432".
/// The controller is named as asked; the stack runs its newest BBR for Bbr3.
[[nodiscard]] std::string transport_log_fields(const platform::p2p::TransportTuning& tuning);
/// Writes the info line "transport" before a bind attempt.
void log_transport(const platform::p2p::TransportTuning& tuning);

/// The UDP sockets one bind asks for.
struct SocketPlan {
    std::optional<boost::asio::ip::udp::endpoint> ipv4;
    std::optional<boost::asio::ip::udp::endpoint> ipv6;
    bool operator==(const SocketPlan&) const = default;
};

/// The sockets of a bind: with away mode off IPv4 only (at the chosen IPv4 port, or any free one); with it on
/// both on free ports when no ports were chosen, IPv4 only when only an IPv4 port was, both when both were.
/// `ipv6_address` none never binds IPv6 (a host without it, or a test on loopback).
[[nodiscard]] SocketPlan plan_sockets(bool away_mode, const std::optional<RememberedPorts>& chosen,
                                      const boost::asio::ip::address_v4& ipv4_address,
                                      const std::optional<boost::asio::ip::address_v6>& ipv6_address);

/// Appends the internet lookups to the endpoint's lookup list in order. A closed endpoint gets nothing and
/// fails with the network kind; a lookup that cannot be built stops there (those added stay) with its error.
[[nodiscard]] std::expected<void, RequestError> add_internet_lookups(platform::p2p::Endpoint& endpoint,
                                                                    const InternetServices& services);

}  // namespace vellumtide::core::node
