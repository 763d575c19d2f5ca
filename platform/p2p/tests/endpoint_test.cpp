#include "vellumtide/p2p/endpoint.hpp"

#include "test_support.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <numeric>

namespace vellumtide::platform::p2p {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::bind_or_fail;
using testing::loopback_config;
using testing::address_of;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A length-prefixed message: four bytes of big-endian length, then the body.
asio::awaitable<std::expected<void, Error>> write_message(SendStream& send, const Bytes& body) {
    Bytes framed{static_cast<std::uint8_t>(body.size() >> 24), static_cast<std::uint8_t>(body.size() >> 16),
                 static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    framed.insert(framed.end(), body.begin(), body.end());
    co_return co_await send.write(framed);
}

asio::awaitable<std::expected<Bytes, Error>> read_message(RecvStream& recv) {
    std::array<std::uint8_t, 4> header{};
    if (auto r = co_await recv.read_exact(header); !r) co_return std::unexpected(r.error());
    const std::size_t len = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                            (std::size_t{header[2]} << 8) | header[3];
    Bytes body(len);
    if (auto r = co_await recv.read_exact(body); !r) co_return std::unexpected(r.error());
    co_return body;
}

struct Pair {
    Connection dialler;
    Connection acceptor;
};

// Dials `to` from `from` while `to` accepts; both sides must come up.
asio::awaitable<Pair> connect_pair(Endpoint& from, Endpoint& to, std::string_view alpn = alpn_session) {
    using namespace asio::experimental::awaitable_operators;
    auto [dialled, accepted] =
        co_await (from.connect(address_of(to), alpn, 5s) && to.accept());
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
        EXPECT_TRUE((co_await write_message(opened->send, bytes_of("hello from a"))).has_value());
        auto accepted = co_await pair.acceptor.accept_bi();
        EXPECT_TRUE(accepted.has_value());
        auto got = co_await read_message(accepted->recv);
        EXPECT_EQ(got.value_or(Bytes{}), bytes_of("hello from a"));
        EXPECT_TRUE((co_await write_message(accepted->send, bytes_of("hello from b"))).has_value());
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

}  // namespace
}  // namespace vellumtide::platform::p2p
