/*
 * Checks the tunnel relay over real loopback sockets: datagrams cross a TCP stream unchanged and
 * in order, strangers are shut out, and a far end that stays silent gets closed. The first tests
 * join two relays by a TCP pair, so what one endpoint sends comes out at the other. The watchdog
 * tests keep one relay and play its far end by hand, byte by byte. Sockets work in real time while
 * the silence limit runs on a virtual clock, so a test has to see the relay settle before it moves
 * time on.
 */
#include "vellumtide/adb/usb/relay.hpp"

#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <future>
#include <random>

namespace vellumtide::adb::usb {
namespace {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
/// The largest datagram UDP carries over IPv4, so the largest the endpoint can hand a relay.
constexpr std::size_t largest_udp_datagram = 65507;

// Port 0 lets the system pick a free port, so callers have to ask the socket for its address.
udp::socket loopback_udp(const asio::any_io_executor& executor) {
    udp::socket socket(executor, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    return socket;
}

/// Polls (real time) until `condition` holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it is tried at least once however short the
    // limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Relay : public ::testing::Test {
protected:
    // Being a member of the base fixture, the runtime is destroyed after the sockets that a
    // derived fixture holds on its executor.
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start().value();

    /// A connected TCP pair, both ends on the runtime.
    std::pair<tcp::socket, tcp::socket> tcp_pair() {
        tcp::acceptor acceptor(rt->executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket a(rt->executor());
        // The listening backlog completes the connection, so this blocking connect returns
        // although accept is called only afterwards, on the same thread.
        a.connect(acceptor.local_endpoint());
        tcp::socket b = acceptor.accept();
        return {std::move(a), std::move(b)};
    }

    /// One end: the endpoint's socket and the relay between it and `stream`.
    struct End {
        udp::socket endpoint;
        udp::endpoint relay_address;
        runtime::CancellationToken token;
        std::future<RelayEnd> ended;
    };

    // Starts a relay that carries datagrams between `stream` and a new endpoint socket. The caller
    // keeps the endpoint, the address to send to, the token that cancels the relay and the future
    // that tells how it ended.
    End start_relay(tcp::socket stream, runtime::Clock& clock, runtime::Clock::duration limit = silence_limit_default) {
        auto endpoint = loopback_udp(rt->executor());
        auto relay = loopback_udp(rt->executor());
        // Both addresses are read here because the relay socket is moved into the coroutine below,
        // and a moved-from socket no longer has one.
        const auto relay_address = relay.local_endpoint();
        const auto target = endpoint.local_endpoint();
        runtime::CancellationToken token;
        auto ended = asio::co_spawn(rt->executor(),
                                    relay_tunnel(std::move(stream), std::move(relay), target, token, clock, limit),
                                    asio::use_future);
        return End{std::move(endpoint), relay_address, token, std::move(ended)};
    }

    template <typename T>
    T run(asio::awaitable<T> task, std::chrono::seconds limit = 60s) {
        // The limit runs on the real clock even in tests with a virtual one, so a relay that hangs
        // fails the test instead of blocking it for good.
        auto result = rt->block_on(runtime::with_timeout(runtime::steady_clock(), limit, std::move(task)));
        EXPECT_TRUE(result.has_value()) << "did not finish in time";
        // Without a result there is no T to return, so the process ends here, after the line above
        // has reported the failure.
        if (!result) std::abort();
        return std::move(*result);
    }

    // Blocks until the relay has finished. It takes the future's value, so it works once per End
    // and not after another `ended.get()`.
    static RelayEnd stop(End& end) {
        end.token.cancel();
        return end.ended.get();
    }
};

/// Sends every datagram from `from` to `to_relay` and receives the non-empty ones at `at`, keeping little in
/// flight so that no socket buffer overflows; the datagrams received, in order.
using Datagrams = std::vector<std::vector<std::uint8_t>>;

/// The next datagram arriving at `at` (empty when receiving fails).
asio::awaitable<std::vector<std::uint8_t>> next_datagram(udp::socket& at) {
    // 65536 bytes exceed the largest datagram of 65507, so no datagram is cut short on receipt.
    std::vector<std::uint8_t> buffer(65536);
    auto [error, n] = co_await at.async_receive(asio::buffer(buffer), use_tuple);
    buffer.resize(error ? 0 : n);
    co_return buffer;
}

asio::awaitable<Datagrams> carry(udp::socket& from, udp::endpoint to_relay, udp::socket& at,
                                 const Datagrams& datagrams) {
    // Two of the largest datagrams make 131014 bytes, more than the 98304 allowed, so the second
    // waits until the first has arrived.
    constexpr std::size_t in_flight_bytes = 96 * 1024;
    Datagrams received;
    std::vector<std::uint8_t> buffer(65536);
    std::deque<std::size_t> in_flight;
    std::size_t bytes = 0;
    // Counts the oldest datagram in flight as arrived, whatever was received, which relies on
    // delivery in order. `in_flight` must not be empty; both callers check that first.
    auto receive_one = [&]() -> asio::awaitable<bool> {
        auto [error, n] = co_await at.async_receive(asio::buffer(buffer), use_tuple);
        if (error) co_return false;
        received.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        bytes -= in_flight.front();
        in_flight.pop_front();
        co_return true;
    };
    for (const auto& datagram : datagrams) {
        // With nothing in flight a datagram goes out whatever its size, so the loop cannot wait
        // for an arrival that is not due.
        while (!in_flight.empty() && bytes + datagram.size() > in_flight_bytes) {
            if (!co_await receive_one()) co_return received;
        }
        auto [error, n] = co_await from.async_send_to(asio::buffer(datagram), to_relay, use_tuple);
        // On an error the datagrams received so far are returned, and the caller notices the loss
        // by their number.
        if (error) co_return received;
        if (!datagram.empty()) {  // an empty one is not carried
            in_flight.push_back(datagram.size());
            bytes += datagram.size();
        }
    }
    while (!in_flight.empty()) {
        if (!co_await receive_one()) break;
    }
    co_return received;
}

TEST_F(Relay, TwoRelaysCarryTenThousandDatagramsExactlyAndInOrder) {
    auto [left, right] = tcp_pair();
    auto a = start_relay(std::move(left), runtime::steady_clock());
    auto b = start_relay(std::move(right), runtime::steady_clock());

    // Fixed seeds give the same sizes and contents on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> size_of(0, largest_udp_datagram);
    std::mt19937_64 bits(7);
    Datagrams datagrams;
    // The edge sizes come first: empty, one byte, the largest, and empty again right after the
    // largest.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, largest_udp_datagram, std::size_t{0}}) {
        datagrams.emplace_back(size, std::uint8_t{0xa5});
    }
    while (datagrams.size() < 10'000) {
        std::vector<std::uint8_t> datagram(size_of(random));
        for (std::size_t at = 0; at < datagram.size(); at += 8) {
            const std::uint64_t word = bits();
            // The last word is cut to what is left: for 13 bytes the first pass copies 8 and the
            // second 5.
            std::memcpy(datagram.data() + at, &word, std::min<std::size_t>(8, datagram.size() - at));
        }
        datagrams.push_back(std::move(datagram));
    }
    Datagrams expected;
    for (const auto& datagram : datagrams) {
        if (!datagram.empty()) expected.push_back(datagram);
    }

    const auto there = run(carry(a.endpoint, a.relay_address, b.endpoint, datagrams));
    ASSERT_EQ(there.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(there[i], expected[i]) << "datagram " << i;
    }
    // And back the other way, through the same tunnel.
    Datagrams replies(datagrams.begin(), datagrams.begin() + 100);
    const auto back = run(carry(b.endpoint, b.relay_address, a.endpoint, replies));
    // Of the 100 replies, the two empty ones among the four fixed sizes are not carried, which
    // leaves 98.
    EXPECT_EQ(back.size(), 98u);

    // Only the first relay is cancelled. The second has to end by itself when the stream closes,
    // so its future is awaited without touching its token.
    EXPECT_EQ(stop(a), RelayEnd::Cancelled);
    EXPECT_EQ(b.ended.get(), RelayEnd::TunnelEnded) << "the far end's close ends the other relay";
}

TEST_F(Relay, OnlyTheEndpointCanSendIntoTheTunnelOrBeAnswered) {
    auto [left, right] = tcp_pair();
    auto a = start_relay(std::move(left), runtime::steady_clock());
    auto b = start_relay(std::move(right), runtime::steady_clock());
    auto stranger = loopback_udp(rt->executor());

    const std::vector<std::uint8_t> evil{'e', 'v', 'i', 'l'};
    const std::vector<std::uint8_t> good{'g', 'o', 'o', 'd'};
    const std::vector<std::uint8_t> back{'b', 'a', 'c', 'k'};
    // The stranger sends first, so a relay that let its datagram through would deliver "evil"
    // ahead of "good".
    stranger.send_to(asio::buffer(evil), a.relay_address);
    a.endpoint.send_to(asio::buffer(good), a.relay_address);
    EXPECT_EQ(run(next_datagram(b.endpoint)), good) << "the stranger's datagram went into the tunnel";

    b.endpoint.send_to(asio::buffer(back), b.relay_address);
    EXPECT_EQ(run(next_datagram(a.endpoint), 10s), back) << "the answer went to the stranger";
    EXPECT_EQ(stranger.available(), 0u);
    // Ending the first relay closes the tunnel under the second, so how the second one ends
    // depends on timing and is not checked.
    stop(a);
    stop(b);
}

/// A relay whose far end is a bare socket the test drives, on a virtual clock.
class Watchdog : public Relay {
protected:
    runtime::VirtualClock clock;
    tcp::socket far{rt->executor()};
    std::optional<End> near;
    static constexpr auto limit = 1s;  // the watchdog looks every 250 ms

