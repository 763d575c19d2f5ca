/*
 * Runs one mDNS service instance as asio coroutines, timers and posted tasks that share one
 * strand, so the state behind it has no mutex. EngineHandle posts caller operations to the strand,
 * where they edit the own ports and TXT attributes and a debounced announce multicasts the result.
 * Incoming queries are answered from those same own records, while incoming responses pass through
 * a record cache from which the peers are rebuilt and changes handed to the callback. start_engine
 * must open the sockets before it starts the loops. Those loops hold shared ownership of the
 * engine, so the stop posted by the handle's destructor is what lets it be freed.
 */
#include "vellumtide/mdns/engine.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace vellumtide::mdns {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t mdns_port = 5353;
const asio::ip::address_v4 group_v4 = asio::ip::make_address_v4("224.0.0.251");
const asio::ip::address_v6 group_v6 = asio::ip::make_address_v6("ff02::fb");
// RFC 6762 section 10: host records 120 s, the rest 75 minutes.
constexpr std::uint32_t host_ttl = 120;
constexpr std::uint32_t other_ttl = 4500;
// A goodbye leaves a record in caches for one more second (RFC 6762 section 10.1).
constexpr auto goodbye_grace = 1s;
// Each further change restarts this wait, so a burst of edits goes out as one announcement.
constexpr auto announce_debounce = 20ms;
// The announcement is sent a second time after this wait, since multicast UDP may lose the first
// one.
constexpr auto announce_repeat = 1s;
// Every record of every peer of this service type; a local network that announces more is
// flooding, and the excess is ignored rather than held.
constexpr std::size_t max_cached_records = 1024;

// Folds ASCII letters only, whatever the locale, because DNS ignores case for A to Z and leaves
// other bytes alone.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Flattens a name into a key for ordered sets, with case folded. The zero byte after each label
// keeps label borders apart: {"ab","c"} gives "ab\0c\0" while {"a","bc"} gives "a\0bc\0".
std::string name_key(const dns::Name& name) {
    std::string key;
    for (const auto& l : name) {
        key += lower(l);
        key.push_back('\0');
    }
    return key;
}

bool ends_with(const dns::Name& name, const dns::Name& suffix) {
    // Needed before the iterator arithmetic below, which would otherwise step in front of the
    // name's first label.
    if (name.size() < suffix.size()) return false;
    return dns::same_name(dns::Name(name.end() - static_cast<long>(suffix.size()), name.end()), suffix);
}

// Identity of a record: type, name and data. TTL, class and the cache-flush bit are left out on
// purpose, so a refresh with a new TTL, or a goodbye with TTL 0, still matches the record it is
// about.
bool same_record(const dns::Record& a, const dns::Record& b) {
    if (a.type != b.type || !dns::same_name(a.name, b.name)) return false;
    // PTR and SRV data hold names, which must compare without regard to case; the other kinds of
    // data fall through to an exact comparison at the end.
    if (const auto* pa = std::get_if<dns::Name>(&a.data)) {
        const auto* pb = std::get_if<dns::Name>(&b.data);
        return pb && dns::same_name(*pa, *pb);
    }
    if (const auto* sa = std::get_if<dns::Srv>(&a.data)) {
        const auto* sb = std::get_if<dns::Srv>(&b.data);
        return sb && sa->port == sb->port && sa->priority == sb->priority && sa->weight == sb->weight &&
               dns::same_name(sa->target, sb->target);
    }
    return a.data == b.data;
}

// Addresses that a report from another host cannot honestly claim for itself.
bool is_foreign_claim_refused(const asio::ip::address& a) {
    if (a.is_unspecified() || a.is_loopback() || a.is_multicast()) return true;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        const auto v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        return v4.is_unspecified() || v4.is_loopback() || v4.is_multicast();
    }
    return false;
}

// Tells whether the packet was sent from this same host over loopback; on_packet then accepts
// addresses it refuses from others, such as 127.0.0.1. The mapped form counts as loopback too.
bool from_loopback(const udp::endpoint& from) {
    const auto a = from.address();
    if (a.is_loopback()) return true;
    return a.is_v6() && a.to_v6().is_v4_mapped() &&
           asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
}

// Finds the system's index for the interface that carries this IPv4 address, which the IPv6
// multicast options need instead of an address. None when the list cannot be read, no interface
// has the address, or its name no longer resolves.
std::optional<unsigned> interface_index(const asio::ip::address_v4& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<unsigned> index;
    for (auto* it = list; it; it = it->ifa_next) {
        // Entries may come without an address, so the null test has to precede the family test.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (ntohl(sin->sin_addr.s_addr) == address.to_uint()) {
            const unsigned i = if_nametoindex(it->ifa_name);
            if (i != 0) index = i;
            // Leaves the loop rather than the function, so the list is still freed below.
            break;
        }
    }
    freeifaddrs(list);
    return index;
}

// A record heard from the network. The reception time picks the newest TXT and shields fresh
// records from a cache flush; the expiry is what a goodbye or a flush shortens.
struct Cached {
    dns::Record record;
    Clock::time_point received;
    Clock::time_point expires;
};

