#include "localsend/discovery.hpp"

#include "localsend/text.hpp"
#include "localsend/client.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::localsend {

namespace asio = boost::asio;
using udp = asio::ip::udp;
namespace {
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t datagram_buffer = 8192;
}  // namespace

MulticastDto own_multicast_dto(const InfoDto& own, bool announce) {
    MulticastDto m;
    m.alias = own.alias;
    m.version = std::string(protocol_version);
    m.device_model = own.device_model.value_or("Vellumtide");
    m.device_type = own.device_type.value_or("desktop");
    m.fingerprint = own.fingerprint;
    m.port = own.port.value_or(k_default_port);
    m.protocol = "https";
    m.download = false;
    m.announce = announce;
    m.announcement = announce;
    return m;
}

namespace {

// Any routable address: connecting a UDP socket to it sends nothing, but picks the interface of the
// default route, whose address is this PC's primary one.
constexpr std::string_view route_probe_address = "192.0.2.1";

std::optional<asio::ip::address_v4> primary_address(const asio::any_io_executor& executor) {
    udp::socket probe(executor);
    boost::system::error_code ec;
    probe.open(udp::v4(), ec);
    if (!ec) (void)platform::files::close_on_exec(probe.native_handle());
    if (!ec) probe.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (!ec) probe.connect(udp::endpoint(asio::ip::make_address_v4(std::string(route_probe_address)), 80), ec);
    if (ec) return std::nullopt;
    const auto local = probe.local_endpoint(ec);
    if (ec || !local.address().is_v4()) return std::nullopt;
    return local.address().to_v4();
}

}  // namespace

std::expected<udp::socket, boost::system::error_code> bind_discovery_socket(const asio::any_io_executor& executor,
                                                                            std::uint16_t port) {
    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (ec) return std::unexpected(ec);
    (void)platform::files::close_on_exec(socket.native_handle());
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::reuse_address(true), ignored);
    socket.set_option(asio::socket_base::broadcast(true), ignored);
    socket.set_option(asio::ip::multicast::enable_loopback(true), ignored);
    socket.set_option(asio::ip::multicast::hops(255), ignored);
    socket.non_blocking(true, ec);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (ec) return std::unexpected(ec);
    const auto group = asio::ip::make_address_v4(std::string(multicast_group));
    socket.set_option(asio::ip::multicast::join_group(group), ignored);
    // Loopback hears LocalSend apps on this PC; the primary interface the network, when the default differs.
    std::vector<asio::ip::address_v4> interfaces{asio::ip::address_v4::loopback()};
    if (const auto primary = primary_address(executor); primary && *primary != interfaces.front())
        interfaces.push_back(*primary);
    for (const auto& address : interfaces) socket.set_option(asio::ip::multicast::join_group(group, address), ignored);
    return socket;
}

struct Discovery::State : std::enable_shared_from_this<Discovery::State> {
    // The sockets and the timer are used by the loops and by `stop` from any thread: one strand for all.
    State(const asio::any_io_executor& executor, Server& s, DiscoverySettings d)
        : io(asio::make_strand(executor)), server(s), update_peer(s.peer_updater()), settings(d), socket(io), timer(io),
          tls(client_tls_config()) {}

    asio::any_io_executor io;
    Server& server;
    // For the register tasks, which may end after the server is gone.
    std::function<bool(const NearbyDevice&)> update_peer;
    DiscoverySettings settings;
    udp::socket socket;
    std::optional<udp::socket> extra;  // on the advertised port when it is not the group's
    // The group's port once it is free again, while `socket` had to take a port of its own at start.
    std::optional<udp::socket> group_listener;
    bool on_group_port = true;
    asio::steady_timer timer;
    std::shared_ptr<asio::ssl::context> tls;
    std::atomic<bool> stopping = false;
    mutable std::mutex registers_mutex;
    std::size_t registers_running = 0;
    std::map<std::string, std::size_t> registers_by_host;  // under `registers_mutex`
    std::size_t registers_peak = 0;

