#include "vellumtide/p2p/endpoint.hpp"

#include "relay_support.hpp"
#include "test_support.hpp"
#include "vellumtide/protocol/frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <numeric>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <random>

namespace vellumtide::platform::p2p {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::bind_or_fail;
using testing::loopback_config;
using testing::address_of;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One framed message in the protocol's own frame format, through the streams' Asio interface.
asio::awaitable<bool> write_message(SendStream& send, const Bytes& body) {
    auto written = co_await protocol::frame::write_frame(send, body);
    co_return written.has_value();
}

asio::awaitable<std::optional<Bytes>> read_message(RecvStream& recv) {
    auto frame = co_await protocol::frame::read_frame(recv);
    if (!frame || !*frame) co_return std::nullopt;
    co_return std::move(**frame);
}

struct Pair {
    Connection dialler;
    Connection acceptor;
};

// Dials `to` from `from` while `to` accepts; both sides must come up.
asio::awaitable<Pair> connect_pair(Endpoint& from, Endpoint& to, std::string_view alpn = alpn_session) {
    using namespace asio::experimental::awaitable_operators;
    // Arguments are named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto dial = from.connect(address_of(to), alpn, 5s);
    auto accept = to.accept();
    auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
    if (!dialled) throw std::runtime_error("dial failed: " + dialled.error().text);
    if (!accepted) throw std::runtime_error("accept failed: " + accepted.error().text);
    co_return Pair{*dialled, *accepted};
}

// --- connecting by key ---------------------------------------------------------------------------

struct ConnectCase {
    std::string name;
    std::string alpn;
    bool v6;
};

class ConnectByKey : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectByKey, BothSidesSeeKeysProtocolAndExchangeData) {
    const auto& param = GetParam();
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config(param.v6));
    auto b = bind_or_fail(io, loopback_config(param.v6));
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b, param.alpn);
        EXPECT_EQ(pair.dialler.remote_key(), b.public_key());
        EXPECT_EQ(pair.acceptor.remote_key(), a.public_key());
        EXPECT_EQ(pair.dialler.alpn(), param.alpn);
        EXPECT_EQ(pair.acceptor.alpn(), param.alpn);
        EXPECT_TRUE(pair.dialler.dialled());
        EXPECT_FALSE(pair.acceptor.dialled());

        auto opened = co_await pair.dialler.open_bi();
        EXPECT_TRUE(opened.has_value());
        EXPECT_TRUE(co_await write_message(opened->send, bytes_of("hello from a")));
        auto accepted = co_await pair.acceptor.accept_bi();
        EXPECT_TRUE(accepted.has_value());
        auto got = co_await read_message(accepted->recv);
        EXPECT_EQ(got.value_or(Bytes{}), bytes_of("hello from a"));
        EXPECT_TRUE(co_await write_message(accepted->send, bytes_of("hello from b")));
        // A clean end of the stream reads as the end of frames, not as an error.
        EXPECT_TRUE(opened->send.finish().has_value());
        auto end = co_await protocol::frame::read_frame(accepted->recv);
        EXPECT_TRUE(end.has_value() && !end->has_value());
        auto reply = co_await read_message(opened->recv);
        EXPECT_EQ(reply.value_or(Bytes{}), bytes_of("hello from b"));

        EXPECT_TRUE(pair.dialler.send_datagram(bytes_of("ping")).has_value());
        auto dgram = co_await pair.acceptor.read_datagram();
        EXPECT_EQ(dgram.value_or(Bytes{}), bytes_of("ping"));
        EXPECT_TRUE(pair.acceptor.send_datagram(bytes_of("pong")).has_value());
        dgram = co_await pair.dialler.read_datagram();
        EXPECT_EQ(dgram.value_or(Bytes{}), bytes_of("pong"));

        EXPECT_GT(pair.dialler.rtt().count(), 0);
        EXPECT_GT(pair.acceptor.stats().rx_bytes, 0U);
        auto paths = pair.dialler.paths();
        EXPECT_EQ(paths.size(), 1U);
        if (!paths.empty()) {
            EXPECT_TRUE(paths[0].selected);
            EXPECT_EQ(paths[0].address, b.local_addresses().front());
        }
    }());
}

INSTANTIATE_TEST_SUITE_P(Loopback, ConnectByKey,
                         ::testing::Values(ConnectCase{"SessionV4", std::string(alpn_session), false},
                                           ConnectCase{"PairingV4", std::string(alpn_pairing), false},
                                           ConnectCase{"SessionV6", std::string(alpn_session), true},
                                           ConnectCase{"PairingV6", std::string(alpn_pairing), true}),
                         [](const auto& info) { return info.param.name; });

// --- refusals --------------------------------------------------------------------------------------

struct RefusalCase {
    std::string name;
    bool wrong_key;
    bool without_key;
    std::string alpn;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, HandshakeFailsAndAcceptorHandsNothingOut) {
    const auto& param = GetParam();
    asio::io_context io;
    auto bad_config = loopback_config();
    bad_config.testing.dial_without_key = param.without_key;
    auto bad = bind_or_fail(io, bad_config);
    auto good = bind_or_fail(io, loopback_config());
    auto server = bind_or_fail(io, loopback_config());
    auto other = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto target = address_of(server);
        if (param.wrong_key) target.key = other.public_key();
        auto refused = co_await bad.connect(target, param.alpn, 5s);
        EXPECT_FALSE(refused.has_value());
        if (!refused) {
            EXPECT_EQ(refused.error().kind, ErrorKind::Handshake) << refused.error().text;
        }
        // The next connection the acceptor hands out is the good one: the refused one never queued.
        auto pair = co_await connect_pair(good, server);
        EXPECT_EQ(pair.acceptor.remote_key(), good.public_key());
    }());
}

INSTANTIATE_TEST_SUITE_P(Dialler, Refusal,
                         ::testing::Values(RefusalCase{"ExpectsAnotherKey", true, false, std::string(alpn_session)},
                                           RefusalCase{"PresentsNoKey", false, true, std::string(alpn_session)},
                                           RefusalCase{"UnknownProtocol", false, false, "other/1"}),
                         [](const auto& info) { return info.param.name; });

// --- closing ---------------------------------------------------------------------------------------

TEST(Close, ApplicationCodeAndReasonReachThePeerAndFirstCloseWins) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        pair.acceptor.close(100, "duplicate");
        pair.acceptor.close(0, "later");
        auto seen = co_await pair.dialler.closed();
        EXPECT_EQ(seen, (CloseReason{CloseKind::ApplicationClosed, 100, "duplicate"}));
        EXPECT_EQ(seen.text(), "closed by peer: 100 duplicate");
        EXPECT_EQ(pair.acceptor.close_reason(), (CloseReason{CloseKind::LocallyClosed, 100, "duplicate"}));
        auto opened = co_await pair.dialler.open_bi();
        EXPECT_FALSE(opened.has_value());
        if (!opened) {
            EXPECT_EQ(opened.error().kind, ErrorKind::ConnectionLost);
        }
        auto sent = pair.dialler.send_datagram(bytes_of("x"));
        EXPECT_FALSE(sent.has_value());
        EXPECT_EQ(sent ? std::string() : sent.error().text, "connection lost");
    }());
}

