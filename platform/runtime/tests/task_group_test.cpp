/*
 * Checks that a task group counts the tasks spawned into it and that wait_idle() tells, within a
 * time limit, whether all have ended, be it by returning or by throwing. The tasks run on a real
 * runtime's threads while the test thread waits.
 */
#include "vellumtide/runtime/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/runtime.hpp"

namespace vellumtide::platform::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// Records when the frame that holds it is destroyed.
struct Witness {
    // Shared with the test, so the flag can still be read after the frame is gone.
    std::shared_ptr<std::atomic<bool>> gone;
    ~Witness() { gone->store(true); }
};

asio::awaitable<void> hold_until(CancellationToken release, std::shared_ptr<std::atomic<bool>> gone) {
    Witness witness{std::move(gone)};
    co_await release.cancelled();
}

TEST(TaskGroup, IdleOnlyOnceEveryTaskAndItsFrameAreGone) {
    auto rt = Runtime::start().value();
    TaskGroup group;
    CancellationToken release;
    std::vector<std::shared_ptr<std::atomic<bool>>> gone;
    for (int k = 0; k < 3; ++k) {
        gone.push_back(std::make_shared<std::atomic<bool>>(false));
        group.spawn(rt->executor(), hold_until(release, gone.back()), "holder");
    }
    EXPECT_EQ(group.running(), 3U);
    // No holder can end before release is cancelled, so the 50 ms must run out.
    EXPECT_FALSE(group.wait_idle(50ms));

    release.cancel();
    ASSERT_TRUE(group.wait_idle(10s));
    EXPECT_EQ(group.running(), 0U);
    for (const auto& flag : gone) {
        // Read with no further wait: a group that reported idle before its frames were destroyed
        // could fail here.
        EXPECT_TRUE(flag->load());
    }
}

TEST(TaskGroup, ATaskThatThrowsStillEnds) {
    auto rt = Runtime::start().value();
    TaskGroup group;
    group.spawn(rt->executor(), []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    }(), "thrower");
    EXPECT_TRUE(group.wait_idle(10s));
}

TEST(TaskGroup, AnEmptyGroupIsIdle) {
    TaskGroup group;
    EXPECT_TRUE(group.wait_idle(0ms));
}

}  // namespace
}  // namespace vellumtide::platform::runtime
