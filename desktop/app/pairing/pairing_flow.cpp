/*
 * Drives the pairing status in the core host's shared state, both for hosting a link and for
 * connecting to a phone nearby. `begin_hosting` and `pair_nearby` set a first status and then
 * spawn a coroutine, which replaces it only while a status of that kind still stands, so a late
 * result doesn't undo a cancel. The status is read and changed under `state_mutex`, and `notify`
 * is called after the unlock. `confirm` answers the comparison of codes in between, and `cancel`
 * returns to idle from any status.
 */
#include "pairing/pairing_flow.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "core_host/request_clients.hpp"
#include "base/shortened_wait.hpp"

#include "vellumtide/core/node/net.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/requests/hosting.hpp"
#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/core/pairing/link_addresses.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>


#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vellumtide::desktop::bridge::pairing {

namespace asio = boost::asio;
namespace st = state::pairing;
using asio::ip::udp;
using core::node::event::pairing_status::Reason;
using state::PairingStatus;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::pairing";

// 1601-01-01 to 1970-01-01 in file-time units.
constexpr std::int64_t unix_epoch_file_time = 116'444'736'000'000'000;
constexpr std::int64_t file_time_per_second = 10'000'000;

template <typename... Tags>
bool holds_any(const PairingStatus& status) {
    return (std::holds_alternative<Tags>(status) || ...);
}

/// Replaces the pairing status when `keep_if` accepts the current one; notifies what changed after the unlock.
template <typename Predicate>
void set_status_if(core_host::CoreHost& host, Predicate keep_if, PairingStatus status) {
    auto& shared = host.shared();
    state::ChangeMask changed = 0;
    {
        // Test and replacement share one lock, so the status can't change between them. The
        // predicate runs with the lock held and must not take it again. `changed` stays 0 when it
        // refuses.
        std::lock_guard lock(shared.state_mutex);
        if (keep_if(shared.state.pairing)) changed = shared.state.set_pairing(std::move(status));
    }
    host.notify(changed);
}

void set_status(core_host::CoreHost& host, PairingStatus status) {
    set_status_if(host, [](const PairingStatus&) { return true; }, std::move(status));
}

/// Every address of one family on the machine's interfaces that are up.
std::vector<asio::ip::address> interface_addresses(bool v4) {
    std::vector<asio::ip::address> out;
    ifaddrs* list = nullptr;
    // A failed query looks the same to the caller as a machine without addresses.
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
        if (v4 && i->ifa_addr->sa_family == AF_INET) {
            // Copied rather than cast, because `ifa_addr` is only declared as a generic
            // `sockaddr`.
            sockaddr_in in{};
            std::memcpy(&in, i->ifa_addr, sizeof in);
            std::array<unsigned char, 4> bytes{};
            std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
            out.emplace_back(asio::ip::address_v4(bytes));
        } else if (!v4 && i->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 in{};
            std::memcpy(&in, i->ifa_addr, sizeof in);
            std::array<unsigned char, 16> bytes{};
            std::memcpy(bytes.data(), &in.sin6_addr, bytes.size());
            out.emplace_back(asio::ip::address_v6(bytes));
        }
    }
    ::freeifaddrs(list);
    return out;
}

// True for an empty list as well, so `hosting_task` tests for emptiness separately.
bool only_loopback(const std::vector<protocol::SocketAddress>& addresses) {
    return std::ranges::all_of(addresses,
                               [](const protocol::SocketAddress& a) { return core::node::net::is_loopback_ip(a.ip); });
}