TEST(Close, IdlePeerIsClosedByIdleTimeout) {
    asio::io_context io;
    auto config_a = loopback_config();
    auto config_b = loopback_config();
    for (auto* c : {&config_a, &config_b}) {
        c->transport.idle_timeout = 300ms;
        c->transport.keep_alive = 0ms;
    }
    auto a = bind_or_fail(io, config_a);
    auto b = bind_or_fail(io, config_b);
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto seen = co_await pair.dialler.closed();
        EXPECT_EQ(seen.kind, CloseKind::TimedOut);
        seen = co_await pair.acceptor.closed();
        EXPECT_EQ(seen.kind, CloseKind::TimedOut);
    }(), 10s);
}


TEST(Close, KeepAliveHoldsAnIdleConnectionOpenPastTheIdleTimeout) {
    asio::io_context io;
    auto config_a = loopback_config();
    auto config_b = loopback_config();
    for (auto* c : {&config_a, &config_b}) {
        c->transport.idle_timeout = 300ms;
        c->transport.keep_alive = 100ms;
    }
    auto a = bind_or_fail(io, config_a);
    auto b = bind_or_fail(io, config_b);
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        // Three idle time-outs pass with no application traffic.
        asio::steady_timer wait(co_await asio::this_coro::executor, 900ms);
        co_await wait.async_wait(asio::use_awaitable);
        EXPECT_FALSE(pair.dialler.close_reason().has_value());
        EXPECT_FALSE(pair.acceptor.close_reason().has_value());
    }(), 10s);
}

// --- streams -------------------------------------------------------------------------------------

TEST(Streams, ResetAndStopCodesReachTheOtherSide) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto first = co_await pair.dialler.open_bi();
        EXPECT_TRUE((co_await first->send.write(bytes_of("partial"))).has_value());
        first->send.reset(7);
        auto incoming = co_await pair.acceptor.accept_bi();
        std::vector<std::uint8_t> sink(1024);
        std::expected<std::size_t, Error> got = 1;
        while (got && *got > 0) got = co_await incoming->recv.read_some(sink);
        EXPECT_FALSE(got.has_value());
        if (!got) {
            EXPECT_EQ(got.error().kind, ErrorKind::StreamReset);
            EXPECT_EQ(got.error().code, 7U);
        }

        auto second = co_await pair.dialler.open_bi();
        EXPECT_TRUE((co_await second->send.write(bytes_of("hello"))).has_value());
        auto incoming2 = co_await pair.acceptor.accept_bi();
        incoming2->recv.stop(9);
        // Writes fail once the stop has arrived; keep writing until it has.
        std::expected<void, Error> wrote;
        const Bytes block(16 * 1024, 1);
        for (int i = 0; i < 10'000 && wrote; ++i) wrote = co_await second->send.write(block);
        EXPECT_FALSE(wrote.has_value());
        EXPECT_EQ(wrote ? ErrorKind::Invalid : wrote.error().kind, ErrorKind::StreamStopped);
        auto finished = second->send.finish();
        EXPECT_EQ(finished ? ErrorKind::Invalid : finished.error().kind, ErrorKind::StreamStopped);
    }());
}

TEST(Streams, HigherPriorityStreamOvertakesQueuedBulkData) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        constexpr std::size_t bulk_bytes = 8 << 20;
        auto bulk = co_await pair.dialler.open_bi();
        // The whole bulk fits the send window, so it is queued at once behind the congestion window.
        EXPECT_TRUE((co_await bulk->send.write(Bytes(bulk_bytes, 7))).has_value());
        auto urgent = co_await pair.dialler.open_bi();
        urgent->send.set_priority(8);
        constexpr std::size_t urgent_bytes = 2 << 20;
        EXPECT_TRUE((co_await urgent->send.write(Bytes(urgent_bytes, 9))).has_value());
        EXPECT_TRUE(urgent->send.finish().has_value());
        auto first = co_await pair.acceptor.accept_bi();
        auto second = co_await pair.acceptor.accept_bi();
        auto body = co_await second->recv.read_to_end(urgent_bytes);
        EXPECT_EQ(body ? body->size() : 0U, urgent_bytes);
        // Served first, not in turn with the bulk stream (which would have doubled the bytes).
        EXPECT_LT(pair.acceptor.stats().rx_bytes, urgent_bytes * 3 / 2);
        EXPECT_TRUE(bulk->send.finish().has_value());
        auto rest = co_await first->recv.read_to_end(bulk_bytes);
        EXPECT_EQ(rest ? rest->size() : 0U, bulk_bytes);
    }());
}

// Loopback settings with small windows, so a test fills them quickly; the connection window is
// also the send window.
EndpointConfig windowed_config(std::uint32_t stream_window, std::uint32_t connection_window) {
    auto c = loopback_config();
    c.transport.tuning.stream_window = stream_window;
    c.transport.tuning.connection_window = connection_window;
    return c;
}

// One stream holds most of the send window with bytes the peer reads only after another
// stream; writing that other stream must still go on as its bytes are acknowledged.
TEST(Streams, StreamReadLastDoesNotHoldBackAnother) {
    asio::io_context io;
    auto a = bind_or_fail(io, windowed_config(1 << 20, 4 << 20));
    auto b = bind_or_fail(io, windowed_config(1 << 20, 4 << 20));
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        // The peer takes a stream window of the first stream; the rest, 3.5 MiB, stays queued.
        const Bytes held_body((1 << 20) + (7 << 20) / 2, 1);
        const Bytes later_body(2 << 20, 2);
        auto send = [&]() -> asio::awaitable<bool> {
            auto held = co_await pair.dialler.open_bi();
            if (!held || !co_await held->send.write(held_body)) co_return false;
            auto later = co_await pair.dialler.open_bi();
            if (!later || !co_await later->send.write(later_body)) co_return false;
            co_return later->send.finish().has_value() && held->send.finish().has_value();
        };
        auto receive = [&]() -> asio::awaitable<std::pair<Bytes, Bytes>> {
            auto held = co_await pair.acceptor.accept_bi();
            auto later = co_await pair.acceptor.accept_bi();
            if (!held || !later) co_return std::pair<Bytes, Bytes>{};
            auto later_got = co_await later->recv.read_to_end(later_body.size());
            auto held_got = co_await held->recv.read_to_end(held_body.size());
            co_return std::pair{later_got.value_or(Bytes{}), held_got.value_or(Bytes{})};
        };
        // Named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto sending = send();
        auto receiving = receive();
        auto [sent, got] = co_await (std::move(sending) && std::move(receiving));
        EXPECT_TRUE(sent);
        EXPECT_TRUE(got.first == later_body);
        EXPECT_TRUE(got.second == held_body);
    }());
}

// A writer far ahead of its packets waits for them to go out, but only while the peer's flow
// control lets them go: here the peer reads nothing before the last write returns, so every write
// must be queued within the send window as before, past what the peer can take.
TEST(Streams, WritesPastWhatThePeerTakesReturnBeforeItReads) {
    asio::io_context io;
    auto a = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    auto b = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        Bytes expected;
        for (int i = 0; i < 96; ++i) {
            const Bytes piece(64 * 1024, static_cast<std::uint8_t>(i));
            expected.insert(expected.end(), piece.begin(), piece.end());
            EXPECT_TRUE((co_await stream->send.write(piece)).has_value());
        }
        EXPECT_TRUE(stream->send.finish().has_value());
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto body = co_await incoming->recv.read_to_end(8 << 20);
        EXPECT_TRUE(body.has_value()) << (body ? "" : body.error().text);
        EXPECT_TRUE(body.value_or(Bytes{}) == expected);
    }());
}

