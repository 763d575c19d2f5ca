// The QUIC engine: ngtcp2 connections over one virtual path each, the path layer that carries
// their packets over real UDP paths, timers, and batched UDP input and output.

#include "engine.hpp"

#include "state.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <spdlog/spdlog.h>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace vellumtide::platform::p2p::detail {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::size_t cid_length = 16;
constexpr std::size_t max_batch_packets = 64;
constexpr std::size_t max_gso_bytes = 65000;  // a segmented send is one UDP datagram underneath
constexpr std::size_t max_udp_payload = 1452;
// Below QUIC's smallest datagram size: a packet this short carries no stream's bulk (see may_hold_ack).
constexpr std::size_t small_packet_bytes = 1200;
// Loopback carries 64 KiB datagrams, and ngtcp2's discovery probes no higher than 1452: a
// connection on a path that is loopback end to end sends packets up to this large.
constexpr std::size_t max_loopback_payload = 32000;
constexpr std::size_t recv_buffer_size = 65536;  // one message: up to 64 KiB of coalesced packets
constexpr std::size_t recv_messages = 8;         // messages per receive call
constexpr int max_receive_calls = 16;            // receive calls per wake-up, so other work gets a turn
constexpr std::size_t max_queued_datagrams = 256;
constexpr std::size_t max_accept_queue = 128;
constexpr std::size_t max_candidates = 16;
constexpr std::uint64_t min_unsent_limit = 1024 * 1024;  // see max_unsent
constexpr std::size_t idle_spare_blocks = 16;  // spare stream blocks kept once streams are quiet
constexpr std::chrono::seconds spare_blocks_idle_after{1};
// Granularity of the loss, acknowledgement and idle timers, as QUIC's recovery rules set it.
constexpr ngtcp2_duration timer_granularity = NGTCP2_MILLISECONDS;

// Incoming handshakes. Past `retry_threshold` in progress a dialler must prove its address with a
// Retry round trip before any state is kept for it; one source address holds a few at most, and
// when the table is full the oldest gives way, so a burst of Initials never shuts out new peers.
constexpr std::size_t max_handshaking = 256;
constexpr std::size_t retry_threshold = 32;
constexpr std::size_t max_handshakes_per_source = 4;
constexpr ngtcp2_duration retry_token_lifetime = 10 * NGTCP2_SECONDS;
constexpr ngtcp2_duration accept_handshake_timeout = 5 * NGTCP2_SECONDS;

// Path probes and their answers keep to QUIC's version-independent long header, with a version
// no QUIC stack speaks, so they never reach ngtcp2: first byte (probe or answer), the version, the
// receiver's connection id, an empty source id; then a nonce and a MAC keyed by the path key.
constexpr std::uint8_t probe_type = 0x81;
constexpr std::uint8_t answer_type = 0x82;
constexpr std::uint32_t probe_version = 0x7670'6201;
constexpr std::size_t probe_header_bytes = 1 + 4 + 1 + cid_length + 1;
constexpr std::size_t probe_nonce_bytes = 16;
constexpr std::size_t probe_mac_bytes = 16;
constexpr std::size_t probe_bytes = probe_header_bytes + probe_nonce_bytes + probe_mac_bytes;
constexpr int max_probes = 3;          // sends of one probe before its path counts as dead
constexpr std::size_t max_paths = 16;  // remembered paths of a connection
// Each side tells the other its direct addresses in a packet of the same kind: the header, a
// count, the addresses (family 4 or 6, the IP address, the port), then a MAC over all before it.
constexpr std::uint8_t addresses_type = 0x83;
constexpr std::size_t max_announced = 8;
constexpr int announce_sends = 3;  // the packet may be lost: sent a few times
constexpr ngtcp2_duration announce_interval = NGTCP2_SECONDS;
constexpr std::chrono::seconds max_relay_backoff{300};

ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The one virtual path every connection runs on; the path layer maps it to real addresses.
struct VirtualPath {
    sockaddr_in6 local{};
    sockaddr_in6 remote{};
    ngtcp2_path path{};
    VirtualPath() {
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(1);
        local.sin6_addr = in6addr_loopback;
        remote = local;
        remote.sin6_port = htons(2);
        path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof(local)};
        path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote), sizeof(remote)};
    }
};
const VirtualPath& virtual_path() {
    static const VirtualPath path;
    return path;
}

void random_bytes(std::uint8_t* out, std::size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, out, len); }

std::string cid_key(const std::uint8_t* data, std::size_t len) {
    return std::string(reinterpret_cast<const char*>(data), len);
}

ConnState& state_of(void* user_data) { return *static_cast<ConnState*>(user_data); }

void end_pending_handshake(ConnState& c);
void start_probe_round(ConnState& c, bool proven_only);
void start_announcing(ConnState& c);

// --- ngtcp2 callbacks --------------------------------------------------------------------------

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnState*>(ref->user_data)->conn; }

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

// What decrypted during one ngtcp2_conn_read_pkt call. The read's result alone does not tell:
// packets ngtcp2 discards (undecryptable, duplicate) read as success too, and a duplicate even
// decrypts. The decrypt callback carries no user data; a read runs on one thread from start to end.
struct DecryptNote {
    bool decrypted = false;
    bool short_header = false;  // the last packet that decrypted had a short header, numbered:
    std::uint64_t truncated_pn = 0;
    std::size_t pn_len = 0;
};
thread_local DecryptNote t_decrypt;

int decrypt(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
            const std::uint8_t* ciphertext, std::size_t ciphertextlen, const std::uint8_t* nonce, std::size_t noncelen,
            const std::uint8_t* aad, std::size_t aadlen) {
    const int rv = ngtcp2_crypto_decrypt_cb(dest, aead, aead_ctx, ciphertext, ciphertextlen, nonce, noncelen, aad,
                                            aadlen);
    if (rv != 0) return rv;
    // The associated data is the unprotected header, ending with the truncated packet number.
    auto& note = t_decrypt;
    note.decrypted = true;
    note.short_header = aadlen > 0 && (aad[0] & 0x80) == 0;
    note.pn_len = aadlen > 0 ? static_cast<std::size_t>(aad[0] & 0x03) + 1 : 0;
    if (note.short_header && aadlen > note.pn_len) {
        note.truncated_pn = 0;
        for (std::size_t i = aadlen - note.pn_len; i < aadlen; ++i) note.truncated_pn = note.truncated_pn << 8 | aad[i];
    } else {
        note.short_header = false;
    }
    return 0;
}

// The full packet number from its truncated form, next to the largest seen so far (RFC 9000 A.3).
std::int64_t full_packet_number(std::int64_t largest, std::uint64_t truncated, std::size_t len) {
    const auto expected = static_cast<std::uint64_t>(largest + 1);
    const std::uint64_t window = std::uint64_t{1} << (len * 8);
    const std::uint64_t half = window / 2;
    std::uint64_t candidate = (expected & ~(window - 1)) | truncated;
    if (candidate + half <= expected && candidate < (std::uint64_t{1} << 62) - window) {
        candidate += window;
    } else if (candidate > expected + half && candidate >= window) {
        candidate -= window;
    }
    return static_cast<std::int64_t>(candidate);
}

int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user_data) {
    auto& c = state_of(user_data);
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    auto key = cid_key(cid->data, cidlen);
    c.core->by_cid[key] = c.shared_from_this();
    c.cids.push_back(std::move(key));
    return 0;
}

int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    auto& c = state_of(user_data);
    auto key = cid_key(cid->data, cid->datalen);
    c.core->by_cid.erase(key);
    std::erase(c.cids, key);
    return 0;
}

int handshake_completed(ngtcp2_conn*, void* user_data) {
    auto& c = state_of(user_data);
    if (!c.server) return 0;  // the dialler trusts the peer only at confirmation
    c.alpn = selected_alpn(c.tls);
    const auto& alpns = c.core->config.alpns;
    if (!c.key_known || std::find(alpns.begin(), alpns.end(), c.alpn) == alpns.end()) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    c.phase = Phase::Established;
    end_pending_handshake(c);
    if (c.core->closed || c.core->accept_queue.size() >= max_accept_queue) {
        return NGTCP2_ERR_CALLBACK_FAILURE;  // nobody will take it: refuse rather than idle out
    }
    c.path_key = export_path_key(c.tls);
    start_announcing(c);
    c.in_accept_queue = true;
    c.core->accept_queue.push_back(c.shared_from_this());
    c.core->accept_waiters.take_all(c.core->to_wake);
    return 0;
}

int handshake_confirmed(ngtcp2_conn*, void* user_data) {
    auto& c = state_of(user_data);
    if (c.server) return 0;
    c.alpn = selected_alpn(c.tls);
    if (!c.key_known) return NGTCP2_ERR_CALLBACK_FAILURE;
    c.phase = Phase::Established;
    c.path_key = export_path_key(c.tls);
    start_announcing(c);
    // Every answer came from an address not dialled: find by probes which dialled one works.
    if (c.selected < 0) start_probe_round(c, false);
    c.established_waiters.take_all(c.core->to_wake);
    return 0;
}

int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                     std::size_t len, void* user_data, void*) {
    auto& c = state_of(user_data);
    c.rx_data = true;
    auto it = c.streams.find(id);
    if (it == c.streams.end() || it->second.rx_stopped) {
        // Nobody reads these bytes: give their credit back at once.
        ngtcp2_conn_extend_max_stream_offset(conn, id, len);
        ngtcp2_conn_extend_max_offset(conn, len);
        return 0;
    }
    auto& s = it->second;
    if (len > 0 && s.rx.empty() && s.rx_target_filled < s.rx_target.size()) {
        const std::size_t direct = std::min(len, s.rx_target.size() - s.rx_target_filled);
        std::memcpy(s.rx_target.data() + s.rx_target_filled, data, direct);
        s.rx_target_filled += direct;
        data += direct;
        len -= direct;
    }
    if (len > 0) {
        // Append to the last block while it has room: one block per 64 KiB, not per packet.
        if (s.rx.empty() || s.rx.back().size() + len > s.rx.back().capacity()) {
            s.rx.push_back(take_block(*c.core));
            if (len > stream_block_bytes) s.rx.back().reserve(len);
        }
        s.rx.back().insert(s.rx.back().end(), data, data + len);
    }
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) s.rx_fin = true;
    s.readable.take_all(c.core->to_wake);
    return 0;
}

int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    auto& c = state_of(user_data);
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    auto& s = c.streams[id];
    s.pending_accept = true;
    c.incoming.push_back(id);
    c.accept_waiters.take_all(c.core->to_wake);
    return 0;
}

