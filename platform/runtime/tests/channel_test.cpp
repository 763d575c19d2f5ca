#include "vellumtide/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "support.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

TEST(BoundedChannel, CountsFreePlacesAndRefusesWhenFull) {
    auto [tx, rx] = make_bounded_channel<int>(3);
    EXPECT_EQ(tx.free_places(), 3U);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    ASSERT_TRUE(tx.try_send(3));
    EXPECT_EQ(tx.free_places(), 0U);
    auto refused = tx.try_send(4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RuntimeError::Kind::Full);

    EXPECT_EQ(rx.try_receive().value(), 1);
    EXPECT_EQ(tx.free_places(), 1U);
    EXPECT_EQ(rx.try_receive().value(), 2);
    EXPECT_EQ(rx.try_receive().value(), 3);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
}

// A full queue of 256 makes senders wait; each freed place lets exactly the oldest waiting sender in.
TEST(BoundedChannel, WaitingSendersGetInInArrivalOrder) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(tx.try_send(i));
    }
    std::vector<std::future<std::expected<void, RuntimeError>>> waiting;
    for (int i = 256; i < 260; ++i) {
        waiting.push_back(start(context, tx.send(i)));
        run_until_idle(context);  // each sender starts waiting before the next one
    }
    for (auto& sender : waiting) {
        EXPECT_FALSE(is_ready(sender));
    }
    EXPECT_EQ(tx.free_places(), 0U);
    // A non-waiting send may not overtake them.
    EXPECT_EQ(tx.try_send(999).error().kind(), RuntimeError::Kind::Full);

    EXPECT_EQ(rx.try_receive().value(), 0);
    run_until_idle(context);
    EXPECT_TRUE(is_ready(waiting[0]));
    EXPECT_FALSE(is_ready(waiting[1]));

    std::vector<int> received;
    while (auto value = rx.try_receive()) {
        received.push_back(*value);
        run_until_idle(context);
    }
    std::vector<int> expected(259);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(received, expected);
    for (auto& sender : waiting) {
        ASSERT_TRUE(is_ready(sender));
        EXPECT_TRUE(sender.get());
    }
}

TEST(BoundedChannel, DroppedReceiverFailsWaitingAndNewSendsAndDiscardsQueue) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<std::shared_ptr<int>>(1);
    auto queued = std::make_shared<int>(1);
    ASSERT_TRUE(tx.try_send(queued));
    auto waiting = start(context, tx.send(std::make_shared<int>(2)));
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));

    { auto gone = std::move(rx); }
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(queued.use_count(), 1) << "the queued value was not discarded";
    EXPECT_EQ(run_to_end(context, tx.send(std::make_shared<int>(3))).error().kind(), RuntimeError::Kind::Closed);
    EXPECT_TRUE(tx.is_closed());
}

TEST(BoundedChannel, ReceiverDrainsQueueBeforeClosed) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(4);
    ASSERT_TRUE(tx.try_send(7));
    ASSERT_TRUE(tx.try_send(8));
    auto waiting_rx = rx;  // a second receiver, waiting once the queue is empty
    { auto gone = std::move(tx); }
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 7);
    EXPECT_EQ(run_to_end(context, waiting_rx.receive()).value(), 8);
    EXPECT_EQ(run_to_end(context, rx.receive()).error().kind(), RuntimeError::Kind::Closed);
}

TEST(BoundedChannel, LastSenderGoneWakesWaitingReceiverWithClosed) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(4);
    auto waiting = start(context, rx.receive());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    { auto gone = std::move(tx); }
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
}

TEST(BoundedChannel, CancelledSendQueuesNothing) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    CancellationToken token;
    auto waiting = start(context, tx.send(2, token));
    run_until_idle(context);
    token.cancel();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Cancelled);
    EXPECT_EQ(rx.try_receive().value(), 1);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
    EXPECT_EQ(tx.free_places(), 1U);
}

TEST(BoundedChannel, AbandonedReceiveLosesNoValue) {
    asio::io_context context;
    VirtualClock clock;
    auto [tx, rx] = make_bounded_channel<int>(2);
    // The receive is raced against a time limit that wins; the value sent afterwards must stay queued.
    auto timed = start(context, with_timeout(clock, std::chrono::seconds(1), rx.receive()));
    run_until_idle(context);
    clock.advance(std::chrono::seconds(1), [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(timed));
    EXPECT_EQ(timed.get().error().kind(), RuntimeError::Kind::TimedOut);
    ASSERT_TRUE(tx.try_send(5));
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 5);
}

TEST(UnboundedChannel, NeverRefusesWhileOpen) {
    asio::io_context context;
    auto [tx, rx] = make_unbounded_channel<int>();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(tx.try_send(i));
    }
    EXPECT_GT(tx.free_places(), 1'000'000U);
    EXPECT_EQ(rx.size(), 10000U);
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 0);
    rx.close();
    EXPECT_EQ(tx.try_send(1).error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 1) << "close keeps what is queued";
}

TEST(UnboundedChannel, CloseEndsAReceiverWaitingOnAnEmptyQueue) {
    asio::io_context context;
    auto [tx, rx] = make_unbounded_channel<int>();
    auto waiting = start(context, rx.receive());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    rx.close();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Closed);
}

