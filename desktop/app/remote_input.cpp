#include "remote_input.hpp"

#include "state.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vellumtide::desktop::remote_input {
namespace {

// One per process: the atomic swap makes sure at most one watchdog runs.
std::atomic<std::uint64_t> g_last_laser_ms{0};

std::uint64_t wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

float fraction(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

boost::asio::awaitable<void> laser_watchdog(core_host::CoreHost& host) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(laser_check_every);
        co_await timer.async_wait(boost::asio::use_awaitable);
        const auto last = g_last_laser_ms.load();
        if (last == 0) co_return;
        const auto now = wall_ms();
        if (now > last && now - last > static_cast<std::uint64_t>(laser_timeout.count())) {
            clear_laser(host);
            co_return;
        }
    }
}

}  // namespace

void laser(core_host::CoreHost& host, const protocol::DeviceId& device, bool on, float x, float y) {
    if (!on) {
        clear_laser(host);
        return;
    }
    const state::RemotePointer point{device, fraction(x), fraction(y)};
    bool changed = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& current = host.shared().state.remote_pointer;
        if (current != point) {
            current = point;
            changed = true;
        }
    }
    if (changed) host.notify(state::mask_pc_sharing);
    // A clock before 1970 reads 0, which would look like "no laser": keep the watchdog's check meaningful.
    const auto now = std::max<std::uint64_t>(wall_ms(), 1);
    if (g_last_laser_ms.exchange(now) == 0) host.spawn(laser_watchdog(host));
}

void clear_laser(core_host::CoreHost& host) {
    g_last_laser_ms.store(0);
    bool had = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& current = host.shared().state.remote_pointer;
        had = current.has_value();
        current.reset();
    }
    if (had) host.notify(state::mask_pc_sharing);
}

}  // namespace vellumtide::desktop::remote_input