// Blocks the stream keeps as they are, of any size, the empty one too, queue behind bytes it copied and
// before more of them, in order, past what the peer's stream window takes at once.
TEST(Streams, BlocksWrittenAsTheyAreArriveInOrderBetweenCopiedWrites) {
    asio::io_context io;
    auto a = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    auto b = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        Bytes expected = bytes_of("copied first;");
        EXPECT_TRUE((co_await stream->send.write(expected)).has_value());
        std::vector<Bytes> blocks;
        for (const std::size_t size : {send_block_bytes, std::size_t{1}, std::size_t{0}, std::size_t{3} << 19,
                                       send_block_bytes - 7, std::size_t{700'000}}) {
            Bytes block(size);
            for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + blocks.size());
            expected.insert(expected.end(), block.begin(), block.end());
            blocks.push_back(std::move(block));
        }
        EXPECT_TRUE((co_await stream->send.write_blocks(std::move(blocks))).has_value());
        const Bytes last = bytes_of(";copied last");
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_TRUE((co_await stream->send.write(last)).has_value());
        EXPECT_TRUE(stream->send.finish().has_value());
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto body = co_await incoming->recv.read_to_end(8 << 20);
        EXPECT_TRUE(body.has_value()) << (body ? "" : body.error().text);
        const Bytes got = body.value_or(Bytes{});
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }());
}

// The blocks a burst left spare go, all but a few, once the endpoint has been quiet a second: an idle
// connection's own timer is set far ahead and must not be what frees them. The quiet is the condition under
// test, so the case waits it out.
TEST(Streams, ABurstsSpareBlocksGoOnceTheEndpointIsQuiet) {
    constexpr std::size_t kept = 16;
    asio::io_context io;
    auto a = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    auto b = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        constexpr std::size_t pieces = 64;
        for (std::size_t i = 0; i < pieces; ++i) {
            const Bytes piece(send_block_bytes, static_cast<std::uint8_t>(i));
            EXPECT_TRUE((co_await stream->send.write(piece)).has_value());
        }
        EXPECT_TRUE(stream->send.finish().has_value());
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto body = co_await incoming->recv.read_to_end(8 << 20);
        EXPECT_EQ(body.value_or(Bytes{}).size(), pieces * send_block_bytes);
        EXPECT_TRUE((co_await stream->send.wait_received()).has_value());
        // A short exchange right after, as a session's next message: the connection's timer runs for it within
        // the second, then not again for long.
        auto next = co_await pair.dialler.open_bi();
        if (!next) throw std::runtime_error("open failed");
        EXPECT_TRUE(co_await write_message(next->send, bytes_of("next")));
        EXPECT_TRUE(next->send.finish().has_value());
        auto next_in = co_await pair.acceptor.accept_bi();
        if (!next_in) throw std::runtime_error("accept failed");
        EXPECT_EQ(co_await read_message(next_in->recv), bytes_of("next"));
        EXPECT_TRUE((co_await next->send.wait_received()).has_value());
        asio::steady_timer quiet(co_await asio::this_coro::executor, 3s);
        co_await quiet.async_wait(asio::use_awaitable);
        EXPECT_LE(stream->send.take_spare_blocks(pieces).size(), kept);
    }());
}

// What a writer queued past the window of a peer that reads nothing stays unacknowledged: written less waiting is
// what reached the peer, at most its window, never what was handed over. Once it reads, all of it is.
TEST(Streams, BytesAPeerCannotHoldStayUnacknowledgedUntilItReads) {
    asio::io_context io;
    auto a = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    auto b = bind_or_fail(io, windowed_config(1 << 20, 8 << 20));
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        constexpr std::uint64_t piece_size = 64 * 1024;
        constexpr std::uint64_t written = 64 * piece_size;
        for (int i = 0; i < 64; ++i) {
            const Bytes piece(piece_size, static_cast<std::uint8_t>(i));
            EXPECT_TRUE((co_await stream->send.write(piece)).has_value());
        }
        EXPECT_TRUE(co_await stream->send.wait_unacknowledged_below(written)) << "some reached the peer";
        EXPECT_GE(stream->send.unacknowledged(), written - (1 << 20)) << "more than the peer's window reached it";
        EXPECT_TRUE(stream->send.finish().has_value());
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto body = co_await incoming->recv.read_to_end(8 << 20);
        EXPECT_EQ(body.value_or(Bytes{}).size(), written);
        EXPECT_TRUE((co_await stream->send.wait_received()).has_value());
        EXPECT_EQ(stream->send.unacknowledged(), 0U);
    }());
}

// Many small writes queue up while the peer's stream window is full, then the stream is
// finished: the end of the stream must come after the last of them, not after the first few
// the engine hands the stack at once.

// Many small writes queue up while the peer's stream window is full, then the stream is
// finished: the end of the stream must come after the last of them, not after the first few
// the engine hands the stack at once.
TEST(Streams, SmallWritesQueuedBeforeTheEndAllArrive) {
    auto config = [] {
        auto c = loopback_config();
        c.transport.tuning.stream_window = 1 << 20;
        return c;
    };
    asio::io_context io;
    auto a = bind_or_fail(io, config());
    auto b = bind_or_fail(io, config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        // More than the peer's window: the small writes after it wait in the queue.
        Bytes expected((1 << 20) + 4096, 0x11);
        EXPECT_TRUE((co_await stream->send.write(expected)).has_value());
        for (int i = 0; i < 64; ++i) {
            const auto piece = bytes_of("piece " + std::to_string(i) + ";");
            expected.insert(expected.end(), piece.begin(), piece.end());
            EXPECT_TRUE((co_await stream->send.write(piece)).has_value());
        }
        EXPECT_TRUE(stream->send.finish().has_value());
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto body = co_await incoming->recv.read_to_end(4 << 20);
        EXPECT_TRUE(body.has_value()) << (body ? "" : body.error().text);
        const Bytes got = body.value_or(Bytes{});
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }());
}

TEST(Streams, ThousandInSequenceAndSixtyFourAtOnce) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        // The acceptor echoes every stream until the dialler closes.
        auto echo = [](Connection conn) -> asio::awaitable<void> {
            while (true) {
                auto stream = co_await conn.accept_bi();
                if (!stream) co_return;
                asio::co_spawn(co_await asio::this_coro::executor,
                               [](BiStream s) -> asio::awaitable<void> {
                                   auto body = co_await s.recv.read_to_end(1 << 20);
                                   if (!body) co_return;
                                   (void)co_await s.send.write(*body);
                                   (void)s.send.finish();
                               }(std::move(*stream)),
                               asio::detached);
            }
        };
        asio::co_spawn(co_await asio::this_coro::executor, echo(pair.acceptor), asio::detached);
        auto round_trip = [&](int n) -> asio::awaitable<bool> {
            auto stream = co_await pair.dialler.open_bi();
            if (!stream) co_return false;
            const auto body = bytes_of("stream " + std::to_string(n));
            if (!(co_await stream->send.write(body)) || !stream->send.finish()) co_return false;
            auto back = co_await stream->recv.read_to_end(1 << 20);
            co_return back && *back == body;
        };
        int ok = 0;
        for (int i = 0; i < 1000; ++i) ok += (co_await round_trip(i)) ? 1 : 0;
        EXPECT_EQ(ok, 1000);

        auto executor = co_await asio::this_coro::executor;
        std::vector<std::future<bool>> results;
        for (int i = 0; i < 64; ++i) results.push_back(asio::co_spawn(executor, round_trip(i), asio::use_future));
        for (auto& r : results) {
            while (r.wait_for(0s) != std::future_status::ready) {
                asio::steady_timer tick(executor, 1ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
            EXPECT_TRUE(r.get());
        }
        pair.dialler.close(0, "done");
    }());
}