// What the callback was last told about a peer. It carries no last-seen time, so a mere refresh of
// the same data does not count as a change.
struct Reported {
    std::vector<std::pair<asio::ip::address, std::uint16_t>> addresses;
    dns::TxtAttributes txt;
};

class EngineImpl : public std::enable_shared_from_this<EngineImpl> {
public:
    // Nothing is started here: the loops and timers need shared_from_this, which works only once a
    // shared_ptr owns the object.
    EngineImpl(asio::any_io_executor executor, EngineConfig config)
        : m_strand(asio::make_strand(executor)), m_config(std::move(config)), m_query_timer(m_strand),
          m_announce_timer(m_strand), m_sweep_timer(m_strand) {}

    // Builds the names and opens the sockets on the caller's thread, before anything runs on the
    // strand. Failures are therefore returned directly and no handler can see half-built state.
    std::expected<void, EngineError> open() {
        m_service = dns::Name{"_" + m_config.service_name, m_config.protocol, "local"};
        m_instance = dns::Name{m_config.peer_id};
        m_instance.insert(m_instance.end(), m_service.begin(), m_service.end());
        dns::Message probe;
        probe.questions.push_back({m_instance, dns::type::srv});
        // Port 65535 gives the longest host label, the peer id plus six characters. If that
        // encodes, the host names of other ports fit as well.
        probe.questions.push_back({host_name(65535), dns::type::a});
        if (m_config.service_name.empty() || m_config.peer_id.empty())
            return std::unexpected(EngineError{EngineError::Kind::BadName, "empty service name or peer id"});
        if (auto ok = dns::encode(probe); !ok)
            return std::unexpected(EngineError{EngineError::Kind::BadName, ok.error().text});

        std::string failures;
        if (m_config.family != IpFamily::V6) {
            if (auto r = open_v4(); !r) failures += r.error();
        }
        if (m_config.family != IpFamily::V4) {
            if (auto r = open_v6(); !r) failures += (failures.empty() ? "" : "; ") + r.error();
        }
        // One working family is enough; the collected texts are reported only when neither socket
        // opened.
        if (!m_v4 && !m_v6) return std::unexpected(EngineError{EngineError::Kind::Socket, failures});
        return {};
    }

    // Hands the loops and the configured interfaces to the strand. The loops receive a reference
    // to a socket inside this object, which stays valid because each coroutine also holds the
    // shared pointer.
    void start() {
        auto self = shared_from_this();
        asio::post(m_strand, [self] {
            if (self->m_v4) asio::co_spawn(self->m_strand, receive(self, *self->m_v4), asio::detached);
            if (self->m_v6) asio::co_spawn(self->m_strand, receive(self, *self->m_v6), asio::detached);
            asio::co_spawn(self->m_strand, query_loop(self), asio::detached);
            asio::co_spawn(self->m_strand, sweep_loop(self), asio::detached);
            // The order against query_loop does not matter: if the loop already sleeps, adding an
            // interface wakes it; if it has not begun, its first pass finds the interface.
            for (const auto& a : self->m_config.interfaces) self->add_interface(a);
        });
    }

    // --- operations, on the strand ------------------------------------------------------------------

    void clear_announcement() {
        // No goodbye is sent at this point. The debounced announce compares final states, so
        // clearing and then republishing the same addresses before the timer fires takes nothing
        // back from the network.
        m_ports.clear();
        m_txt.clear();
        schedule_announce();
    }

    void announce_addresses(std::uint16_t port, const std::vector<asio::ip::address>& addresses) {
        // Creates the port's entry if needed and merges into it; earlier addresses stay until
        // clear_announcement. The set drops duplicates, and a port with an empty set yields no
        // records.
        auto& set = m_ports[port];
        set.insert(addresses.begin(), addresses.end());
        schedule_announce();
    }

    void set_txt(const std::string& name, const std::string& value) {
        m_txt[name] = value;
        schedule_announce();
    }

    // Joins both groups on the interface and brings the query and the announcement forward. An
    // address already present is ignored, which avoids a second join.
    void add_interface(const asio::ip::address_v4& address) {
        if (m_stopped || m_interfaces.count(address)) return;
        Interface iface;
        if (m_v4) {
            boost::system::error_code ec;
            // A failed join is logged and the interface is kept, so sending on it is still tried.
            m_v4->set_option(asio::ip::multicast::join_group(group_v4, address), ec);
            if (ec) spdlog::debug("mdns: joining {} on {} failed: {}", group_v4.to_string(), address.to_string(), ec.message());
        }
        // Without an index the interface is used for IPv4 only: send and remove_interface both
        // test for it.
        iface.index = interface_index(address);
        if (m_v6 && iface.index) {
            boost::system::error_code ec;
            m_v6->set_option(asio::ip::multicast::join_group(group_v6, *iface.index), ec);
            if (ec) spdlog::debug("mdns: joining {} on interface {} failed: {}", group_v6.to_string(), *iface.index, ec.message());
        }
        m_interfaces.emplace(address, iface);
        m_query_timer.cancel();  // query at once on the new interface
        schedule_announce();
    }

