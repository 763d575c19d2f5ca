// Two endpoints behind NAT routers in network namespaces, with a TURN server on "the internet"
// between them (tests/support/netns-lab.sh). These tests need root: they fail, not skip, when the
// namespaces cannot be made.

#include "vellumtide/p2p/endpoint.hpp"

#include "relay_support.hpp"
#include "vellumtide/test_support/net_lab.hpp"
#include "vellumtide/test_support/turn_server.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::p2p {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using namespace testing;
using test_support::NetLab;
using test_support::TurnServer;

EndpointConfig config_at(const char* address) {
    auto config = loopback_config();
    config.ipv4 = udp::endpoint(asio::ip::make_address_v4(address), 0);
    return config;
}

struct Lab {
    NetLab net;
    TurnServer relay;
    asio::io_context io;
    Endpoint pc;
    Endpoint phone;

    explicit Lab(const std::string& mode)
        : net(mode),
          relay(TurnServer::Options{.listen_ip = "10.99.0.1", .netns = net.ns("net")}),
          pc(net.inside("pc", [&] { return bind_or_fail(io, config_at("192.168.1.2")); })),
          phone(net.inside("phone", [&] { return bind_or_fail(io, config_at("192.168.2.2")); })) {
        auto relay_config = RelayConfig::parse(relay.url());
        if (!relay_config) throw std::runtime_error(relay_config.error().text);
        pc.add_relay(*relay_config);
        phone.add_relay(*relay_config);
    }
};

struct Session {
    Connection pc;
    Connection phone;
};

// The PC dials the phone by what the phone would publish: its public and relayed addresses.
asio::awaitable<std::optional<Session>> dial(Lab& lab) {
    using namespace asio::experimental::awaitable_operators;
    if (!co_await eventually([&] { return relays_ready(lab.pc) && relays_ready(lab.phone); }, 10s)) {
        ADD_FAILURE() << "the relays did not come up";
        co_return std::nullopt;
    }
    auto dial = lab.pc.connect(published_address(lab.phone, {}), alpn_session, 10s);
    auto accept = lab.phone.accept();
    auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
    if (!dialled || !accepted) {
        ADD_FAILURE() << "no session: " << (dialled ? accepted.error().text : dialled.error().text);
        co_return std::nullopt;
    }
    co_return Session{*dialled, *accepted};
}

udp::endpoint public_address(const Endpoint& endpoint) {
    const auto relays = endpoint.relays();
    return relays.empty() || !relays[0].reflexive ? udp::endpoint() : *relays[0].reflexive;
}

struct Streamed {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;  ///< bytes that arrived in order and intact
    bool moved = false;          ///< `moved` held while the stream was still being written
};

/// Streams the test pattern from `from` to `to` until `moved` holds, then `after` bytes more, and no more than
/// `limit` in all: a stream sized by the event it has to cross rather than by a guess at the link's speed.
asio::awaitable<Streamed> stream_across(Connection& from, Connection& to, std::function<bool()> moved,
                                        std::uint64_t after, std::uint64_t limit) {
    using namespace asio::experimental::awaitable_operators;
    Streamed result;
    auto sender = [&]() -> asio::awaitable<bool> {
        auto stream = co_await from.open_bi();
        if (!stream) co_return false;
        std::vector<std::uint8_t> block(256 * 1024);
        std::uint64_t end = limit;
        while (result.sent < end) {
            if (!result.moved && moved()) {
                result.moved = true;
                end = std::min(limit, result.sent + after);
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - result.sent));
            for (std::size_t i = 0; i < n; ++i) block[i] = pattern_byte(result.sent + i);
            if (!(co_await stream->send.write(std::span(block.data(), n)))) co_return false;
            result.sent += n;
        }
        if (!stream->send.finish()) co_return false;
        co_return (co_await stream->send.wait_received()).has_value();
    };
    auto [delivered, received] = co_await (sender() && receive_pattern(to));
    result.received = delivered ? received : 0;
    co_return result;
}

