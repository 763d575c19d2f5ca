/*
 * Runs sessions over a real QUIC connection between two loopback endpoints and checks that
 * messages cross it in both directions. QuicPair holds both ends: the PC side is a running Session
 * with a FakeHost, the phone side a bare control stream that the tests read and write by hand.
 * Everything shares one io_context, which moves only while run_for() or the destructor drives it.
 * connect() has to finish before write(), next() or the session is used.
 */
#include "session/p2p_link.hpp"

#include "session/fakes.hpp"
#include "session/link_stream.hpp"
#include "session/dispatch.hpp"
#include "session/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <random>

namespace vellumtide::core::session::test {
namespace {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so endpoints bound side by side do not collide. The key
// is drawn afresh on each call, one random number per byte, which gives the two ends different
// identities.
p2p::Endpoint bind_loopback(asio::io_context& io) {
    p2p::EndpointConfig config;
    std::mt19937_64 rng(std::random_device{}());
    for (auto& b : config.secret_key) b = static_cast<std::uint8_t>(rng());
    config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    auto endpoint = p2p::Endpoint::bind(io.get_executor(), std::move(config));
    if (!endpoint) throw std::runtime_error("bind failed: " + endpoint.error().text);
    return std::move(*endpoint);
}

// Drives the context from the calling thread until the task is done. Waiting on the future alone
// would hang, as no other thread runs io. Each pass runs at most one handler or gives up after 50
// ms, so the limit is checked even when nothing happens. An exception from the task is rethrown by
// get().
template <class T>
T run_for(asio::io_context& io, asio::awaitable<T> task, std::chrono::seconds limit = 30s) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0s) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("test task timed out");
        io.run_one_for(50ms);
    }
    return future.get();
}

/// A PC session over real QUIC on loopback, with the phone's end of the control stream.
struct QuicPair {
    // Declared first and so destroyed last: the endpoints and the session's coroutines depend on
    // it.
    asio::io_context io;
    p2p::Endpoint pc = bind_loopback(io);
    p2p::Endpoint phone = bind_loopback(io);
    p2p::Connection pc_conn;
    p2p::Connection phone_conn;
    std::optional<StreamPair> phone_control;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<Session> session;

    asio::awaitable<void> connect(Message first) {
        using namespace asio::experimental::awaitable_operators;
        // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto dial = phone.connect(p2p::PeerAddress{pc.public_key(), pc.local_addresses()}, p2p::alpn_session, 5s);
        auto accept = pc.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) throw std::runtime_error("connect failed");
        phone_conn = *dialled;
        pc_conn = *accepted;
        auto opened = co_await phone_conn.open_bi();
        if (!opened) throw std::runtime_error("open failed");
        phone_control = adapt_stream(std::move(*opened));
        // The phone has to write before the PC accepts. Opening a QUIC stream sends nothing by
        // itself, so accept_bi() would wait for a stream the PC has not heard of.
        co_await write(std::move(first));
        auto control = co_await pc_conn.accept_bi();
        if (!control) throw std::runtime_error("accept stream failed");

        Session::Config config;
        config.link = make_p2p_link(pc_conn);
        config.peer = test_peer();
        auto created = Session::create(std::move(config));
        session = created.session;
        host->registered = session.get();
        auto executor = co_await asio::this_coro::executor;
        auto running = run(session, std::move(created.queue), std::move(created.urgent), host,
                           adapt_stream(std::move(*control)));
        asio::co_spawn(executor, std::move(running), asio::detached);
    }
    asio::awaitable<void> write(Message message) {
        detail::SendAdapter out{*phone_control->send};
        auto bytes = message.encode();
        auto written = co_await protocol::frame::write_frame(out, bytes);
        if (!written) throw std::runtime_error("write failed");
    }
    /// The next message of type `t` the PC sent; the PC's own pings are answered on the way.
    asio::awaitable<Message> next(std::string_view t) {
        detail::RecvAdapter in{*phone_control->recv};
        while (true) {
            // A read error and an empty result both throw, so a lost stream fails the test at once
            // rather than at the time limit. Messages of other types, pings aside, are discarded.
            auto frame = co_await protocol::frame::read_frame(in);
            if (!frame || !*frame) throw std::runtime_error("control stream ended");
            auto message = Message::decode(**frame);
            if (!message) throw std::runtime_error("bad message");
            if (message->t == t) co_return std::move(*message);
            if (message->t == "ping") {
                auto pong = heartbeat_message("pong", 0);
                pong.re = message->id;
                co_await write(std::move(pong));
            }
        }
    }
    // Running the context for up to 200 ms after the close lets the detached session notice the
    // loss and unwind while the members it uses still exist.
    ~QuicPair() {
        pc_conn.close(0, "test over");
        phone_conn.close(0, "test over");
        io.run_for(200ms);
    }
};

TEST(SessionOverQuic, PingIsAnsweredWithPong) {
    QuicPair pair;
    auto pong = run_for(pair.io, [&]() -> asio::awaitable<Message> {
        co_await pair.connect(make_message("ping", 5, body([](auto& w) { w.map(1).key("ts").uint(77); })));
        co_return co_await pair.next("pong");
    }());
    EXPECT_EQ(pong.re, 5u);
    // The body is compared as well as the id: the pong has to carry the ping's 77 back.
    auto expected = heartbeat_message("pong", 77);
    EXPECT_EQ(pong.b, expected.b);
}

TEST(SessionOverQuic, DeviceRingReachesThePcRingAction) {
    QuicPair pair;
    auto ok = run_for(pair.io, [&]() -> asio::awaitable<Message> {
        co_await pair.connect(make_message("device.ring", 6, body([](auto& w) { w.map(1).key("on").boolean(true); })));
        co_return co_await pair.next("ok");
    }());
    EXPECT_EQ(ok.re, 6u);
    EXPECT_EQ(pair.host->actions->calls, std::vector<std::string>{"ring"});
    ASSERT_EQ(pair.host->events.size(), 1u);
    EXPECT_EQ(std::get<event::PcRinging>(pair.host->events[0]).peer, test_peer());
}

TEST(SessionOverQuic, PcRequestGetsThePhonesAnswer) {
    QuicPair pair;
    auto answer = run_for(pair.io, [&]() -> asio::awaitable<std::expected<Message, RequestError>> {
        using namespace asio::experimental::awaitable_operators;
        co_await pair.connect(make_message("event.battery"));
        auto phone_side = [&]() -> asio::awaitable<void> {
            auto request = co_await pair.next("photos.list");
            Message reply{"photos.list.ok"};
            reply.re = request.id;
            co_await pair.write(std::move(reply));
        };
        auto asking = pair.session->request(make_message("photos.list"), 10s);
        auto answering = phone_side();
        // The reply can be written only after the request has gone out, so both sides run
        // together. The && yields just the request's result, since phone_side() returns void.
        auto result = co_await (std::move(asking) && std::move(answering));
        co_return result;
    }());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->t, "photos.list.ok");
}

}  // namespace
}  // namespace vellumtide::core::session::test