int stream_close(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user_data,
                 void*) {
    auto& c = state_of(user_data);
    if (!ngtcp2_conn_is_local_stream(conn, id) && ngtcp2_is_bidi_stream(id)) {
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    }
    auto it = c.streams.find(id);
    if (it == c.streams.end()) return 0;
    auto& s = it->second;
    s.closed_by_stack = true;
    c.buffered -= s.write_offset - s.acked_offset;
    s.acked_offset = s.write_offset;
    s.chunks.clear();
    if (!s.fin_sent && !s.send_reset) {
        // Stopped by the peer, or ended with the connection. The stack reports the peer's code
        // only here, when both directions are done.
        const bool code_set = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0;
        s.stop_code = code_set ? code : s.stop_code.value_or(0);
    }
    s.readable.take_all(c.core->to_wake);
    s.writable.take_all(c.core->to_wake);
    c.send_waiters.take_all(c.core->to_wake);
    maybe_erase_stream(c, id);
    return 0;
}

int stream_reset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data, void*) {
    auto& c = state_of(user_data);
    auto it = c.streams.find(id);
    if (it == c.streams.end()) return 0;
    auto& s = it->second;
    s.reset_code = code;
    // The unread bytes will never be read: give their connection credit back.
    std::size_t dropped = drop_rx_target(s);
    for (auto& block : s.rx) {
        dropped += block.size();
        give_block(*c.core, std::move(block));
    }
    dropped -= s.rx_front_used;
    s.rx.clear();
    s.rx_front_used = 0;
    if (dropped > 0) ngtcp2_conn_extend_max_offset(conn, dropped);
    s.readable.take_all(c.core->to_wake);
    return 0;
}

int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user_data,
                             void*) {
    auto& c = state_of(user_data);
    auto it = c.streams.find(id);
    if (it == c.streams.end()) return 0;
    auto& s = it->second;
    // ngtcp2 reports acknowledgements in order, so everything below the end is done with.
    const std::uint64_t end = offset + len;
    if (end <= s.acked_offset) {
        // The end of the stream acknowledged after its last bytes: a wait for the peer to have it all ends.
        if (s.fin_sent && end == s.write_offset) c.send_waiters.take_all(c.core->to_wake);
        return 0;
    }
    c.buffered -= end - s.acked_offset;
    s.acked_offset = end;
    while (!s.chunks.empty() && s.chunks.front().offset + s.chunks.front().bytes.size() <= end) {
        give_block(*c.core, std::move(s.chunks.front().bytes));
        s.chunks.pop_front();
    }
    // Writers wait while the window is full; they are woken once a quarter of it is free, not
    // for every acknowledgement, so each wake-up queues a good share. A stream acknowledged to
    // its end wakes them too: the rest of the window may be held by a stream the peer is not
    // reading yet, waiting for what the woken writer is about to send.
    const std::uint64_t window = c.core->config.transport.tuning.connection_window;
    if (c.buffered <= window - window / 4 || s.acked_offset == s.write_offset) {
        c.send_waiters.take_all(c.core->to_wake);
    }
    return 0;
}

int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
    auto& c = state_of(user_data);
    c.open_waiters.take_all(c.core->to_wake);
    return 0;
}

int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
    auto& c = state_of(user_data);
    if (auto it = c.streams.find(id); it != c.streams.end()) it->second.data_blocked = false;
    return 0;
}

int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* user_data) {
    auto& c = state_of(user_data);
    c.rx_data = true;
    if (c.dgram_in.size() >= max_queued_datagrams) c.dgram_in.pop_front();
    c.dgram_in.emplace_back(data, data + len);
    c.dgram_waiters.take_all(c.core->to_wake);
    return 0;
}

ngtcp2_callbacks make_callbacks(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = decrypt;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id = get_new_connection_id;
    cb.remove_connection_id = remove_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.handshake_confirmed = handshake_confirmed;
    cb.recv_stream_data = recv_stream_data;
    cb.stream_open = stream_open;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.extend_max_local_streams_bidi = extend_max_local_streams_bidi;
    cb.extend_max_stream_data = extend_max_stream_data;
    cb.recv_datagram = recv_datagram;
    return cb;
}

ngtcp2_cc_algo cc_algo(Congestion congestion) {
    switch (congestion) {
    case Congestion::Cubic: return NGTCP2_CC_ALGO_CUBIC;
    case Congestion::Bbr3: return NGTCP2_CC_ALGO_BBR2;
    case Congestion::NewReno: return NGTCP2_CC_ALGO_RENO;
    }
    return NGTCP2_CC_ALGO_RENO;
}

// `loopback_size` nonzero: the connection's packets may be that large (see packet_limit).
void fill_settings(const Core& core, bool server, std::size_t loopback_size, ngtcp2_settings& s,
                   ngtcp2_transport_params& p) {
    const auto& t = core.config.transport;
    ngtcp2_settings_default(&s);
    s.initial_ts = now_ns();
    // An accepted handshake whose dialler went quiet is given up well before the idle time-out.
    if (server) s.handshake_timeout = accept_handshake_timeout;
    s.cc_algo = cc_algo(t.tuning.congestion);
    s.max_window = t.tuning.connection_window;
    s.max_stream_window = t.tuning.stream_window;
    s.max_tx_udp_payload_size = max_udp_payload;
    if (loopback_size > max_udp_payload) {
        // Without shaping ngtcp2 fills the buffer it is given, up to this and the peer's
        // max_udp_payload_size: flush hands it a buffer sized for the path in use. Discovery
        // has nothing to find above that.
        s.max_tx_udp_payload_size = loopback_size;
        s.no_tx_udp_payload_size_shaping = 1;
        s.no_pmtud = 1;
    }
    ngtcp2_transport_params_default(&p);
    p.initial_max_stream_data_bidi_local = t.tuning.stream_window;
    p.initial_max_stream_data_bidi_remote = t.tuning.stream_window;
    p.initial_max_stream_data_uni = 0;
    p.initial_max_data = t.tuning.connection_window;
    p.initial_max_streams_bidi = t.max_incoming_streams;
    p.initial_max_streams_uni = 0;
    p.max_idle_timeout = static_cast<ngtcp2_duration>(t.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    p.max_datagram_frame_size = t.datagrams ? 65535 : 0;
}

// --- the path layer: real UDP sends ------------------------------------------------------------

int fd_for(const Core& core, const udp::endpoint& to) { return to.address().is_v4() ? core.fd4 : core.fd6; }

// The UDP payload the loopback interface carries to `to`, by its MTU as the socket's own network
// namespace has it, at most max_loopback_payload; 0 where that is no more than max_udp_payload,
// `to` is not a loopback address or is a port that forwards elsewhere, or the kernel does not say.
std::size_t loopback_payload(const Core& core, const udp::endpoint& to) {
    if (!to.address().is_loopback() || core.forwarded_ports.contains(to.port())) return 0;
    const int fd = fd_for(core, to);
    if (fd < 0) return 0;
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK) == 0) return 0;
    if (::ioctl(fd, SIOCGIFMTU, &request) != 0 || request.ifr_mtu < 0) return 0;
    const auto mtu = static_cast<std::size_t>(request.ifr_mtu);
    const std::size_t headers = to.address().is_v4() ? 20 + 8 : 40 + 8;
    if (mtu <= headers + max_udp_payload) return 0;
    return std::min(mtu - headers, max_loopback_payload);
}

// Whether the selected path is loopback end to end: direct, to a loopback address that the peer
// announced as one of its own sockets. A loopback address alone proves nothing: a relay's
// allocation or a tunnel on this host takes packets there and carries them on over other links.
bool on_loopback_host_path(const ConnState& c) {
    if (c.selected < 0) return false;
    const auto& path = c.paths[static_cast<std::size_t>(c.selected)];
    return path.via == 0 && path.announced && path.address.address().is_loopback() &&
           !c.core->forwarded_ports.contains(path.address.port());
}

// The largest packet for the path the connection sends on now: its loopback size on a loopback
// host path, otherwise what every other path gets. ngtcp2 retransmits lost data in new packets,
// so a connection that moves keeps going in smaller ones.
std::size_t packet_limit(const ConnState& c) {
    const std::size_t max = ngtcp2_conn_get_max_tx_udp_payload_size(c.conn);
    if (c.loopback_payload <= max_udp_payload || !on_loopback_host_path(c)) return std::min(max, max_udp_payload);
    return std::min(max, c.loopback_payload);
}

bool send_raw(Core& core, const udp::endpoint& to, const std::uint8_t* data, std::size_t len) {
    const int fd = fd_for(core, to);
    if (fd < 0) return false;
    return ::sendto(fd, data, len, MSG_DONTWAIT, to.data(), static_cast<socklen_t>(to.size())) >= 0;
}

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

RelaySlot* relay_by_id(Core& core, std::uint32_t id) {
    for (auto& r : core.relays) {
        if (r->id == id) return r.get();
    }
    return nullptr;
}

RelaySlot* relay_by_server(Core& core, const udp::endpoint& from) {
    for (auto& r : core.relays) {
        if (r->config.server == from) return r.get();
    }
    return nullptr;
}

// Sends what the relay client queued for its server (requests, refreshes, keep-alives).
void relay_flush(Core& core, RelaySlot& r) {
    for (const auto& message : r.client.take_outgoing()) (void)send_raw(core, r.config.server, message.data(), message.size());
}

// One packet to the peer's address, directly or through the relay `via`.
bool send_on(Core& core, const udp::endpoint& to, std::uint32_t via, const std::uint8_t* data, std::size_t len) {
    if (via == 0) return send_raw(core, to, data, len);
    RelaySlot* r = relay_by_id(core, via);
    if (r == nullptr) return false;
    const bool wrapped = r->client.wrap(to, std::span(data, len), core.relay_buffer, steady_now());
    relay_flush(core, *r);
    return wrapped && send_raw(core, r->config.server, core.relay_buffer.data(), core.relay_buffer.size());
}