    void SetUp() override {
        auto [left, right] = tcp_pair();
        far = std::move(right);
        near.emplace(start_relay(std::move(left), clock, limit));
        // Time may move only once the watchdog sleeps on the clock; an earlier advance would not
        // count towards its first interval.
        ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; })) << "the watchdog never slept";
    }
    void TearDown() override {
        // The relay works with `clock`, a member of this fixture, so it has to end before the
        // members are destroyed. A test that already took the result leaves the future invalid,
        // and then there is nothing to stop.
        if (near && near->ended.valid()) stop(*near);
    }
    /// One datagram from the endpoint, read off the far end of the tunnel.
    void datagram_goes_in() {
        const std::vector<std::uint8_t> datagram{1, 2, 3};
        near->endpoint.send_to(asio::buffer(datagram), near->relay_address);
        std::array<std::uint8_t, 5> frame{};
        asio::read(far, asio::buffer(frame));
        // A frame is the payload's length in two bytes, high byte first, and then the payload:
        // three bytes give 0, 3, 1, 2, 3. Reading it here also proves that the relay has handled
        // the datagram before time moves.
        EXPECT_EQ(frame, (std::array<std::uint8_t, 5>{0, 3, 1, 2, 3}));
    }
    /// Moves time one watchdog interval on; true while the relay still runs after the watchdog looked.
    bool tick() {
        clock.advance(watchdog_interval(limit));
        // Waits until the watchdog is asleep again or the relay has ended, so that the next
        // advance meets a sleeping watchdog.
        const bool settled = eventually([&] {
            return clock.sleepers() == 1 || near->ended.wait_for(0s) == std::future_status::ready;
        });
        EXPECT_TRUE(settled);
        return near->ended.wait_for(0s) != std::future_status::ready;
    }
};

