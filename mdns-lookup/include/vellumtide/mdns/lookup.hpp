#pragma once
// The local-network address lookup: announces this endpoint over multicast DNS and finds other
// endpoints there. Cheap clones share one service loop, which alone owns the discovery state.
// What it reports are claims made on the local network, never proof: the endpoint still
// authenticates every peer by its key, and a report only adds candidate addresses.

#include "vellumtide/mdns/detail/pipe.hpp"
#include "vellumtide/mdns/engine.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::mdns {

/// An endpoint's id: the 32 bytes of its Ed25519 public key.
using EndpointId = std::array<std::uint8_t, 32>;

/// A relay server's URL, as its text.
struct RelayUrl {
    std::string url;
    bool operator==(const RelayUrl&) const = default;
};

/// A transport address of a kind this lookup passes over.
struct OtherAddress {
    std::string description;
    bool operator==(const OtherAddress&) const = default;
};

using TransportAddress = std::variant<boost::asio::ip::udp::endpoint, RelayUrl, OtherAddress>;

inline constexpr std::size_t max_user_data_bytes = 245;
/// A device kind word ("phone", "desktop"...) is short; a longer "kind" attribute is not read.
inline constexpr std::size_t max_device_kind_bytes = 16;

/// How an endpoint can be reached: its addresses in order, optional user data and the kind of device it is
/// (its own word; a record without one says nothing about it).
struct EndpointData {
    std::vector<TransportAddress> addresses;
    std::optional<std::string> user_data;
    std::optional<std::string> device_kind;
    bool operator==(const EndpointData&) const = default;
};

struct EndpointInfo {
    EndpointId endpoint_id{};
    EndpointData data;
    bool operator==(const EndpointInfo&) const = default;
};

/// What a resolve yields. Items of this lookup have provenance "mdns" and no time.
struct AddressLookupItem {
    EndpointInfo endpoint_info;
    std::string provenance = "mdns";
    std::optional<std::uint64_t> last_updated;
    bool operator==(const AddressLookupItem&) const = default;
};

struct MdnsDiscovered {
    EndpointInfo endpoint_info;
    std::optional<std::uint64_t> last_updated;
    bool operator==(const MdnsDiscovered&) const = default;
};

struct MdnsExpired {
    EndpointId endpoint_id{};
    bool operator==(const MdnsExpired&) const = default;
};

/// What a subscriber hears.
using MdnsEvent = std::variant<MdnsDiscovered, MdnsExpired>;

/// An address-lookup failure: the source name and the cause's text.
struct LookupError {
    std::string source = "mdns";
    std::string text;
    bool operator==(const LookupError&) const = default;
};

using InterfaceFilter = std::function<bool(const boost::asio::ip::address_v4&)>;
using AddrFilter = std::function<EndpointData(const EndpointData&)>;

struct MdnsLookupOptions {
    std::string service_name = "vellumtide";
    std::chrono::nanoseconds cadence = std::chrono::milliseconds(700);
    std::optional<AddrFilter> addr_filter;
    /// Which of the published IPv4 addresses serve as multicast interfaces. Without a filter every
    /// published IPv4 address does (the engine never falls back to the system's default interface).
    std::optional<InterfaceFilter> interface_filter;
    bool advertise = true;
};

/// False for 0.0.0.0, 127.0.0.0/8, 169.254.0.0/16 and 100.64.0.0/10; true otherwise.
[[nodiscard]] bool mdns_interface_filter(const boost::asio::ip::address_v4& address);

/// The instance label of an endpoint: lower-case RFC 4648 base32 of the id, no padding (52 chars).
[[nodiscard]] std::string peer_id(const EndpointId& id);
/// An endpoint id from 64 hex digits or base32 (either case), which must be a valid Ed25519 public
/// key; the error is a readable text.
[[nodiscard]] std::expected<EndpointId, std::string> parse_peer_id(std::string_view text);
/// max(cadence + cadence / 5 + 5 s, 10 s), saturating at the largest duration.
[[nodiscard]] std::chrono::nanoseconds resolution_timeout(std::chrono::nanoseconds cadence);