    // Leaves the groups and stops sending there. No goodbye is sent, and peers heard through the
    // interface stay cached until their records expire.
    void remove_interface(const asio::ip::address_v4& address) {
        auto it = m_interfaces.find(address);
        if (it == m_interfaces.end()) return;
        boost::system::error_code ec;
        if (m_v4) m_v4->set_option(asio::ip::multicast::leave_group(group_v4, address), ec);
        if (m_v6 && it->second.index) m_v6->set_option(asio::ip::multicast::leave_group(group_v6, *it->second.index), ec);
        m_interfaces.erase(it);
    }

    // Runs once; a second call returns at once. Closing the sockets and cancelling the timers
    // completes the pending waits, so the coroutines see the flag, end, and drop their references
    // to this object.
    void stop() {
        if (m_stopped) return;
        // Must come before the flag is set and the sockets are closed, because send does nothing
        // on a stopped engine.
        send_goodbyes(m_announced);
        m_stopped = true;
        m_config.on_peer = nullptr;  // releases what the callback holds
        boost::system::error_code ec;
        if (m_v4) m_v4->close(ec);
        if (m_v6) m_v6->close(ec);
        m_query_timer.cancel();
        m_announce_timer.cancel();
        m_sweep_timer.cancel();
    }

    asio::strand<asio::any_io_executor>& strand() { return m_strand; }

private:
    struct Interface {
        std::optional<unsigned> index;
    };

