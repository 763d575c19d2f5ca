#include "turn_client.hpp"

#include <gnutls/crypto.h>

#include <algorithm>

namespace vellumtide::platform::p2p::detail {

namespace {

using boost::asio::ip::udp;
using namespace std::chrono_literals;

constexpr auto first_rto = 250ms;
constexpr auto max_rto = 2000ms;
constexpr int max_sends = 6;  // about 8 s of silence before the server counts as down
constexpr int max_stale_retries = 3;
// A server keeps a released allocation for a moment and refuses a new one on the same addresses
// (437) meanwhile; the endpoint cannot change its addresses, so it waits that out.
constexpr int max_mismatch_retries = 5;
constexpr auto mismatch_wait = 1s;
constexpr std::uint32_t requested_lifetime = 600;
// A relay granting a lifetime of a second or none would have the allocation refreshed as fast as it
// answers; a standard one grants at least 600 s, so refreshing no sooner than this costs nothing.
constexpr auto min_refresh_wait = 60s;
// An allocation must outlive its first refresh with time to spare for the answer: a shorter lifetime
// would end while the client still counts the relay as ready.
constexpr auto min_lifetime = 2 * min_refresh_wait;
// A lost allocation is made again after 1 s, then after twice as long each time it is lost again
// before one refresh succeeded.
constexpr auto first_reallocate_wait = 1s;
constexpr auto max_reallocate_wait = 300s;
constexpr auto permission_refresh = 240s;  // permissions last 300 s
constexpr auto channel_refresh = 540s;     // channel bindings last 600 s
constexpr auto keepalive_every = 15s;      // keeps the NAT mapping towards the server open
constexpr std::uint8_t udp_transport[4] = {17, 0, 0, 0};

/// When to refresh an allocation the server granted `lifetime` for: a minute before it ends, or
/// halfway for a short one, and never sooner than the floor.
std::chrono::seconds refresh_wait(std::chrono::seconds lifetime) {
    return std::max({lifetime - 60s, lifetime / 2, std::chrono::seconds(min_refresh_wait)});
}

/// An address a peer could send to: a relay answering with an unspecified, broadcast, multicast or
/// port-0 address (also one written as an IPv4-mapped IPv6 address) has given nothing usable.
bool usable(const udp::endpoint& address) {
    auto ip = address.address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    if (ip.is_v4() && ip.to_v4() == boost::asio::ip::address_v4::broadcast()) return false;
    return address.port() != 0 && !ip.is_unspecified() && !ip.is_multicast();
}

/// The lifetime an answer grants: the requested one when it names none.
std::chrono::seconds granted_lifetime(const stun::Message& m) {
    return std::chrono::seconds(m.u32(stun::attr::lifetime).value_or(requested_lifetime));
}

std::string too_short(std::chrono::seconds lifetime) {
    return "the server granted an allocation of only " + std::to_string(lifetime.count()) + " s";
}

stun::TransactionId new_id() {
    stun::TransactionId id{};
    gnutls_rnd(GNUTLS_RND_NONCE, id.data(), id.size());
    return id;
}

}  // namespace

TurnClient::TurnClient(udp::endpoint server, std::string username, std::string password, bool allocate)
    : m_server(std::move(server)), m_username(std::move(username)), m_password(std::move(password)),
      m_allocate(allocate) {}

void TurnClient::start(SteadyTime now) {
    reset();
    request(m_allocate ? Kind::Allocate : Kind::Binding, now);
}

void TurnClient::reset() {
    m_pending.clear();
    m_permissions.clear();
    m_channels.clear();
    m_by_channel.clear();
    m_relayed.reset();
    m_phase = RelayPhase::Starting;
    m_failure.clear();
    m_refresh_at = SteadyTime::max();
    m_keepalive_at = SteadyTime::max();
    m_restart_at = SteadyTime::max();
    m_mismatches = 0;
}

void TurnClient::close(SteadyTime now) {
    if (m_phase == RelayPhase::Ready && m_allocate) {
        Transaction t{.kind = Kind::Refresh, .lifetime = 0};
        build(t, new_id());
        m_out.push_back(std::move(t.bytes));
    }
    (void)now;
    m_pending.clear();
    m_phase = RelayPhase::Closed;
    m_refresh_at = SteadyTime::max();
    m_keepalive_at = SteadyTime::max();
    m_restart_at = SteadyTime::max();
}

void TurnClient::refresh_now(SteadyTime now) {
    if (m_phase != RelayPhase::Ready) return;
    m_refresh_at = now;
    tick(now);
}

void TurnClient::fail(std::string why) {
    m_phase = RelayPhase::Failed;
    m_failure = std::move(why);
    m_pending.clear();
    m_relayed.reset();
    m_permissions.clear();
    m_channels.clear();
    m_by_channel.clear();
    m_refresh_at = SteadyTime::max();
    m_keepalive_at = SteadyTime::max();
    m_restart_at = SteadyTime::max();
}

void TurnClient::lose_allocation(SteadyTime now) {
    const auto doublings = std::min(m_lost_in_a_row, 9);  // 2^9 s is past the longest wait
    const auto wait = std::min<std::chrono::seconds>(first_reallocate_wait * (1 << doublings), max_reallocate_wait);
    ++m_lost_in_a_row;
    reset();
    m_restart_at = now + wait;
}

void TurnClient::request(Kind kind, SteadyTime now, const boost::asio::ip::address& ip, const udp::endpoint& peer,
                         std::uint16_t channel, std::uint32_t lifetime) {
    Transaction t{.kind = kind, .rto = first_rto, .ip = ip, .peer = peer, .channel = channel, .lifetime = lifetime};
    const auto id = new_id();
    build(t, id);
    auto& stored = m_pending[id] = std::move(t);
    send(stored, now);
}

void TurnClient::build(Transaction& t, const stun::TransactionId& id) {
    using stun::Class;
    using stun::Method;
    Method method = Method::Binding;
    switch (t.kind) {
        case Kind::Binding: method = Method::Binding; break;
        case Kind::Allocate: method = Method::Allocate; break;
        case Kind::Refresh: method = Method::Refresh; break;
        case Kind::Permission: method = Method::CreatePermission; break;
        case Kind::ChannelBind: method = Method::ChannelBind; break;
    }
    stun::Builder b(method, Class::Request, id);
    switch (t.kind) {
        case Kind::Binding: break;
        case Kind::Allocate:
            b.add(stun::attr::requested_transport, udp_transport);
            b.add_u32(stun::attr::lifetime, requested_lifetime);
            break;
        case Kind::Refresh: b.add_u32(stun::attr::lifetime, t.lifetime); break;
        case Kind::Permission: b.add_xor_address(stun::attr::xor_peer_address, udp::endpoint(t.ip, 0)); break;
        case Kind::ChannelBind: {
            const std::uint8_t number[4] = {static_cast<std::uint8_t>(t.channel >> 8),
                                            static_cast<std::uint8_t>(t.channel), 0, 0};
            b.add(stun::attr::channel_number, number);
            b.add_xor_address(stun::attr::xor_peer_address, t.peer);
            break;
        }
    }
    // A Binding to a STUN server goes without credentials; TURN requests carry them once the
    // server told its realm and nonce.
    t.authenticated = m_have_auth && t.kind != Kind::Binding;
    if (t.authenticated) {
        b.add_text(stun::attr::username, m_username);
        b.add_text(stun::attr::realm, m_realm);
        b.add_text(stun::attr::nonce, m_nonce);
        b.add_integrity(m_key);
    }
    b.add_fingerprint();
    t.bytes = b.take();
}

void TurnClient::send(Transaction& t, SteadyTime now) {
    m_out.push_back(t.bytes);
    ++t.sends;
    t.next = now + t.rto;
    t.rto = std::min<std::chrono::milliseconds>(t.rto * 2, max_rto);
}

std::vector<std::vector<std::uint8_t>> TurnClient::take_outgoing() { return std::exchange(m_out, {}); }

SteadyTime TurnClient::next_tick() const {
    SteadyTime next = std::min({m_refresh_at, m_keepalive_at, m_restart_at});
    for (const auto& [id, t] : m_pending) next = std::min(next, t.next);
    for (const auto& [ip, p] : m_permissions) {
        if (p.installed && !p.pending) next = std::min(next, p.refresh_at);
    }
    for (const auto& [peer, c] : m_channels) {
        if (c.bound && !c.pending) next = std::min(next, c.refresh_at);
    }
    return next;
}

void TurnClient::tick(SteadyTime now) {
    if (now >= m_restart_at) {
        m_restart_at = SteadyTime::max();
        request(Kind::Allocate, now);
    }
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        auto& t = it->second;
        if (now < t.next) {
            ++it;
            continue;
        }
        if (t.sends < max_sends) {
            send(t, now);
            ++it;
            continue;
        }
        const Kind kind = t.kind;
        it = m_pending.erase(it);
        if (kind == Kind::Allocate || kind == Kind::Refresh || kind == Kind::Binding) {
            fail("no answer from the server");
            return;
        }
    }
    if (m_phase != RelayPhase::Ready) return;
    if (now >= m_refresh_at) {
        m_refresh_at = SteadyTime::max();
        request(m_allocate ? Kind::Refresh : Kind::Binding, now, {}, {}, 0, requested_lifetime);
    }
    if (now >= m_keepalive_at) {
        m_keepalive_at = now + keepalive_every;
        stun::Builder b(stun::Method::Binding, stun::Class::Indication, new_id());
        b.add_fingerprint();
        m_out.push_back(b.take());
    }
    for (auto& [ip, p] : m_permissions) {
        if (p.installed && !p.pending && now >= p.refresh_at) {
            p.pending = true;
            request(Kind::Permission, now, ip);
        }
    }
    for (auto& [peer, c] : m_channels) {
        if (c.bound && !c.pending && now >= c.refresh_at) {
            c.pending = true;
            request(Kind::ChannelBind, now, {}, peer, c.number);
        }
    }
}