// Waits for a usable address, then publishes the link. The task shares ownership of the node but
// holds the host as a bare pointer, so the host must outlive it.
asio::awaitable<void> hosting_task(std::shared_ptr<core::node::Node> node, core_host::CoreHost* host,
                                   std::chrono::milliseconds wait) {
    const auto still_starting = [](const PairingStatus& s) { return std::holds_alternative<st::Starting>(s); };
    namespace requests = core::requests;
    auto secret = requests::start_hosting(*node);
    if (!secret) {
        logging::log(log_target, logging::Level::Warn, "can't start pairing", {{"error", secret.error().message()}});
        set_status_if(*host, still_starting, st::Failed{secret.error().message()});
        co_return;
    }

    // A code is ready as soon as the endpoint knows a usable address; a PC without one still gets a code. The
    // wait runs on the node's clock (the steady clock in the program), so a test's clock can move past it.
    auto& clock = host->clock();
    const auto began = clock.now();
    std::vector<protocol::SocketAddress> found;
    // Looks before it checks the time, so even a wait of zero gets one look. With the full 5
    // seconds and a poll every 25 ms it looks about 200 times before settling for loopback or
    // nothing.
    for (;;) {
        found = direct_addresses(requests::bound_addresses(*node), requests::away_mode(*node));
        if (!found.empty() && !only_loopback(found)) break;
        if (clock.now() - began >= wait) break;
        // A sleep that reports false ends the task without touching the status.
        if (!co_await clock.sleep_for(address_poll)) co_return;
    }
    // Not even loopback was found, so the link gets the loopback address with the port of the
    // first bound IPv4 socket, if there is one.
    if (found.empty()) {
        for (const auto& bound : requests::bound_addresses(*node)) {
            if (bound.address().is_v4() && bound.port() != 0) {
                found.push_back({asio::ip::address_v4::loopback(), bound.port()});
                break;
            }
        }
    }

    auto link = core::pairing::make_link(*node, *secret, {}, std::nullopt);
    link.addrs = choose_link_addresses(found, core::pairing::primary_local_ip());
    // `hosting_length` has to count whole seconds for this product to be in file-time units: 60
    // seconds would add 600,000,000.
    const auto expires = file_time_now() + hosting_length.count() * file_time_per_second;
    // After a cancel during the wait the status is no longer `Starting`, and the finished link is
    // dropped.
    set_status_if(*host, still_starting, st::Hosting{link.to_url(), expires});
}

asio::awaitable<void> nearby_task(std::shared_ptr<core::node::Node> node, core_host::CoreHost* host,
                                  protocol::DeviceId device) {
    // A known local route is only a help: the list stays empty without one, and the connection is
    // tried all the same.
    std::vector<udp::endpoint> direct;
    if (auto client = client_of<core::requests::NodeClient>(*host)) {
        if (auto route = client->local_route(device)) direct.push_back(*route);
    }
    auto paired = co_await core::pairing::connect(node, host->pairing(), device, std::move(direct));
    if (paired) co_return;
    logging::log(log_target, logging::Level::Info, "nearby pairing ended", {{"error", paired.error().message()}});
    // Only a pairing still connecting becomes unreachable; one that got as far as comparing codes,
    // or was cancelled, keeps its status.
    set_status_if(
        *host, [](const PairingStatus& s) { return std::holds_alternative<st::Connecting>(s); },
        st::Failed{Reason::Unreachable});
}

}  // namespace

std::chrono::milliseconds address_wait_from(std::optional<std::string_view> value) {
    return shortened_wait(value, address_wait);
}

std::int64_t file_time_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The system clock's time since 1970 is cut to 100 ns units and moved to the 1601 epoch, so
    // one second after 1970 began gives the constant plus 10,000,000.
    return unix_epoch_file_time +
           std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(since_epoch)
               .count();
}