    std::uint16_t advertised_port() const {
        return settings.advertised_port != 0 ? settings.advertised_port : server.own_info().port.value_or(0);
    }
    bool port_of_its_own(std::uint16_t port) const { return port != settings.discovery_port && port != 0; }

    udp::endpoint group(std::uint16_t port) const {
        return {asio::ip::make_address_v4(std::string(multicast_group)), port};
    }

    asio::awaitable<void> announce() {
        const std::uint16_t port = advertised_port();
        InfoDto own = server.own_info();
        own.port = port;
        const auto text = encode(own_multicast_dto(own, settings.receiving));
        // A device listening only on our port (one configured like us) hears the second; one on this PC
        // whose group membership misses loopback, the third.
        std::vector<udp::endpoint> to{group(settings.discovery_port)};
        if (port_of_its_own(port)) {
            to.push_back(group(port));
            to.emplace_back(asio::ip::address_v4::loopback(), port);
        }
        for (const auto& endpoint : to) co_await socket.async_send_to(asio::buffer(text), endpoint, tuple_awaitable);
    }

    // One received datagram: anything that reads as another device's announcement is listed; a device
    // that asks for an answer gets our record by HTTPS, pinned to the fingerprint it announced.
    void register_with(const udp::endpoint& from, std::string_view bytes, const std::shared_ptr<State>& self) {
        auto dto = decode_multicast(bytes);
        if (!dto) return;
        InfoDto own = server.own_info();
        if (dto->fingerprint == own.fingerprint || trim(dto->alias).empty()) return;
        NearbyDevice d;
        d.alias = dto->alias;
        d.device_type = device_type_or_default(dto->device_type);
        d.device_model = dto->device_model;
        d.fingerprint = dto->fingerprint;
        d.host = from.address().to_string();
        d.port = dto->port == 0 ? k_default_port : dto->port;
        d.protocol = *protocol_name(dto->protocol);
        d.key = peer_key(d.fingerprint, d.host, d.port);
        server.update_peer(d);
        // Only a running server can take what the device would send after registering.
        if (!dto->wants_answer() || !settings.receiving || stopping) return;
        {
            // Each answer may wait seconds on a silent device; datagrams cost the sender nothing.
            // One host's devices take a few of the answers at most, so a flood from one host leaves room for
            // another host's real device to be answered and confirmed.
            std::lock_guard lock(registers_mutex);
            if (registers_running >= max_registers_at_once) return;
            auto& of_host = registers_by_host[d.host];
            if (of_host >= max_registers_per_host) return;
            ++of_host;
            ++registers_running;
            registers_peak = std::max(registers_peak, registers_running);
        }
        own.port = advertised_port();
        Target target{d.host, d.port, d.protocol, d.fingerprint};
        asio::co_spawn(
            io,
            [self, own, target]() -> asio::awaitable<void> {
                auto info = co_await post_register(self->tls, own_multicast_dto(own, false), target);
                // The device's own answer is what it says of itself now: it replaces what its announcement
                // said, unless it is ours, blank, or from another device than the one announced.
                if (!info || self->stopping || info->fingerprint == own.fingerprint || !target.fingerprint ||
                    !fingerprint_matches(info->fingerprint, *target.fingerprint) || trim(info->alias).empty())
                    co_return;
                NearbyDevice answered;
                answered.alias = info->alias;
                answered.device_type = device_type_or_default(info->device_type);
                answered.device_model = info->device_model;
                answered.fingerprint = info->fingerprint;
                answered.host = target.host;
                answered.port = info->port.value_or(target.port);
                answered.protocol = info->protocol.value_or(target.protocol);
                answered.key = peer_key(answered.fingerprint, answered.host, answered.port);
                answered.confirmed = true;
                (void)self->update_peer(answered);
            },
            [self, host = target.host](const std::exception_ptr&) {
                std::lock_guard lock(self->registers_mutex);
                --self->registers_running;
                if (auto at = self->registers_by_host.find(host);
                    at != self->registers_by_host.end() && --at->second == 0)
                    self->registers_by_host.erase(at);
            });
    }