std::optional<RelayedIn> TurnClient::receive(std::span<const std::uint8_t> datagram, SteadyTime now) {
    if (stun::looks_like_channel_data(datagram)) {
        const auto number = static_cast<std::uint16_t>(datagram[0] << 8 | datagram[1]);
        const std::size_t length = static_cast<std::size_t>(datagram[2] << 8 | datagram[3]);
        if (length > datagram.size() - 4) return std::nullopt;
        const auto found = m_by_channel.find(number);
        if (found == m_by_channel.end()) return std::nullopt;
        return RelayedIn{found->second, datagram.subspan(4, length)};
    }
    auto m = stun::parse(datagram);
    if (!m) return std::nullopt;
    if (m->kind == stun::Class::Indication) {
        if (m->method != stun::Method::Data || m_phase != RelayPhase::Ready) return std::nullopt;
        const auto peer = m->xor_address(stun::attr::xor_peer_address);
        const auto* data = m->find(stun::attr::data);
        if (!peer || data == nullptr) return std::nullopt;
        // `data` points into `datagram`, which outlives the returned span.
        return RelayedIn{*peer, data->value};
    }
    if (m->kind == stun::Class::Success || m->kind == stun::Class::Error) on_response(*m, now);
    return std::nullopt;
}

void TurnClient::on_response(const stun::Message& m, SteadyTime now) {
    const auto found = m_pending.find(m.id);
    if (found == m_pending.end()) return;
    // Answers to authenticated requests must prove the server knows the key; a 401 or 438
    // carries none, and only changes what we send next. An error that does carry one must pass it.
    if (found->second.authenticated && (m.kind == stun::Class::Success || m.integrity_at) &&
        !m.integrity_ok(m_key)) {
        return;
    }
    Transaction t = std::move(found->second);
    m_pending.erase(found);
    if (m.kind == stun::Class::Success) {
        on_success(t, m, now);
        return;
    }
    const auto error = m.error();
    on_error(std::move(t), m.id, error ? error->first : 0, error ? error->second : std::string(), m, now);
}

