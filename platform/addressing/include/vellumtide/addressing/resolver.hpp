#pragma once
// Resolvers of addressing records: where the TXT records come from (ordinary DNS or DNS over
// HTTPS), and the address lookup that keeps the newest checked record of each key for the endpoint.

#include "vellumtide/addressing/dns.hpp"
#include "vellumtide/addressing/record.hpp"
#include "vellumtide/p2p/address_lookup.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::platform::addressing {

/// Where TXT records are read from. Implementations are thread-safe.
class TxtSource {
public:
    virtual ~TxtSource() = default;
    /// The TXT records at `name`, each as its strings; none when there are none.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> txt(
        std::string name) = 0;
};

/// Ordinary DNS queries to one server.
class DnsTxtSource final : public TxtSource {
public:
    DnsTxtSource(DnsServer server, std::chrono::milliseconds limit) : m_server(std::move(server)), m_limit(limit) {}
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> txt(
        std::string name) override;

private:
    DnsServer m_server;
    std::chrono::milliseconds m_limit;
};

/// DNS over HTTPS (RFC 8484): POST of the wire-format question to an https URL. The server's
/// certificate is checked against the system's trusted roots and the URL's host name.
class DohTxtSource final : public TxtSource {
public:
    /// Settings when the URL is not an https URL with a host. `extra_ca_file` adds a trusted
    /// certificate file (PEM) to the system's roots; empty adds none.
    [[nodiscard]] static std::expected<std::unique_ptr<DohTxtSource>, Error> create(
        std::string_view url, std::chrono::milliseconds limit, std::string extra_ca_file = {});
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> txt(
        std::string name) override;

private:
    DohTxtSource() = default;
    std::string m_host;
    std::uint16_t m_port = 443;
    std::string m_target;
    std::chrono::milliseconds m_limit{};
    std::string m_extra_ca_file;
};

/// The name a device's record is published under: its key's z-base-32 text below the origin.
[[nodiscard]] std::string record_name(const PublicKey& key, std::string_view origin);

/// The address lookup over one source. The endpoint asks it synchronously, so it answers from the
/// records it holds and fetches a missing or old one in the background; `on_found` is called
/// (on the executor) when a fetch brought a newer record, so a waiting dial can try again at once.
class RecordResolver final : public p2p::AddressLookup, public std::enable_shared_from_this<RecordResolver> {
public:
    struct Options {
        /// How long a fetched record is used before it is fetched again. Short: a record is asked for only while
        /// a dial is under way, and a peer whose network changed has a new one out within seconds.
        std::chrono::seconds refresh{10};
        /// Least time between two fetches of one key, whatever they brought.
        std::chrono::seconds retry{5};
    };
    using Found = std::function<void(const PublicKey&)>;

    /// `name` is the resolver's name in logs ("dns" or "https").
    [[nodiscard]] static std::shared_ptr<RecordResolver> create(boost::asio::any_io_executor executor,
                                                                std::string name, std::string origin,
                                                                std::unique_ptr<TxtSource> source, Options options,
                                                                Found on_found = {});

    /// Direct addresses of the key's record; starts a fetch when it has none or an old one.
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> addresses(const p2p::PublicKey& key) const override;
    /// Relayed addresses of the key's held record; `addresses`, asked first by a dial, does the fetching.
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> relayed_addresses(
        const p2p::PublicKey& key) const override;
    /// Fetches the key's records now. Yields the held record (new or not) when one is held; else
    /// the error that kept the fetched ones out (WrongKey, Stale, BadSignature...) or of the fetch.
    [[nodiscard]] boost::asio::awaitable<std::expected<AddressRecord, Error>> resolve(PublicKey key);
    /// The held record of the key, unless expired.
    [[nodiscard]] std::optional<AddressRecord> record(const PublicKey& key) const;
    /// The name given at creation, as logs write it.
    [[nodiscard]] const std::string& name() const { return m_name; }

private:
    RecordResolver(boost::asio::any_io_executor executor, std::string name, std::string origin,
                   std::unique_ptr<TxtSource> source, Options options, Found on_found);
    boost::asio::any_io_executor m_executor;
    std::string m_name;
    std::string m_origin;
    std::unique_ptr<TxtSource> m_source;
    Options m_options;
    Found m_on_found;
    RecordBook m_book;
    mutable std::mutex m_mutex;
    /// When each key was last fetched, and whether a fetch is under way.
    struct Fetch {
        std::chrono::steady_clock::time_point at;
        bool running = false;
    };
    mutable std::map<PublicKey, Fetch> m_fetches;
};

}  // namespace vellumtide::platform::addressing
