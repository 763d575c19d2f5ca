#include "vellumtide/core/node/addressing_services.hpp"

#include "vellumtide/addressing/resolver.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

namespace vellumtide::core::node {

namespace addressing = platform::addressing;
namespace p2p = platform::p2p;
namespace asio = boost::asio;
using boost::asio::ip::udp;

namespace {

constexpr std::chrono::milliseconds dns_limit{5000};

RequestError unusable(std::string_view setting, const addressing::Error& error) {
    return RequestError::other("addressing setting " + std::string(setting) + ": " + error.text);
}

}  // namespace

void PublisherHandles::add(const std::shared_ptr<addressing::DnsPublisher>& publisher) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_publishers, [](const auto& weak) { return weak.expired(); });
    m_publishers.push_back(publisher);
}

void PublisherHandles::changed() {
    std::vector<std::shared_ptr<addressing::DnsPublisher>> running;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_publishers) {
            if (auto publisher = weak.lock()) running.push_back(std::move(publisher));
        }
    }
    for (const auto& publisher : running) publisher->changed();
}

asio::awaitable<void> PublisherHandles::withdraw() {
    std::vector<std::shared_ptr<addressing::DnsPublisher>> running;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_publishers) {
            if (auto publisher = weak.lock()) running.push_back(std::move(publisher));
        }
        m_publishers.clear();
    }
    for (const auto& publisher : running) {
        (void)co_await publisher->withdraw();  // the publisher logs its outcome
    }
}

void add_addressing(InternetServices& services, const AddressingSettings& settings, AddressingContext context) {
    if (settings.empty()) {
        return;
    }
    auto shared = std::make_shared<AddressingContext>(std::move(context));
    auto handles = std::make_shared<PublisherHandles>();
    if (settings.publishes()) {
        services.lookups.push_back([settings, shared, handles]()
                                       -> std::expected<std::shared_ptr<const p2p::AddressLookup>, RequestError> {
            auto origin = addressing::normalise_domain(settings.origin);
            if (!origin) return std::unexpected(unusable("origin", origin.error()));
            auto server = addressing::parse_server(settings.dns_server);
            if (!server) return std::unexpected(unusable("DNS server", server.error()));
            auto key = addressing::parse_tsig_key(settings.tsig_key_name, settings.tsig_secret);
            if (!key) return std::unexpected(unusable("TSIG key", key.error()));
            addressing::PublisherSettings publisher_settings;
            publisher_settings.server = std::move(*server);
            publisher_settings.origin = std::move(*origin);
            publisher_settings.key = std::move(*key);
            publisher_settings.limit = dns_limit;
            auto publisher = addressing::DnsPublisher::create(std::move(publisher_settings), shared->seed,
                                                              shared->candidates, *shared->clock);
            publisher->run_on(shared->executor);
            handles->add(publisher);
            return publisher;
        });
    }
    if (!settings.origin.empty() && !settings.doh_url.empty()) {
        services.lookups.push_back([settings, shared]()
                                       -> std::expected<std::shared_ptr<const p2p::AddressLookup>, RequestError> {
            auto origin = addressing::normalise_domain(settings.origin);
            if (!origin) return std::unexpected(unusable("origin", origin.error()));
            auto source = addressing::DohTxtSource::create(settings.doh_url, dns_limit);
            if (!source) return std::unexpected(unusable("DNS-over-HTTPS URL", source.error()));
            return addressing::RecordResolver::create(shared->executor, "https", std::move(*origin),
                                                      std::move(*source), {}, shared->found);
        });
    }
    if (!settings.origin.empty() && !settings.dns_server.empty()) {
        services.lookups.push_back([settings, shared]()
                                       -> std::expected<std::shared_ptr<const p2p::AddressLookup>, RequestError> {
            auto origin = addressing::normalise_domain(settings.origin);
            if (!origin) return std::unexpected(unusable("origin", origin.error()));
            auto server = addressing::parse_server(settings.dns_server);
            if (!server) return std::unexpected(unusable("DNS server", server.error()));
            return addressing::RecordResolver::create(
                shared->executor, "dns", std::move(*origin),
                std::make_unique<addressing::DnsTxtSource>(std::move(*server), dns_limit), {}, shared->found);
        });
    }
    auto previous = std::move(services.candidates_changed);
    services.candidates_changed = [previous, handles] {
        if (previous) previous();
        handles->changed();
    };
    auto previous_withdraw = std::move(services.withdraw);
    services.withdraw = [previous_withdraw, handles]() -> asio::awaitable<void> {
        if (previous_withdraw) co_await previous_withdraw();
        co_await handles->withdraw();
    };
}

namespace {

/// "turn:HOST[:PORT][?...]" of a relay URL, without the user and password it may hold.
std::optional<std::string> public_relay_url(const std::string& url) {
    for (const std::string_view scheme : {std::string_view("turn:"), std::string_view("turns:")}) {
        if (!url.starts_with(scheme)) continue;
        const auto at = url.rfind('@');
        std::string bare = at == std::string::npos ? url : std::string(scheme) + url.substr(at + 1);
        if (bare.size() == scheme.size()) return std::nullopt;
        return bare;
    }
    return std::nullopt;  // a STUN server relays nothing
}

void add_unique(std::vector<udp::endpoint>& list, const udp::endpoint& address, std::size_t limit) {
    if (address.address().is_unspecified() || address.port() == 0) return;
    if (std::find(list.begin(), list.end(), address) == list.end() && list.size() < limit) list.push_back(address);
}

}  // namespace

addressing::Candidates local_candidates(const std::vector<p2p::RelayStatus>& relays,
                                        const std::vector<udp::endpoint>& bound,
                                        const std::vector<boost::asio::ip::address>& interfaces) {
    addressing::Candidates candidates;
    for (const auto& relay : relays) {
        // Relay credentials live in the settings, never in a published record.
        auto url = public_relay_url(relay.url);
        if (url && candidates.relays.size() < addressing::max_relays &&
            std::find(candidates.relays.begin(), candidates.relays.end(), *url) == candidates.relays.end()) {
            candidates.relays.push_back(std::move(*url));
        }
        if (relay.ready && relay.relayed) add_unique(candidates.relayed, *relay.relayed, addressing::max_relayed);
    }
    for (const auto& socket : bound) {
        const bool any = socket.address().is_unspecified();
        for (const auto& ip : any ? interfaces : std::vector<boost::asio::ip::address>{socket.address()}) {
            // Of the interfaces, loopback and link-local addresses reach nobody outside this machine or link; a
            // socket bound to one address is reached there only.
            if (any && (ip.is_loopback() || ip.is_v4() != socket.address().is_v4() ||
                        (ip.is_v6() && ip.to_v6().is_link_local()))) {
                continue;
            }
            if (ip.is_unspecified()) {
                continue;
            }
            const udp::endpoint address(ip, socket.port());
            if (std::find(candidates.direct.begin(), candidates.direct.end(), address) == candidates.direct.end() &&
                candidates.direct.size() < addressing::max_direct) {
                candidates.direct.push_back(address);
            }
        }
    }
    for (const auto& relay : relays) {
        if (relay.ready && relay.reflexive) add_unique(candidates.direct, *relay.reflexive, addressing::max_direct);
    }
    return candidates;
}

}  // namespace vellumtide::core::node
