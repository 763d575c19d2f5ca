/*
 * Checks the watch channel, which keeps one current value instead of a queue, so a slow receiver
 * misses the values in between. Each receiver has its own mark of what it has seen, and both
 * changed() and get() move it forward. Closing is reported only once the last sender is gone and
 * the final value has been seen.
 */
#include "vellumtide/runtime/watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

TEST(Watch, ReceiverSeesOnlyTheLatestValue) {
    asio::io_context context;
    WatchSender<int> tx(0);
    auto rx = tx.subscribe();
    EXPECT_FALSE(rx.has_changed()) << "the value at subscription counts as seen";
    tx.send(1);
    tx.send(2);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(run_to_end(context, rx.changed()).value(), 2);
    EXPECT_FALSE(rx.has_changed());

    // The value 2 is already seen, so this call has to wait for another send.
    auto waiting = start(context, rx.changed());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    tx.send(3);
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().value(), 3);
}

TEST(Watch, EachReceiverKeepsItsOwnRecord) {
    asio::io_context context;
    WatchSender<std::string> tx("off");
    auto first = tx.subscribe();
    auto second = tx.subscribe();
    tx.send("on");
    EXPECT_EQ(run_to_end(context, first.changed()).value(), "on");
    EXPECT_TRUE(second.has_changed());
    EXPECT_EQ(second.get(), "on");
    EXPECT_FALSE(second.has_changed());
}

TEST(Watch, ClosedOnceTheLastSenderIsGoneAndTheFinalValueSeen) {
    asio::io_context context;
    auto tx = std::make_optional<WatchSender<int>>(0);
    auto rx = tx->subscribe();
    auto copy = *tx;
    tx->send(9);
    tx.reset();
    // The 9 was sent but not yet seen, so it is delivered at once although its sender is gone.
    EXPECT_EQ(run_to_end(context, rx.changed()).value(), 9);
    auto waiting = start(context, rx.changed());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting)) << "a copy of the sender is still alive";
    { auto gone = std::move(copy); }
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
