#include "remote_control/remote_input.hpp"

#include "core_host/core_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace vellumtide::desktop::remote_input {
namespace {

using namespace std::chrono_literals;

TEST(QuietWatch, EachCheckEndsKeepsOrFindsItQuiet) {
    struct Case {
        const char* what;
        std::uint64_t last;
        std::optional<std::uint64_t> now;
        Check want;
    };
    constexpr std::uint64_t t = 1'800'000'000'000;
    const Case cases[] = {
        {"cleared from elsewhere: the watch ends without acting", 0, t, Check::End},
        {"cleared, with a clock before 1970", 0, std::nullopt, Check::End},
        {"input a moment ago", t, t + 500, Check::Keep},
        {"exactly four seconds is not more", t, t + 4000, Check::Keep},
        {"just over four seconds", t, t + 4001, Check::Quiet},
        {"clock set back a minute: no time has passed", t, t - 60'000, Check::Keep},
        {"clock before 1970: skipped", t, std::nullopt, Check::Keep},
    };
    for (const auto& c : cases) EXPECT_EQ(check_quiet(c.last, c.now, input_quiet_after), c.want) << c.what;
}

/// The laser `host` shows now; none while hidden.
std::optional<state::RemotePointer> shown_laser(core_host::CoreHost& host) {
    std::lock_guard lock(host.shared().state_mutex);
    return host.shared().state.remote_pointer;
}

TEST(LaserWatch, EachHostHidesItsOwnLaserOnceItFallsSilent) {
    // Two hosts in one process, as tests have them, each with its program's times: a watch running for one must
    // not stand in for the other's. The times outlive the hosts, as the program's do.
    Times first_times;
    Times second_times;
    auto first = core_host::CoreHost::create("unused");
    auto second = core_host::CoreHost::create("unused");
    ASSERT_TRUE(first.has_value() && second.has_value());
    std::mutex mutex;
    std::condition_variable woken;
    for (auto* host : {first->get(), second->get()}) {
        host->listen(state::mask_pc_sharing, [&] {
            std::lock_guard lock(mutex);
            woken.notify_all();
            return true;
        });
    }
    protocol::DeviceId::Bytes bytes;
    bytes.fill(3);
    const protocol::DeviceId phone(bytes);
    laser(**first, first_times, phone, true, 0.25f, 0.5f);
    laser(**second, second_times, phone, true, 2.0f, -1.0f);
    EXPECT_EQ(shown_laser(**first), (state::RemotePointer{phone, 0.25f, 0.5f}));
    EXPECT_EQ(shown_laser(**second), (state::RemotePointer{phone, 1.0f, 0.0f})) << "held to the screen";

    std::unique_lock lock(mutex);
    // Bounded only to end a failing run: each watch hides its laser some four seconds after its last point.
    EXPECT_TRUE(woken.wait_for(lock, 60s, [&] { return !shown_laser(**first) && !shown_laser(**second); }));
}

}  // namespace
}  // namespace vellumtide::desktop::remote_input