void send_packets(Core& core, ConnState& c, const std::uint8_t* data, std::size_t len, std::size_t segment) {
    // The interface refused a packet as too large: it is lost, and if the loopback size was the
    // cause (the interface's MTU went down) the connection goes on at the size every path takes.
    auto too_large = [&] { c.loopback_payload = 0; };
    auto send_to = [&](const udp::endpoint& to) {
        int fd = fd_for(core, to);
        if (fd < 0) return;
        const std::size_t count = segment == 0 ? 1 : (len + segment - 1) / segment;
        if (count > 1 && core.gso) {
            iovec iov{const_cast<std::uint8_t*>(data), len};
            msghdr msg{};
            msg.msg_name = const_cast<sockaddr*>(to.data());
            msg.msg_namelen = static_cast<socklen_t>(to.size());
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_UDP;
            cm->cmsg_type = UDP_SEGMENT;
            cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto seg = static_cast<std::uint16_t>(segment);
            std::memcpy(CMSG_DATA(cm), &seg, sizeof(seg));
            ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT);
            if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) return;  // a full buffer is loss
            if (errno == EMSGSIZE) {
                too_large();
                return;
            }
            if (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT) return;
            if (errno == EINVAL && segment > max_udp_payload) {
                // Segments larger than the device's MTU fail a segmented send too: the loopback
                // size was the trouble, not segmenting. These go one by one, the next at 1452.
                too_large();
            } else {
                core.gso = false;  // the kernel or device cannot segment: send one by one from now on
            }
        }
        for (std::size_t off = 0; off < len; off += (segment == 0 ? len : segment)) {
            const std::size_t n = segment == 0 ? len : std::min(segment, len - off);
            const auto sent =
                ::sendto(fd, data + off, n, MSG_DONTWAIT, to.data(), static_cast<socklen_t>(to.size()));
            if (sent < 0 && errno == EMSGSIZE) too_large();
        }
    };
    // A relay takes one packet per message: a segmented batch goes through it packet by packet.
    auto send_path = [&](const RealPath& path) {
        if (path.via == 0) {
            send_to(path.address);
            return;
        }
        for (std::size_t off = 0; off < len; off += (segment == 0 ? len : segment)) {
            const std::size_t n = segment == 0 ? len : std::min(segment, len - off);
            (void)send_on(core, path.address, path.via, data + off, n);
        }
    };
    c.stats.tx_bytes += len;
    c.stats.tx_packets += segment == 0 ? 1 : (len + segment - 1) / segment;
    c.stats.largest_tx_packet = std::max<std::uint64_t>(c.stats.largest_tx_packet, segment == 0 ? len : segment);
    if (c.selected >= 0) {
        send_path(c.paths[static_cast<std::size_t>(c.selected)]);
        return;
    }
    // A dial nobody answered yet: every address it was given, and no other.
    for (const auto& path : c.paths) {
        if (path.dialled) send_path(path);
    }
}

// --- the path layer: which real path carries a connection's packets -------------------------------

int find_path(const ConnState& c, const udp::endpoint& address, std::uint32_t via) {
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
        if (c.paths[i].address == address && c.paths[i].via == via) return static_cast<int>(i);
    }
    return -1;
}

bool selected_is_relayed(const ConnState& c) {
    return c.selected >= 0 && c.paths[static_cast<std::size_t>(c.selected)].via != 0;
}

void erase_path(ConnState& c, int index) {
    assert(index != c.selected);
    c.paths.erase(c.paths.begin() + index);
    if (c.selected > index) --c.selected;
}

// Adds a path learned from the peer's packets. When the list is full the least useful other path
// goes: one never proven before a proven one, then the one heard from longest ago.
int add_learned_path(ConnState& c, const udp::endpoint& address, std::uint32_t via) {
    if (c.paths.size() >= max_paths) {
        int victim = -1;
        for (int i = 0; i < static_cast<int>(c.paths.size()); ++i) {
            if (i == c.selected) continue;
            const auto& p = c.paths[static_cast<std::size_t>(i)];
            const auto& v = c.paths[static_cast<std::size_t>(victim < 0 ? i : victim)];
            if (victim < 0 || std::pair(p.proven, p.last_heard) < std::pair(v.proven, v.last_heard)) victim = i;
        }
        if (victim < 0) return -1;
        erase_path(c, victim);
    }
    c.paths.push_back(RealPath{.address = address, .via = via});
    return static_cast<int>(c.paths.size()) - 1;
}

void select_path(ConnState& c, int index) {
    c.selected = index;
    auto& path = c.paths[static_cast<std::size_t>(index)];
    path.proven = true;
    path.peer_seen = false;
}

// The MAC of a probe or answer over its type, the sender's role, the receiver's connection id and
// the nonce; the role keeps a probe from being reflected back to its sender as the peer's.
std::optional<std::array<std::uint8_t, probe_mac_bytes>> probe_mac(const std::array<std::uint8_t, 32>& key,
                                                                   std::uint8_t type, bool from_acceptor,
                                                                   const std::uint8_t* cid,
                                                                   const std::uint8_t* nonce) {
    std::array<std::uint8_t, 2 + cid_length + probe_nonce_bytes> input{};
    input[0] = type;
    input[1] = from_acceptor ? 1 : 0;
    std::memcpy(input.data() + 2, cid, cid_length);
    std::memcpy(input.data() + 2 + cid_length, nonce, probe_nonce_bytes);
    std::array<std::uint8_t, 32> digest{};
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), input.data(), input.size(), digest.data()) != 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, probe_mac_bytes> mac{};
    std::memcpy(mac.data(), digest.data(), mac.size());
    return mac;
}

// Sends a probe or an answer to `to`, addressed to the peer's connection id.
void send_probe_packet(ConnState& c, std::uint8_t type, const std::array<std::uint8_t, probe_nonce_bytes>& nonce,
                       const udp::endpoint& to, std::uint32_t via) {
    if (!c.path_key || c.conn == nullptr) return;
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(c.conn);
    if (dcid == nullptr || dcid->datalen != cid_length) return;
    const auto mac = probe_mac(*c.path_key, type, c.server, dcid->data, nonce.data());
    if (!mac) return;
    std::array<std::uint8_t, probe_bytes> packet{};
    packet[0] = type;
    for (int i = 0; i < 4; ++i) packet[1 + i] = static_cast<std::uint8_t>(probe_version >> (24 - 8 * i));
    packet[5] = cid_length;
    std::memcpy(packet.data() + 6, dcid->data, cid_length);
    packet[6 + cid_length] = 0;
    std::memcpy(packet.data() + probe_header_bytes, nonce.data(), nonce.size());
    std::memcpy(packet.data() + probe_header_bytes + probe_nonce_bytes, mac->data(), mac->size());
    (void)send_on(*c.core, to, via, packet.data(), packet.size());
}

ngtcp2_duration probe_interval(ConnState& c) {
    return std::max<ngtcp2_duration>(ngtcp2_conn_get_pto(c.conn), 10 * NGTCP2_MILLISECONDS);
}

void send_probe(ConnState& c, RealPath& path, ngtcp2_tstamp now) {
    send_probe_packet(c, probe_type, path.nonce, path.address, path.via);
    ++path.probes_sent;
    path.last_probe = now;
    c.probe_due = std::min(c.probe_due, now + probe_interval(c));
}

// Starts proving a path with a fresh probe, unless one is in flight there already.
void start_probe(ConnState& c, RealPath& path, ngtcp2_tstamp now) {
    if (!c.path_key || path.probing) return;
    path.probing = true;
    path.probes_sent = 0;
    random_bytes(path.nonce.data(), path.nonce.size());
    send_probe(c, path, now);
}

// Probes the proven paths (after a network change), or the dialled ones (when the handshake's
// answers all came from elsewhere); the first that answers carries the traffic. Addresses never
// proven get nothing after a network change: an address once seen is not sent to on a guess.
void start_probe_round(ConnState& c, bool proven_only) {
    if (!c.path_key) return;
    const auto now = now_ns();
    bool any = false;
    for (auto& path : c.paths) {
        if (!(proven_only ? path.proven : path.dialled)) continue;
        path.probing = false;
        start_probe(c, path, now);
        any = true;
    }
    c.probe_round = any;
}

// Resends probes that got no answer in time. A path that never answers is no longer proven, and
// forgotten when the peer's packets were all that put it on the list.
void resend_probes(ConnState& c, ngtcp2_tstamp now) {
    c.probe_due = UINT64_MAX;
    const auto interval = probe_interval(c);
    bool any = false;
    for (int i = static_cast<int>(c.paths.size()) - 1; i >= 0; --i) {
        auto& path = c.paths[static_cast<std::size_t>(i)];
        if (!path.probing) continue;
        if (now < path.last_probe + interval) {
            c.probe_due = std::min(c.probe_due, path.last_probe + interval);
            any = true;
        } else if (path.probes_sent < max_probes) {
            send_probe(c, path, now);
            any = true;
        } else {
            path.probing = false;
            path.peer_seen = false;
            if (i == c.selected) continue;
            path.proven = false;
            if (!path.dialled) erase_path(c, i);
        }
    }
    if (!any) c.probe_round = false;
}

// A probe or answer for this connection: answer a probe where it came from; an answer proves the
// path its probe went to, which then carries the traffic if the peer was seen there or the first
// answer of a round is wanted.
void receive_probe_packet(ConnState& c, const udp::endpoint& from, std::uint32_t via, const std::uint8_t* data,
                          ngtcp2_tstamp now) {
    if (c.phase != Phase::Established || !c.path_key || c.conn == nullptr) return;
    const std::uint8_t type = data[0];
    const std::uint8_t* cid = data + 6;
    const std::uint8_t* nonce_bytes = data + probe_header_bytes;
    const std::uint8_t* mac = nonce_bytes + probe_nonce_bytes;
    const auto expected = probe_mac(*c.path_key, type, !c.server, cid, nonce_bytes);
    if (!expected || gnutls_memcmp(expected->data(), mac, probe_mac_bytes) != 0) return;
    std::array<std::uint8_t, probe_nonce_bytes> nonce{};
    std::memcpy(nonce.data(), nonce_bytes, nonce.size());
    if (type == probe_type) {
        send_probe_packet(c, answer_type, nonce, from, via);
        // A probe from a direct address not proven yet: the peer is punching through to us, so
        // probe back at once; our probe opens this side's NAT for its next one.
        if (via == 0) {
            int index = find_path(c, from, 0);
            if (index < 0) index = add_learned_path(c, from, 0);
            if (index >= 0 && index != c.selected && !c.paths[static_cast<std::size_t>(index)].proven) {
                start_probe(c, c.paths[static_cast<std::size_t>(index)], now);
            }
        }
        return;
    }
    for (int i = 0; i < static_cast<int>(c.paths.size()); ++i) {
        auto& path = c.paths[static_cast<std::size_t>(i)];
        if (!path.probing || path.nonce != nonce) continue;
        path.probing = false;
        path.proven = true;
        path.last_heard = now;
        // A direct path replaces a relayed one as soon as it is proven.
        const bool take = i != c.selected && (path.peer_seen || c.probe_round || c.selected < 0 ||
                                              (path.via == 0 && selected_is_relayed(c)));
        c.probe_round = false;
        if (take) {
            select_path(c, i);
        } else {
            path.peer_seen = false;
        }
        return;
    }
}

