/*
 * Pins down how a broadcast channel treats its receivers: lag notices, order, late subscribers,
 * closing, cancellation and the release of stored values. Most tests run on one thread, either
 * with try_receive alone or with an io_context driven by hand, where start launches a receive and
 * run_until_idle lets it reach its wait. The last test uses real worker threads and checks totals
 * and order instead of exact steps.
 */
#include "vellumtide/runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "support.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

// The node's event broadcast: 2,049 events into 2,048 slots while the receiver is stalled.
TEST(Broadcast, StalledReceiverGetsOneLagNoticeThenTheNewestInOrder) {
    asio::io_context context;
    BroadcastSender<int> tx(2048);
    auto rx = tx.subscribe();
    for (int i = 0; i < 2049; ++i) {
        // send returns how many receivers the value is meant for, here the single subscriber.
        EXPECT_EQ(tx.send(i), 1U);
    }
    // The 2,049th value took the slot of value 0, so the first receive reports one missed value
    // instead of returning data.
    auto lag = run_to_end(context, rx.receive());
    ASSERT_FALSE(lag);
    EXPECT_EQ(lag.error().kind(), RuntimeError::Kind::Lagged);
    EXPECT_EQ(lag.error().missed(), 1U);
    // The notice moves the receiver to the oldest value still stored, so 1 to 2048 follow without
    // a gap.
    for (int i = 1; i < 2049; ++i) {
        auto event = rx.try_receive();
        ASSERT_TRUE(event) << "at " << i << ": " << event.error();
        ASSERT_EQ(*event, i);
    }
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
}

TEST(Broadcast, LagCountsEveryOverwrittenValue) {
    BroadcastSender<int> tx(4);
    auto rx = tx.subscribe();
    for (int i = 0; i < 11; ++i) {
        tx.send(i);
    }
    // Eleven values went into four slots: 0 to 6 are overwritten, which makes 7 missed, and 7 to
    // 10 remain.
    EXPECT_EQ(rx.try_receive().error().missed(), 7U);
    EXPECT_EQ(rx.try_receive().value(), 7);
}

TEST(Broadcast, ValuesSentWithoutReceiverAreDropped) {
    BroadcastSender<int> tx(8);
    EXPECT_EQ(tx.send(1), 0U);
    // Subscribing after the send starts behind value 1, so the channel looks empty until 2
    // arrives.
    auto rx = tx.subscribe();
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
    tx.send(2);
    EXPECT_EQ(rx.try_receive().value(), 2);
}

TEST(Broadcast, EveryReceiverSeesEveryValueAndLateOnesOnlyLaterValues) {
    BroadcastSender<std::string> tx(8);
    auto first = tx.subscribe();
    tx.send("a");
    // Joins between the two sends, so its first value is "b" while the earlier receiver gets both.
    auto second = tx.subscribe();
    tx.send("b");
    EXPECT_EQ(first.try_receive().value(), "a");
    EXPECT_EQ(first.try_receive().value(), "b");
    EXPECT_EQ(second.try_receive().value(), "b");
    EXPECT_EQ(second.try_receive().error().kind(), RuntimeError::Kind::Empty);
}

TEST(Broadcast, WaitingReceiverWakesOnSendAndSeesClosedAfterTheLastSender) {
    asio::io_context context;
    // Held in an optional so that the only sender can be destroyed at a chosen moment.
    auto tx = std::make_optional<BroadcastSender<int>>(8);
    auto rx = tx->subscribe();
    auto waiting = start(context, rx.receive());
    // Lets the receive reach its wait. Without this the value would already be there when the
    // receive starts, and no wake-up would be tested.
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    tx->send(5);
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().value(), 5);

    tx->send(6);
    // Closing doesn't discard stored values: the next receive still returns 6, and only the one
    // after it reports Closed.
    tx.reset();
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 6) << "what was sent stays readable";
    EXPECT_EQ(run_to_end(context, rx.receive()).error().kind(), RuntimeError::Kind::Closed);
}

TEST(Broadcast, CancelledReceiveSkipsNothing) {
    asio::io_context context;
    BroadcastSender<int> tx(8);
    auto rx = tx.subscribe();
    CancellationToken token;
    auto waiting = start(context, rx.receive(token));
    run_until_idle(context);
    token.cancel();
    // The cancelled task needs another run of the context before its result is ready.
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Cancelled);
    // Sent after the cancelled receive and still delivered, so the abandoned wait did not use up a
    // position.
    tx.send(1);
    EXPECT_EQ(rx.try_receive().value(), 1);
}

