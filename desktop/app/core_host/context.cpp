/*
 * Builds a feature's context from a host alone and forwards the context's calls to that host. The
 * context holds the host by reference, so the host must outlive it, and node and clients are
 * looked up anew on each call.
 */
#include "core_host/context.hpp"

#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vellumtide::desktop {

DesktopContext DesktopContext::of(core_host::CoreHost& host) {
    return DesktopContext{
        .host = host,
        .settings = nullptr,
        .gui = [](std::function<void()>) { return false; },
        .data_dir = host.data_dir(),
        .clock = platform::runtime::steady_clock(),
        .unix_ms =
            [] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                // A system clock set before 1970 gives a negative count: -5000 comes out as 0,
                // which keeps the field's promise of no negative time.
                return std::max<std::int64_t>(ms, 0);
            },
        .app_link = host.app_share(),
    };
}

std::shared_ptr<core::node::Node> DesktopContext::node() const { return host.try_node(); }

std::shared_ptr<const core::assembly::Clients> DesktopContext::clients() const { return host.clients(); }

std::shared_ptr<const core::assembly::Clients> clients_of(const core_host::CoreHost& host) { return host.clients(); }

void DesktopContext::spawn(boost::asio::awaitable<void> task) const { host.spawn(std::move(task)); }

core_host::StateView DesktopContext::state() const { return host.state_view(); }

}  // namespace vellumtide::desktop