// This endpoint's direct addresses as a peer could reach them: the public ones the relays saw
// first, then the bound addresses (those of the interfaces for a socket bound to all of them).
std::vector<udp::endpoint> own_direct_addresses(Core& core) {
    std::vector<udp::endpoint> out;
    auto add = [&](const udp::endpoint& e) {
        if (out.size() < max_announced && std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    };
    for (const auto& r : core.relays) {
        if (r->client.phase() == RelayPhase::Ready && r->client.reflexive()) add(*r->client.reflexive());
    }
    for (const auto& local : core.local) {
        if (!local.address().is_unspecified()) {
            add(local);
            continue;
        }
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) continue;
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
            if (i->ifa_addr->sa_family == AF_INET && local.address().is_v4()) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
                add(udp::endpoint(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)), local.port()));
            } else if (i->ifa_addr->sa_family == AF_INET6 && local.address().is_v6()) {
                const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
                asio::ip::address_v6::bytes_type bytes{};
                std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
                const asio::ip::address_v6 ip(bytes);
                if (!ip.is_link_local()) add(udp::endpoint(ip, local.port()));
            }
        }
        ::freeifaddrs(list);
    }
    return out;
}

// The MAC of an addresses packet: the sender's role, then every byte before the MAC.
std::optional<std::array<std::uint8_t, probe_mac_bytes>> addresses_mac(const std::array<std::uint8_t, 32>& key,
                                                                       bool from_acceptor,
                                                                       std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> input;
    input.reserve(1 + body.size());
    input.push_back(from_acceptor ? 1 : 0);
    input.insert(input.end(), body.begin(), body.end());
    std::array<std::uint8_t, 32> digest{};
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), input.data(), input.size(), digest.data()) != 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, probe_mac_bytes> mac{};
    std::memcpy(mac.data(), digest.data(), mac.size());
    return mac;
}

// Tells the peer this endpoint's direct addresses over the selected path.
void send_announcement(ConnState& c) {
    if (!c.path_key || c.conn == nullptr || c.selected < 0) return;
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(c.conn);
    if (dcid == nullptr || dcid->datalen != cid_length) return;
    const auto addresses = own_direct_addresses(*c.core);
    std::vector<std::uint8_t> packet(probe_header_bytes);
    packet[0] = addresses_type;
    for (int i = 0; i < 4; ++i) packet[1 + i] = static_cast<std::uint8_t>(probe_version >> (24 - 8 * i));
    packet[5] = cid_length;
    std::memcpy(packet.data() + 6, dcid->data, cid_length);
    packet.push_back(static_cast<std::uint8_t>(addresses.size()));
    for (const auto& a : addresses) {
        if (a.address().is_v4()) {
            packet.push_back(4);
            const auto ip = a.address().to_v4().to_bytes();
            packet.insert(packet.end(), ip.begin(), ip.end());
        } else {
            packet.push_back(6);
            const auto ip = a.address().to_v6().to_bytes();
            packet.insert(packet.end(), ip.begin(), ip.end());
        }
        packet.push_back(static_cast<std::uint8_t>(a.port() >> 8));
        packet.push_back(static_cast<std::uint8_t>(a.port()));
    }
    const auto mac = addresses_mac(*c.path_key, c.server, packet);
    if (!mac) return;
    packet.insert(packet.end(), mac->begin(), mac->end());
    const auto& path = c.paths[static_cast<std::size_t>(c.selected)];
    (void)send_on(*c.core, path.address, path.via, packet.data(), packet.size());
}

void start_announcing(ConnState& c) {
    c.announces_left = announce_sends;
    c.announce_due = now_ns();
}

void run_announcements(ConnState& c, ngtcp2_tstamp now) {
    c.announce_due = UINT64_MAX;
    if (c.announces_left <= 0 || c.phase != Phase::Established) return;
    send_announcement(c);
    if (--c.announces_left > 0) c.announce_due = now + announce_interval;
}

// The peer's direct addresses: each not carrying traffic now is probed. The probe opens this
// side's NAT towards it while the peer probes ours; only an answer makes it a path that carries.
void receive_addresses(ConnState& c, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp now) {
    if (c.phase != Phase::Established || !c.path_key || c.conn == nullptr) return;
    const std::size_t body = len - probe_mac_bytes;
    const auto expected = addresses_mac(*c.path_key, !c.server, std::span(data, body));
    if (!expected || gnutls_memcmp(expected->data(), data + body, probe_mac_bytes) != 0) return;
    // The acceptor's first announcement goes out as its handshake completes and reaches a dialler
    // not yet confirmed, which drops it. The peer's first one shows it takes them now: the next of
    // ours goes at once rather than an interval later.
    if (!c.heard_announcement) {
        c.heard_announcement = true;
        if (c.announces_left > 0) c.announce_due = now;
    }
    std::size_t at = probe_header_bytes;
    const std::size_t count = data[at++];
    if (count > max_announced) return;
    // Each announcement is the peer's whole list: what it no longer names is no longer its own.
    for (auto& path : c.paths) path.announced = false;
    for (std::size_t n = 0; n < count; ++n) {
        if (at >= body) return;
        const std::uint8_t family = data[at++];
        const std::size_t size = family == 4 ? 4 : family == 6 ? 16 : 0;
        if (size == 0 || body - at < size + 2) return;
        asio::ip::address ip;
        if (family == 4) {
            asio::ip::address_v4::bytes_type bytes{};
            std::memcpy(bytes.data(), data + at, size);
            ip = asio::ip::address_v4(bytes);
        } else {
            asio::ip::address_v6::bytes_type bytes{};
            std::memcpy(bytes.data(), data + at, size);
            ip = asio::ip::address_v6(bytes);
        }
        const auto port = static_cast<std::uint16_t>(data[at + size] << 8 | data[at + size + 1]);
        at += size + 2;
        if (port == 0 || ip.is_unspecified() || ip.is_multicast()) continue;
        const udp::endpoint address(ip, port);
        int index = find_path(c, address, 0);
        if (index < 0) index = add_learned_path(c, address, 0);
        if (index < 0) continue;
        c.paths[static_cast<std::size_t>(index)].announced = true;
        if (index == c.selected) continue;
        start_probe(c, c.paths[static_cast<std::size_t>(index)], now);
    }
}

// A packet that came from `from` decrypted; `newest` when it is the highest-numbered short-header
// packet so far. During the handshake the dialler takes the first address it dialled that
// answers, and the acceptor stays where the dial came from. Afterwards the peer's newest packets
// from a new address make it a candidate, which carries traffic only once it answered a probe:
// the packet may have been relayed from there by someone else.
void note_authenticated(ConnState& c, const udp::endpoint& from, std::uint32_t via, bool newest, ngtcp2_tstamp now) {
    int index = find_path(c, from, via);
    if (index >= 0) c.paths[static_cast<std::size_t>(index)].last_heard = now;
    if (index >= 0 && index == c.selected) return;
    if (c.phase != Phase::Established || !c.path_key) {
        if (!c.server && c.selected < 0 && index >= 0 && c.paths[static_cast<std::size_t>(index)].dialled) {
            select_path(c, index);
        }
        return;
    }
    if (!newest) return;
    // The peer may still send through a relay while this side is already direct: that is no
    // reason to go back to the relay.
    if (via != 0 && c.selected >= 0 && !selected_is_relayed(c)) return;
    if (index < 0) index = add_learned_path(c, from, via);
    if (index < 0) return;
    auto& path = c.paths[static_cast<std::size_t>(index)];
    path.last_heard = now;
    path.peer_seen = true;
    start_probe(c, path, now);
}

// Frees the spare blocks beyond a few once none was taken for a while: a burst's blocks are
// kept while streams move, not for the rest of the program.
void trim_spare_blocks(Core& core) {
    if (core.spare_blocks.size() <= idle_spare_blocks) return;
    if (std::chrono::steady_clock::now() - core.last_take < spare_blocks_idle_after) return;
    core.spare_blocks.resize(idle_spare_blocks);
}

void arm_timer(ConnState& c) {
    if (c.removed || c.conn == nullptr) return;
    ngtcp2_tstamp expiry =
        c.phase == Phase::Closed ? c.closing_until
                                 : std::min({ngtcp2_conn_get_expiry(c.conn), c.probe_due, c.announce_due});
    const ngtcp2_tstamp now = now_ns();
    // The stack's deadline includes pacing's, which moves after every burst but only matters
    // while a packet waits for it. With nothing to send (window full, nothing queued) the next
    // acknowledgement or write flushes anyway, and the other timers (loss, acknowledgement,
    // idle, probes) keep to a millisecond's granularity: waking sooner would only re-arm.
    if (c.phase == Phase::Established && c.nothing_to_send) expiry = std::max(expiry, now + timer_granularity);
    if (expiry >= c.armed_expiry) return;  // the armed timer fires earlier and re-arms
    c.armed_expiry = expiry;
    const auto delay = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
    c.timer.expires_after(delay);
    std::weak_ptr<ConnState> weak = c.shared_from_this();
    c.timer.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (!self) return;
        CoreLock lock(*self->core);
        self->armed_expiry = UINT64_MAX;
        trim_spare_blocks(*self->core);
        if (self->removed) return;
        if (self->phase == Phase::Closed) {
            remove_connection(*self);
            return;
        }
        const ngtcp2_tstamp now = now_ns();
        if (self->probe_due <= now) resend_probes(*self, now);
        if (self->announce_due <= now) {
            run_announcements(*self, now);
        }
        if (ngtcp2_conn_get_expiry(self->conn) > now) {
            // Early: the deadline moved later since the timer was set.
            arm_timer(*self);
            return;
        }
        const int rv = ngtcp2_conn_handle_expiry(self->conn, now);
        if (rv == NGTCP2_ERR_IDLE_CLOSE) {
            close_connection(*self, CloseReason{CloseKind::TimedOut, 0, "idle timeout"}, false);
            remove_connection(*self);
            return;
        }
        if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            close_connection(*self, CloseReason{CloseKind::TimedOut, 0, "handshake timed out"}, false);
            remove_connection(*self);
            return;
        }
        if (rv != 0) {
            close_connection(*self, CloseReason{CloseKind::TransportError, 0, ngtcp2_strerror(rv)}, true);
            return;
        }
        flush(*self);
    });
}

// Picks the stream to serve next: highest priority first, round robin among equals.
StreamState* next_stream(ConnState& c, std::int64_t& id) {
    StreamState* best = nullptr;
    std::int64_t best_id = -1;
    bool best_after = false;
    for (auto& [sid, s] : c.streams) {
        if (!s.has_send_work()) continue;
        const bool after = sid > c.last_served;
        if (best == nullptr || s.priority > best->priority ||
            (s.priority == best->priority && after && !best_after)) {
            best = &s;
            best_id = sid;
            best_after = after;
        }
    }
    id = best_id;
    return best;
}