double unix_ms_from_file_time(std::int64_t file_time) {
    const std::int64_t d = file_time - unix_epoch_file_time;
    // Times before 1970 read as 0, so the result is never negative.
    if (d < 0) return 0;
    // Whole seconds and the rest are converted apart: 15,000,000 units past 1970 give 1 * 1000 +
    // 5,000,000 / 10,000 = 1500 ms. Parts of a millisecond are cut off.
    return static_cast<double>((d / file_time_per_second) * 1000 + (d % file_time_per_second) / 10'000);
}

std::vector<protocol::SocketAddress> direct_addresses(std::span<const udp::endpoint> bound, bool away) {
    std::vector<protocol::SocketAddress> out;
    for (const auto& socket : bound) {
        if (socket.port() == 0) continue;
        const auto ip = socket.address();
        std::vector<asio::ip::address> ips;
        // A socket bound to the wildcard address has no address a phone could use, so it stands
        // for every address of its family on the interfaces that are up, each with the socket's
        // port.
        if (ip.is_unspecified())
            ips = interface_addresses(ip.is_v4());
        else
            ips.push_back(ip);
        for (const auto& each : ips) {
            // Outside away mode only local addresses are kept.
            if (!away && !core::node::net::is_local_ip(each)) continue;
            protocol::SocketAddress address{each, socket.port()};
            // A wildcard socket and one bound to a single address can yield the same pair; the
            // first keeps its place.
            if (std::ranges::find(out, address) == out.end()) out.push_back(address);
        }
    }
    return out;
}

std::vector<protocol::SocketAddress> choose_link_addresses(std::span<const protocol::SocketAddress> collected,
                                                           const std::optional<asio::ip::address>& primary) {
    auto chosen = core::pairing::link_addresses(collected, primary);
    if (!chosen.empty()) return chosen;
    // Only when the usual choice picks nothing do loopback addresses go in, up to the same
    // maximum. With none of those either, the result is empty.
    for (const auto& a : collected) {
        if (chosen.size() == core::pairing::max_link_addresses) break;
        if (core::node::net::is_loopback_ip(a.ip)) chosen.push_back(a);
    }
    return chosen;
}

void begin_hosting(core_host::CoreHost& host) {
    auto& shared = host.shared();
    state::ChangeMask changed = 0;
    {
        // The check and the move to `Starting` share one lock, so a phone can't begin connecting
        // between them. The early return leaves the status alone and notifies nobody.
        std::lock_guard lock(shared.state_mutex);
        // A pairing with a phone under way is not disturbed.
        if (holds_any<st::Connecting, st::Comparing, st::Confirmed>(shared.state.pairing)) return;
        changed = shared.state.set_pairing(st::Starting{});
    }
    host.notify(changed);
    auto node = host.try_node();
    if (!node) {
        set_status(host, st::Failed{std::string("not ready")});
        return;
    }
    // `getenv` needs a terminated string, which a `string_view` doesn't promise, hence the
    // temporary. The value is turned into a duration before the task is spawned, so the task keeps
    // no pointer into the environment.
    const char* wait = std::getenv(std::string(address_wait_variable).c_str());
    host.spawn(hosting_task(std::move(node), &host,
                            address_wait_from(wait != nullptr ? std::optional<std::string_view>(wait) : std::nullopt)));
}

void pair_nearby(core_host::CoreHost& host, const protocol::DeviceId& device) {
    auto node = host.try_node();
    if (!node) return;
    // Has to come before the spawn: `nearby_task` reports a failure only while the status is
    // `Connecting`.
    set_status(host, st::Connecting{device});
    host.spawn(nearby_task(std::move(node), &host, device));
}

void confirm(core_host::CoreHost& host, bool codes_match) {
    auto node = client_of<core::requests::NodeClient>(host);
    if (!node) return;
    // Copied under the lock so that the node is called without holding it; the copy also lets
    // `same_check` recognise this very check afterwards.
    std::optional<st::Comparing> comparing;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        if (const auto* c = std::get_if<st::Comparing>(&shared.state.pairing)) comparing = *c;
    }
    if (!comparing) return;
    if (auto answered = node->confirm_pairing_code(codes_match); !answered)
        logging::log(log_target, logging::Level::Warn, "can't answer the code check",
                     {{"error", answered.error().message()}});
    // The answer may finish the pairing at once: a "paired" the core reported meanwhile is never turned back.
    const auto same_check = [&](const PairingStatus& s) {
        // Compares the whole value, so a newer check that differs from the copy isn't settled by
        // this answer.
        const auto* c = std::get_if<st::Comparing>(&s);
        return c != nullptr && *c == *comparing;
    };
    if (codes_match)
        set_status_if(host, same_check, st::Confirmed{comparing->device, comparing->code});
    else
        set_status_if(host, same_check, st::Failed{Reason::Declined});
}

void cancel(core_host::CoreHost& host) {
    if (auto node = client_of<core::requests::NodeClient>(host)) node->stop_hosting();
    // Set whatever the status was; a task still running then no longer finds the status it waits
    // to replace.
    set_status(host, st::Idle{});
}

void set_nearby_shown(core_host::CoreHost& host, bool shown) {
    // Without a client the wish is dropped, not kept for later.
    if (auto node = client_of<core::requests::NodeClient>(host)) node->set_fast_discovery(shown);
}

}  // namespace vellumtide::desktop::bridge::pairing
