/*
 * Checks how cancellation spreads between tokens and how it ends waits already in progress. The
 * wait tests start a coroutine as a future, run the io_context until idle so that the coroutine
 * really suspends, cancel, and then run until idle again before reading the future. The second run
 * matters because handlers on an io_context execute only while it is being run. One test uses a
 * runtime with its own worker threads instead, and so waits on the future with a time limit.
 */
#include "vellumtide/runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

TEST(CancellationToken, CancellingAParentCancelsTheWholeSubtreeOnly) {
    CancellationToken node;
    auto session = node.child();
    auto request = session.child();
    auto other_session = node.child();

    session.cancel();
    EXPECT_TRUE(session.is_cancelled());
    EXPECT_TRUE(request.is_cancelled());
    EXPECT_FALSE(node.is_cancelled()) << "a child reached its parent";
    EXPECT_FALSE(other_session.is_cancelled());

    // The session below is already cancelled, so this also cancels a parent over a child that was
    // cancelled earlier.
    node.cancel();
    EXPECT_TRUE(other_session.is_cancelled());
    EXPECT_TRUE(node.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, CopiesNameTheSameToken) {
    CancellationToken token;
    // Unlike a child, a copy works in both directions: cancelling it shows through the original.
    auto copy = token;
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_EQ(copy, token);
}

// Node shutdown: the node's token ends every wait below it, whatever it waits on.
TEST(CancellationToken, CancelledParentEndsTheChildrensWaits) {
    asio::io_context context;
    VirtualClock clock;
    CancellationToken node;
    auto session = node.child();
    auto request = session.child();
    // The sender must stay alive to the end of the test: once the last one goes, an empty queue
    // ends receives with Closed rather than Cancelled.
    auto [tx, rx] = make_bounded_channel<int>(1);
    Notify wake;

    auto receive = start(context, rx.receive(session));
    // Nothing advances the virtual clock, so this sleep can end only through its token, two levels
    // below the one cancelled.
    auto sleep = start(context, clock.sleep_for(std::chrono::seconds(120), request));
    auto notified = start(context, wake.wait(request));
    auto watcher = start(context, request.cancelled());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(receive));
    ASSERT_FALSE(is_ready(sleep));
    ASSERT_FALSE(is_ready(watcher));
    EXPECT_EQ(clock.sleepers(), 1U);

    node.cancel();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(receive));
    ASSERT_TRUE(is_ready(sleep));
    ASSERT_TRUE(is_ready(notified));
    ASSERT_TRUE(is_ready(watcher));
    EXPECT_EQ(receive.get().error().kind(), RuntimeError::Kind::Cancelled);
    EXPECT_EQ(sleep.get().error().kind(), RuntimeError::Kind::Cancelled);
    EXPECT_EQ(notified.get().error().kind(), RuntimeError::Kind::Cancelled);
    EXPECT_EQ(clock.sleepers(), 0U) << "the cancelled sleep stayed registered";
    EXPECT_EQ(run_to_end(context, rx.receive(session)).error().kind(), RuntimeError::Kind::Cancelled)
        << "a wait started after the cancellation must end at once";
}

TEST(CancellationToken, CancelFromAnotherThreadEndsAWaitOnWorkers) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    CancellationToken token;
    auto child = token.child();
    auto waited = asio::co_spawn(runtime->executor(), steady_clock().sleep_for(std::chrono::hours(1), child),
                                 asio::use_future);
    // Nothing orders this against the worker starting the sleep, so the cancel may land before the
    // wait begins or during it; both must give Cancelled.
    token.cancel();
    ASSERT_EQ(waited.wait_for(test::time_limit), std::future_status::ready);
    EXPECT_EQ(waited.get().error().kind(), RuntimeError::Kind::Cancelled);
}

// Any Asio wait can be tied to a token: here a real accept on a loopback socket that nobody connects to.
TEST(CancellationToken, EndsAnAsioSocketWait) {
    asio::io_context context;
    // Port 0 lets the system pick a free port, so the test cannot collide with one in use.
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    CancellationToken token;
    auto accept_one = [](asio::ip::tcp::acceptor& from) -> asio::awaitable<int> {
        // With use_awaitable a failed accept throws, so the return below is reached only after a
        // connection.
        auto socket = co_await from.async_accept(asio::use_awaitable);
        co_return socket.is_open() ? 1 : 0;
    };
    auto accepting = start(context, with_cancellation(token, accept_one(acceptor)));
    run_until_idle(context);
    ASSERT_FALSE(is_ready(accepting));
    token.cancel();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(accepting));
    EXPECT_EQ(accepting.get().error().kind(), RuntimeError::Kind::Cancelled);
    EXPECT_TRUE(acceptor.is_open()) << "the acceptor itself stays usable";
}

}  // namespace
}  // namespace vellumtide::platform::runtime
