#pragma once
// A TURN client (RFC 8656) over a socket it does not own: it is given the datagrams that came from
// its server and the time, and hands back what to send there. The endpoint runs one per relay on
// its own UDP socket, so the address the server reflects is the one peers can punch holes to.
// With `allocate` off it only asks for that reflexive address (a STUN Binding, RFC 8489).

#include "stun.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::platform::p2p::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class RelayPhase : std::uint8_t {
    Starting,  ///< asking the server, no answer yet
    Ready,     ///< allocated (or, for STUN only, the reflexive address is known)
    Failed,    ///< refused or silent; `failure()` says why
    Closed,    ///< released by `close`
};

/// A payload a peer sent through the relay; `payload` points into the datagram given to `receive`.
struct RelayedIn {
    boost::asio::ip::udp::endpoint peer;
    std::span<const std::uint8_t> payload;
};

class TurnClient {
public:
    TurnClient(boost::asio::ip::udp::endpoint server, std::string username, std::string password,
               bool allocate = true);

    /// Starts (or restarts, after a failure) asking the server.
    void start(SteadyTime now);
    /// Releases the allocation: a Refresh with lifetime 0, sent once.
    void close(SteadyTime now);
    /// Handles one datagram that came from the server; yields a peer's payload when it carried one.
    [[nodiscard]] std::optional<RelayedIn> receive(std::span<const std::uint8_t> datagram, SteadyTime now);
    /// Refreshes the allocation (or asks the binding again) now, e.g. after a network change;
    /// an allocation the server no longer knows is made again.
    void refresh_now(SteadyTime now);
    /// Retransmits, refreshes the allocation, permissions and channels, sends keep-alives.
    void tick(SteadyTime now);
    /// When `tick` has something to do next.
    [[nodiscard]] SteadyTime next_tick() const;
    /// Messages to send to the server, in order; the list is emptied.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> take_outgoing();

    /// Frames a payload for the peer into `out` (channel data once its channel is bound, a Send
    /// indication before). Asks for the permission and channel on first use. False without an
    /// allocation.
    [[nodiscard]] bool wrap(const boost::asio::ip::udp::endpoint& peer, std::span<const std::uint8_t> payload,
                            std::vector<std::uint8_t>& out, SteadyTime now);
    /// Lets packets from this address through the relay (kept refreshed while the allocation lives).
    void permit(const boost::asio::ip::address& peer, SteadyTime now);

    [[nodiscard]] RelayPhase phase() const { return m_phase; }
    /// Why the client failed, e.g. "credentials refused"; empty otherwise.
    [[nodiscard]] const std::string& failure() const { return m_failure; }
    [[nodiscard]] const boost::asio::ip::udp::endpoint& server() const { return m_server; }
    /// The allocation's address on the relay, once allocated.
    [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> relayed() const { return m_relayed; }
    /// This socket's address as the server saw it.
    [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> reflexive() const { return m_reflexive; }
    /// When the allocation expires unless refreshed.
    [[nodiscard]] SteadyTime expires() const { return m_expires; }
    /// Number of successful allocation refreshes.
    [[nodiscard]] std::uint64_t refreshes() const { return m_refreshes; }
    /// Allocations the server lost since a refresh last succeeded; each is made again after a
    /// wait that doubles with this count.
    [[nodiscard]] int lost_in_a_row() const { return m_lost_in_a_row; }

private:
    enum class Kind : std::uint8_t { Binding, Allocate, Refresh, Permission, ChannelBind };
    struct Transaction {
        Kind kind = Kind::Binding;
        int sends = 0;
        int stale_retries = 0;
        bool authenticated = false;
        SteadyTime next{};
        std::chrono::milliseconds rto{0};
        boost::asio::ip::address ip{};  // Permission
        boost::asio::ip::udp::endpoint peer{};  // ChannelBind
        std::uint16_t channel = 0;
        std::uint32_t lifetime = 0;  // Refresh
        std::vector<std::uint8_t> bytes{};
    };
    struct PermissionState {
        bool installed = false;
        bool pending = false;
        SteadyTime refresh_at{};
    };
    struct ChannelState {
        std::uint16_t number = 0;
        bool bound = false;
        bool pending = false;
        SteadyTime refresh_at{};
    };

    void request(Kind kind, SteadyTime now, const boost::asio::ip::address& ip = {},
                 const boost::asio::ip::udp::endpoint& peer = {}, std::uint16_t channel = 0, std::uint32_t lifetime = 0);
    void build(Transaction& t, const stun::TransactionId& id);
    void send(Transaction& t, SteadyTime now);
    void fail(std::string why);
    /// Forgets the allocation and everything made on it; the client is Starting.
    void reset();
    /// Forgets an allocation the server no longer has and allocates again after the back-off.
    void lose_allocation(SteadyTime now);
    void on_response(const stun::Message& m, SteadyTime now);
    void on_success(Transaction& t, const stun::Message& m, SteadyTime now);
    void on_error(Transaction t, const stun::TransactionId& id, int code, const std::string& reason,
                  const stun::Message& m, SteadyTime now);
    void ensure_permission(const boost::asio::ip::address& ip, SteadyTime now);

    boost::asio::ip::udp::endpoint m_server;
    std::string m_username;
    std::string m_password;
    bool m_allocate = true;

    RelayPhase m_phase = RelayPhase::Starting;
    std::string m_failure;
    std::string m_realm;
    std::string m_nonce;
    std::array<std::uint8_t, 16> m_key{};
    bool m_have_auth = false;

    std::optional<boost::asio::ip::udp::endpoint> m_relayed;
    std::optional<boost::asio::ip::udp::endpoint> m_reflexive;
    SteadyTime m_expires{};
    SteadyTime m_refresh_at = SteadyTime::max();
    SteadyTime m_keepalive_at = SteadyTime::max();
    SteadyTime m_restart_at = SteadyTime::max();  // a refused Allocate is tried again
    int m_mismatches = 0;
    int m_lost_in_a_row = 0;
    std::uint64_t m_refreshes = 0;

    std::map<stun::TransactionId, Transaction> m_pending;
    std::map<boost::asio::ip::address, PermissionState> m_permissions;
    std::map<boost::asio::ip::udp::endpoint, ChannelState> m_channels;
    std::map<std::uint16_t, boost::asio::ip::udp::endpoint> m_by_channel;
    std::uint16_t m_next_channel = stun::first_channel;
    std::vector<std::vector<std::uint8_t>> m_out;
};

}  // namespace vellumtide::platform::p2p::detail