// The unsent bytes of `s` from its send offset, as ngtcp2 takes them: no more pieces than one
// packet can carry (`want` bytes), since the stack walks every piece it is given on each packet.
// `to_end` tells whether they reach the last byte written: only then may the stream's end go
// with them, or the stack would end the stream after the pieces it was given.
std::size_t collect(StreamState& s, ngtcp2_vec* vec, std::size_t max, std::size_t want, bool& to_end) {
    to_end = s.sent_offset >= s.write_offset;
    if (to_end) return 0;
    auto it = std::upper_bound(s.chunks.begin(), s.chunks.end(), s.sent_offset,
                               [](std::uint64_t off, const SendChunk& ch) { return off < ch.offset; });
    if (it == s.chunks.begin()) return 0;
    --it;
    std::size_t n = 0;
    std::uint64_t off = s.sent_offset;
    std::size_t total = 0;
    for (; it != s.chunks.end() && n < max && total < want; ++it) {
        const std::size_t skip = static_cast<std::size_t>(off - it->offset);
        vec[n].base = it->bytes.data() + skip;
        vec[n].len = it->bytes.size() - skip;
        off += vec[n].len;
        total += vec[n].len;
        ++n;
    }
    to_end = off >= s.write_offset;
    return n;
}

void write_close(ConnState& c, const ngtcp2_connection_close_error& ccerr) {
    if (c.conn == nullptr || ngtcp2_conn_is_in_closing_period(c.conn) || ngtcp2_conn_is_in_draining_period(c.conn))
        return;
    std::vector<std::uint8_t> buf(max_udp_payload);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr, now_ns());
    if (n <= 0) return;
    buf.resize(static_cast<std::size_t>(n));
    c.close_packet = std::move(buf);
    send_packets(*c.core, c, c.close_packet.data(), c.close_packet.size(), 0);
}

void fail_with_liberr(ConnState& c, int rv) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    std::string text = ngtcp2_strerror(rv);
    if (rv == NGTCP2_ERR_CRYPTO) {
        const auto alert = ngtcp2_conn_get_tls_alert(c.conn);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
        text = c.key_failure.empty() ? "TLS handshake failed (alert " + std::to_string(alert) + ")" : c.key_failure;
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    }
    write_close(c, ccerr);
    close_connection(c, CloseReason{CloseKind::TransportError, 0, text}, false);
}

CloseReason remote_close_reason(ConnState& c) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(c.conn, &ccerr);
    std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    switch (ccerr.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
        return CloseReason{CloseKind::ApplicationClosed, ccerr.error_code, std::move(reason)};
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
        return CloseReason{CloseKind::TimedOut, 0, "idle timeout"};
    default:
        break;
    }
    if (ccerr.error_code >= NGTCP2_CRYPTO_ERROR && ccerr.error_code < NGTCP2_CRYPTO_ERROR + 0x100) {
        return CloseReason{CloseKind::TransportError, ccerr.error_code,
                           "handshake refused by peer (TLS alert " +
                               std::to_string(ccerr.error_code - NGTCP2_CRYPTO_ERROR) + ")"};
    }
    return CloseReason{CloseKind::TransportError, ccerr.error_code,
                       reason.empty() ? "transport error " + std::to_string(ccerr.error_code) : reason};
}

void receive_packet(ConnState& c, const udp::endpoint& from, std::uint32_t via, const std::uint8_t* data,
                    std::size_t len, ngtcp2_tstamp now) {
    c.stats.rx_bytes += len;
    c.stats.rx_packets += 1;
    if (c.phase == Phase::Closed) {
        // Closing period: answer a straggler with the close again, a few times at most.
        if (!c.close_packet.empty() && c.close_resends < 8) {
            ++c.close_resends;
            send_packets(*c.core, c, c.close_packet.data(), c.close_packet.size(), 0);
        }
        return;
    }
    ngtcp2_pkt_info pi{};
    t_decrypt = {};
    c.rx_data = false;
    const int rv = ngtcp2_conn_read_pkt(c.conn, &virtual_path().path, &pi, data, len, now);
    const auto note = std::exchange(t_decrypt, {});
    if (rv == 0) {
        if (!note.decrypted) return;
        if (c.rx_data) {
            ++c.rx_since_flush;
            c.rx_bytes_since_flush += len;
        }
        // Only the newest packet may move the path: an older number is a copy or came late.
        bool newest = false;
        if (note.short_header) {
            const auto pn = full_packet_number(c.largest_rx_pn, note.truncated_pn, note.pn_len);
            if (c.largest_rx_pn >= 0 && pn != c.largest_rx_pn + 1) c.rx_unordered = true;
            newest = pn > c.largest_rx_pn;
            if (newest) c.largest_rx_pn = pn;
        } else {
            c.rx_unordered = true;
        }
        note_authenticated(c, from, via, newest, now);
        return;
    }
    if (rv == NGTCP2_ERR_DRAINING) {
        close_connection(c, remote_close_reason(c), false);
        remove_connection(c);
        return;
    }
    if (rv == NGTCP2_ERR_DROP_CONN) {
        close_connection(c, CloseReason{CloseKind::TransportError, 0, "connection dropped"}, false);
        remove_connection(c);
        return;
    }
    if (rv == NGTCP2_ERR_DISCARD_PKT) return;
    fail_with_liberr(c, rv);
}

// The acceptor passes the dial's original destination id, and the id of its Retry with the
// token that came back, when the dialler's address was validated that way.
std::shared_ptr<ConnState> new_connection(Core& core, bool server, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                          const ngtcp2_cid* original_dcid, const ngtcp2_cid* retry_scid,
                                          ngtcp2_vec retry_token, std::uint32_t version, const std::string& alpn,
                                          std::size_t loopback_size, Error& error) {
    auto c = std::make_shared<ConnState>(core.shared_from_this(), core.strand);
    c->server = server;
    c->loopback_payload = loopback_size;
    c->conn_ref.get_conn = get_conn;
    c->conn_ref.user_data = c.get();
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    fill_settings(core, server, loopback_size, settings, params);
    const ngtcp2_callbacks callbacks = make_callbacks(server);
    int rv = 0;
    if (server) {
        params.original_dcid = *original_dcid;
        if (retry_scid != nullptr) {
            params.retry_scid = *retry_scid;
            params.retry_scid_present = 1;
            settings.token = retry_token;
        }
        rv = ngtcp2_conn_server_new(&c->conn, &dcid, &scid, &virtual_path().path, version, &callbacks, &settings,
                                    &params, nullptr, c.get());
    } else {
        rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &virtual_path().path, NGTCP2_PROTO_VER_V1, &callbacks,
                                    &settings, &params, nullptr, c.get());
    }
    if (rv != 0) {
        error = Error{ErrorKind::Invalid, ngtcp2_strerror(rv), 0};
        return nullptr;
    }
    const bool with_key = server || !core.config.testing.dial_without_key;
    auto session = server ? core.identity.new_session(true, &c->conn_ref, core.config.alpns, true)
                          : core.identity.new_session(false, &c->conn_ref, {alpn}, with_key);
    if (!session) {
        error = session.error();
        return nullptr;
    }
    c->tls = *session;
    ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
    const auto keep_alive = core.config.transport.keep_alive;
    if (keep_alive.count() > 0) {
        ngtcp2_conn_set_keep_alive_timeout(c->conn,
                                           static_cast<ngtcp2_duration>(keep_alive.count()) * NGTCP2_MILLISECONDS);
    }
    auto key = cid_key(scid.data, scid.datalen);
    core.by_cid[key] = c;
    c->cids.push_back(std::move(key));
    return c;
}

void end_pending_handshake(ConnState& c) {
    if (!c.pending_handshake) return;
    c.pending_handshake = false;
    std::erase_if(c.core->pending_handshakes, [&](const std::shared_ptr<ConnState>& p) { return p.get() == &c; });
}

// Makes room for one more incoming handshake from `source`: past its share, the oldest of that
// source's gives way; when the table is full, the oldest of all.
void make_room_for_handshake(Core& core, const udp::endpoint& source) {
    std::shared_ptr<ConnState> victim;
    std::size_t from_source = 0;
    for (const auto& pending : core.pending_handshakes) {
        if (pending->handshake_source != source) continue;
        if (!victim) victim = pending;
        ++from_source;
    }
    if (from_source < max_handshakes_per_source) {
        victim.reset();
        if (core.pending_handshakes.size() >= max_handshaking) victim = core.pending_handshakes.front();
    }
    if (!victim) return;
    close_connection(*victim, CloseReason{CloseKind::TimedOut, 0, "handshake given up for newer ones"}, false);
    remove_connection(*victim);
}

// Answers an Initial with a Retry whose token binds the dialler's address and original
// destination id; no state is kept until the token comes back from that address.
void send_retry(Core& core, const udp::endpoint& from, std::uint32_t via, const ngtcp2_pkt_hd& hd,
                ngtcp2_tstamp now) {
    ngtcp2_cid retry_scid;
    retry_scid.datalen = cid_length;
    random_bytes(retry_scid.data, cid_length);
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
    const auto token_len = ngtcp2_crypto_generate_retry_token(
        token.data(), core.retry_secret.data(), core.retry_secret.size(), hd.version,
        reinterpret_cast<const ngtcp2_sockaddr*>(from.data()), static_cast<ngtcp2_socklen>(from.size()), &retry_scid,
        &hd.dcid, now);
    if (token_len < 0) return;
    std::array<std::uint8_t, 256> packet{};
    const auto n = ngtcp2_crypto_write_retry(packet.data(), packet.size(), hd.version, &hd.scid, &retry_scid, &hd.dcid,
                                             token.data(), static_cast<std::size_t>(token_len));
    if (n > 0) (void)send_on(core, from, via, packet.data(), static_cast<std::size_t>(n));
}

