#pragma once
// Our multicast DNS service-discovery engine (DNS-SD over mDNS, RFC 6762/6763) on Boost.Asio: it
// announces one service instance with SRV, TXT, A and AAAA records, answers queries for it, queries
// for other instances of the same service type and reports every peer it hears.

#include "vellumtide/dns/message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::mdns {

/// What the engine knows of a peer. An empty address list means the peer has gone.
struct PeerRecord {
    std::vector<std::pair<boost::asio::ip::address, std::uint16_t>> addresses;  ///< sorted, each once
    std::chrono::steady_clock::time_point last_seen{};
    dns::TxtAttributes txt;
    bool operator==(const PeerRecord&) const = default;
};

/// "PeerRecord { addresses: [...], txt: {...} }" for logs.
[[nodiscard]] std::string debug_string(const PeerRecord& record);

/// Called on the engine's strand with the peer's instance label and its record; must not wait.
using PeerCallback = std::function<void(std::string_view peer_id, const PeerRecord& record)>;

enum class IpFamily : std::uint8_t {
    Auto,  ///< open an IPv4 and an IPv6 socket and keep whichever opens
    V4,
    V6,
};

struct EngineConfig {
    std::string service_name;      ///< "vellumtide" gives the type _vellumtide._udp.local.
    std::string peer_id;           ///< the instance label this engine announces
    std::string protocol = "_udp";
    std::chrono::nanoseconds query_interval = std::chrono::milliseconds(700);
    /// At most this many answers per second to one asking address; announcements and goodbyes are
    /// not limited.
    double response_rate = 2.5;
    IpFamily family = IpFamily::Auto;
    /// IPv4 addresses of the interfaces to work on. With none the engine neither sends nor listens.
    std::vector<boost::asio::ip::address_v4> interfaces;
    PeerCallback on_peer;
};

struct EngineError {
    enum class Kind : std::uint8_t {
        Socket,   ///< no socket could be opened and bound
        BadName,  ///< the service name or peer id do not form a DNS name
        BadTxt,   ///< a TXT attribute with an empty name, or over 255 bytes
    };
    Kind kind = Kind::Socket;
    std::string text;
    /// The kind's name, e.g. "BadTxt".
    [[nodiscard]] std::string_view kind_name() const;
    bool operator==(const EngineError&) const = default;
};

/// A running engine. Operations are handed to the engine's strand and return at once; dropping
/// the engine sends goodbyes for what it announced and stops it.
class Engine {
public:
    virtual ~Engine() = default;
    /// Drops the own announcement record: its addresses and its TXT attributes.
    virtual void clear_announcement() = 0;
    /// Adds these addresses with this port to the own record.
    virtual void announce_addresses(std::uint16_t port, std::vector<boost::asio::ip::address> addresses) = 0;
    /// Sets a TXT attribute of the own record; BadTxt up front, nothing handed over, when the name is
    /// empty or name, "=" and value exceed 255 bytes.
    [[nodiscard]] virtual std::expected<void, EngineError> set_txt(std::string name, std::string value) = 0;
    /// Also works on the interface that has this address.
    virtual void add_interface(boost::asio::ip::address_v4 address) = 0;
    /// Stops working on the interface that has this address.
    virtual void remove_interface(boost::asio::ip::address_v4 address) = 0;
};

/// Starts our engine on `executor` (on a strand of its own). Socket or BadName on failure.
[[nodiscard]] std::expected<std::unique_ptr<Engine>, EngineError> start_engine(boost::asio::any_io_executor executor,
                                                                               EngineConfig config);

}  // namespace vellumtide::mdns