void TurnClient::on_success(Transaction& t, const stun::Message& m, SteadyTime now) {
    switch (t.kind) {
        case Kind::Binding:
        case Kind::Allocate: {
            const auto mapped = m.xor_address(stun::attr::xor_mapped_address);
            if (mapped && usable(*mapped)) m_reflexive = mapped;
            if (t.kind == Kind::Allocate) {
                const auto relayed = m.xor_address(stun::attr::xor_relayed_address);
                if (!relayed) {
                    fail("the server gave no relayed address");
                    return;
                }
                if (!usable(*relayed)) {
                    fail("the server gave an unusable relayed address");
                    return;
                }
                const auto lifetime = granted_lifetime(m);
                if (lifetime < min_lifetime) {
                    fail(too_short(lifetime));
                    return;
                }
                m_relayed = relayed;
                m_expires = now + lifetime;
                m_refresh_at = now + refresh_wait(lifetime);
            } else {
                m_refresh_at = now + 25s;  // STUN only: the binding is asked again to keep the mapping
            }
            m_phase = RelayPhase::Ready;
            m_keepalive_at = now + keepalive_every;
            return;
        }
        case Kind::Refresh: {
            if (m_phase != RelayPhase::Ready) return;
            const auto lifetime = granted_lifetime(m);
            if (lifetime < min_lifetime) {
                fail(too_short(lifetime));
                return;
            }
            m_expires = now + lifetime;
            m_refresh_at = now + refresh_wait(lifetime);
            ++m_refreshes;
            m_lost_in_a_row = 0;
            return;
        }
        case Kind::Permission: {
            auto it = m_permissions.find(t.ip);
            if (it == m_permissions.end()) return;
            it->second.installed = true;
            it->second.pending = false;
            it->second.refresh_at = now + permission_refresh;
            return;
        }
        case Kind::ChannelBind: {
            auto it = m_channels.find(t.peer);
            if (it == m_channels.end()) return;
            it->second.bound = true;
            it->second.pending = false;
            it->second.refresh_at = now + channel_refresh;
            return;
        }
    }
}