// `now` is when the datagram was received: one reading serves a whole receive call.
void handle_datagram(Core& core, const udp::endpoint& from, std::uint32_t via, const std::uint8_t* data,
                     std::size_t len, ngtcp2_tstamp now, std::vector<std::shared_ptr<ConnState>>& touched) {
    // One key buffer per thread: a 16-byte id does not fit the small-string buffer.
    thread_local std::string key;
    if (len >= 5 && (data[0] & 0x80) != 0 &&
        (std::uint32_t{data[1]} << 24 | std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 8 | data[4]) ==
            probe_version) {
        const bool addresses = data[0] == addresses_type && len > probe_header_bytes + probe_mac_bytes;
        if ((!addresses && (len != probe_bytes || (data[0] != probe_type && data[0] != answer_type))) ||
            data[5] != cid_length || data[6 + cid_length] != 0) {
            return;
        }
        key.assign(reinterpret_cast<const char*>(data + 6), cid_length);
        auto it = core.by_cid.find(key);
        if (it == core.by_cid.end() || it->second->removed) return;
        auto c = it->second;
        if (addresses) {
            receive_addresses(*c, data, len, now);
        } else {
            receive_probe_packet(*c, from, via, data, now);
        }
        if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(std::move(c));
        return;
    }
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, data, len, cid_length) != 0) return;
    key.assign(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
    auto it = core.by_cid.find(key);
    std::shared_ptr<ConnState> c;
    if (it != core.by_cid.end()) {
        c = it->second;
    } else {
        if (core.closed) return;
        ngtcp2_pkt_hd hd;
        if (ngtcp2_accept(&hd, data, len) != 0) return;
        ngtcp2_cid original_dcid = hd.dcid;
        bool validated = false;
        if (hd.type == NGTCP2_PKT_INITIAL && hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
            // Our Retry came back: a token that is forged, stale or from another address ends it here.
            if (ngtcp2_crypto_verify_retry_token(&original_dcid, hd.token.base, hd.token.len, core.retry_secret.data(),
                                                 core.retry_secret.size(), hd.version,
                                                 reinterpret_cast<const ngtcp2_sockaddr*>(from.data()),
                                                 static_cast<ngtcp2_socklen>(from.size()), &hd.dcid,
                                                 retry_token_lifetime, now) != 0) {
                return;
            }
            validated = true;
        }
        if (!validated && core.pending_handshakes.size() >= retry_threshold) {
            send_retry(core, from, via, hd, now);
            return;
        }
        make_room_for_handshake(core, from);
        ngtcp2_cid scid;
        scid.datalen = cid_length;
        random_bytes(scid.data, cid_length);
        Error error;
        // Large packets stay possible where the dial came straight from a loopback address; they
        // are used once the dialler announces that address as its own (see packet_limit).
        const std::size_t loopback = via == 0 ? loopback_payload(core, from) : 0;
        c = new_connection(core, true, hd.scid, scid, &original_dcid, validated ? &hd.dcid : nullptr,
                           validated ? hd.token : ngtcp2_vec{}, hd.version, {}, loopback, error);
        if (!c) return;
        c->pending_handshake = true;
        c->handshake_source = from;
        core.pending_handshakes.push_back(c);
        c->paths.push_back(RealPath{.address = from, .via = via, .proven = true});
        c->selected = 0;
        // The dialler keeps using the destination id it chose until it hears from us.
        auto key = cid_key(hd.dcid.data, hd.dcid.datalen);
        core.by_cid[key] = c;
        c->cids.push_back(std::move(key));
    }
    receive_packet(*c, from, via, data, len, now);
    if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(std::move(c));
}

// --- relays: the relay clients on the endpoint's sockets --------------------------------------------

std::vector<std::shared_ptr<ConnState>> live_connections(Core& core) {
    std::vector<std::shared_ptr<ConnState>> all;
    for (auto& [key, c] : core.by_cid) {
        if (c->removed || c->phase != Phase::Established) continue;
        if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
    }
    return all;
}

// Each relay lets in what comes from the relays of the list and their allocations: a peer using
// the same relay servers reaches this endpoint's relayed address from there.
void permit_relays(Core& core, SteadyTime now) {
    for (auto& a : core.relays) {
        if (a->client.phase() != RelayPhase::Ready || a->config.stun_only) continue;
        for (const auto& b : core.relays) {
            a->client.permit(b->config.server.address(), now);
            if (b->client.relayed()) a->client.permit(b->client.relayed()->address(), now);
        }
        relay_flush(core, *a);
    }
}

void arm_relay_timer(Core& core);

// Logs a relay's state when it changed (once per change, however often it is retried) and acts on
// it: a relay that is ready is announced to peers; one that failed is retried later, and the
// connections it carried look for another path.
void note_relay_state(Core& core, RelaySlot& r, SteadyTime now) {
    const auto phase = r.client.phase();
    if (phase == RelayPhase::Failed && r.retry_at == SteadyTime::max()) {
        r.retry_at = now + r.backoff;
        r.backoff = std::min<std::chrono::seconds>(r.backoff * 2, max_relay_backoff);
    }
    if (phase == RelayPhase::Starting || phase == RelayPhase::Closed) return;
    // A new allocation (after the server lost the old one) is a change too: its permissions are
    // made again and peers are told.
    if (phase == r.reported && r.client.failure() == r.reported_failure && r.client.relayed() == r.reported_relayed) {
        return;
    }
    r.reported = phase;
    r.reported_failure = r.client.failure();
    r.reported_relayed = r.client.relayed();
    const auto server = r.config.server.address().to_string() + ":" + std::to_string(r.config.server.port());
    if (phase == RelayPhase::Ready) {
        r.backoff = std::chrono::seconds(5);
        const auto relayed = r.client.relayed();
        const auto reflexive = r.client.reflexive();
        // A relay that keeps losing its allocations is logged the first time it makes one again;
        // the allocations after that go to the debug level.
        spdlog::log(r.client.lost_in_a_row() > 1 ? spdlog::level::debug : spdlog::level::info,
                    "relay ready relay={} relayed={} public={}", server,
                    relayed ? relayed->address().to_string() + ":" + std::to_string(relayed->port()) : "none",
                    reflexive ? reflexive->address().to_string() + ":" + std::to_string(reflexive->port()) : "none");
        permit_relays(core, now);
        for (auto& c : live_connections(core)) {
            start_announcing(*c);
            arm_timer(*c);
        }
        return;
    }
    spdlog::warn("relay unusable relay={} error=\"{}\"", server, r.reported_failure);
    for (auto& c : live_connections(core)) {
        if (c->selected >= 0 && c->paths[static_cast<std::size_t>(c->selected)].via == r.id) {
            start_probe_round(*c, true);
            arm_timer(*c);
        }
    }
}

// Retries failed relays that are due, runs the clients' timers, sends what they queued.
void service_relays(Core& core) {
    const auto now = steady_now();
    for (auto& r : core.relays) {
        if (r->client.phase() == RelayPhase::Failed && now >= r->retry_at) {
            r->retry_at = SteadyTime::max();
            r->client.start(now);
        }
        if (r->client.next_tick() <= now) r->client.tick(now);
        relay_flush(core, *r);
        note_relay_state(core, *r, now);
    }
    arm_relay_timer(core);
}

void arm_relay_timer(Core& core) {
    SteadyTime next = SteadyTime::max();
    for (const auto& r : core.relays) next = std::min({next, r->client.next_tick(), r->retry_at});
    if (next == SteadyTime::max() || next >= core.relay_armed) return;
    core.relay_armed = next;
    core.relay_timer.expires_at(next);
    std::weak_ptr<Core> weak = core.shared_from_this();
    core.relay_timer.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (!self) return;
        CoreLock lock(*self);
        self->relay_armed = SteadyTime::max();
        if (self->closed) return;
        service_relays(*self);
    });
}

// A datagram from a relay server: the client's own traffic, or a peer's packet relayed.
void handle_relay_datagram(Core& core, RelaySlot& r, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp now,
                           std::vector<std::shared_ptr<ConnState>>& touched) {
    const auto steady = steady_now();
    const auto in = r.client.receive(std::span(data, len), steady);
    relay_flush(core, r);
    note_relay_state(core, r, steady);
    arm_relay_timer(core);
    if (in) handle_datagram(core, in->peer, r.id, in->payload.data(), in->payload.size(), now, touched);
}

// Buffers for one receive call: several messages, each up to 64 KiB of coalesced packets.
struct ReceiveBatch {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(recv_messages * recv_buffer_size);
    std::array<mmsghdr, recv_messages> messages{};
    std::array<iovec, recv_messages> iovs{};
    std::array<sockaddr_storage, recv_messages> sources{};
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(int)) * 2];
    };
    std::array<Control, recv_messages> controls{};

    ReceiveBatch() {
        for (std::size_t i = 0; i < recv_messages; ++i) {
            iovs[i] = iovec{buffer.data() + i * recv_buffer_size, recv_buffer_size};
            messages[i].msg_hdr.msg_iov = &iovs[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    /// Receives what is queued, up to `recv_messages` messages; 0 when nothing is.
    std::size_t receive(int fd) {
        for (std::size_t i = 0; i < recv_messages; ++i) {
            auto& hdr = messages[i].msg_hdr;
            hdr.msg_name = &sources[i];
            hdr.msg_namelen = sizeof(sources[i]);
            hdr.msg_control = controls[i].bytes;
            hdr.msg_controllen = sizeof(controls[i].bytes);
        }
        const int n = ::recvmmsg(fd, messages.data(), static_cast<unsigned>(recv_messages), MSG_DONTWAIT, nullptr);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    /// The size of each packet coalesced in message `i`.
    std::size_t segment_size(std::size_t i) {
        auto& hdr = messages[i].msg_hdr;
        std::size_t segment = messages[i].msg_len;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&hdr); cm != nullptr; cm = CMSG_NXTHDR(&hdr, cm)) {
            if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
                int seg = 0;
                std::memcpy(&seg, CMSG_DATA(cm), sizeof(seg));
                if (seg > 0) segment = static_cast<std::size_t>(seg);
            }
        }
        return segment;
    }
    udp::endpoint source(std::size_t i) const {
        udp::endpoint from;
        from.resize(messages[i].msg_hdr.msg_namelen);
        std::memcpy(from.data(), &sources[i], messages[i].msg_hdr.msg_namelen);
        if (from.address().is_v6() && from.address().to_v6().is_v4_mapped()) {
            from = udp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, from.address().to_v6()), from.port());
        }
        return from;
    }
};

asio::awaitable<void> receive_loop(std::shared_ptr<Core> core, udp::socket* socket) {
    const int fd = socket->native_handle();
    auto batch = std::make_unique<ReceiveBatch>();
    std::vector<std::shared_ptr<ConnState>> touched;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (;;) {
        auto [ec] = co_await socket->async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // What one receive call brings is handled, then acknowledged and answered in one flush per
        // connection: one acknowledgement covers it all, and the sender's next burst fills a
        // segmented send. The call's size bounds how late an acknowledgement gets, since acknowledging
        // late inflates the round-trip estimate and stalls the sender.
        for (int calls = 0; calls < max_receive_calls; ++calls) {
            const std::size_t received = batch->receive(fd);
            if (received == 0) break;
            touched.clear();
            CoreLock lock(*core);
            if (core->closed && core->by_cid.empty()) co_return;
            // Read under the lock: the stack wants its timestamps never to go back.
            const ngtcp2_tstamp now = now_ns();
            const double loss = core->config.testing.receive_loss;
            const bool relay_only = core->config.testing.relay_only;
            for (std::size_t i = 0; i < received; ++i) {
                const std::size_t len = batch->messages[i].msg_len;
                const std::size_t segment = batch->segment_size(i);
                const udp::endpoint from = batch->source(i);
                const std::uint8_t* data = batch->buffer.data() + i * recv_buffer_size;
                RelaySlot* relay = core->relays.empty() ? nullptr : relay_by_server(*core, from);
                for (std::size_t off = 0; off < len; off += segment) {
                    if (loss > 0 && uniform(core->loss_rng) < loss) continue;
                    const std::size_t n = std::min(segment, len - off);
                    if (relay != nullptr) {
                        handle_relay_datagram(*core, *relay, data + off, n, now, touched);
                    } else if (!relay_only) {
                        handle_datagram(*core, from, 0, data + off, n, now, touched);
                    }
                }
            }
            for (auto& c : touched) {
                if (!c->removed && c->phase != Phase::Closed && !may_hold_ack(*c)) flush(*c);
                arm_timer(*c);
            }
            if (received < recv_messages) break;  // the socket is drained
        }
    }
}

