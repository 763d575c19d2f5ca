#pragma once
// The publisher: keeps this device's signed addressing record in DNS with RFC 2136 updates,
// republishing when the candidates change and well before the record expires.

#include "vellumtide/addressing/dns.hpp"
#include "vellumtide/addressing/record.hpp"
#include "vellumtide/p2p/address_lookup.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::platform::addressing {

struct PublisherSettings {
    DnsServer server;
    /// The zone the records live in; the record's name is the key's text below it.
    std::string origin;
    TsigKey key;
    std::uint32_t ttl = 60;
    /// How long a record is valid; it is published again at half this time.
    std::chrono::seconds lifetime{3600};
    std::chrono::milliseconds limit{5000};
    /// How often a running publisher looks at the candidates itself: relays come up and addresses change
    /// without anybody calling `changed`.
    std::chrono::milliseconds check_every{2000};
};

/// What a record announces.
struct Candidates {
    std::vector<std::string> relays;
    /// This device's allocations on its relays.
    std::vector<boost::asio::ip::udp::endpoint> relayed;
    std::vector<boost::asio::ip::udp::endpoint> direct;
    bool operator==(const Candidates&) const = default;
};

/// In the endpoint's lookup list it answers no addresses: it is there so that it runs exactly
/// while the internet lookups do. Dropping the last handle stops it.
class DnsPublisher final : public p2p::AddressLookup, public std::enable_shared_from_this<DnsPublisher> {
public:
    using CandidateSource = std::function<Candidates()>;

    /// A publisher that publishes only when asked (`publish_now`) until `run_on`. `clock` outlives it.
    [[nodiscard]] static std::shared_ptr<DnsPublisher> create(PublisherSettings settings, crypto::Ed25519Seed seed,
                                                              CandidateSource candidates, runtime::Clock& clock);
    /// Publishes at once, then again on changes, at half the lifetime and after failures; once.
    void run_on(boost::asio::any_io_executor executor);
    ~DnsPublisher() override;
    DnsPublisher(const DnsPublisher&) = delete;
    DnsPublisher& operator=(const DnsPublisher&) = delete;

    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> addresses(const p2p::PublicKey&) const override {
        return {};
    }
    /// The candidates may have changed: publish again unless they are what was published.
    void changed();
    /// True while what the candidates say now differs from what was published last (false before that).
    [[nodiscard]] bool outdated() const;
    /// Publishes a new record now. Yields it, or why the server did not take it (Settings once withdrawn).
    [[nodiscard]] boost::asio::awaitable<std::expected<AddressRecord, Error>> publish_now();
    /// Stops publishing for good and removes the record from DNS, after an update under way has ended, so no
    /// update of this publisher lands after the removal. Yields why the server did not take the removal.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> withdraw();
    /// The outcome of the last attempt; none before the first ends.
    [[nodiscard]] std::optional<std::expected<AddressRecord, Error>> last_result() const;

private:
    DnsPublisher(PublisherSettings settings, crypto::Ed25519Seed seed, CandidateSource candidates,
                 runtime::Clock& clock);
    static boost::asio::awaitable<void> run(std::weak_ptr<DnsPublisher> weak, runtime::CancellationToken stop,
                                            runtime::Clock& clock);
    PublisherSettings m_settings;
    crypto::Ed25519Seed m_seed;
    PublicKey m_key{};
    CandidateSource m_candidates;
    runtime::Clock& m_clock;
    runtime::CancellationToken m_stop;
    /// Held by each update of the server, so a removal never overtakes a publication.
    runtime::AsyncMutex m_updates;
    mutable std::mutex m_mutex;
    bool m_withdrawn = false;
    runtime::CancellationToken m_wake;
    bool m_running = false;
    std::uint64_t m_sequence = 0;
    std::optional<Candidates> m_published;
    std::optional<std::expected<AddressRecord, Error>> m_last;
};

}  // namespace vellumtide::platform::addressing