void TurnClient::on_error(Transaction t, const stun::TransactionId& id, int code, const std::string& reason,
                          const stun::Message& m, SteadyTime now) {
    (void)id;
    const bool asks_auth = code == 401 || code == 438;
    if (asks_auth && t.kind != Kind::Binding) {
        const auto realm = m.text(stun::attr::realm);
        const auto nonce = m.text(stun::attr::nonce);
        // A 401 to a request that already carried the credentials means they are wrong; a stale
        // nonce is retried a few times with the new one.
        const bool refused = code == 401 && t.authenticated;
        if (!refused && nonce && (realm || !m_realm.empty()) && t.stale_retries < max_stale_retries) {
            if (realm && *realm != m_realm) {
                m_realm = *realm;
                m_key = stun::long_term_key(m_username, m_realm, m_password);
            }
            m_nonce = *nonce;
            m_have_auth = true;
            t.stale_retries += 1;
            t.sends = 0;
            t.rto = first_rto;
            const auto fresh = new_id();
            build(t, fresh);
            auto& stored = m_pending[fresh] = std::move(t);
            send(stored, now);
            return;
        }
        if (t.kind == Kind::Allocate || t.kind == Kind::Refresh) {
            fail("credentials refused");
            return;
        }
    }
    if (code == 437 && t.kind == Kind::Allocate && m_mismatches < max_mismatch_retries) {
        ++m_mismatches;
        m_restart_at = now + mismatch_wait;
        return;
    }
    const std::string text = std::to_string(code) + (reason.empty() ? "" : " " + reason);
    switch (t.kind) {
        case Kind::Binding:
        case Kind::Allocate: fail("refused: " + text); return;
        case Kind::Refresh:
            // The allocation is gone (the server restarted or it expired): allocate again, after a
            // wait that grows while the server keeps losing them.
            if (m_phase == RelayPhase::Ready) lose_allocation(now);
            return;
        case Kind::Permission: m_permissions.erase(t.ip); return;
        case Kind::ChannelBind: {
            auto it = m_channels.find(t.peer);
            if (it != m_channels.end()) {
                m_by_channel.erase(it->second.number);
                m_channels.erase(it);
            }
            return;
        }
    }
}

void TurnClient::ensure_permission(const boost::asio::ip::address& ip, SteadyTime now) {
    auto [it, added] = m_permissions.try_emplace(ip);
    if (!added) return;
    it->second.pending = true;
    request(Kind::Permission, now, ip);
}

void TurnClient::permit(const boost::asio::ip::address& ip, SteadyTime now) {
    if (m_phase != RelayPhase::Ready || !m_allocate) return;
    ensure_permission(ip, now);
}

bool TurnClient::wrap(const udp::endpoint& peer, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out,
                      SteadyTime now) {
    if (m_phase != RelayPhase::Ready || !m_allocate) return false;
    auto found = m_channels.find(peer);
    if (found != m_channels.end() && found->second.bound) {
        stun::write_channel_data(found->second.number, payload, out);
        return true;
    }
    if (found == m_channels.end() && m_next_channel <= stun::last_channel) {
        // The channel binding also installs the permission; until it is confirmed, Send
        // indications carry the payload, asked for after the binding so the server has it first.
        ensure_permission(peer.address(), now);
        const std::uint16_t number = m_next_channel++;
        m_channels[peer] = ChannelState{.number = number, .pending = true};
        m_by_channel[number] = peer;
        request(Kind::ChannelBind, now, {}, peer, number);
    } else {
        ensure_permission(peer.address(), now);
    }
    stun::Builder b(stun::Method::Send, stun::Class::Indication, new_id());
    b.add_xor_address(stun::attr::xor_peer_address, peer);
    b.add(stun::attr::data, payload);
    out = b.take();
    return true;
}

}  // namespace vellumtide::platform::p2p::detail