TEST(NatTraversal, ConeNatsStartOnTheRelayAndMoveToTheDirectPathWithoutABreak) {
    Lab lab("cone");
    run(lab.io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto session = co_await dial(lab);
        if (!session) co_return;
        EXPECT_EQ(public_address(lab.pc).address(), asio::ip::make_address("10.99.1.2")) << "seen through the NAT";
        const auto first = selected_path(session->pc);
        EXPECT_TRUE(first && first->type == PathType::Relay) << "the dial's first answer came through the relay";

        // A stream runs across the move from the relay to the direct path: it goes on until both ends have moved,
        // then carries 4 MiB more on the direct path, and arrives whole.
        const auto both_direct = [&] {
            const auto pc_path = selected_path(session->pc);
            const auto phone_path = selected_path(session->phone);
            return pc_path && pc_path->type == PathType::Direct && phone_path && phone_path->type == PathType::Direct;
        };
        const auto streamed = co_await stream_across(session->pc, session->phone, both_direct, 4ull << 20, 256ull << 20);
        EXPECT_TRUE(streamed.moved) << "both ends moved to the direct path while the stream ran";
        EXPECT_EQ(streamed.received, streamed.sent);
        EXPECT_TRUE(both_direct());
        const auto direct = selected_path(session->pc);
        EXPECT_TRUE(direct && direct->address == public_address(lab.phone)) << "the phone's public address";
        const auto paths = session->pc.paths();
        EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const PathInfo& p) { return p.type == PathType::Relay; }))
            << "the relay path is still listed";
        auto [pinged, answered] = co_await (ping(session->pc) && answer_ping(session->phone));
        EXPECT_TRUE(pinged && answered);
        EXPECT_FALSE(session->pc.close_reason()) << session->pc.close_reason()->text();
        EXPECT_FALSE(session->phone.close_reason());
        // The lab's links are 1500-byte Ethernet: on the relay and on the direct path alike, no
        // packet was larger than such a path takes.
        for (auto* connection : {&session->pc, &session->phone}) {
            EXPECT_LE(connection->stats().largest_tx_packet, 1452U);
        }
    }(), 120s);
}

TEST(NatTraversal, SymmetricNatsStayOnTheRelayAndWork) {
    Lab lab("symmetric");
    run(lab.io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto session = co_await dial(lab);
        if (!session) co_return;
        auto [pinged, answered] = co_await (ping(session->pc) && answer_ping(session->phone));
        EXPECT_TRUE(pinged && answered);
        const std::uint64_t total = 50ull << 20;
        EXPECT_EQ(co_await stream_bytes(session->pc, session->phone, total), total);
        // The addresses were told and probed during the transfer; none could answer.
        for (auto* connection : {&session->pc, &session->phone}) {
            const auto path = selected_path(*connection);
            EXPECT_TRUE(path && path->type == PathType::Relay);
        }
        EXPECT_FALSE(session->pc.close_reason());
    }(), 120s);
}

// A connection on loopback sends packets as large as the loopback interface takes, and no larger:
// here the interface of a namespace of the lab, with its MTU set for the case.
struct LoopbackMtuCase {
    std::string name;
    int mtu;
    std::uint64_t min_largest;  // bounds of the largest packet either end sent
    std::uint64_t max_largest;
};

// Two endpoints on the loopback of the lab's "pc" namespace, connected; `body` runs with the dialled and
// the accepted end.
void on_pc_loopback(NetLab& net, const std::function<asio::awaitable<void>(Connection&, Connection&)>& body) {
    asio::io_context io;
    auto a = net.inside("pc", [&] { return bind_or_fail(io, loopback_config()); });
    auto b = net.inside("pc", [&] { return bind_or_fail(io, loopback_config()); });
    run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto dial = a.connect(PeerAddress{b.public_key(), b.local_addresses()}, alpn_session, 10s);
        auto accept = b.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) {
            ADD_FAILURE() << "no session: " << (dialled ? accepted.error().text : dialled.error().text);
            co_return;
        }
        co_await body(*dialled, *accepted);
    }(), 120s);
}

class LoopbackMtu : public ::testing::TestWithParam<LoopbackMtuCase> {};