std::expected<void, Error> open_socket(Core& core, const udp::endpoint& at, bool v6) {
    boost::system::error_code ec;
    udp::socket socket(core.strand);
    socket.open(v6 ? udp::v6() : udp::v4(), ec);
    if (!ec) (void)platform::files::close_on_exec(socket.native_handle());
    if (!ec && v6) socket.set_option(asio::ip::v6_only(true), ec);
    if (!ec) socket.bind(at, ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) {
        return std::unexpected(Error{ErrorKind::Bind, "can't bind " + at.address().to_string() + " port " +
                                                          std::to_string(at.port()) + ": " + ec.message(), 0});
    }
    const int fd = socket.native_handle();
    int size = 8 * 1024 * 1024;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    int on = 1;
    (void)::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on));
    core.local.push_back(socket.local_endpoint(ec));
    if (v6) {
        core.fd6 = fd;
        core.socket6.emplace(std::move(socket));
    } else {
        core.fd4 = fd;
        core.socket4.emplace(std::move(socket));
    }
    return {};
}

}  // namespace

void arm_spare_trim(Core& core) {
    if (core.spare_trim_armed || core.closed || core.spare_blocks.size() <= idle_spare_blocks) return;
    std::weak_ptr<Core> weak = core.weak_from_this();
    if (weak.expired()) return;
    core.spare_trim_armed = true;
    core.spare_timer.expires_at(core.last_take + spare_blocks_idle_after);
    core.spare_timer.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (!self) return;
        CoreLock lock(*self);
        self->spare_trim_armed = false;
        trim_spare_blocks(*self);
        // Taken from since it was armed: the trim waits for that quiet too.
        arm_spare_trim(*self);
    });
}

// --- state lifetime -------------------------------------------------------------------------------

ConnState::ConnState(std::shared_ptr<Core> owner, asio::any_io_executor executor)
    : core(std::move(owner)), timer(std::move(executor)) {}

ConnState::~ConnState() {
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (tls != nullptr) gnutls_deinit(tls);
}

Core::Core(asio::any_io_executor ex, EndpointConfig cfg, TlsIdentity id)
    : executor(ex),
      strand(asio::make_strand(ex)),
      config(std::move(cfg)),
      identity(std::move(id)),
      loss_rng(config.testing.loss_seed),
      send_buffer(max_gso_bytes + 65536),
      spare_limit(std::max<std::size_t>(config.transport.tuning.connection_window / stream_block_bytes,
                                        idle_spare_blocks)),
      spare_timer(strand),
      relay_timer(strand) {
    random_bytes(retry_secret.data(), retry_secret.size());
}

// --- engine operations (under the lock) ------------------------------------------------------------

bool may_hold_ack(ConnState& c) {
    if (c.phase != Phase::Established || c.conn == nullptr || c.rx_since_flush > 1 || c.rx_unordered ||
        c.rx_bytes_since_flush >= small_packet_bytes) {
        return false;
    }
    if (!c.dgram_out.empty()) return false;
    std::int64_t id = -1;
    if (next_stream(c, id) != nullptr) return false;
    ngtcp2_conn_stat stat{};
    ngtcp2_conn_get_conn_stat(c.conn, &stat);
    if (stat.bytes_in_flight > 0) return false;
    // Nothing to send but the acknowledgement: the timer keeps to its granularity (see arm_timer), which bounds the
    // wait for a packet to carry it.
    c.nothing_to_send = true;
    return true;
}

void flush(ConnState& c) {
    if (c.removed || c.phase == Phase::Closed || c.conn == nullptr) return;
    c.rx_since_flush = 0;
    c.rx_bytes_since_flush = 0;
    c.rx_unordered = false;
    c.credit_since_flush = 0;
    Core& core = *c.core;
    const ngtcp2_tstamp ts = now_ns();
    const std::size_t max_size = packet_limit(c);
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(c.conn);
    const std::size_t max_packets = std::clamp<std::size_t>(quantum / max_size, 1, max_batch_packets);
    std::uint8_t* buf = core.send_buffer.data();
    std::size_t batch_len = 0;
    std::size_t segment = 0;
    std::size_t packets = 0;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    int dgram_misses = 0;
    const std::uint64_t ahead = max_unsent(c);
    auto send_batch = [&] {
        if (batch_len > 0) send_packets(core, c, buf, batch_len, packets > 1 ? segment : 0);
        batch_len = 0;
        segment = 0;
        packets = 0;
    };
    for (;;) {
        ngtcp2_ssize nwrite = 0;
        std::uint8_t* dest = buf + batch_len;
        if (!c.dgram_out.empty()) {
            // One larger than the path takes now (it shrank since) can never go: it is lost.
            if (c.dgram_out.front().size() > max_datagram_payload(c).value_or(0)) {
                c.dgram_out.pop_front();
                dgram_misses = 0;
                continue;
            }
            int accepted = 0;
            ngtcp2_vec vec{c.dgram_out.front().data(), c.dgram_out.front().size()};
            nwrite = ngtcp2_conn_writev_datagram(c.conn, &ps.path, &pi, dest, max_size, &accepted,
                                                 NGTCP2_WRITE_DATAGRAM_FLAG_MORE, c.next_dgram_id, &vec, 1, ts);
            if (accepted != 0) {
                ++c.next_dgram_id;
                c.dgram_out.pop_front();
                dgram_misses = 0;
            } else if (nwrite > 0 && ++dgram_misses >= 2) {
                // It did not fit even in a fresh packet: it is lost. Nothing written means the
                // congestion window or pacing holds it back for now, and it waits.
                c.dgram_out.pop_front();
                dgram_misses = 0;
            }
            if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
            if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE) {
                if (accepted == 0 && !c.dgram_out.empty()) c.dgram_out.pop_front();  // no longer fits: lost
                continue;
            }
        } else {
            std::int64_t id = -1;
            ngtcp2_vec vec[16];
            std::size_t vcnt = 0;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            StreamState* s = next_stream(c, id);
            if (s != nullptr) {
                bool to_end = false;
                vcnt = collect(*s, vec, 16, max_size, to_end);
                if (s->fin_requested && to_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
            ngtcp2_ssize ndatalen = -1;
            nwrite = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, dest, max_size, &ndatalen, flags, id, vec, vcnt,
                                               ts);
            if (s != nullptr && ndatalen >= 0) {
                s->sent_offset += static_cast<std::uint64_t>(ndatalen);
                // A writer held back goes on once half of its stream's queue is sent.
                if (s->write_offset - s->sent_offset < ahead / 2) s->writable.take_all(core.to_wake);
                if (s->fin_requested && s->sent_offset == s->write_offset) s->fin_sent = true;
                c.last_served = id;
            }
            if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
            if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                if (s != nullptr) {
                    s->data_blocked = true;
                    s->writable.take_all(core.to_wake);
                }
                continue;
            }
            if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
                // We did not reset it, so the peer asked us to stop sending.
                if (s != nullptr && !s->send_reset && !s->stop_code) s->stop_code = 0;
                if (s != nullptr) s->writable.take_all(core.to_wake);
                c.send_waiters.take_all(core.to_wake);
                continue;
            }
        }
        if (nwrite < 0) {
            send_batch();
            fail_with_liberr(c, static_cast<int>(nwrite));
            return;
        }
        if (nwrite == 0) break;
        const auto n = static_cast<std::size_t>(nwrite);
        if (packets > 0 && n > segment) {
            // A segmented send needs equal packets with at most a shorter last one: send what is
            // batched and start again with this larger packet (a path MTU probe, say).
            const std::size_t keep = batch_len;
            send_batch();
            std::memmove(buf, buf + keep, n);
        }
        if (packets == 0) segment = n;
        batch_len += n;
        ++packets;
        if (n < segment || packets >= max_packets || batch_len + max_size > max_gso_bytes) send_batch();
    }
    send_batch();
    ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
    std::int64_t next_id = -1;
    c.nothing_to_send = c.dgram_out.empty() &&
                        (next_stream(c, next_id) == nullptr || ngtcp2_conn_get_cwnd_left(c.conn) < max_size);
    arm_timer(c);
}

void fail_waiters(ConnState& c) {
    auto& wake = c.core->to_wake;
    c.established_waiters.take_all(wake);
    c.closed_waiters.take_all(wake);
    c.accept_waiters.take_all(wake);
    c.open_waiters.take_all(wake);
    c.send_waiters.take_all(wake);
    c.dgram_waiters.take_all(wake);
    for (auto& [id, s] : c.streams) {
        s.readable.take_all(wake);
        s.writable.take_all(wake);
    }
}

std::uint64_t max_unsent(ConnState& c) {
    if (c.conn == nullptr) return min_unsent_limit;
    // Twice the congestion window: each acknowledgement finds bytes to send while the woken
    // writer refills the queue.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(c.conn, &stat);
    return std::max<std::uint64_t>(min_unsent_limit, 2 * stat.cwnd);
}

bool sends_without_peer(ConnState& c) {
    if (c.conn == nullptr || c.phase != Phase::Established) return false;
    std::uint64_t all = 0;
    for (auto& [id, s] : c.streams) {
        if (s.send_reset || s.stop_code) continue;
        const std::uint64_t unsent = s.write_offset - s.sent_offset;
        if (unsent > ngtcp2_conn_get_max_stream_data_left(c.conn, id)) return false;
        all += unsent;
    }
    return all <= ngtcp2_conn_get_max_data_left(c.conn);
}

bool runs_ahead(ConnState& c, const StreamState& s) {
    return s.write_offset - s.sent_offset >= max_unsent(c) && sends_without_peer(c);
}

void close_connection(ConnState& c, CloseReason reason, bool send_close) {
    if (c.close_reason) return;  // the first close wins
    const bool app = reason.kind == CloseKind::LocallyClosed || reason.kind == CloseKind::EndpointClosed;
    if (send_close && c.conn != nullptr) {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        if (app && c.phase == Phase::Established) {
            ngtcp2_connection_close_error_set_application_error(
                &ccerr, reason.code, reinterpret_cast<const std::uint8_t*>(reason.reason.data()), reason.reason.size());
        }
        write_close(c, ccerr);
    }
    end_pending_handshake(c);
    c.phase = Phase::Closed;
    c.close_reason = std::move(reason);
    fail_waiters(c);
    // Keep answering stragglers for three probe time-outs, then forget the connection.
    if (!c.removed && c.conn != nullptr) {
        c.closing_until = now_ns() + 3 * ngtcp2_conn_get_pto(c.conn);
        c.armed_expiry = UINT64_MAX;
        c.timer.cancel();
        arm_timer(c);
    }
}