// --- acknowledgements ----------------------------------------------------------------------------

// Requests answered at once on one stream: the answer carries the acknowledgement of its request, and the next
// request that of the answer, so neither side sends a packet of acknowledgement alone for each. Without the
// hold every exchange took two packets each way.
TEST(Acknowledgements, AnswersAndNextRequestsCarryThem) {
    constexpr int exchanges = 40;
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        if (!co_await write_message(stream->send, bytes_of("hello"))) throw std::runtime_error("write failed");
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto exchange = [&](int n) -> asio::awaitable<bool> {
            if (n > 0 && !co_await write_message(stream->send, bytes_of("request " + std::to_string(n)))) {
                co_return false;
            }
            auto request = co_await read_message(incoming->recv);
            if (!request || !co_await write_message(incoming->send, *request)) co_return false;
            auto answer = co_await read_message(stream->recv);
            co_return answer == request;
        };
        // The first exchanges finish the handshake's own acknowledgements.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(co_await exchange(i));
        // One packet each way per exchange where the answer came within the timer's millisecond. A busy machine
        // (sanitizers, two loaded cores) can be slower than that for every exchange of a batch, so batches run
        // until one shows the saving on both sides; without the hold none ever does.
        constexpr int batches = 10;
        bool carried = false;
        int next = 4;
        for (int batch = 0; batch < batches && !carried; ++batch) {
            const auto dialler_before = pair.dialler.stats().tx_packets;
            const auto acceptor_before = pair.acceptor.stats().tx_packets;
            int ok = 0;
            for (int i = 0; i < exchanges; ++i) ok += (co_await exchange(next++)) ? 1 : 0;
            EXPECT_EQ(ok, exchanges);
            carried = pair.dialler.stats().tx_packets - dialler_before < exchanges * 2 &&
                      pair.acceptor.stats().tx_packets - acceptor_before < exchanges * 2;
        }
        EXPECT_TRUE(carried) << "in " << batches << " batches of " << exchanges
                             << " exchanges, every acknowledgement went in a packet of its own";
        pair.dialler.close(0, "done");
    }());
}

// A request that gets no answer is still acknowledged: by the timer, so the writer's wait for the peer to have
// every byte ends.
TEST(Acknowledgements, UnansweredRequestIsAcknowledgedAlone) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        auto stream = co_await pair.dialler.open_bi();
        if (!stream) throw std::runtime_error("open failed");
        const auto request = bytes_of("no answer to this");
        if (!co_await write_message(stream->send, request)) throw std::runtime_error("write failed");
        EXPECT_TRUE(stream->send.finish().has_value());
        auto incoming = co_await pair.acceptor.accept_bi();
        if (!incoming) throw std::runtime_error("accept failed");
        auto read = co_await read_message(incoming->recv);
        EXPECT_EQ(read, request);
        const auto received = co_await stream->send.wait_received();
        EXPECT_TRUE(received.has_value()) << (received ? "" : received.error().text);
        pair.dialler.close(0, "done");
    }());
}

TEST(Connections, SixteenAtOnceToOneEndpoint) {
    asio::io_context io;
    auto server = bind_or_fail(io, loopback_config());
    std::vector<Endpoint> clients;
    for (int i = 0; i < 16; ++i) clients.push_back(bind_or_fail(io, loopback_config()));
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::future<std::expected<Connection, Error>>> dials;
        for (auto& client : clients) {
            dials.push_back(asio::co_spawn(executor, client.connect(address_of(server), alpn_session, 10s),
                                           asio::use_future));
        }
        std::set<PublicKey> seen;
        for (int i = 0; i < 16; ++i) {
            auto accepted = co_await server.accept();
            EXPECT_TRUE(accepted.has_value());
            if (accepted) seen.insert(accepted->remote_key());
        }
        for (auto& d : dials) {
            while (d.wait_for(0s) != std::future_status::ready) {
                asio::steady_timer tick(executor, 1ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
            EXPECT_TRUE(d.get().has_value());
        }
        EXPECT_EQ(seen.size(), 16U);
    }());
}

// --- loss ------------------------------------------------------------------------------------------

struct LossCase {
    std::string name;
    double loss;
    Congestion congestion;
    std::uint64_t mib;            // stream size in a plain build
    std::uint64_t sanitized_mib;  // under sanitizers, which slow the process several times over
};

class Loss : public ::testing::TestWithParam<LossCase> {};

std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761ULL) >> 13); }

TEST_P(Loss, LargeStreamArrivesWholeAndInOrder) {
#if defined(__SANITIZE_ADDRESS__)
    const std::uint64_t total = GetParam().sanitized_mib << 20;
#else
    const std::uint64_t total = GetParam().mib << 20;
#endif
    asio::io_context io;
    auto config_a = loopback_config();
    auto config_b = loopback_config();
    for (auto* config : {&config_a, &config_b}) {
        config->testing.receive_loss = GetParam().loss;
        config->transport.tuning.congestion = GetParam().congestion;
    }
    config_b.testing.loss_seed = 2;
    auto a = bind_or_fail(io, config_a);
    auto b = bind_or_fail(io, config_b);
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        auto sender = [&]() -> asio::awaitable<bool> {
            auto stream = co_await pair.dialler.open_bi();
            if (!stream) co_return false;
            Bytes block(256 * 1024);
            for (std::uint64_t off = 0; off < total; off += block.size()) {
                for (std::size_t i = 0; i < block.size(); ++i) block[i] = pattern(off + i);
                if (!(co_await stream->send.write(block))) co_return false;
            }
            co_return stream->send.finish().has_value();
        };
        auto receiver = [&]() -> asio::awaitable<std::uint64_t> {
            auto stream = co_await pair.acceptor.accept_bi();
            if (!stream) co_return 0;
            Bytes buf(64 * 1024);
            std::uint64_t got = 0;
            while (true) {
                auto n = co_await stream->recv.read_some(buf);
                if (!n || *n == 0) break;
                for (std::size_t i = 0; i < *n; ++i) {
                    if (buf[i] != pattern(got + i)) co_return got + i;  // the first wrong byte
                }
                got += *n;
            }
            co_return got;
        };
        auto [sent, received] = co_await (sender() && receiver());
        EXPECT_TRUE(sent);
        EXPECT_EQ(received, total);
    }(), 280s);
}

// At 20 % loss the loss-based controllers keep a window of a few packets, which the peer's
// delayed acknowledgements pace: their rows are smaller so the run stays short.
INSTANTIATE_TEST_SUITE_P(RandomDrops, Loss,
                         ::testing::Values(LossCase{"FivePercentNewReno", 0.05, Congestion::NewReno, 64, 16},
                                           LossCase{"TwentyPercentBbr3", 0.20, Congestion::Bbr3, 64, 16},
                                           LossCase{"TwentyPercentNewReno", 0.20, Congestion::NewReno, 8, 4}),
                         [](const auto& info) { return info.param.name; });