TEST_P(LoopbackMtu, PacketsFollowTheInterfaceAndTheStreamArrivesWhole) {
    NetLab net("cone");
    const std::string set_mtu = "ip -n " + net.ns("pc") + " link set lo mtu " + std::to_string(GetParam().mtu);
    ASSERT_EQ(std::system(set_mtu.c_str()), 0) << set_mtu;
    on_pc_loopback(net, [&](Connection& dialled, Connection& accepted) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        const std::uint64_t total = 4ull << 20;
        co_await expect_streams_both_ways(dialled, accepted, total);
        for (auto* connection : {&dialled, &accepted}) {
            const auto largest = connection->stats().largest_tx_packet;
            EXPECT_GE(largest, GetParam().min_largest);
            EXPECT_LE(largest, GetParam().max_largest);
        }
        const std::size_t max = dialled.max_datagram_size().value_or(0);
        EXPECT_GT(max, 0U);
        EXPECT_LT(max, GetParam().max_largest);
        EXPECT_TRUE(dialled.send_datagram(std::vector<std::uint8_t>(max, 7)).has_value());
        auto got = co_await accepted.read_datagram();
        EXPECT_EQ(got ? got->size() : 0U, max);
    });
}

// The largest packet is the interface's MTU less the IPv4 and UDP headers, at an Ethernet link's
// size and at a jumbo link's.
INSTANTIATE_TEST_SUITE_P(Interface, LoopbackMtu,
                         ::testing::Values(LoopbackMtuCase{"Ethernet", 1500, 1472, 1472},
                                           LoopbackMtuCase{"Jumbo", 9000, 8972, 8972}),
                         [](const auto& info) { return info.param.name; });

// An interface whose MTU goes down under a running connection refuses its large packets: they
// are lost, and the connection goes on at the size every other path gets.
TEST(LoopbackMtuChange, ConnectionGoesOnWhenTheInterfaceShrinks) {
    NetLab net("cone");
    const auto set_mtu = [&](int mtu) {
        return std::system(("ip -n " + net.ns("pc") + " link set lo mtu " + std::to_string(mtu)).c_str());
    };
    ASSERT_EQ(set_mtu(9000), 0);
    on_pc_loopback(net, [&](Connection& dialled, Connection& accepted) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        const std::uint64_t total = 4ull << 20;
        EXPECT_EQ(co_await stream_bytes(dialled, accepted, total), total);
        EXPECT_EQ(dialled.stats().largest_tx_packet, 8972U);
        EXPECT_EQ(set_mtu(1500), 0);
        co_await expect_streams_both_ways(dialled, accepted, total);
        auto [pinged, answered] = co_await (ping(dialled) && answer_ping(accepted));
        EXPECT_TRUE(pinged && answered);
        EXPECT_FALSE(dialled.close_reason());
    });
}

// Impaired links get payloads sized to what a loss-based congestion controller can carry over them, so each
// case ends in seconds even on a loaded machine: with loss p and round trip r, a window-halving sender moves
// about (packet / r) * 1.22 / sqrt(p) (the square-root law): some 5 MiB/s at 5 % and the lab's sub-millisecond
// round trip, some 60 KiB/s at 5 % and 100 ms.
TEST(ImpairedLink, LossyLinkHoldsTheSessionAndCarriesEightMebibytes) {
    Lab lab("cone");
    lab.net.loss(5);
    run(lab.io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto session = co_await dial(lab);
        if (!session) co_return;
        const std::uint64_t total = 8ull << 20;
        EXPECT_EQ(co_await stream_bytes(session->pc, session->phone, total), total);
        auto [pinged, answered] = co_await (ping(session->pc) && answer_ping(session->phone));
        EXPECT_TRUE(pinged && answered);
        EXPECT_FALSE(session->pc.close_reason());
    }(), 120s);
}

TEST(ImpairedLink, LossyDelayedLinkHoldsTheSessionAndCarriesOneMebibyte) {
    Lab lab("cone");
    lab.net.loss(5);
    lab.net.delay(50);
    run(lab.io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto session = co_await dial(lab);
        if (!session) co_return;
        // The delay is there: a round trip crosses the phone's link twice each way.
        const auto started = std::chrono::steady_clock::now();
        auto [pinged, answered] = co_await (ping(session->pc) && answer_ping(session->phone));
        EXPECT_TRUE(pinged && answered);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
        const std::uint64_t total = 1ull << 20;
        EXPECT_EQ(co_await stream_bytes(session->pc, session->phone, total), total);
        EXPECT_FALSE(session->pc.close_reason());
        EXPECT_FALSE(session->phone.close_reason());
    }(), 120s);
}

}  // namespace
}  // namespace vellumtide::platform::p2p
