#pragma once
// Internal state of the endpoint, its connections and streams. Everything here is guarded by
// Core::mutex; ngtcp2 callbacks run inside ngtcp2 calls made under that lock.

#include "tls.hpp"
#include "turn_client.hpp"
#include "waiters.hpp"
#include "vellumtide/p2p/address_lookup.hpp"
#include "vellumtide/p2p/types.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellumtide::platform::p2p::detail {

struct Core;

struct SendChunk {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct StreamState {
    // Send side. Bytes stay buffered until acknowledged: ngtcp2 retransmits from them.
    std::deque<SendChunk> chunks;
    std::uint64_t write_offset = 0;
    std::uint64_t sent_offset = 0;
    std::uint64_t acked_offset = 0;
    bool fin_requested = false;
    bool fin_sent = false;
    bool send_reset = false;
    bool data_blocked = false;
    std::optional<std::uint64_t> stop_code;  // the peer stopped the stream (its code once known)
    std::int32_t priority = 0;
    Waiters writable;  // writers held back while the stream's queue is long (see runs_ahead)
    // Receive side.
    std::deque<std::vector<std::uint8_t>> rx;
    std::size_t rx_front_used = 0;
    // A reader waiting with its buffer, while `rx` is empty: arriving bytes go straight into it,
    // sparing a copy. They count as read only once that reader returns them.
    std::span<std::uint8_t> rx_target;
    std::size_t rx_target_filled = 0;
    bool rx_fin = false;
    bool rx_stopped = false;
    std::optional<std::uint64_t> reset_code;  // the peer's RESET_STREAM
    Waiters readable;
    // Lifetime: the entry goes once the stack closed the stream and no handle refers to it.
    bool closed_by_stack = false;
    bool send_handle = false;
    bool recv_handle = false;
    bool pending_accept = false;

    [[nodiscard]] bool has_send_work() const {
        return !send_reset && !stop_code && !data_blocked &&
               (sent_offset < write_offset || (fin_requested && !fin_sent));
    }
};

/// A real network path under the connection's one virtual QUIC path. Only a proven path is
/// selected to carry traffic: the handshake ran on it, or the peer answered a probe sent to it.
struct RealPath {
    boost::asio::ip::udp::endpoint address;
    std::uint32_t via = 0;   // the relay (its id) the path goes through; 0: direct
    bool dialled = false;    // given to the dial, rather than learned from the peer's packets
    bool proven = false;
    bool peer_seen = false;  // the peer's authenticated packets came from here: follow it once proven
    bool announced = false;  // the peer's last announcement named this address as one of its own sockets
    // The probe in flight: its nonce, how often it was sent and when last.
    bool probing = false;
    std::array<std::uint8_t, 16> nonce{};
    int probes_sent = 0;
    ngtcp2_tstamp last_probe = 0;
    ngtcp2_tstamp last_heard = 0;  // last authenticated packet or answer from the peer here
};

enum class Phase { Handshaking, Established, Closed };

struct ConnState : std::enable_shared_from_this<ConnState> {
    ConnState(std::shared_ptr<Core> core, boost::asio::any_io_executor executor);
    ~ConnState();

