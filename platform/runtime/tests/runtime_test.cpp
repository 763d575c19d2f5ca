#include "vellumtide/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "support.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/thread_name.hpp"

namespace vellumtide::platform::runtime {
namespace {

namespace asio = boost::asio;

TEST(Runtime, EveryThreadCarriesTheCoreName) {
    auto runtime = Runtime::start().value();
    EXPECT_EQ(runtime->worker_threads(), 2U);
    EXPECT_EQ(runtime->thread_name(), "vellumtide-core");
    auto names = test::block_on_limited(*runtime, [](Runtime& rt) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        seen.push_back(current_thread_name());
        EXPECT_TRUE(rt.in_runtime_thread());
        seen.push_back(co_await rt.run_blocking([] { return current_thread_name(); }));
        co_return seen;
    }(*runtime));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"vellumtide-core", "vellumtide-core"}));
    EXPECT_FALSE(runtime->in_runtime_thread());
}

TEST(Runtime, LongThreadNameIsCutForTheSystemOnly) {
    auto runtime = Runtime::start({.worker_threads = 1, .blocking_threads = 1, .thread_name = "vellumtide-core-extra"}).value();
    EXPECT_EQ(runtime->thread_name(), "vellumtide-core-extra");
    auto name = runtime->block_on([]() -> asio::awaitable<std::string> { co_return current_thread_name(); }());
    EXPECT_EQ(name, "vellumtide-core");
}

// Blocking work runs on the pool, so both workers stay free for tasks meanwhile.
TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
    auto runtime = Runtime::start().value();
    std::atomic<bool> release{false};
    std::atomic<bool> on_pool{false};
    auto blocked = asio::co_spawn(
        runtime->executor(),
        [&]() -> asio::awaitable<int> {
            co_return co_await runtime->run_blocking([&] {
                on_pool = runtime->in_blocking_pool();
                while (!release) {
                    std::this_thread::yield();
                }
                return 42;
            });
        },
        asio::use_future);
    // Both workers still answer while the pool is busy.
    for (int i = 0; i < 4; ++i) {
        auto answered = test::block_on_limited(*runtime, []() -> asio::awaitable<int> { co_return 1; }());
        EXPECT_EQ(answered, 1);
    }
    release = true;
    ASSERT_EQ(blocked.wait_for(test::time_limit), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 42);
    EXPECT_TRUE(on_pool);
}

// A task waiting on blocking work is cancelled just as the work ends, many times over. The wait must give the
// work's result, and the cancellation must touch nothing the work's end has freed: AddressSanitizer stopped this
// test with a use after free while the cancellation was still passed on to the pool.
TEST(Runtime, AWaitOnBlockingWorkCancelledAsTheWorkEndsIsSafe) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 2}).value();
    for (int round = 0; round < 2000; ++round) {
        asio::cancellation_signal cancel;
        std::atomic<bool> ending{false};
        const auto strand = asio::make_strand(runtime->executor());
        auto waited = asio::co_spawn(
            strand,
            [&]() -> asio::awaitable<int> {
                co_return co_await runtime->run_blocking([&] {
                    ending = true;
                    return 7;
                });
            },
            asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
        while (!ending.load()) {
            std::this_thread::yield();
        }
        // A signal is used on its task's strand only.
        std::promise<void> emitted;
        asio::post(strand, [&] {
            cancel.emit(asio::cancellation_type::terminal);
            emitted.set_value();
        });
        ASSERT_EQ(waited.wait_for(test::time_limit), std::future_status::ready);
        ASSERT_EQ(waited.get(), 7) << "round " << round;
        ASSERT_EQ(emitted.get_future().wait_for(test::time_limit), std::future_status::ready);
    }
}

TEST(Runtime, FailingTaskIsLoggedAndWorkersKeepRunning) {
    auto runtime = Runtime::start({.worker_threads = 1, .blocking_threads = 1}).value();
    runtime->spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("task failure on purpose");
        co_return;
    }());
    auto answered = test::block_on_limited(*runtime, []() -> asio::awaitable<int> { co_return 7; }());
    EXPECT_EQ(answered, 7);
}

struct Flag {
    std::atomic<int>* destroyed;
    ~Flag() { ++*destroyed; }
};

// Stopping with tasks still waiting destroys them (their destructors run) and joins every thread.
TEST(Runtime, StopEndsWaitingTasksCleanlyAndIsIdempotent) {
    std::atomic<int> destroyed{0};
    Notify never;
    auto runtime = Runtime::start().value();
    for (int i = 0; i < 3; ++i) {
        runtime->spawn([](Notify& notify, std::atomic<int>* count) -> asio::awaitable<void> {
            Flag flag{count};
            (void)co_await notify.wait();
        }(never, &destroyed));
    }
    // Make sure they are all suspended in their waits before stopping.
    auto settled = test::block_on_limited(*runtime, []() -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < 10; ++i) {
            co_await asio::post(executor, asio::use_awaitable);
        }
        co_return 0;
    }());
    ASSERT_TRUE(settled);
    runtime->stop();
    runtime->stop();
    runtime.reset();
    EXPECT_EQ(destroyed.load(), 3);
    never.notify_waiters();  // the waits are gone; nothing is left to wake
}

}  // namespace
}  // namespace vellumtide::platform::runtime
