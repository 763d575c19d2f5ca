/*
 * Feeds the presence code from X11 and the Linux kernel. A netlink socket wakes a coroutine on the
 * host's runtime; after each burst of notices it scans the adapters again, hands the result to
 * watch_network, and then tells the node. The wake description is handled before the node client
 * is looked up, so it is kept up to date even while there is no node. Idle time is independent of
 * this path and is asked of the X server on each call.
 */
#include "presence/pc_sources.hpp"

#include "base/logging.hpp"
#include "presence/wake_adapters.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/wake/client.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

// Last: Xlib's macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vellumtide::desktop {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

namespace asio = boost::asio;
using Netlink = asio::generic::raw_protocol;

// Counted from the first notice of a burst, not the last, so a steady stream of notices can't
// postpone the handling forever.
constexpr std::chrono::seconds settle_time{1};

/// The new description kept and sent to the phones, then the node told.
asio::awaitable<void> network_changed(core_host::CoreHost& host) {
    read_wake_adapters(host);
    // Looked up for each burst, since the node may start after the watching did.
    auto node = client_of<core::requests::NodeClient>(host);
    if (!node) co_return;
    logging::log("vellumtide_desktop", logging::Level::Debug, "network changed");
    auto telling = node->network_changed();
    co_await std::move(telling);
}

// The coroutine owns its share of the socket, which therefore lives as long as the loop; the host
// is only referenced and must outlive it.
asio::awaitable<void> follow_changes(core_host::CoreHost& host, std::shared_ptr<Netlink::socket> socket,
                                    std::function<void()> followed) {
    // The messages are never parsed: their arrival alone triggers a full new scan, so one cut off
    // by the buffer's size loses nothing.
    std::array<char, 8192> buffer{};
    for (;;) {
        // as_tuple returns a failure as a value, so a closed socket ends the loop instead of
        // throwing out of the coroutine.
        auto receiving = socket->async_receive(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        const auto [error, got] = co_await std::move(receiving);
        (void)got;
        if (error) co_return;  // closed with the runtime
        auto settling = platform::runtime::steady_clock().sleep_for(settle_time);
        if (!co_await std::move(settling)) co_return;
        // What arrived during the wait belongs to the same burst.
        boost::system::error_code ignored;
        while (socket->available(ignored) > 0 && !ignored) (void)socket->receive(asio::buffer(buffer), 0, ignored);
        // A notice that arrives while this runs stays queued in the socket and starts another
        // round, so no change is missed.
        auto handling = network_changed(host);
        co_await std::move(handling);
        if (followed) followed();
    }
}

}  // namespace

void watch_network_changes(core_host::CoreHost& host, std::function<void()> followed) {
    auto socket = std::make_shared<Netlink::socket>(host.runtime().executor());
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Links coming and going, plus IPv4 and IPv6 address changes; the kernel sends notices only
    // for the groups named at bind.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    boost::system::error_code error;
    socket->open(Netlink(AF_NETLINK, NETLINK_ROUTE), error);
    if (!error) (void)platform::files::close_on_exec(socket->native_handle());
    if (!error) socket->bind(Netlink::endpoint(&address, sizeof address), error);
    if (error) {
        logging::log("vellumtide_desktop::net", logging::Level::Warn, "can't watch for network changes",
                     {{"error", error.message()}});
        return;
    }
    host.spawn(follow_changes(host, std::move(socket), std::move(followed)));
}

std::optional<std::chrono::milliseconds> XIdleSource::since_last_input() {
    // Only a display on this machine: a connection to another host could hold the core's worker for long.
    const char* name = std::getenv("DISPLAY");
    // ":0" passes, while "localhost:10.0", the usual form of a forwarded display, is refused.
    if (name == nullptr || name[0] != ':') return std::nullopt;
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
    if (!display) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display.get(), &event_base, &error_base) == 0) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::nullopt;
    std::optional<std::chrono::milliseconds> idle;
    // The root window only selects the screen; the server reports idle time in milliseconds.
    if (XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info) != 0)
        idle = std::chrono::milliseconds(info->idle);
    XFree(info);
    return idle;
}

void read_wake_adapters(core_host::CoreHost& host) {
    // May be null without a node; the state is still updated then, and only the sending is
    // skipped.
    auto wake_client = client_of<core::wake::Client>(host);
    (void)core_host::watch_network(host, wake_adapters(), [&host, wake_client](const core_host::WakeInfo& wake) {
        if (wake_client) host.spawn(wake_client->send_wake_info(protocol::PcWakeInfo{wake.macs, wake.broadcasts}));
    });
}

core_host::WakeInfo wake_adapters() {
    const presence::WakeOnLanScan scan = presence::scan(presence::system_interfaces());
    core_host::WakeInfo wake;
    wake.macs = scan.macs;
    wake.broadcasts = scan.broadcasts;
    for (const auto& a : scan.adapters)
        wake.adapters.push_back(
            state::WakeAdapter{a.label, a.mac, a.broadcasts, a.wired, std::string(presence::state_text(a.state))});
    return wake;
}

}  // namespace vellumtide::desktop