    std::expected<void, std::string> open_v4() {
        try {
            udp::socket s(m_strand);
            s.open(udp::v4());
            (void)platform::files::close_on_exec(s.native_handle());
            // Address and port reuse must be set before bind, so that other mDNS programs on this
            // host can hold port 5353 as well.
            s.set_option(asio::socket_base::reuse_address(true));
            int one = 1;
            ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            int zero = 0;
            // Only the groups this socket joined, not every group some socket on the host joined.
            ::setsockopt(s.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
            // RFC 6762 asks for mDNS packets to be sent with a TTL of 255.
            s.set_option(asio::ip::multicast::hops(255));
            // Lets other programs on this host hear the engine. It also brings the engine's own
            // packets back, which is why own names are filtered on reception.
            s.set_option(asio::ip::multicast::enable_loopback(true));
            s.bind(udp::endpoint(asio::ip::address_v4::any(), mdns_port));
            // Stored only after each throwing step has succeeded, so a filled optional means a
            // bound socket; on an exception the local socket closes itself.
            m_v4.emplace(std::move(s));
            return {};
        } catch (const boost::system::system_error& e) {
            return std::unexpected("IPv4 socket: " + std::string(e.what()));
        }
    }

    std::expected<void, std::string> open_v6() {
        try {
            udp::socket s(m_strand);
            s.open(udp::v6());
            (void)platform::files::close_on_exec(s.native_handle());
            // Keeps IPv4 traffic off this socket, so the IPv4 socket can bind the same port and
            // packets are not taken in by both.
            s.set_option(asio::ip::v6_only(true));
            s.set_option(asio::socket_base::reuse_address(true));
            int one = 1;
            ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#ifdef IPV6_MULTICAST_ALL
            int zero = 0;
            ::setsockopt(s.native_handle(), IPPROTO_IPV6, IPV6_MULTICAST_ALL, &zero, sizeof zero);
#endif
            s.set_option(asio::ip::multicast::hops(255));
            s.set_option(asio::ip::multicast::enable_loopback(true));
            s.bind(udp::endpoint(asio::ip::address_v6::any(), mdns_port));
            m_v6.emplace(std::move(s));
            return {};
        } catch (const boost::system::system_error& e) {
            return std::unexpected("IPv6 socket: " + std::string(e.what()));
        }
    }

    // The lowest port gets the plain name. With peer "abc" and ports 4000 and 5000 the hosts are
    // abc.local and abc-5000.local. If port 3000 is added later it becomes abc.local and 4000
    // moves to abc-4000.local; announce then sends goodbyes for the records that no longer match.
    dns::Name host_name(std::uint16_t port) const {
        // One host name per port, so that every address keeps the port it was published with.
        if (!m_ports.empty() && port == m_ports.begin()->first) return dns::Name{m_config.peer_id, "local"};
        return dns::Name{m_config.peer_id + "-" + std::to_string(port), "local"};
    }

    // The full set of records for the current ports and attributes, rebuilt on each call. It is
    // empty while no port has an address, so an unpublished engine neither announces nor answers.
    std::vector<dns::Record> own_records() const {
        std::vector<dns::Record> out;
        bool any_address = false;
        for (const auto& [port, addrs] : m_ports) any_address = any_address || !addrs.empty();
        if (!any_address) return out;
        // The PTR is shared by the peers of this service type, so its cache-flush flag is false;
        // with true, one peer's announcement would push the others out of caches. The records
        // below belong to this instance alone and set it.
        out.push_back({m_service, dns::type::ptr, dns::class_in, false, other_ttl, m_instance});
        for (const auto& [port, addrs] : m_ports) {
            if (addrs.empty()) continue;
            out.push_back({m_instance, dns::type::srv, dns::class_in, true, host_ttl, dns::Srv{0, 0, port, host_name(port)}});
        }
        dns::TxtAttributes attrs;
        for (const auto& [k, v] : m_txt) attrs.emplace(k, v);
        // Added even without attributes: DNS-SD expects a TXT record beside each SRV.
        out.push_back({m_instance, dns::type::txt, dns::class_in, true, other_ttl, dns::Txt{dns::txt_strings(attrs)}});
        for (const auto& [port, addrs] : m_ports) {
            for (const auto& a : addrs) {
                if (a.is_v4())
                    out.push_back({host_name(port), dns::type::a, dns::class_in, true, host_ttl, a.to_v4()});
                else
                    out.push_back({host_name(port), dns::type::aaaa, dns::class_in, true, host_ttl, a.to_v6()});
            }
        }
        return out;
    }

    // Recognises records that looped back or that another host sends under our names, so they are
    // not cached as a peer's. The prefix test covers the per-port hosts, including ports no longer
    // published.
    bool is_own_name(const dns::Name& name) const {
        if (dns::same_name(name, m_instance)) return true;
        return name.size() == 2 && dns::same_name(dns::Name{name[1]}, dns::Name{"local"}) &&
               (dns::same_name(dns::Name{name[0]}, dns::Name{m_config.peer_id}) ||
                lower(name[0]).starts_with(lower(m_config.peer_id) + "-"));
    }

    // Encodes once, then sends on each interface and family in turn. Failures are only logged, so
    // one dead interface does not keep the message from the others.
    void send(const dns::Message& message) {
        if (m_stopped || m_interfaces.empty()) return;
        auto bytes = dns::encode(message);
        if (!bytes) {
            spdlog::warn("mdns: cannot encode a message: {}", bytes.error().text);
            return;
        }

        for (const auto& [address, iface] : m_interfaces) {
            boost::system::error_code ec;
            if (m_v4) {
                // The outgoing interface is a setting of the whole socket, so it has to be chosen
                // anew before each send.
                m_v4->set_option(asio::ip::multicast::outbound_interface(address), ec);
                if (!ec) m_v4->send_to(asio::buffer(*bytes), udp::endpoint(group_v4, mdns_port), 0, ec);
                if (ec) spdlog::debug("mdns: send on {} failed: {}", address.to_string(), ec.message());
            }
            if (m_v6 && iface.index) {
                m_v6->set_option(asio::ip::multicast::outbound_interface(*iface.index), ec);
                auto group = group_v6;
                // ff02:: addresses are link-local and mean nothing without the interface they
                // belong to.
                group.scope_id(*iface.index);
                if (!ec) m_v6->send_to(asio::buffer(*bytes), udp::endpoint(group, mdns_port), 0, ec);
                if (ec) spdlog::debug("mdns: IPv6 send on interface {} failed: {}", *iface.index, ec.message());
            }
        }
    }

    void send_goodbyes(const std::vector<dns::Record>& records) {
        if (records.empty()) return;
        dns::Message m;
        m.flags = dns::flags_response;
        for (auto r : records) {
            // TTL 0 is what marks a record as withdrawn; the loop works on copies, so the caller's
            // list keeps its real TTLs.
            r.ttl = 0;
            m.answers.push_back(std::move(r));
        }
        send(m);
    }

    void schedule_announce() {
        if (m_stopped) return;
        // Two rounds from the last change: one after the debounce, one a second later. A change
        // between them starts the count again.
        m_announce_rounds = 2;
        // Setting a new expiry cancels the wait already pending. Its handler then gets an error
        // and does nothing, so just one announcement remains scheduled.
        m_announce_timer.expires_after(announce_debounce);
        auto self = shared_from_this();
        m_announce_timer.async_wait([self](boost::system::error_code ec) {
            if (!ec) self->announce();
        });
    }

    void announce() {
        if (m_stopped) return;
        auto records = own_records();
        std::vector<dns::Record> gone;
        // What was sent before and is absent now must be withdrawn. A changed TXT value also lands
        // here, since same_record compares the data.
        for (const auto& old : m_announced) {
            if (std::none_of(records.begin(), records.end(), [&](const dns::Record& r) { return same_record(r, old); }))
                gone.push_back(old);
        }
        send_goodbyes(gone);
        if (!records.empty()) {
            dns::Message m;
            m.flags = dns::flags_response;
            m.answers = records;
            send(m);
        }
        // Replaced even when the new set is empty, so withdrawn records are not withdrawn again in
        // the next round.
        m_announced = std::move(records);
        // The first pass takes the count from 2 to 1 and schedules the repeat, the second from 1
        // to 0 and stops. With nothing announced there is nothing to repeat.
        if (--m_announce_rounds > 0 && !m_announced.empty()) {
            m_announce_timer.expires_after(announce_repeat);
            auto self = shared_from_this();
            m_announce_timer.async_wait([self](boost::system::error_code ec) {
                if (!ec) self->announce();
            });
        }
    }

    // Asks for the instances of the service type and lists the ones already known, so their owners
    // need not answer again.
    void send_query() {
        dns::Message m;
        m.questions.push_back({m_service, dns::type::ptr});
        const auto now = Clock::now();
        for (const auto& c : m_cache) {
            if (c.record.type != dns::type::ptr || !dns::same_name(c.record.name, m_service)) continue;
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(c.expires - now).count();
            // Known-answer suppression: list answers still good for more than half their time.
            if (c.record.ttl > 0 && left > static_cast<long>(c.record.ttl / 2)) {
                auto r = c.record;
                // The remaining time is sent, not the original TTL: a PTR with TTL 4500 and 3000
                // seconds left goes out with 3000, and below 2251 it is left out so that its owner
                // renews it.
                r.ttl = static_cast<std::uint32_t>(left);
                m.answers.push_back(std::move(r));
            }
        }
        // A crowded network can hold more answers than one packet carries: the question goes out with as many
        // as fit rather than not at all, and responders answer again for the ones left out.
        if (!dns::encode(m)) {
            // Binary search for the largest number of answers that encodes: `fits` is a count
            // taken to work, `over` one that failed. With 8 answers of which 5 fit, it tries 4
            // (fits), 6 (fails) and 5 (fits), then keeps 5.
            std::size_t fits = 0, over = m.answers.size();
            while (over - fits > 1) {
                const std::size_t mid = fits + (over - fits) / 2;
                dns::Message trial = m;
                trial.answers.resize(mid);
                (dns::encode(trial) ? fits : over) = mid;
            }
            m.answers.resize(fits);
        }
        send(m);
    }

    // Picks the own records that match the questions, drops the ones the asker already lists, and
    // adds the others as additionals. Stays silent when nothing is left to tell.
    void answer(const dns::Message& query, const asio::ip::address& asker) {
        const auto records = own_records();
        if (records.empty()) return;
        dns::Message m;
        m.flags = dns::flags_response;
        std::vector<bool> taken(records.size(), false);
        for (const auto& q : query.questions) {
            for (std::size_t i = 0; i < records.size(); ++i) {
                const auto& r = records[i];
                if (taken[i] || !dns::same_name(q.name, r.name) || (q.type != r.type && q.type != dns::type::any)) continue;
                // Marked even if the record turns out to be known: it then goes in neither
                // section, and a repeated question cannot add it twice.
                taken[i] = true;
                // Known-answer suppression: the asker holds this record for at least half its time.
                const bool known = std::any_of(query.answers.begin(), query.answers.end(), [&](const dns::Record& k) {
                    return same_record(k, r) && k.ttl >= r.ttl / 2;
                });
                if (!known) m.answers.push_back(r);
            }
        }
        if (m.answers.empty()) return;
        // The rest of the own records ride along, so one answer is enough to reach this endpoint.
        for (std::size_t i = 0; i < records.size(); ++i)
            if (!taken[i]) m.additionals.push_back(records[i]);
        const auto now = Clock::now();
        // The default rate of 2.5 gives a gap of 0.4 seconds. The floor of 0.01 avoids a division
        // by zero and caps the gap at 100 seconds.
        const auto min_gap = std::chrono::duration<double>(1.0 / std::max(m_config.response_rate, 0.01));
        // Checked only once there is something to send, so a query that needs no answer does not
        // use up the asker's turn.
        if (auto it = m_last_response.find(asker); it != m_last_response.end() && now - it->second < min_gap) return;
        // Bounds the table. Forgetting the times merely lets those askers be answered again at
        // once.
        if (m_last_response.size() >= 256) m_last_response.clear();
        m_last_response[asker] = now;
        send(m);
        // Whatever went out must be taken back with a goodbye later, announced or not.
        for (const auto* section : {&m.answers, &m.additionals})
            for (const auto& r : *section)
                if (std::none_of(m_announced.begin(), m_announced.end(), [&](const dns::Record& a) { return same_record(a, r); }))
                    m_announced.push_back(r);
    }

    // Queries go to answer; responses update the cache, then the peers, then the sweep timer. A
    // packet that does not decode is dropped whole.
    void on_packet(std::span<const std::uint8_t> bytes, const udp::endpoint& from) {
        if (from.port() != mdns_port) return;  // legacy unicast queries would need unicast replies: not sent
        auto message = dns::decode(bytes);
        if (!message) {
            spdlog::debug("mdns: ignoring a malformed packet from {}: {}", from.address().to_string(), message.error().text);
            return;
        }
        if (!message->is_response()) {
            answer(*message, from.address());
            return;
        }
        const auto now = Clock::now();
        const bool local = from_loopback(from);
        std::set<std::pair<std::string, std::uint16_t>> flushed;
        // Points into the decoded message, which stays alive and unchanged until this function
        // returns.
        std::vector<const dns::Record*> seen;
        // Service records first, then only the addresses of hosts that a cached SRV names: other
        // hosts' address records are no concern of this engine.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto* section : {&message->answers, &message->additionals}) {
                for (const auto& r : *section) {
                    if (r.rclass != dns::class_in || is_own_name(r.name)) continue;
                    const bool address = r.type == dns::type::a || r.type == dns::type::aaaa;
                    // The first pass takes the service records, the second the addresses, so an
                    // address listed ahead of its SRV in the same packet is still accepted.
                    if (address != (pass == 1)) continue;
                    if (address) {
                        const auto addr = r.type == dns::type::a
                                              ? asio::ip::address(std::get<asio::ip::address_v4>(r.data))
                                              : asio::ip::address(std::get<asio::ip::address_v6>(r.data));
                        if (!local && is_foreign_claim_refused(addr)) continue;
                        if (!is_srv_target(r.name)) continue;
                    } else if (r.type == dns::type::ptr) {
                        if (!dns::same_name(r.name, m_service)) continue;
                    } else if (r.type == dns::type::srv || r.type == dns::type::txt) {
                        // Exactly one label in front of the service name: an instance of this
                        // type, not the type itself nor anything deeper.
                        if (r.name.size() != m_service.size() + 1 || !ends_with(r.name, m_service)) continue;
                    } else {
                        continue;
                    }
                    // A record that was not taken must not flush others, so it is left out of both
                    // lists.
                    if (!remember(r, now)) continue;
                    seen.push_back(&r);
                    if (r.cache_flush) flushed.emplace(name_key(r.name), r.type);
                }
            }
        }
        for (auto& c : m_cache) {
            if (!flushed.count({name_key(c.record.name), c.record.type})) continue;
            const bool in_packet = std::any_of(seen.begin(), seen.end(), [&](const dns::Record* r) { return same_record(*r, c.record); });
            // Flushing gives older records of the same name and type one more second instead of
            // removing them. Records received within the last second are spared, because a peer
            // may spread one set over several packets; the minimum keeps an expiry that is already
            // sooner.
            if (!in_packet && c.received + goodbye_grace < now) c.expires = std::min(c.expires, now + goodbye_grace);
        }
        update_peers(now);
        // A record that goes sooner than the sweep waits for: the sweep looks again.
        if (next_expiry() < m_sweep_timer.expiry()) m_sweep_timer.cancel();
    }

    /// When the first cached record goes; never while none is cached.
    [[nodiscard]] Clock::time_point next_expiry() const {
        auto first = Clock::time_point::max();
        for (const auto& c : m_cache) first = std::min(first, c.expires);
        return first;
    }

    // Looks at cached SRV records only, so addresses that arrive before the SRV naming their host
    // are dropped and have to be heard again.
    bool is_srv_target(const dns::Name& host) const {
        return std::any_of(m_cache.begin(), m_cache.end(), [&](const Cached& c) {
            return c.record.type == dns::type::srv && dns::same_name(std::get<dns::Srv>(c.record.data).target, host);
        });
    }

    // False when the record was not taken: a goodbye for an unknown record, or a full cache.
    bool remember(const dns::Record& r, Clock::time_point now) {
        auto it = std::find_if(m_cache.begin(), m_cache.end(), [&](const Cached& c) { return same_record(c.record, r); });
        // A TTL of 120 expires in 120 seconds; a goodbye, with TTL 0, in one second.
        const auto expires = r.ttl == 0 ? now + goodbye_grace : now + std::chrono::seconds(r.ttl);
        if (it == m_cache.end()) {
            if (r.ttl == 0) return false;
            // Only new records are turned away when the cache is full; known ones can still be
            // renewed or withdrawn.
            if (m_cache.size() >= max_cached_records) {
                spdlog::warn("mdns: record cache full ({} records), ignoring {}", max_cached_records, dns::name_to_text(r.name));
                return false;
            }
            m_cache.push_back({r, now, expires});
            return true;
        }
        if (r.ttl == 0) {
            // The minimum keeps repeated goodbyes from prolonging a record that is about to go.
            it->expires = std::min(it->expires, expires);
            return true;
        }
        // A renewal takes over the new TTL and spelling, and its later expiry cancels an earlier
        // goodbye or flush.
        it->record = r;
        it->received = now;
        it->expires = expires;
        return true;
    }

    // Drops expired records, rebuilds each peer from what is left and reports differences from the
    // last report. Both on_packet and sweep_loop end up here, so arrivals and expiries share one
    // path.
    void update_peers(Clock::time_point now) {
        std::erase_if(m_cache, [&](const Cached& c) { return c.expires <= now; });
        std::map<std::string, std::string> instances;  // lower-case label -> label as heard
        for (const auto& c : m_cache) {
            const dns::Name* name = nullptr;
            if (c.record.type == dns::type::ptr) name = &std::get<dns::Name>(c.record.data);
            else if (c.record.type == dns::type::srv || c.record.type == dns::type::txt) name = &c.record.name;
            if (!name || name->size() != m_service.size() + 1 || !ends_with(*name, m_service)) continue;
            // Our own PTR is named after the service, so it passes on_packet's own-name test and
            // is cached; this line keeps the engine from reporting itself.
            if (dns::same_name(*name, m_instance)) continue;
            // Keyed in lower case, so two spellings of one label make one peer; the first spelling
            // found is kept.
            instances.emplace(lower((*name)[0]), (*name)[0]);
        }
        for (const auto& [key, label] : instances) {
            PeerRecord record;
            dns::Name inst{label};
            inst.insert(inst.end(), m_service.begin(), m_service.end());
            const Cached* txt = nullptr;
            for (const auto& c : m_cache) {
                if (!dns::same_name(c.record.name, inst)) continue;
                // Covers the records named after the instance, its SRV and TXT. The PTR and the
                // host addresses do not move the time.
                record.last_seen = std::max(record.last_seen, c.received);
                // A changed TXT sits in the cache beside the old one until the flush removes it,
                // so the most recently received must win.
                if (c.record.type == dns::type::txt && (!txt || c.received >= txt->received)) txt = &c;
                if (c.record.type != dns::type::srv) continue;
                const auto& srv = std::get<dns::Srv>(c.record.data);
                // Joins each SRV with the addresses of its target host, so every address is paired
                // with the port of the SRV that led to it.
                for (const auto& h : m_cache) {
                    if (!dns::same_name(h.record.name, srv.target)) continue;
                    if (const auto* v4 = std::get_if<asio::ip::address_v4>(&h.record.data))
                        record.addresses.emplace_back(*v4, srv.port);
                    else if (const auto* v6 = std::get_if<asio::ip::address_v6>(&h.record.data))
                        record.addresses.emplace_back(*v6, srv.port);
                }
            }
            if (txt) record.txt = dns::txt_attributes(std::get<dns::Txt>(txt->record.data).strings);
            // Sorting and removing duplicates makes the list independent of cache order; otherwise
            // the comparison below would see changes where there are none.
            std::sort(record.addresses.begin(), record.addresses.end());
            record.addresses.erase(std::unique(record.addresses.begin(), record.addresses.end()), record.addresses.end());
            auto it = m_reported.find(key);
            // A peer without addresses yet is not reported, since an empty list means it has gone.
            // If it was reported earlier, the loop below deals with it.
            if (record.addresses.empty()) continue;
            if (it != m_reported.end() && it->second.addresses == record.addresses && it->second.txt == record.txt) continue;
            m_reported[key] = Reported{record.addresses, record.txt};
            report(label, record);
        }
        // Finds the peers that were reported and now have no instance or no address left; each is
        // forgotten and reported once with an empty record.
        for (auto it = m_reported.begin(); it != m_reported.end();) {
            bool still = false;
            if (auto inst = instances.find(it->first); inst != instances.end()) {
                // Still has addresses if it was re-reported above with some.
                dns::Name name{inst->second};
                name.insert(name.end(), m_service.begin(), m_service.end());
                still = has_addresses(name);
            }
            if (still) {
                ++it;
                continue;
            }
            const std::string label = it->first;
            it = m_reported.erase(it);
            PeerRecord gone;
            gone.last_seen = now;
            report(label, gone);
        }
    }

    // The same join of SRV and address records as above, stopping at the first hit.
    bool has_addresses(const dns::Name& instance) const {
        for (const auto& c : m_cache) {
            if (c.record.type != dns::type::srv || !dns::same_name(c.record.name, instance)) continue;
            const auto& srv = std::get<dns::Srv>(c.record.data);
            for (const auto& h : m_cache)
                if ((h.record.type == dns::type::a || h.record.type == dns::type::aaaa) &&
                    dns::same_name(h.record.name, srv.target))
                    return true;
        }
        return false;
    }

    void report(const std::string& label, const PeerRecord& record) {
        if (m_stopped || !m_config.on_peer) return;
        // Runs inside update_peers, in the middle of its loops. Calls the callback makes on the
        // engine handle are posted, so they cannot alter the maps being walked.
        m_config.on_peer(label, record);
    }

    // One coroutine per socket. The buffer can be reused because on_packet finishes with the bytes
    // before the next receive starts.
    static asio::awaitable<void> receive(std::shared_ptr<EngineImpl> self, udp::socket& socket) {
        std::vector<std::uint8_t> buffer(dns::max_message_bytes);
        while (!self->m_stopped) {
            udp::endpoint from;
            // No structured bindings across co_await: g++ 12 mishandles them in coroutine frames.
            const auto result = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
            const auto ec = std::get<0>(result);
            const auto n = std::get<1>(result);
            // After a stop nothing more may be processed; other receive errors are logged and the
            // loop goes on.
            if (self->m_stopped || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                spdlog::debug("mdns: receive failed: {}", ec.message());
                continue;
            }
            self->on_packet({buffer.data(), n}, from);
        }
    }

    static asio::awaitable<void> query_loop(std::shared_ptr<EngineImpl> self) {
        while (!self->m_stopped) {
            if (!self->m_interfaces.empty()) self->send_query();
            self->m_query_timer.expires_after(self->m_config.query_interval);
            // The result is ignored: an ordinary expiry and a cancel by add_interface both mean
            // that it is time to query again, and the loop condition handles a stop.
            co_await self->m_query_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    // Wakes when the first cached record expires, or when a packet brings one that expires sooner; never while
    // nothing is cached, so an idle network wakes nobody.
    static asio::awaitable<void> sweep_loop(std::shared_ptr<EngineImpl> self) {
        while (!self->m_stopped) {
            // With an empty cache this is the clock's largest time, so the wait lasts until
            // something cancels the timer.
            self->m_sweep_timer.expires_at(self->next_expiry());
            const auto [woken] = co_await self->m_sweep_timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (self->m_stopped) co_return;
            // A packet brought an earlier expiry, so the loop goes round to read the new deadline
            // before sweeping.
            if (woken == asio::error::operation_aborted) continue;
            self->update_peers(Clock::now());
        }
    }

    // Must stay ahead of the timers: members are built in declaration order and the timers are
    // constructed from it.
    asio::strand<asio::any_io_executor> m_strand;
    EngineConfig m_config;
    dns::Name m_service;
    dns::Name m_instance;
    std::optional<udp::socket> m_v4;
    std::optional<udp::socket> m_v6;
    std::map<asio::ip::address_v4, Interface> m_interfaces;
    // Sorted by port, which host_name relies on to find the lowest; addresses are sets, so each
    // appears once per port.
    std::map<std::uint16_t, std::set<asio::ip::address>> m_ports;
    std::map<std::string, std::string> m_txt;
    std::vector<dns::Record> m_announced;  ///< own records multicast and not yet taken back
    int m_announce_rounds = 0;
    // Searched linearly in many places; max_cached_records keeps those scans bounded.
    std::vector<Cached> m_cache;
    // Keyed by lower-case label. An entry exists exactly while the last report for that peer had
    // addresses.
    std::map<std::string, Reported> m_reported;
    /// Last answer per asking address; a budget per asker keeps one chatty host (ourselves
    /// included, whose own queries loop back) from silencing the answers others need.
    std::map<asio::ip::address, Clock::time_point> m_last_response;
    asio::steady_timer m_query_timer;
    asio::steady_timer m_announce_timer;
    asio::steady_timer m_sweep_timer;
    bool m_stopped = false;
};

// The caller's side of the engine. Each operation is posted with a shared pointer of its own,
// which keeps the engine alive until the operation has run, even if the handle is gone by then.
class EngineHandle final : public Engine {
public:
    explicit EngineHandle(std::shared_ptr<EngineImpl> impl) : m_impl(std::move(impl)) {}
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;
    ~EngineHandle() override {
        // Posted rather than run in place, so dropping the handle from inside the peer callback
        // does not destroy that callback while it executes.
        asio::post(m_impl->strand(), [impl = m_impl] { impl->stop(); });
    }

    void clear_announcement() override {
        asio::post(m_impl->strand(), [impl = m_impl] { impl->clear_announcement(); });
    }
    void announce_addresses(std::uint16_t port, std::vector<asio::ip::address> addresses) override {
        asio::post(m_impl->strand(), [impl = m_impl, port, a = std::move(addresses)] { impl->announce_addresses(port, a); });
    }
    std::expected<void, EngineError> set_txt(std::string name, std::string value) override {
        // Checked on the caller's thread so that the error can be returned at once; the strand
        // sees only attributes that passed.
        auto s = dns::txt_string(name, value);
        if (!s) return std::unexpected(EngineError{EngineError::Kind::BadTxt, s.error().text});
        asio::post(m_impl->strand(), [impl = m_impl, n = std::move(name), v = std::move(value)] { impl->set_txt(n, v); });
        return {};
    }
    void add_interface(asio::ip::address_v4 address) override {
        asio::post(m_impl->strand(), [impl = m_impl, address] { impl->add_interface(address); });
    }
    void remove_interface(asio::ip::address_v4 address) override {
        asio::post(m_impl->strand(), [impl = m_impl, address] { impl->remove_interface(address); });
    }

private:
    std::shared_ptr<EngineImpl> m_impl;
};

}  // namespace