TEST(Broadcast, DroppedReceiverReleasesValuesItNeverRead) {
    BroadcastSender<std::shared_ptr<int>> tx(8);
    auto reader = tx.subscribe();
    auto value = std::make_shared<int>(1);
    {
        auto idle = tx.subscribe();
        tx.send(value);
        // One reference is the local value and the other is the copy in the slot.
        EXPECT_EQ(value.use_count(), 2);
        (void)reader.try_receive();  // a copy handed out and dropped; `idle` still holds the slot
        EXPECT_EQ(value.use_count(), 2);
    }
    // With `idle` gone no receiver still has to read the slot, so the stored copy is released
    // while the sender lives on.
    EXPECT_EQ(value.use_count(), 1) << "the slot kept a value nobody will read";
}

// Two senders and two receivers on a two-thread runtime: each receiver sees each sender's values in the
// order sent, and every value is either received or counted as lost in a lag notice.
TEST(Broadcast, ConcurrentSendersAndReceiversOnWorkerThreads) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    constexpr int per_sender = 5000;
    // With 64 slots for 10,000 values, a slow receiver can be overtaken, so the readers have to
    // handle lag.
    BroadcastSender<std::pair<int, int>> tx(64);
    std::vector<BroadcastReceiver<std::pair<int, int>>> receivers;
    // Both subscribe before any sender starts; a later one would miss values without a notice, and
    // the total would fall short.
    receivers.push_back(tx.subscribe());
    receivers.push_back(tx.subscribe());
    std::atomic<long> accounted{0};
    std::atomic<int> order_errors{0};

    std::vector<std::future<void>> readers;
    for (auto& receiver : receivers) {
        // co_spawn gets the lambda itself and keeps it for the life of the coroutine, so the
        // captured receiver stays valid across each wait.
        readers.push_back(asio::co_spawn(
            runtime->executor(),
            [&, rx = std::move(receiver)]() mutable -> asio::awaitable<void> {
                // The last number seen from each sender, indexed by sender; -1 lets the first
                // value, 0, pass the order check.
                int last[2] = {-1, -1};
                while (true) {
                    auto item = co_await rx.receive();
                    if (!item) {
                        if (item.error().kind() == RuntimeError::Kind::Lagged) {
                            // Missed values count towards the total, and reading goes on; any
                            // other error ends the loop.
                            accounted += static_cast<long>(item.error().missed());
                            continue;
                        }
                        break;
                    }
                    if (item->second <= last[item->first]) {
                        ++order_errors;
                    }
                    last[item->first] = item->second;
                    ++accounted;
                }
            },
            asio::use_future));
    }
    {
        std::vector<std::future<void>> senders;
        for (int s = 0; s < 2; ++s) {
            senders.push_back(asio::co_spawn(
                runtime->executor(),
                [s, sender = tx]() -> asio::awaitable<void> {
                    for (int i = 0; i < per_sender; ++i) {
                        sender.send({s, i});
                        // Gives up the thread after values 0, 64, 128 and so on; otherwise the two
                        // senders could hold both workers until they finish.
                        if (i % 64 == 0) {
                            auto executor = co_await asio::this_coro::executor;
                            co_await asio::post(executor, asio::use_awaitable);  // let receivers in
                        }
                    }
                },
                asio::use_future));
        }
        for (auto& sender : senders) {
            ASSERT_EQ(sender.wait_for(test::time_limit), std::future_status::ready);
        }
        // Moves the test's own sender into a local that dies at the closing brace. Once the
        // coroutines' copies are gone too, the channel closes and the readers leave their loops.
        auto gone = std::move(tx);
    }
    for (auto& reader : readers) {
        // The time limit turns a lost wake-up into a failed test instead of a hang.
        ASSERT_EQ(reader.wait_for(test::time_limit), std::future_status::ready);
    }
    // Two senders with 5,000 values each, seen by two receivers, make 20,000, whether received or
    // reported as missed.
    EXPECT_EQ(accounted.load(), 2L * 2 * per_sender);
    EXPECT_EQ(order_errors.load(), 0);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