// --- datagram refusals -----------------------------------------------------------------------------

TEST(Datagrams, RefusalsCarryTheirTexts) {
    asio::io_context io;
    auto plain = bind_or_fail(io, loopback_config());
    auto off_config = loopback_config();
    off_config.transport.datagrams = false;
    auto off = bind_or_fail(io, off_config);
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(plain, off);
        auto text = [](const std::expected<void, Error>& r) { return r ? std::string() : r.error().text; };
        EXPECT_EQ(text(pair.acceptor.send_datagram(bytes_of("x"))), "datagram support disabled");
        EXPECT_EQ(text(pair.dialler.send_datagram(bytes_of("x"))), "datagrams not supported by peer");
        auto other = bind_or_fail(io, loopback_config());
        auto second = co_await connect_pair(plain, other);
        auto max = second.dialler.max_datagram_size();
        EXPECT_TRUE(max.has_value());
        if (max) {
            EXPECT_TRUE(second.dialler.send_datagram(Bytes(*max, 1)).has_value());
            EXPECT_EQ(text(second.dialler.send_datagram(Bytes(*max + 1, 1))), "datagram too large");
            auto got = co_await second.acceptor.read_datagram();
            EXPECT_EQ(got ? got->size() : 0U, *max);
        }
    }());
}

// --- packet sizes --------------------------------------------------------------------------------

struct PacketSizeCase {
    std::string name;
    bool v6;
};

class PacketSize : public ::testing::TestWithParam<PacketSizeCase> {};

// Loopback carries 64 KiB datagrams: both ends of a connection on it send packets past the 1452
// bytes of an Ethernet path, streams arrive whole both ways, and datagrams may be that large too.
TEST_P(PacketSize, LoopbackConnectionSendsPacketsPastEthernetSizeBothWays) {
    constexpr std::uint64_t ethernet_payload = 1452;
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config(GetParam().v6));
    auto b = bind_or_fail(io, loopback_config(GetParam().v6));
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        const std::uint64_t total = 4ull << 20;
        co_await testing::expect_streams_both_ways(pair.dialler, pair.acceptor, total);
        for (auto* connection : {&pair.dialler, &pair.acceptor}) {
            const auto stats = connection->stats();
            EXPECT_GT(stats.largest_tx_packet, ethernet_payload);
            EXPECT_LE(stats.largest_tx_packet, 65527U);
            EXPECT_GT(stats.tx_bytes / stats.tx_packets, ethernet_payload) << "most of the stream in large packets";
        }
        const std::size_t max = pair.dialler.max_datagram_size().value_or(0);
        EXPECT_GT(max, ethernet_payload);
        EXPECT_TRUE(pair.dialler.send_datagram(Bytes(max, 7)).has_value());
        auto got = co_await pair.acceptor.read_datagram();
        EXPECT_EQ(got ? got->size() : 0U, max);
    }());
}

INSTANTIATE_TEST_SUITE_P(Loopback, PacketSize,
                         ::testing::Values(PacketSizeCase{"V4", false}, PacketSizeCase{"V6", true}),
                         [](const auto& info) { return info.param.name; });

// A loopback port marked as forwarded (a tunnel's end on this host) carries packets on over links
// of their own: the dialler keeps Ethernet-sized packets towards it, while the acceptor, which has
// nothing marked, still sends large ones back.
TEST(ForwardedPort, KeepsEthernetSizeTowardsItOnly) {
    constexpr std::uint64_t ethernet_payload = 1452;
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    a.set_forwarded_port(b.local_addresses().front().port(), true);
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        const std::uint64_t total = 4ull << 20;
        co_await testing::expect_streams_both_ways(pair.dialler, pair.acceptor, total);
        EXPECT_LE(pair.dialler.stats().largest_tx_packet, ethernet_payload);
        EXPECT_LT(pair.dialler.max_datagram_size().value_or(0), ethernet_payload);
        EXPECT_GT(pair.acceptor.stats().largest_tx_packet, ethernet_payload);
    }());
}

// --- binding, lookups and paths --------------------------------------------------------------------

TEST(Bind, ReportsBoundAddressesAndFailsOnAPortInUse) {
    asio::io_context io;
    auto first = bind_or_fail(io, loopback_config());
    ASSERT_EQ(first.local_addresses().size(), 1U);
    EXPECT_NE(first.local_addresses()[0].port(), 0);
    auto taken = loopback_config();
    taken.ipv4 = first.local_addresses()[0];
    auto second = Endpoint::bind(io.get_executor(), taken);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, ErrorKind::Bind);
    auto both = EndpointConfig{};
    both.secret_key = testing::random_secret();
    auto dual = Endpoint::bind(io.get_executor(), both);
    ASSERT_TRUE(dual.has_value()) << dual.error().text;
    ASSERT_EQ(dual->local_addresses().size(), 2U);
    EXPECT_TRUE(dual->local_addresses()[0].address().is_v4());
    EXPECT_TRUE(dual->local_addresses()[1].address().is_v6());
}

TEST(Lookups, DialUsesTheLookupListAndFailsWithoutAnAddress) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto none = co_await a.connect(PeerAddress{b.public_key(), {}}, alpn_session, 2s);
        EXPECT_EQ(none ? ErrorKind::Invalid : none.error().kind, ErrorKind::NoAddress);
        auto memory = std::make_shared<MemoryLookup>();
        memory->add(b.public_key(), b.local_addresses());
        a.lookups().push_back(memory);
        auto dial = a.connect(PeerAddress{b.public_key(), {}}, alpn_session, 5s);
        auto [dialled, accepted] = co_await (std::move(dial) && b.accept());
        EXPECT_TRUE(dialled.has_value());
        EXPECT_TRUE(accepted.has_value());
    }());
}

using udp = asio::ip::udp;

udp::endpoint loopback_any() { return udp::endpoint(asio::ip::address_v4::loopback(), 0); }

// Reads whatever is queued on the socket without waiting; yields how many packets there were.
std::size_t drain(udp::socket& socket) {
    std::size_t count = 0;
    Bytes buffer(65536);
    udp::endpoint from;
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    while (!ec) {
        socket.receive_from(asio::buffer(buffer), from, 0, ec);
        if (!ec) ++count;
    }
    return count;
}

// A UDP relay between a dialler and an acceptor, as a NAT is: the dialler sends to `front()`, the
// relay forwards from its back socket, and answers return the same way. `rebind` moves the back
// side to a new port, as a NAT does when it drops a mapping. It keeps the last short-header
// packet it forwarded to the acceptor, as an eavesdropper would.
class Relay {
public:
    Relay(asio::io_context& io, udp::endpoint acceptor)
        : m_io(io), m_acceptor(acceptor), m_front(std::make_shared<udp::socket>(io, loopback_any())) {
        rebind();
        asio::co_spawn(io, front_loop(), asio::detached);
    }

    [[nodiscard]] udp::endpoint front() const { return m_front->local_endpoint(); }
    [[nodiscard]] udp::endpoint back() const { return m_back->local_endpoint(); }
    [[nodiscard]] const Bytes& last_short_packet() const { return m_last_short; }