/// Readable forms for logs and test failures.
[[nodiscard]] std::string debug_string(const EndpointData& data);
[[nodiscard]] std::string debug_string(const AddressLookupItem& item);
[[nodiscard]] std::string debug_string(const MdnsEvent& event);

/// Results of one resolve. Nothing reaches the loop before the first `next()`.
class ResolveStream {
public:
    ResolveStream(ResolveStream&&) noexcept = default;
    ResolveStream& operator=(ResolveStream&&) noexcept = default;
    ~ResolveStream();
    /// The next item, or none when the request has ended. Call from one coroutine at a time.
    boost::asio::awaitable<std::optional<AddressLookupItem>> next();

private:
    friend class MdnsAddressLookup;
    struct Pending;
    ResolveStream(std::unique_ptr<Pending> pending, detail::PipeReceiver<AddressLookupItem> receiver);
    std::unique_ptr<Pending> m_pending;  ///< until the first poll: the request to queue
    detail::PipeReceiver<AddressLookupItem> m_receiver;
};

/// Discovery events of one subscription.
class EventStream {
public:
    EventStream() = default;
    explicit EventStream(detail::PipeReceiver<MdnsEvent> receiver) : m_receiver(std::move(receiver)) {}
    /// The next event, or none when the lookup has stopped.
    boost::asio::awaitable<std::optional<MdnsEvent>> next() { return m_receiver.next(); }
    [[nodiscard]] std::size_t queued() const { return m_receiver.queued(); }

private:
    detail::PipeReceiver<MdnsEvent> m_receiver;
};

/// Starts an engine; tests pass their own.
using EngineFactory = std::function<std::expected<std::unique_ptr<Engine>, EngineError>(EngineConfig)>;

class MdnsAddressLookup {
public:
    /// Starts the engine and the service loop on `executor`. LookupError with the engine's error.
    [[nodiscard]] static std::expected<MdnsAddressLookup, LookupError> create(boost::asio::any_io_executor executor,
                                                                             const EndpointId& own_id,
                                                                             MdnsLookupOptions options);
    /// As `create`, with an engine made by `factory`.
    [[nodiscard]] static std::expected<MdnsAddressLookup, LookupError> create(boost::asio::any_io_executor executor,
                                                                             const EndpointId& own_id,
                                                                             MdnsLookupOptions options,
                                                                             const EngineFactory& factory);

    /// Clones share the loop; the loop stops with the last clone.
    MdnsAddressLookup(const MdnsAddressLookup&) = default;
    MdnsAddressLookup& operator=(const MdnsAddressLookup&) = default;
    MdnsAddressLookup(MdnsAddressLookup&&) noexcept = default;
    MdnsAddressLookup& operator=(MdnsAddressLookup&&) noexcept = default;
    ~MdnsAddressLookup();

    /// "MdnsAddressLookup { handle, sender, advertise, local_addrs }" with their states.
    [[nodiscard]] std::string debug_string() const;
    /// Announces this endpoint's data; a no-op without `advertise` or when the data is unchanged.
    void publish(const EndpointData& data);
    /// Where the endpoint can be reached: the known item at once, then every change, until the
    /// resolution timeout. Never yields an error.
    [[nodiscard]] ResolveStream resolve(const EndpointId& id) const;
    /// Every endpoint found or gone from now on; completes once the request is queued.
    [[nodiscard]] boost::asio::awaitable<EventStream> subscribe() const;
    /// Direct addresses the loop currently knows for the endpoint (a snapshot; thread-safe).
    [[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> known_addresses(const EndpointId& id) const;

    struct Shared;

private:
    explicit MdnsAddressLookup(std::shared_ptr<Shared> shared, bool advertise);
    std::shared_ptr<Shared> m_shared;
    bool m_advertise = true;
};

}  // namespace vellumtide::mdns