    std::shared_ptr<Core> core;
    ngtcp2_crypto_conn_ref conn_ref{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    bool server = false;
    PublicKey expected_key{};  // dialler: the key it asked for
    PublicKey remote_key{};
    bool key_known = false;
    std::string key_failure;   // why the handshake refused the peer's key
    std::string alpn;
    Phase phase = Phase::Handshaking;
    bool in_accept_queue = false;
    bool removed = false;
    std::optional<CloseReason> close_reason;
    std::vector<std::string> cids;  // keys of Core::by_cid pointing here

    // Paths: the selected one carries packets; until one is selected a dial sends to every address
    // it was given. Other paths only ever get probes.
    std::vector<RealPath> paths;
    int selected = -1;
    // Nonzero for a connection born on loopback: packets up to this on a loopback host path.
    std::size_t loopback_payload = 0;
    std::int64_t largest_rx_pn = -1;  // of short-header packets; a path follows only the newest
    bool probe_round = false;  // after a network change: the first path to answer is selected
    ngtcp2_tstamp probe_due = UINT64_MAX;
    std::optional<std::array<std::uint8_t, 32>> path_key;  // keys probes; from the handshake, once established
    // Telling the peer this endpoint's direct addresses: sends left and when the next is due.
    int announces_left = 0;
    ngtcp2_tstamp announce_due = UINT64_MAX;
    bool heard_announcement = false;  // a valid announcement of the peer's arrived
    // Acceptor side: still in Core::pending_handshakes, and the address the dial came from.
    bool pending_handshake = false;
    boost::asio::ip::udp::endpoint handshake_source;

    boost::asio::steady_timer timer;
    ngtcp2_tstamp armed_expiry = UINT64_MAX;
    bool nothing_to_send = false;  // the last flush left nothing it could send: window full or no data
    // Since the last flush: packets read that carried stream bytes or a datagram, and their bytes (packets of
    // acknowledgements alone do not count, or one such packet and the answer after it would look like a
    // stream's bulk); whether any packet came out of order or with a long header; the receive credit reads gave
    // back (see may_hold_ack).
    bool rx_data = false;  // the packet being read carried stream bytes or a datagram
    std::uint32_t rx_since_flush = 0;
    std::size_t rx_bytes_since_flush = 0;
    bool rx_unordered = false;
    std::uint64_t credit_since_flush = 0;
    ngtcp2_tstamp closing_until = 0;
    std::vector<std::uint8_t> close_packet;
    int close_resends = 0;

    std::map<std::int64_t, StreamState> streams;
    std::deque<std::int64_t> incoming;
    std::int64_t last_served = -1;
    std::uint64_t buffered = 0;  // unacknowledged bytes of all streams
    std::deque<std::vector<std::uint8_t>> dgram_in;
    std::deque<std::vector<std::uint8_t>> dgram_out;
    std::uint64_t next_dgram_id = 0;
    ConnectionStats stats;

    Waiters established_waiters;
    Waiters closed_waiters;
    Waiters accept_waiters;
    Waiters open_waiters;
    Waiters send_waiters;
    Waiters dgram_waiters;
};

/// One relay of the endpoint's relay list, asked over the endpoint's own sockets.
struct RelaySlot {
    RelaySlot(std::uint32_t id_, RelayConfig config_)
        : id(id_), config(std::move(config_)),
          client(config.server, config.username, config.password, !config.stun_only) {}
    std::uint32_t id = 0;
    RelayConfig config;
    TurnClient client;
    // What was last logged, so each change of state is logged once.
    RelayPhase reported = RelayPhase::Starting;
    std::string reported_failure;
    std::optional<boost::asio::ip::udp::endpoint> reported_relayed;
    SteadyTime retry_at = SteadyTime::max();
    std::chrono::seconds backoff{5};
};

struct Core : std::enable_shared_from_this<Core> {
    Core(boost::asio::any_io_executor executor, EndpointConfig config, TlsIdentity identity);

    boost::asio::any_io_executor executor;
    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::mutex mutex;
    EndpointConfig config;
    TlsIdentity identity;
    AddressLookupList lookups;

    std::optional<boost::asio::ip::udp::socket> socket4;
    std::optional<boost::asio::ip::udp::socket> socket6;
    int fd4 = -1;
    int fd6 = -1;
    bool gso = true;
    std::vector<boost::asio::ip::udp::endpoint> local;
    // Loopback ports that carry packets on elsewhere (a tunnel's socket): never a loopback path.
    std::set<std::uint16_t> forwarded_ports;

    std::unordered_map<std::string, std::shared_ptr<ConnState>> by_cid;
    std::deque<std::shared_ptr<ConnState>> accept_queue;
    Waiters accept_waiters;
    bool closed = false;
    // Incoming handshakes not finished yet, oldest first; bounded in all and per source address.
    std::deque<std::shared_ptr<ConnState>> pending_handshakes;
    std::array<std::uint8_t, 32> retry_secret{};  // keys Retry tokens; random per endpoint
    std::string advertised;

    std::mt19937 loss_rng;
    std::vector<std::uint8_t> send_buffer;
    // Spent 64 KiB blocks of stream data, reused: fresh memory costs a page fault per page, which
    // showed as the largest cost of a fast stream. A connection window's worth is kept, as much as
    // one fast stream cycles through; once none was taken for a while, all but a few are freed.
    std::vector<std::vector<std::uint8_t>> spare_blocks;
    std::size_t spare_limit = 0;
    std::chrono::steady_clock::time_point last_take;
    // Runs the trim once the pool is quiet: a connection's own timer may be set far ahead while it idles.
    boost::asio::steady_timer spare_timer;
    bool spare_trim_armed = false;
    WakeList to_wake;  // filled under the lock, woken after it is released

