#include "vellumtide/runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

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
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 3);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Closed) << "a value is delivered once";
}

}  // namespace
}  // namespace vellumtide::platform::runtime