    asio::awaitable<void> listen(std::shared_ptr<State> self, udp::socket& from_socket) {
        std::vector<char> buffer(datagram_buffer);
        while (!stopping) {
            udp::endpoint from;
            auto [ec, n] = co_await from_socket.async_receive_from(asio::buffer(buffer), from, tuple_awaitable);
            if (stopping || ec == asio::error::operation_aborted) co_return;
            if (ec) continue;
            register_with(from, std::string_view(buffer.data(), n), self);
        }
    }

    // Any program's socket may hold the group's port for a while (a port the system handed out, say): without
    // it nothing sent to the group is heard, so it is asked for again each round until it is had.
    void take_group_port(const std::shared_ptr<State>& self) {
        if (on_group_port || stopping) return;
        auto bound = bind_discovery_socket(io, settings.discovery_port);
        if (!bound) return;
        on_group_port = true;
        group_listener.emplace(std::move(*bound));
        spdlog::info("LocalSend discovery hears the group's port again port={}", settings.discovery_port);
        asio::co_spawn(io, listen(self, *group_listener), asio::detached);
    }

    asio::awaitable<void> announce_loop(std::shared_ptr<State> self) {
        while (!stopping) {
            take_group_port(self);
            co_await announce();
            timer.expires_after(settings.period);
            co_await timer.async_wait(tuple_awaitable);
            // Without a server running nothing answers the announcements, so silence says nothing then.
            if (settings.receiving && !stopping) (void)server.expire_peers(settings.peer_lifetime);
        }
    }
};

Discovery::Discovery(asio::io_context& io, Server& server, DiscoverySettings settings)
    : Discovery(io.get_executor(), server, settings) {}

Discovery::Discovery(const asio::any_io_executor& executor, Server& server, DiscoverySettings settings)
    : m_state(std::make_shared<State>(executor, server, settings)) {}

Discovery::~Discovery() { stop(); }

std::size_t Discovery::registers_peak() const {
    std::lock_guard lock(m_state->registers_mutex);
    return m_state->registers_peak;
}

std::expected<void, std::string> Discovery::start() {
    auto& s = *m_state;
    // Another program holding the group's port without sharing it: a port of our own still announces, and
    // hears what is sent to it.
    auto primary = bind_discovery_socket(s.io, s.settings.discovery_port);
    if (!primary) {
        spdlog::info("LocalSend discovery port is held by another program; it is asked for again each round "
                     "port={} error=\"{}\"",
                     s.settings.discovery_port, primary.error().message());
        s.on_group_port = false;
        primary = bind_discovery_socket(s.io, 0);
    }
    if (!primary) {
        spdlog::warn("can't bind LocalSend UDP discovery socket error={}", primary.error().message());
        return std::unexpected(primary.error().message());
    }
    s.socket = std::move(*primary);
    const std::uint16_t advertised = s.advertised_port();
    if (s.port_of_its_own(advertised)) {
        if (auto extra = bind_discovery_socket(s.io, advertised)) s.extra.emplace(std::move(*extra));
    }
    asio::co_spawn(s.io, s.listen(m_state, s.socket), asio::detached);
    if (s.extra) asio::co_spawn(s.io, s.listen(m_state, *s.extra), asio::detached);
    asio::co_spawn(s.io, s.announce_loop(m_state), asio::detached);
    return {};
}

void Discovery::refresh() {
    asio::post(m_state->io, [state = m_state] { state->timer.cancel(); });
}

void Discovery::stop() {
    if (m_state->stopping.exchange(true)) return;
    asio::post(m_state->io, [state = m_state] {
        boost::system::error_code ec;
        state->timer.cancel();
        state->socket.close(ec);
        if (state->extra) state->extra->close(ec);
        if (state->group_listener) state->group_listener->close(ec);
    });
}

}  // namespace vellumtide::core::localsend