    void rebind() {
        if (m_back) m_back->close();
        m_back = std::make_shared<udp::socket>(m_io, loopback_any());
        asio::co_spawn(m_io, back_loop(m_back), asio::detached);
    }

private:
    asio::awaitable<void> front_loop() {
        auto front = m_front;
        Bytes buffer(65536);
        while (true) {
            udp::endpoint from;
            auto [ec, n] = co_await front->async_receive_from(asio::buffer(buffer), from,
                                                              asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !front->is_open()) co_return;
            if (ec) continue;
            m_dialler = from;
            if (n > 0 && (buffer[0] & 0x80) == 0) m_last_short.assign(buffer.begin(), buffer.begin() + n);
            boost::system::error_code ignored;
            m_back->send_to(asio::buffer(buffer.data(), n), m_acceptor, 0, ignored);
        }
    }

    asio::awaitable<void> back_loop(std::shared_ptr<udp::socket> back) {
        Bytes buffer(65536);
        while (true) {
            udp::endpoint from;
            auto [ec, n] = co_await back->async_receive_from(asio::buffer(buffer), from,
                                                             asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !back->is_open()) co_return;
            if (ec) continue;
            boost::system::error_code ignored;
            m_front->send_to(asio::buffer(buffer.data(), n), m_dialler, 0, ignored);
        }
    }

    asio::io_context& m_io;
    udp::endpoint m_acceptor;
    udp::endpoint m_dialler;
    std::shared_ptr<udp::socket> m_front;
    std::shared_ptr<udp::socket> m_back;
    Bytes m_last_short;
};

asio::awaitable<bool> exchange(Connection& opener, Connection& answerer, Bytes body) {
    auto out = co_await opener.open_bi();
    if (!out) co_return false;
    const bool sent = co_await write_message(out->send, body);
    if (!sent) co_return false;
    auto in = co_await answerer.accept_bi();
    if (!in) co_return false;
    auto got = co_await read_message(in->recv);
    if (got != body) co_return false;
    const bool echoed = co_await write_message(in->send, body);
    if (!echoed) co_return false;
    auto back = co_await read_message(out->recv);
    co_return back == body;
}

// One message each way on a stream `opener` opens; false when the reply does not come back in time.
asio::awaitable<bool> round_trip(Connection& opener, Connection& answerer, std::string_view text,
                                 std::chrono::milliseconds limit = 5s) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
    auto result = co_await (exchange(opener, answerer, bytes_of(text)) || deadline.async_wait(asio::use_awaitable));
    co_return result.index() == 0 && std::get<0>(result);
}

// Sends the packet every millisecond while `go` holds, as an attacker keeps at it.
asio::awaitable<void> keep_sending(udp::socket& socket, Bytes packet, udp::endpoint to, const bool& go) {
    auto executor = co_await asio::this_coro::executor;
    while (go) {
        boost::system::error_code ignored;
        socket.send_to(asio::buffer(packet), to, 0, ignored);
        asio::steady_timer tick(executor, 1ms);
        co_await tick.async_wait(asio::use_awaitable);
    }
}

std::optional<udp::endpoint> selected_path(const Connection& connection) {
    for (const auto& path : connection.paths()) {
        if (path.selected) return path.address;
    }
    return std::nullopt;
}

struct ForgedSenderCase {
    std::string name;
    bool replay;  // a copy of a real packet of the dialler's rather than junk with its connection id
};

class ForgedSender : public ::testing::TestWithParam<ForgedSenderCase> {};

TEST_P(ForgedSender, PacketFromAnotherAddressDoesNotMoveTheSession) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    Relay relay(io, b.local_addresses()[0]);
    udp::socket forger(io, loopback_any());
    bool forging = true;  // outlives the sending coroutine, which is left pending at the end
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto dial = a.connect(PeerAddress{b.public_key(), {relay.front()}}, alpn_session, 5s);
        auto accept = b.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) throw std::runtime_error("connect failed");
        Pair pair{*dialled, *accepted};
        EXPECT_TRUE(co_await round_trip(pair.dialler, pair.acceptor, "before"));
        const Bytes seen = relay.last_short_packet();
        if (seen.size() < 18) throw std::runtime_error("the relay saw no short-header packet");
        Bytes forged = seen;
        if (!GetParam().replay) {
            // The connection id is in the clear; everything after it is junk that cannot decrypt.
            std::mt19937 rng(7);
            for (std::size_t i = 17; i < forged.size(); ++i) forged[i] = static_cast<std::uint8_t>(rng());
        }
        asio::co_spawn(co_await asio::this_coro::executor,
                       keep_sending(forger, forged, b.local_addresses()[0], forging), asio::detached);
        // Each side speaks first in turn: the acceptor's packets must never go to the forger.
        bool exchanged = true;
        for (int i = 0; exchanged && i < 10; ++i) {
            exchanged = co_await round_trip(pair.acceptor, pair.dialler, "from acceptor");
            if (exchanged) exchanged = co_await round_trip(pair.dialler, pair.acceptor, "from dialler");
        }
        EXPECT_TRUE(exchanged);
        forging = false;
        EXPECT_EQ(selected_path(pair.acceptor), relay.back());
        EXPECT_EQ(drain(forger), 0U);
    }());
}

INSTANTIATE_TEST_SUITE_P(Paths, ForgedSender,
                         ::testing::Values(ForgedSenderCase{"JunkWithConnectionId", false},
                                           ForgedSenderCase{"ReplayedPacket", true}),
                         [](const auto& info) { return info.param.name; });

TEST(Paths, RebindingPeerIsFollowedOnceProvenAndOldAddressesAreNotAllKept) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    Relay relay(io, b.local_addresses()[0]);
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto dial = a.connect(PeerAddress{b.public_key(), {relay.front()}}, alpn_session, 5s);
        auto accept = b.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) throw std::runtime_error("connect failed");
        Pair pair{*dialled, *accepted};
        EXPECT_TRUE(co_await round_trip(pair.dialler, pair.acceptor, "first"));
        constexpr int rebinds = 24;
        for (int i = 0; i < rebinds; ++i) {
            relay.rebind();
            const bool exchanged = co_await round_trip(pair.dialler, pair.acceptor, "after rebind");
            EXPECT_TRUE(exchanged) << i;
            EXPECT_EQ(selected_path(pair.acceptor), relay.back()) << i;
            if (!exchanged) break;
        }
        EXPECT_LT(pair.acceptor.paths().size(), static_cast<std::size_t>(rebinds));
    }());
}

TEST(Paths, DeadCandidateIsDroppedForTheAnsweringOneAndSurvivesNetworkChange) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    // A bound socket that never answers stands for an address that no longer reaches the peer.
    asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    testing::run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        PeerAddress peer{b.public_key(), {silent.local_endpoint(), b.local_addresses()[0]}};
        auto [dialled, accepted] = co_await (a.connect(peer, alpn_session, 5s) && b.accept());
        EXPECT_TRUE(dialled.has_value());
        if (!dialled || !accepted) co_return;
        auto paths = dialled->paths();
        EXPECT_EQ(paths.size(), 2U);
        auto selected = std::find_if(paths.begin(), paths.end(), [](const PathInfo& p) { return p.selected; });
        EXPECT_NE(selected, paths.end());
        if (selected != paths.end()) {
            EXPECT_EQ(selected->address, b.local_addresses()[0]);
        }
        // The dead candidate got the dial's first packets; after the change it must get no traffic.
        drain(silent);
        a.network_changed();
        EXPECT_TRUE(dialled->send_datagram(bytes_of("after change")).has_value());
        auto got = co_await accepted->read_datagram();
        EXPECT_EQ(got.value_or(Bytes{}), bytes_of("after change"));
        auto stream = co_await dialled->open_bi();
        EXPECT_TRUE((co_await stream->send.write(bytes_of("x"))).has_value());
        auto in = co_await accepted->accept_bi();
        EXPECT_TRUE(in.has_value());
        EXPECT_TRUE(std::ranges::any_of(dialled->paths(), [](const PathInfo& p) { return p.selected; }));
        EXPECT_EQ(drain(silent), 0U);
    }());
}

