#include "remote_control/remote_input.hpp"

#include "core_host/core_host.hpp"
#include "state/app_state.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vellumtide::desktop::remote_input {
namespace {

/// Milliseconds since 1970; none for a clock set before it.
std::optional<std::uint64_t> wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (ms < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

/// Keeps `last` at now; true when nothing was kept before (the caller starts the watch). A clock before 1970
/// stores 1, which still reads as "kept".
bool keep_now(std::atomic<std::uint64_t>& last) { return last.exchange(std::max<std::uint64_t>(wall_ms().value_or(1), 1)) == 0; }

float fraction(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

/// Every half second: ends when `last` was cleared, calls `on_quiet` once it has been quiet for `after`.
boost::asio::awaitable<void> quiet_watch(std::atomic<std::uint64_t>& last, std::chrono::milliseconds after,
                                         std::function<void()> on_quiet) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(laser_check_every);
        co_await timer.async_wait(boost::asio::use_awaitable);
        switch (check_quiet(last.load(), wall_ms(), after)) {
        case Check::End: co_return;
        case Check::Quiet: on_quiet(); co_return;
        case Check::Keep: break;
        }
    }
}

}  // namespace

Check check_quiet(std::uint64_t last, std::optional<std::uint64_t> now, std::chrono::milliseconds after) {
    if (last == 0) return Check::End;
    if (!now) return Check::Keep;
    const std::uint64_t passed = *now > last ? *now - last : 0;
    return passed > static_cast<std::uint64_t>(after.count()) ? Check::Quiet : Check::Keep;
}

void laser(core_host::CoreHost& host, Times& times, const protocol::DeviceId& device, bool on, float x, float y) {
    if (!on) {
        clear_laser(host, times);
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
    auto& last = times.last_laser_ms;
    if (keep_now(last)) host.spawn(quiet_watch(last, laser_timeout, [&host, &times] { clear_laser(host, times); }));
}

void clear_laser(core_host::CoreHost& host, Times& times) {
    times.last_laser_ms.store(0);
    bool had = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& current = host.shared().state.remote_pointer;
        had = current.has_value();
        current.reset();
    }
    if (had) host.notify(state::mask_pc_sharing);
}

void input_arrived(core_host::CoreHost& host, Times& times) {
    auto& last = times.last_input_ms;
    if (keep_now(last))
        host.spawn(quiet_watch(last, input_quiet_after, [&host, &times] { dismiss_prompt(host, times); }));
}

void dismiss_prompt(core_host::CoreHost& host, Times& times) {
    times.last_input_ms.store(0);
    bool had = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& prompt = host.shared().state.remote_prompt;
        had = prompt.has_value();
        prompt.reset();
    }
    if (had) host.notify(state::mask_pc_sharing);
}

}  // namespace vellumtide::desktop::remote_input