    std::vector<std::unique_ptr<RelaySlot>> relays;
    std::uint32_t next_relay_id = 1;
    boost::asio::steady_timer relay_timer;
    SteadyTime relay_armed = SteadyTime::max();
    std::vector<std::uint8_t> relay_buffer;
};

/// The endpoint's lock; wakes the collected waiters once released.
class CoreLock {
public:
    explicit CoreLock(Core& core) : m_core(core), m_lock(core.mutex) {}
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
    ~CoreLock() {
        WakeList list;
        list.swap(m_core.to_wake);
        m_lock.unlock();
        wake(list);
    }

private:
    Core& m_core;
    std::unique_lock<std::mutex> m_lock;
};

inline constexpr std::size_t stream_block_bytes = send_block_bytes;

/// An empty block with room for `stream_block_bytes`, reused when one is spare.
inline std::vector<std::uint8_t> take_block(Core& core) {
    core.last_take = std::chrono::steady_clock::now();
    if (!core.spare_blocks.empty()) {
        auto block = std::move(core.spare_blocks.back());
        core.spare_blocks.pop_back();
        block.clear();
        return block;
    }
    std::vector<std::uint8_t> block;
    block.reserve(stream_block_bytes);
    return block;
}

/// Arms the endpoint's trim of the spare blocks beyond a few, unless armed; under the lock.
void arm_spare_trim(Core& core);

/// Keeps a spent block for reuse, up to the pool's limit.
inline void give_block(Core& core, std::vector<std::uint8_t>&& block) {
    if (block.capacity() == stream_block_bytes && core.spare_blocks.size() < core.spare_limit) {
        core.spare_blocks.push_back(std::move(block));
        arm_spare_trim(core);
    }
}

/// Forgets the waiting reader's buffer; returns how many bytes had landed in it.
inline std::size_t drop_rx_target(StreamState& s) {
    const std::size_t filled = s.rx_target_filled;
    s.rx_target = {};
    s.rx_target_filled = 0;
    return filled;
}

/// Whether a new write to `s` waits for its queue to drain first: it is a window's worth of
/// unsent bytes long, and the peer's flow control lets all the connection's queued bytes go, so
/// only congestion control holds them. Written that far ahead of the packets, bytes are cold in
/// the cache twice over (written into blocks long spent, read back into packets much later); a
/// queue the peer must read before it can drain never holds a writer back.
[[nodiscard]] bool runs_ahead(ConnState& c, const StreamState& s);
/// Whether the peer's flow control lets every queued byte of the connection go.
[[nodiscard]] bool sends_without_peer(ConnState& c);
/// The queue length past which `runs_ahead` holds writers back.
[[nodiscard]] std::uint64_t max_unsent(ConnState& c);

/// Whether the flush after a read may be left out, so that the acknowledgement of what was read goes with the
/// next packet this side sends anyway (an answer, typically) or with the acknowledgement timer, a millisecond
/// later at most, well within the max_ack_delay this side announces: on an established connection, at most one
/// small packet of data in order since the last flush (a request or an answer, not a stream's bulk, which comes
/// in full packets), nothing of ours in flight, queued or waiting for the window. Two packets of data, a full
/// one, a gap or anything else to send are acknowledged at once, as the stack asks. Under the lock.
[[nodiscard]] bool may_hold_ack(ConnState& c);
/// Reads this long give credit back at once, as the bulk of a stream does (see RecvStream::read_some).
inline constexpr std::size_t small_read_bytes = 1200;

// Engine operations; all are called under the lock.
void flush(ConnState& c);
void close_connection(ConnState& c, CloseReason reason, bool send_close);
void remove_connection(ConnState& c);
void fail_waiters(ConnState& c);
[[nodiscard]] Error lost_error(const ConnState& c);
void maybe_erase_stream(ConnState& c, std::int64_t id);
[[nodiscard]] std::optional<std::size_t> max_datagram_payload(ConnState& c);

}  // namespace vellumtide::platform::p2p::detail
