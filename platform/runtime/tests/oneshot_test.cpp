/*
 * Checks the one-shot channel, which hands a single value from a sender to a receiver or tells one
 * side that the other is gone. The waiting tests drive an io_context by hand: start() only queues
 * the receive, and run_until_idle() has to run before it suspends, and again before its result
 * shows in the future. The last test uses a real runtime instead, where nothing is stepped and the
 * waits are bounded by a time limit.
 */
#include "vellumtide/runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

#include "vellumtide/runtime/channel.hpp"

#include "support.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

TEST(Oneshot, WaitingReceiverGetsTheValue) {
    asio::io_context context;
    auto [tx, rx] = make_oneshot<std::string>();
    auto waiting = start(context, rx.receive());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    ASSERT_TRUE(tx.send("pong"));
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().value(), "pong");
}

// A session's end drops every reply slot: each waiting request must fail at once.
TEST(Oneshot, SenderDroppedUnsentWakesReceiverWithClosed) {
    asio::io_context context;
    auto [tx, rx] = make_oneshot<int>();
    auto waiting = start(context, rx.receive());
    // The receive must be suspended before the sender goes, or the test would not show that the
    // drop wakes a waiter.
    run_until_idle(context);
    { auto gone = std::move(tx); }
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
}

TEST(Oneshot, SendToDroppedReceiverFailsAndIsSeenAsClosed) {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.send(1).error().kind(), RuntimeError::Kind::Closed);
}

TEST(Oneshot, CancelledReceiveLeavesTheValueForALaterOne) {
    asio::io_context context;
    auto [tx, rx] = make_oneshot<int>();
    CancellationToken token;
    token.cancel();
    EXPECT_EQ(run_to_end(context, rx.receive(token)).error().kind(), RuntimeError::Kind::Cancelled);
    // Empty, not Closed: the cancelled receive did not use up the channel, so a value can still
    // arrive.
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 3);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Closed) << "a value is delivered once";
}

// Request and reply on two worker threads: each requester waits on its own slot, a server task answers.
TEST(Oneshot, RepliesCrossWorkerThreads) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    auto [requests, incoming] = make_unbounded_channel<std::pair<int, OneshotSender<int>>>();
    auto server = asio::co_spawn(
        runtime->executor(),
        [rx = incoming]() -> asio::awaitable<void> {
            // Ends when receive() gives an error, which needs every sender of the request channel
            // to be gone, the copies held by the requesters included.
            while (auto request = co_await rx.receive()) {
                (void)request->second.send(request->first * 2);
            }
        },
        asio::use_future);
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 500; ++i) {
        answers.push_back(asio::co_spawn(
            runtime->executor(),
            [i, tx = requests]() -> asio::awaitable<int> {
                // The request carries the sending half of its own slot, so replies cannot be mixed
                // up: for i = 7 the server sends 14 into the slot that this coroutine reads.
                auto [reply_tx, reply_rx] = make_oneshot<int>();
                (void)tx.try_send({i, std::move(reply_tx)});
                auto reply = co_await reply_rx.receive();
                // No i * 2 is negative, so -1 marks a missing reply without doubt.
                co_return reply ? *reply : -1;
            },
            asio::use_future));
    }
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(answers[i].wait_for(test::time_limit), std::future_status::ready);
        EXPECT_EQ(answers[i].get(), i * 2);
    }
    { auto gone = std::move(requests); }
    ASSERT_EQ(server.wait_for(test::time_limit), std::future_status::ready);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