// Stopping the runtime destroys tasks suspended in a send or a receive; their destructors run.
TEST(BoundedChannel, StoppedRuntimeDestroysTasksWaitingOnTheQueue) {
    struct Flag {
        std::atomic<int>* destroyed;
        ~Flag() { ++*destroyed; }
    };
    std::atomic<int> destroyed{0};
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(0));
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    auto [other_tx, other_rx] = make_bounded_channel<int>(1);
    runtime->spawn([](Sender<int> full, std::atomic<int>* count) -> asio::awaitable<void> {
        Flag flag{count};
        (void)co_await full.send(1);
    }(tx, &destroyed));
    runtime->spawn([](Receiver<int> empty, std::atomic<int>* count) -> asio::awaitable<void> {
        Flag flag{count};
        (void)co_await empty.receive();
    }(other_rx, &destroyed));
    // Let both reach their waits before stopping.
    auto settled = test::block_on_limited(*runtime, []() -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < 10; ++i) {
            co_await asio::post(executor, asio::use_awaitable);
        }
        co_return 0;
    }());
    ASSERT_TRUE(settled);
    runtime->stop();
    runtime.reset();
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_EQ(rx.try_receive().value(), 0);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty) << "the destroyed send queued nothing";
}

// Receives raced against short time limits on worker threads, so that many are abandoned at the very moment a
// value reaches them: every value still arrives exactly once.
TEST(BoundedChannel, ReceivesAbandonedAsValuesArriveLoseNothing) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    constexpr int producers = 2;
    constexpr int per_producer = 3000;
    constexpr long long total = static_cast<long long>(producers) * per_producer;
    auto [tx, rx] = make_bounded_channel<int>(4);
    std::atomic<long long> received{0};
    std::atomic<long long> sum{0};

    auto consume = [&, rx = rx]() -> asio::awaitable<void> {
        for (int round = 0; received.load() < total; ++round) {
            const auto limit = std::chrono::microseconds(1 + 12 * (round % 3));
            auto item = co_await with_timeout(steady_clock(), limit, rx.receive());
            if (item && *item) {
                sum += **item;
                ++received;
            }
        }
    };
    std::vector<std::future<void>> tasks;
    for (int c = 0; c < 2; ++c) {
        tasks.push_back(asio::co_spawn(runtime->executor(), consume, asio::use_future));
    }
    for (int p = 0; p < producers; ++p) {
        tasks.push_back(asio::co_spawn(
            runtime->executor(),
            [tx = tx]() -> asio::awaitable<void> {
                // Yielding between sends keeps the queue mostly empty, so receives mostly wait.
                auto executor = co_await asio::this_coro::executor;
                for (int i = 0; i < per_producer; ++i) {
                    EXPECT_TRUE(co_await tx.send(i));
                    co_await asio::post(executor, asio::use_awaitable);
                }
            },
            asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(test::time_limit), std::future_status::ready) << received.load() << " received";
    }
    EXPECT_EQ(received.load(), total);
    EXPECT_EQ(sum.load(), producers * (static_cast<long long>(per_producer) * (per_producer - 1) / 2));
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
}

// Four producers and two consumers on a two-thread runtime through a queue of 8: every value arrives once,
// and each producer's values arrive in the order sent.
TEST(BoundedChannel, ManyProducersAndConsumersOnWorkerThreads) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    auto [tx, rx] = make_bounded_channel<std::pair<int, int>>(8);
    std::atomic<long long> sum{0};
    std::atomic<int> order_errors{0};
    std::atomic<int> received{0};

    auto consume = [&, rx = rx]() -> asio::awaitable<void> {
        std::vector<int> last(producers, -1);
        while (auto item = co_await rx.receive()) {
            auto [producer, value] = *item;
            if (value <= last[producer]) {
                ++order_errors;
            }
            last[producer] = value;
            sum += value;
            ++received;
        }
    };
    auto c1 = asio::co_spawn(runtime->executor(), consume, asio::use_future);
    auto c2 = asio::co_spawn(runtime->executor(), consume, asio::use_future);
    {
        std::vector<std::future<void>> sends;
        for (int p = 0; p < producers; ++p) {
            sends.push_back(asio::co_spawn(
                runtime->executor(),
                [p, tx = tx]() -> asio::awaitable<void> {
                    for (int i = 0; i < per_producer; ++i) {
                        auto sent = co_await tx.send({p, i});
                        EXPECT_TRUE(sent);
                    }
                },
                asio::use_future));
        }
        auto gone = std::move(tx);
        for (auto& send : sends) {
            ASSERT_EQ(send.wait_for(test::time_limit), std::future_status::ready);
        }
    }
    ASSERT_EQ(c1.wait_for(test::time_limit), std::future_status::ready);
    ASSERT_EQ(c2.wait_for(test::time_limit), std::future_status::ready);
    EXPECT_EQ(received.load(), producers * per_producer);
    EXPECT_EQ(sum.load(), static_cast<long long>(producers) * per_producer * (per_producer - 1) / 2);
    EXPECT_EQ(order_errors.load(), 0);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