void remove_connection(ConnState& c) {
    if (c.removed) return;
    c.removed = true;
    c.timer.cancel();
    auto keep = c.shared_from_this();
    for (const auto& key : c.cids) {
        auto it = c.core->by_cid.find(key);
        if (it != c.core->by_cid.end() && it->second.get() == &c) c.core->by_cid.erase(it);
    }
    c.cids.clear();
}

Error lost_error(const ConnState& c) {
    return Error{ErrorKind::ConnectionLost, c.close_reason ? c.close_reason->text() : "connection lost", 0};
}

void maybe_erase_stream(ConnState& c, std::int64_t id) {
    auto it = c.streams.find(id);
    if (it == c.streams.end()) return;
    const auto& s = it->second;
    if (s.closed_by_stack && !s.send_handle && !s.recv_handle && !s.pending_accept) c.streams.erase(it);
}

std::optional<std::size_t> max_datagram_payload(ConnState& c) {
    if (c.conn == nullptr) return std::nullopt;
    const auto* remote = ngtcp2_conn_get_remote_transport_params(c.conn);
    if (remote == nullptr || remote->max_datagram_frame_size == 0) return std::nullopt;
    // Short header (1 + id + 4-byte number), the AEAD tag and the frame type; then the length, a
    // variable-length integer of 2 bytes up to 16383 and 4 above.
    const auto payload = [](std::size_t room) {
        if (room < 2) return std::size_t{0};
        return room - 2 <= 16383 ? room - 2 : std::max<std::size_t>(room - 4, 16383);
    };
    const std::size_t overhead = 1 + ngtcp2_conn_get_dcid(c.conn)->datalen + 4 + 16 + 1;
    // The peer's max_udp_payload_size bounds every packet, which ngtcp2 keeps to on its own.
    const std::size_t by_path = payload(std::min<std::size_t>({ngtcp2_conn_get_path_max_tx_udp_payload_size(c.conn),
                                                               packet_limit(c), remote->max_udp_payload_size}) -
                                        overhead);
    const std::size_t by_frame =
        remote->max_datagram_frame_size > 1 ? payload(remote->max_datagram_frame_size - 1) : 0;
    return std::min(by_path, by_frame);
}

// --- endpoint-level operations ---------------------------------------------------------------------

std::expected<std::shared_ptr<Core>, Error> bind_core(asio::any_io_executor executor, EndpointConfig config) {
    if (config.alpns.empty() || std::any_of(config.alpns.begin(), config.alpns.end(),
                                            [](const std::string& a) { return a.empty() || a.size() > 255; })) {
        return std::unexpected(Error{ErrorKind::Invalid, "protocol identifiers must be 1 to 255 bytes", 0});
    }
    auto identity = TlsIdentity::create(config.secret_key);
    if (!identity) return std::unexpected(identity.error());
    auto core = std::make_shared<Core>(executor, std::move(config), std::move(*identity));
    if (core->config.ipv4) {
        if (!core->config.ipv4->address().is_v4())
            return std::unexpected(Error{ErrorKind::Bind, "the IPv4 socket address is not IPv4", 0});
        if (auto r = open_socket(*core, *core->config.ipv4, false); !r) return std::unexpected(r.error());
    }
    if (core->config.ipv6) {
        if (!core->config.ipv6->address().is_v6())
            return std::unexpected(Error{ErrorKind::Bind, "the IPv6 socket address is not IPv6", 0});
        if (auto r = open_socket(*core, *core->config.ipv6, true); !r) return std::unexpected(r.error());
    }
    if (core->local.empty()) return std::unexpected(Error{ErrorKind::Bind, "no socket to bind", 0});
    for (auto* socket : {core->socket4 ? &*core->socket4 : nullptr, core->socket6 ? &*core->socket6 : nullptr}) {
        if (socket == nullptr) continue;
        asio::co_spawn(core->strand, receive_loop(core, socket), asio::detached);
    }
    return core;
}

std::expected<std::shared_ptr<ConnState>, Error> start_dial(Core& core, const PublicKey& key, const std::string& alpn,
                                                            std::vector<udp::endpoint> candidates,
                                                            std::vector<udp::endpoint> relayed) {
    if (core.closed) return std::unexpected(Error{ErrorKind::EndpointClosed, "endpoint closed", 0});
    // The peer's relayed addresses are reached through each relay of ours that is ready; without
    // one, directly (its relay lets that through only when it permitted this address).
    std::vector<RealPath> through;
    bool relayed_direct = false;  // a relayed address is among the candidates
    for (const auto& address : relayed) {
        bool any = false;
        for (const auto& r : core.relays) {
            if (r->client.phase() != RelayPhase::Ready || r->config.stun_only) continue;
            if (!address.address().is_v4() && !address.address().is_v6()) continue;
            through.push_back(RealPath{.address = address, .via = r->id, .dialled = true});
            any = true;
        }
        if (!any) {
            relayed_direct = true;
            if (std::find(candidates.begin(), candidates.end(), address) == candidates.end()) {
                candidates.push_back(address);
            }
        }
    }
    std::erase_if(candidates, [&](const udp::endpoint& e) { return fd_for(core, e) < 0; });
    std::erase_if(through, [&](const RealPath& p) {
        const RelaySlot* r = relay_by_id(core, p.via);
        return r == nullptr || fd_for(core, r->config.server) < 0;
    });
    if (candidates.size() > max_candidates) candidates.resize(max_candidates);
    if (through.size() > max_candidates) through.resize(max_candidates);
    if (candidates.empty() && through.empty()) {
        return std::unexpected(Error{ErrorKind::NoAddress, "no usable address known for the peer", 0});
    }
    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    dcid.datalen = cid_length + 2;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = cid_length;
    random_bytes(scid.data, scid.datalen);
    // Large packets stay possible where every address of the dial is loopback and none is a
    // relay's; they are used once the peer announces the address it answers on as its own.
    std::size_t loopback = through.empty() && !relayed_direct ? max_loopback_payload : 0;
    for (const auto& address : candidates) loopback = std::min(loopback, loopback_payload(core, address));
    Error error;
    auto c = new_connection(core, false, dcid, scid, nullptr, nullptr, ngtcp2_vec{}, 0, alpn, loopback, error);
    if (!c) return std::unexpected(error);
    c->expected_key = key;
    for (auto& address : candidates) c->paths.push_back(RealPath{.address = address, .dialled = true});
    for (auto& path : through) c->paths.push_back(std::move(path));
    flush(*c);
    return c;
}

void close_core(Core& core, std::uint64_t code, std::string_view reason) {
    if (core.closed) return;
    core.closed = true;
    std::vector<std::shared_ptr<ConnState>> all;
    for (auto& [key, c] : core.by_cid) {
        if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
    }
    for (auto& c : all) {
        close_connection(*c, CloseReason{CloseKind::EndpointClosed, code, std::string(reason)}, true);
        remove_connection(*c);
    }
    for (auto& c : core.accept_queue) {
        close_connection(*c, CloseReason{CloseKind::EndpointClosed, code, std::string(reason)}, true);
    }
    core.accept_queue.clear();
    core.accept_waiters.take_all(core.to_wake);
    // Allocations are released rather than left to expire on the servers.
    const auto now = steady_now();
    for (auto& r : core.relays) {
        r->client.close(now);
        relay_flush(core, *r);
    }
    core.relays.clear();
    core.relay_timer.cancel();
    core.spare_timer.cancel();
    auto self = core.shared_from_this();
    asio::post(core.strand, [self] {
        boost::system::error_code ec;
        if (self->socket4) self->socket4->close(ec);
        if (self->socket6) self->socket6->close(ec);
    });
}

bool add_relay_core(Core& core, RelayConfig relay) {
    if (core.closed) return false;
    for (const auto& r : core.relays) {
        if (r->config.url == relay.url) return false;
    }
    auto slot = std::make_unique<RelaySlot>(core.next_relay_id++, std::move(relay));
    slot->client.start(steady_now());
    relay_flush(core, *slot);
    core.relays.push_back(std::move(slot));
    arm_relay_timer(core);
    return true;
}

bool remove_relay_core(Core& core, std::string_view url) {
    const auto it = std::find_if(core.relays.begin(), core.relays.end(),
                                 [&](const std::unique_ptr<RelaySlot>& r) { return r->config.url == url; });
    if (it == core.relays.end()) return false;
    const std::uint32_t id = (*it)->id;
    (*it)->client.close(steady_now());
    relay_flush(core, **it);
    core.relays.erase(it);
    // Connections carried by it look for another of their paths.
    for (auto& c : live_connections(core)) {
        if (c->selected >= 0 && c->paths[static_cast<std::size_t>(c->selected)].via == id) {
            start_probe_round(*c, true);
            arm_timer(*c);
        }
    }
    return true;
}

std::vector<RelayStatus> relay_statuses(Core& core) {
    std::vector<RelayStatus> out;
    for (const auto& r : core.relays) {
        out.push_back(RelayStatus{r->config.url, r->client.phase() == RelayPhase::Ready, r->client.failure(),
                                  r->client.relayed(), r->client.reflexive()});
    }
    return out;
}

std::optional<udp::endpoint> relay_server(Core& core, std::uint32_t via) {
    const RelaySlot* r = relay_by_id(core, via);
    if (r == nullptr) return std::nullopt;
    return r->config.server;
}

void network_changed_core(Core& core) {
    // The relays are asked again: the public address may have changed, and an allocation made
    // from the old address is gone.
    const auto now = steady_now();
    for (auto& r : core.relays) {
        if (r->client.phase() == RelayPhase::Failed) {
            r->retry_at = now;
        } else {
            r->client.refresh_now(now);
        }
    }
    service_relays(core);
    std::vector<std::shared_ptr<ConnState>> all;
    for (auto& [key, c] : core.by_cid) {
        if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
    }
    for (auto& c : all) {
        if (c->phase != Phase::Established || c->removed) continue;
        // Traffic stays on the selected path; the proven ones are asked whether they still reach
        // the peer, and the first to answer carries on.
        start_probe_round(*c, true);
        arm_timer(*c);
    }
}

}  // namespace vellumtide::platform::p2p::detail

namespace vellumtide::platform::p2p::detail {

bool accept_peer_key(gnutls_session_t session, const PublicKey& peer_key) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto& c = *static_cast<ConnState*>(ref->user_data);
    if (!c.server && peer_key != c.expected_key) {
        c.key_failure = "the peer's key is not the one dialled";
        return false;
    }
    c.remote_key = peer_key;
    c.key_known = true;
    return true;
}

}  // namespace vellumtide::platform::p2p::detail