TEST_F(Watchdog, SilentFarEndIsClosedAtTheSilenceLimit) {
    datagram_goes_in();
    // Three ticks bring the clock to 750 ms, still below the limit of 1 s; the fourth reaches 1000
    // ms and closes the tunnel.
    EXPECT_TRUE(tick());
    EXPECT_TRUE(tick());
    EXPECT_TRUE(tick()) << "closed before the limit";
    EXPECT_FALSE(tick()) << "still open at the limit";
    EXPECT_EQ(near->ended.get(), RelayEnd::Silent);
    std::array<std::uint8_t, 1> rest{};
    // The only frame was read in datagram_goes_in, so nothing precedes the end of the stream.
    boost::system::error_code error;
    (void)far.read_some(asio::buffer(rest), error);
    EXPECT_EQ(error, asio::error::eof) << "the tunnel is closed";
}

TEST_F(Watchdog, AnyFrameAnswersEvenAnEmptyOne) {
    datagram_goes_in();
    EXPECT_TRUE(tick());
    const std::array<std::uint8_t, 2> empty_frame{0, 0};
    asio::write(far, asio::buffer(empty_frame));
    // The frame must have reached the relay before time moves on; a datagram behind it shows it did.
    const std::array<std::uint8_t, 3> behind{0, 1, 9};
    asio::write(far, asio::buffer(behind));
    std::array<std::uint8_t, 4> got{};
    // The empty frame yields no datagram of its own, so the first one to arrive is the single byte
    // 9.
    EXPECT_EQ(near->endpoint.receive(asio::buffer(got)), 1u);
    EXPECT_EQ(got[0], 9);
    // Eight ticks are 2 s, twice the limit. Had the frame not counted as an answer, the relay
    // would have closed on the third of them, 1 s after the datagram went in.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(tick()) << "closed although the far end answered";
    }
}

TEST_F(Watchdog, IdleTunnelStaysOpenAndCancellingEndsIt) {
    // Forty ticks are 10 s, ten times the limit. No datagram went in, so there is none waiting for
    // an answer and silence alone closes nothing.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(stop(*near), RelayEnd::Cancelled);
}

}  // namespace
}  // namespace vellumtide::adb::usb