// --- handshakes that never finish ---------------------------------------------------------------

// The first Initial packets of `count` dials that never finish, as an attacker would capture or
// craft them: each has its own destination connection id.
asio::awaitable<std::vector<Bytes>> capture_initials(Endpoint& dialler, const PublicKey& key, std::size_t count) {
    auto executor = co_await asio::this_coro::executor;
    udp::socket capture(executor, loopback_any());
    // The dials all send at once, before this reads any: with the default buffer the system drops
    // most of the burst, and the dials resend only on a doubling back-off that a loaded machine can
    // stretch past their time limit, after which the missing ids never come.
    capture.set_option(udp::socket::receive_buffer_size(4 * 1024 * 1024));
    std::vector<std::future<std::expected<Connection, Error>>> dials;
    for (std::size_t i = 0; i < count; ++i) {
        dials.push_back(asio::co_spawn(
            executor, dialler.connect(PeerAddress{key, {capture.local_endpoint()}}, alpn_session, 30s),
            asio::use_future));
    }
    std::set<Bytes> ids;
    std::vector<Bytes> initials;
    Bytes buffer(65536);
    while (initials.size() < count) {
        udp::endpoint from;
        const std::size_t n = co_await capture.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
        // Long header: first byte, 4-byte version, destination id length, destination id.
        if (n < 7 || (buffer[0] & 0x80) == 0 || n < 6U + buffer[5]) continue;
        if (!ids.insert(Bytes(buffer.begin() + 6, buffer.begin() + 6 + buffer[5])).second) continue;
        initials.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    dialler.close(0, "captured");
    for (auto& d : dials) {
        while (d.wait_for(0s) != std::future_status::ready) {
            asio::steady_timer tick(executor, 1ms);
            co_await tick.async_wait(asio::use_awaitable);
        }
    }
    co_return initials;
}

struct BurstCase {
    std::string name;
    std::size_t sources;     // sending sockets, each its own port
    std::size_t per_source;  // Initial packets each sends
};

class InitialBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(InitialBurst, NewPeerConnectsRightAfterIt) {
    const auto& param = GetParam();
    asio::io_context io;
    auto server = bind_or_fail(io, loopback_config());
    auto capturer = bind_or_fail(io, loopback_config());
    auto peer = bind_or_fail(io, loopback_config());
    std::vector<udp::socket> sources;
    for (std::size_t i = 0; i < param.sources; ++i) sources.emplace_back(io, loopback_any());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto initials = co_await capture_initials(capturer, server.public_key(), param.sources * param.per_source);
        std::size_t next = 0;
        for (std::size_t round = 0; round < param.per_source; ++round) {
            for (auto& source : sources) {
                source.send_to(asio::buffer(initials[next++]), server.local_addresses()[0]);
                // Let the server read between small batches, so its socket buffer drops none.
                if (next % 8 == 0) co_await asio::post(executor, asio::use_awaitable);
            }
        }
        // At once: no time-out of the abandoned handshakes is waited out.
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer deadline(executor, 5s);
        auto dial = peer.connect(address_of(server), alpn_session, 5s);
        auto accept = server.accept();
        auto [dialled, accepted] =
            co_await (std::move(dial) && (std::move(accept) || deadline.async_wait(asio::use_awaitable)));
        EXPECT_TRUE(dialled.has_value()) << (dialled ? std::string() : dialled.error().text);
        EXPECT_EQ(accepted.index(), 0U) << "nothing accepted in time";
        if (!dialled || accepted.index() != 0 || !std::get<0>(accepted)) co_return;
        Pair pair{*dialled, *std::get<0>(accepted)};
        EXPECT_EQ(pair.acceptor.remote_key(), peer.public_key());
        EXPECT_TRUE(co_await round_trip(pair.dialler, pair.acceptor, "through"));
    }());
}

INSTANTIATE_TEST_SUITE_P(Handshakes, InitialBurst,
                         ::testing::Values(BurstCase{"OnePort", 1, 260}, BurstCase{"ManyPorts", 70, 4}),
                         [](const auto& info) { return info.param.name; });

TEST(Threads, TwoWorkersCarryStreamsBothWays) {
    // The core runtime runs its io_context on two threads: the endpoint's lock must cover both.
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    auto work = asio::make_work_guard(io);
    std::thread second([&] { io.run(); });
    auto task = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        constexpr std::size_t total = 4 << 20;
        auto echo = [&]() -> asio::awaitable<bool> {
            auto s = co_await pair.acceptor.accept_bi();
            if (!s) co_return false;
            Bytes buf(32 * 1024);
            while (true) {
                auto n = co_await s->recv.read_some(buf);
                if (!n) co_return false;
                if (*n == 0) break;
                if (!co_await s->send.write(std::span(buf).first(*n))) co_return false;
            }
            co_return s->send.finish().has_value();
        };
        auto client = [&]() -> asio::awaitable<bool> {
            auto s = co_await pair.dialler.open_bi();
            if (!s) co_return false;
            auto pump = [&]() -> asio::awaitable<bool> {
                Bytes block(64 * 1024);
                for (std::size_t off = 0; off < total; off += block.size()) {
                    for (std::size_t i = 0; i < block.size(); ++i) block[i] = pattern(off + i);
                    if (!co_await s->send.write(block)) co_return false;
                }
                co_return s->send.finish().has_value();
            };
            auto drain = [&]() -> asio::awaitable<bool> {
                Bytes buf(64 * 1024);
                std::size_t got = 0;
                while (true) {
                    auto n = co_await s->recv.read_some(buf);
                    if (!n) co_return false;
                    if (*n == 0) break;
                    for (std::size_t i = 0; i < *n; ++i) {
                        if (buf[i] != pattern(got + i)) co_return false;
                    }
                    got += *n;
                }
                co_return got == total;
            };
            auto [sent, back] = co_await (pump() && drain());
            co_return sent && back;
        };
        auto [echoed, checked] = co_await (echo() && client());
        co_return echoed && checked;
    };
    bool ok = false;
    try {
        // The test's own tasks keep to one strand, as the node's do: the && and || operators' shared state is
        // not for two threads at once. The endpoint still runs on both.
        ok = testing::run(io, asio::co_spawn(asio::make_strand(io), task(), asio::use_awaitable));
    } catch (...) {
    }
    work.reset();
    io.stop();
    second.join();
    EXPECT_TRUE(ok);
}

// A read that returns what one wake-up brought, and one that fills its buffer across wake-ups (its
// buffer does not divide the stream, so its last fill ends short at the stream's end).
struct GivenUpCase {
    const char* name;
    bool fill;
    std::size_t buffer_bytes;
};

class ReadsGivenUp : public ::testing::TestWithParam<GivenUpCase> {};

