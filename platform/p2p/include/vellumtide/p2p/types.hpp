#pragma once
// Value types of the peer-to-peer QUIC endpoint: keys, settings, errors, close reasons, paths.

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::p2p {

/// An Ed25519 public key: the identity a peer is dialled by and authenticated to.
using PublicKey = std::array<std::uint8_t, 32>;
/// An Ed25519 secret key as its 32-byte seed.
using SecretKey = std::array<std::uint8_t, 32>;

/// The size of the blocks a send stream keeps its queued bytes in (see `SendStream::write_blocks`).
inline constexpr std::size_t send_block_bytes = 64 * 1024;

/// Protocol identifier of sessions with paired devices.
inline constexpr std::string_view alpn_session = "vellumtide/0";
/// Protocol identifier of pairing.
inline constexpr std::string_view alpn_pairing = "vellumtide-pair/0";

/// Congestion controller; values are fixed because settings store them as one byte.
enum class Congestion : std::uint8_t {
    Cubic = 0,
    Bbr3 = 1,  ///< runs the stack's BBR v2, the newest BBR it has
    NewReno = 2,
};

/// Name of a controller as logs write it: "Cubic", "Bbr3" or "NewReno".
[[nodiscard]] std::string_view congestion_name(Congestion congestion);

/// Flow-control windows and congestion controller of every connection.
struct TransportTuning {
    std::uint32_t stream_window = 16 * 1024 * 1024;      ///< receive window of one stream
    std::uint32_t connection_window = 32 * 1024 * 1024;  ///< receive window of a connection, also its send window
    Congestion congestion = Congestion::NewReno;
    bool operator==(const TransportTuning&) const = default;

    /// From a congestion text ("cubic", "bbr"/"bbr3", "reno"/"newreno", any case, white space
    /// around it ignored) and a window text (N in 1..1024: N MiB per stream, 2N MiB per
    /// connection). Never fails: anything not accepted keeps the default.
    [[nodiscard]] static TransportTuning parse(std::optional<std::string_view> congestion,
                                               std::optional<std::string_view> window_mb);
    /// `parse` of VELLUMTIDE_CONGESTION and VELLUMTIDE_WINDOW_MB; unset or non-UTF-8 counts as absent.
    [[nodiscard]] static TransportTuning from_env();
};

/// QUIC transport settings of an endpoint.
struct TransportConfig {
    TransportTuning tuning;
    std::chrono::milliseconds idle_timeout{15'000};
    std::chrono::milliseconds keep_alive{5'000};  ///< zero: no keep-alive packets
    bool datagrams = true;                        ///< accept and send QUIC datagrams
    std::uint64_t max_incoming_streams = 128;     ///< bidirectional streams the peer may have open at once
    bool operator==(const TransportConfig&) const = default;
};

/// Fault injection for tests; all off by default.
struct TestHooks {
    double receive_loss = 0.0;       ///< probability of dropping each received UDP packet
    std::uint32_t loss_seed = 1;     ///< seed of the drop decisions, for repeatable runs
    bool dial_without_key = false;   ///< dial without presenting this endpoint's key
    bool relay_only = false;         ///< drop every datagram that did not come from a relay server
    bool operator==(const TestHooks&) const = default;
};

/// Everything an endpoint is bound with.
struct EndpointConfig {
    SecretKey secret_key{};
    /// Protocol identifiers accepted from diallers, in order of preference.
    std::vector<std::string> alpns{std::string(alpn_session), std::string(alpn_pairing)};
    TransportConfig transport;
    /// Local IPv4 socket address; none binds no IPv4 socket. Port 0 picks a free port.
    std::optional<boost::asio::ip::udp::endpoint> ipv4{
        boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0)};
    /// Local IPv6 socket address (IPv6 only); none binds no IPv6 socket.
    std::optional<boost::asio::ip::udp::endpoint> ipv6{
        boost::asio::ip::udp::endpoint(boost::asio::ip::address_v6::any(), 0)};
    TestHooks testing;
};

/// A peer to dial: its key and addresses to try besides those the address lookups know.
struct PeerAddress {
    PublicKey key{};
    std::vector<boost::asio::ip::udp::endpoint> direct;
    /// The peer's addresses on its relays: reached through this endpoint's relays when it has any.
    std::vector<boost::asio::ip::udp::endpoint> relayed{};
    bool operator==(const PeerAddress&) const = default;
};

/// Why a connection ended.
enum class CloseKind : std::uint8_t {
    LocallyClosed,     ///< this side closed it with an application code
    ApplicationClosed, ///< the peer closed it with an application code
    TimedOut,          ///< nothing arrived for the idle time-out
    TransportError,    ///< a QUIC or TLS failure on either side
    EndpointClosed,    ///< the endpoint shut down
};

/// The first close of a connection; later closes do not change it.
struct CloseReason {
    CloseKind kind = CloseKind::TransportError;
    std::uint64_t code = 0;
    std::string reason;
    /// Readable text, e.g. "closed by peer: 100 duplicate".
    [[nodiscard]] std::string text() const;
    bool operator==(const CloseReason&) const = default;
};

/// What failed in an endpoint operation.
enum class ErrorKind : std::uint8_t {
    Bind,             ///< a local socket could not be bound; the caller may retry
    EndpointClosed,   ///< the endpoint is closed
    NoAddress,        ///< no address is known for the peer
    TimedOut,         ///< the connect limit passed before the connection was established
    Handshake,        ///< the handshake failed: wrong key, no key, protocol refused
    ConnectionLost,   ///< the connection closed (text: its close reason)
    StreamStopped,    ///< the peer asked us to stop sending on the stream (code set)
    StreamReset,      ///< the peer abandoned the stream we read (code set)
    StreamClosed,     ///< this side already finished, reset or stopped the stream
    FinishedEarly,    ///< the stream ended before the requested number of bytes
    TooLong,          ///< more bytes arrived than the caller's limit
    DatagramUnsupported,  ///< the peer does not accept datagrams
    DatagramDisabled,     ///< datagrams are switched off locally
    DatagramTooLarge,     ///< the datagram does not fit the path
    Invalid,          ///< a bad argument (empty protocol identifier, ...)
    Cancelled,        ///< the awaiting coroutine was cancelled
};

/// An endpoint error: kind, readable text and, for stream errors, the peer's code.
struct Error {
    ErrorKind kind = ErrorKind::Invalid;
    std::string text;
    std::uint64_t code = 0;
    bool operator==(const Error&) const = default;
};

/// Connection counters.
struct ConnectionStats {
    std::uint64_t rx_bytes = 0;    ///< UDP payload bytes received
    std::uint64_t tx_bytes = 0;    ///< UDP payload bytes sent
    std::uint64_t rx_packets = 0;
    std::uint64_t tx_packets = 0;
    std::uint64_t largest_tx_packet = 0;  ///< UDP payload bytes of the largest packet sent
    bool operator==(const ConnectionStats&) const = default;
};

/// How a path carries packets.
enum class PathType : std::uint8_t {
    Direct,  ///< straight to an IP address and port
    Relay,   ///< through one of this endpoint's relay servers to the peer's address
};

/// One real network path of a connection.
struct PathInfo {
    PathType type = PathType::Direct;
    /// The peer's address: where packets go directly, or where the relay forwards them.
    boost::asio::ip::udp::endpoint address;
    bool selected = false;
    /// The relay server a `Relay` path goes through.
    std::optional<boost::asio::ip::udp::endpoint> relay{};
    /// The peer answered there. A path that is not is only a candidate: an address the peer announced or a
    /// dial tried, which may lead to another machine altogether (a private address behind the peer's NAT).
    bool proven = false;
    bool operator==(const PathInfo&) const = default;
};

/// A relay server of the relay list: a TURN server (RFC 8656) with long-term credentials, or a
/// STUN server (RFC 8489) that only tells this endpoint its public address.
struct RelayConfig {
    std::string url;  ///< as given; the list is keyed by it
    boost::asio::ip::udp::endpoint server;
    std::string username;
    std::string password;
    bool stun_only = false;
    bool operator==(const RelayConfig&) const = default;

    /// From "turn:USER:PASSWORD@HOST[:PORT]" (user and password percent-encoded) or
    /// "stun:HOST[:PORT]"; HOST is an IP address (IPv6 in brackets), the port defaults to 3478.
    /// Error Invalid naming what is wrong (never the password).
    [[nodiscard]] static std::expected<RelayConfig, Error> parse(std::string_view url);
};

/// How one relay of the list is doing.
struct RelayStatus {
    std::string url;
    bool ready = false;
    std::string failure;  ///< why it is not ready, once it failed
    std::optional<boost::asio::ip::udp::endpoint> relayed;    ///< this endpoint's address on the relay
    std::optional<boost::asio::ip::udp::endpoint> reflexive;  ///< this endpoint's address as the server saw it
    bool operator==(const RelayStatus&) const = default;
};

}  // namespace vellumtide::platform::p2p