std::string debug_string(const PeerRecord& record) {
    std::ostringstream out;
    out << "PeerRecord { addresses: [";
    for (std::size_t i = 0; i < record.addresses.size(); ++i) {
        const auto& [a, p] = record.addresses[i];
        // IPv6 addresses get brackets so that the port stays readable, as in [::1]:80.
        out << (i ? ", " : "") << (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) << ':' << p;
    }
    out << "], txt: {";
    bool first = true;
    for (const auto& [k, v] : record.txt) {
        out << (first ? "" : ", ") << k;
        // An attribute may have no value at all, which is not the same as an empty one: "k" is
        // printed for the first and "k=" for the second.
        if (v) out << "=" << *v;
        first = false;
    }
    out << "} }";
    return out.str();
}

std::string_view EngineError::kind_name() const {
    switch (kind) {
    case Kind::Socket: return "Socket";
    case Kind::BadName: return "BadName";
    case Kind::BadTxt: return "BadTxt";
    }
    // Reached only with a value outside the enumerators; the switch covers each of them.
    return "Unknown";
}

std::expected<std::unique_ptr<Engine>, EngineError> start_engine(asio::any_io_executor executor, EngineConfig config) {
    auto impl = std::make_shared<EngineImpl>(std::move(executor), std::move(config));
    // On failure nothing has been posted yet, so returning here frees the engine and any socket it
    // opened.
    if (auto ok = impl->open(); !ok) return std::unexpected(ok.error());
    impl->start();
    return std::make_unique<EngineHandle>(std::move(impl));
}

}  // namespace vellumtide::mdns