TEST_P(ReadsGivenUp, MidwayLoseNoBytes) {
    // Each read races a short timer and gives up when the timer wins, at any moment: also while
    // bytes are landing in its buffer on the other thread. Those bytes must reach a later read, or
    // be counted as filled by the read that gave up.
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    auto work = asio::make_work_guard(io);
    std::thread second([&] { io.run(); });
    constexpr std::size_t block_bytes = 256 * 1024;
    constexpr std::size_t total = 32 * block_bytes;
    auto task = [&]() -> asio::awaitable<std::pair<bool, std::size_t>> {
        using namespace asio::experimental::awaitable_operators;
        auto pair = co_await connect_pair(a, b);
        // The sender sends a block once the previous one was read, so reads keep waiting for
        // bytes, and the timers end some of them while a block is arriving.
        asio::experimental::concurrent_channel<void(boost::system::error_code)> block_read(io, 1);
        auto pump = [&]() -> asio::awaitable<bool> {
            auto s = co_await pair.dialler.open_bi();
            if (!s) co_return false;
            Bytes block(block_bytes);
            for (std::size_t off = 0; off < total; off += block.size()) {
                if (off > 0) {
                    auto [ec] = co_await block_read.async_receive(asio::as_tuple(asio::use_awaitable));
                    if (ec) co_return false;
                }
                for (std::size_t i = 0; i < block.size(); ++i) block[i] = pattern(off + i);
                if (!co_await s->send.write(block)) co_return false;
            }
            co_return s->send.finish().has_value();
        };
        // Returns how many bytes arrived intact and in order. Runs on a strand, with the reads
        // and timers it starts, so a group's cancellation of its loser never runs beside them.
        auto strand = asio::make_strand(io);
        auto read_blocks = [&]() -> asio::awaitable<std::size_t> {
            auto s = co_await pair.acceptor.accept_bi();
            if (!s) co_return 0;
            std::minstd_rand rng(7);
            Bytes buf(GetParam().buffer_bytes);
            std::size_t got = 0;
            while (true) {
                asio::steady_timer timer(strand, std::chrono::microseconds(rng() % 400));
                std::size_t filled = 0;
                auto reading = GetParam().fill ? s->recv.read_fill(buf, filled) : s->recv.read_some(buf);
                // Unlike the || operator, the group hands over the result of a read that
                // completed after the timer won, so no bytes are dropped here.
                auto [order, failure, read, timer_error] =
                    co_await asio::experimental::make_parallel_group(
                        asio::co_spawn(strand, std::move(reading), asio::deferred),
                        timer.async_wait(asio::deferred))
                        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
                if (failure) co_return got;
                if (!read && read.error().kind != ErrorKind::Cancelled) co_return got;
                const std::size_t n = read ? *read : filled;
                if (read && *read == 0) co_return got;
                for (std::size_t i = 0; i < n; ++i) {
                    if (buf[i] != pattern(got + i)) co_return got + i;  // the first wrong byte
                }
                const bool block_done = (got + n) / block_bytes > got / block_bytes;
                got += n;
                if (block_done) block_read.try_send(boost::system::error_code{});
                // A fill ends short only at the stream's end.
                if (GetParam().fill && read && *read < buf.size()) co_return got;
            }
        };
        auto drain = [&]() -> asio::awaitable<std::size_t> {
            const std::size_t got = co_await asio::co_spawn(strand, read_blocks(), asio::use_awaitable);
            block_read.close();  // the sender stops too when reading stopped early
            co_return got;
        };
        auto [sent, got] = co_await (pump() && drain());
        co_return std::pair{sent, got};
    };
    std::pair<bool, std::size_t> outcome{false, 0};
    try {
        outcome = testing::run(io, asio::co_spawn(asio::make_strand(io), task(), asio::use_awaitable));  // as above
    } catch (...) {
    }
    work.reset();
    io.stop();
    second.join();
    EXPECT_TRUE(outcome.first);
    EXPECT_EQ(outcome.second, total);
}

INSTANTIATE_TEST_SUITE_P(Threads, ReadsGivenUp,
                         ::testing::Values(GivenUpCase{"ReadSome", false, 64 * 1024},
                                           GivenUpCase{"ReadFill", true, 48 * 1024}),
                         [](const auto& info) { return info.param.name; });

TEST(Endpoint, AdvertisedTextIsCutOnACharacterBoundary) {
    asio::io_context io;
    auto endpoint = bind_or_fail(io, loopback_config());
    // 244 ASCII bytes, then a two-byte character across the 245-byte limit.
    std::string text(244, 'a');
    text += "\xc3\xa9";
    text += std::string(54, 'b');
    endpoint.set_advertised_text(text);
    EXPECT_EQ(endpoint.advertised_text(), std::string(244, 'a'));
    const std::string fits = std::string(243, 'a') + "\xc3\xa9";
    endpoint.set_advertised_text(fits);
    EXPECT_EQ(endpoint.advertised_text(), fits);
    endpoint.set_advertised_text("desk");
    EXPECT_EQ(endpoint.advertised_text(), "desk");
}

TEST(Endpoint, ClosedEndpointRefusesWorkAndEndsConnections) {
    asio::io_context io;
    auto a = bind_or_fail(io, loopback_config());
    auto b = bind_or_fail(io, loopback_config());
    testing::run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair(a, b);
        b.close(0, "shutting down");
        EXPECT_TRUE(b.is_closed());
        EXPECT_EQ(pair.acceptor.close_reason().value_or(CloseReason{}).kind, CloseKind::EndpointClosed);
        auto seen = co_await pair.dialler.closed();
        EXPECT_EQ(seen, (CloseReason{CloseKind::ApplicationClosed, 0, "shutting down"}));
        auto accepted = co_await b.accept();
        EXPECT_EQ(accepted ? ErrorKind::Invalid : accepted.error().kind, ErrorKind::EndpointClosed);
        auto dialled = co_await b.connect(address_of(a), alpn_session, 1s);
        EXPECT_EQ(dialled ? ErrorKind::Invalid : dialled.error().kind, ErrorKind::EndpointClosed);
    }());
}

// An accept and a dial still waiting when their endpoint object is dropped end with EndpointClosed,
// and touch nothing of the dropped object on the way out.
TEST(Endpoint, WaitsPendingWhenTheEndpointIsDroppedEndWithEndpointClosed) {
    asio::io_context io;
    auto endpoint = std::make_unique<Endpoint>(bind_or_fail(io, loopback_config()));
    // A bound socket that never answers keeps the dial handshaking.
    asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const PeerAddress nowhere{testing::random_secret(), {silent.local_endpoint()}};
    auto accepted = asio::co_spawn(io, endpoint->accept(), asio::use_future);
    auto dialled = asio::co_spawn(io, endpoint->connect(nowhere, alpn_session, 30s), asio::use_future);
    io.poll();
    ASSERT_EQ(accepted.wait_for(0s), std::future_status::timeout);
    ASSERT_EQ(dialled.wait_for(0s), std::future_status::timeout);
    endpoint.reset();
    io.run_for(10s);
    ASSERT_EQ(accepted.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(dialled.wait_for(0s), std::future_status::ready);
    auto accept_result = accepted.get();
    auto dial_result = dialled.get();
    EXPECT_EQ(accept_result ? ErrorKind::Invalid : accept_result.error().kind, ErrorKind::EndpointClosed);
    EXPECT_EQ(dial_result ? ErrorKind::Invalid : dial_result.error().kind, ErrorKind::EndpointClosed);
}

}  // namespace
}  // namespace vellumtide::platform::p2p
