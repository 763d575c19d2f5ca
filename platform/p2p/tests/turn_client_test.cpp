#include "turn_client.hpp"

#include "vellumtide/test_support/turn_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vellumtide::platform::p2p::detail {
namespace {

using boost::asio::ip::udp;
using test_support::TurnServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A plain UDP socket on loopback with a blocking receive that gives up after a while.
class Socket {
public:
    Socket() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const udp::endpoint any(boost::asio::ip::address_v4::loopback(), 0);
        if (m_fd < 0 || ::bind(m_fd, any.data(), static_cast<socklen_t>(any.size())) != 0) {
            throw std::runtime_error("cannot bind a test socket");
        }
        socklen_t len = static_cast<socklen_t>(m_local.capacity());
        ::getsockname(m_fd, m_local.data(), &len);
        m_local.resize(len);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { ::close(m_fd); }

    [[nodiscard]] udp::endpoint local() const { return m_local; }
    void send(const udp::endpoint& to, std::span<const std::uint8_t> bytes) const {
        (void)::sendto(m_fd, bytes.data(), bytes.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
    }
    /// One datagram within `wait`; none when nothing came.
    std::optional<std::pair<udp::endpoint, std::vector<std::uint8_t>>> receive(std::chrono::milliseconds wait) const {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        std::vector<std::uint8_t> buffer(65536);
        udp::endpoint from;
        socklen_t len = static_cast<socklen_t>(from.capacity());
        const auto n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, from.data(), &len);
        if (n < 0) return std::nullopt;
        from.resize(len);
        buffer.resize(static_cast<std::size_t>(n));
        return std::pair{from, std::move(buffer)};
    }

private:
    int m_fd = -1;
    udp::endpoint m_local;
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

/// Drives a client on its socket against the server: sends what it queued, feeds it what the
/// server answers and its timer, until `done` holds or the limit passes. Relayed payloads are
/// collected in `relayed`.
struct Driver {
    TurnClient& client;
    Socket& socket;
    std::vector<std::pair<udp::endpoint, std::string>> relayed;

    void flush() {
        for (const auto& message : client.take_outgoing()) socket.send(client.server(), message);
    }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto until = Clock::now() + limit;
        for (;;) {
            flush();
            if (done()) return true;
            if (Clock::now() > until) return false;
            if (auto got = socket.receive(20ms); got && got->first == client.server()) {
                if (auto in = client.receive(got->second, Clock::now())) {
                    relayed.emplace_back(in->peer, text_of(in->payload));
                }
            }
            if (client.next_tick() <= Clock::now()) client.tick(Clock::now());
        }
    }
};

class TurnClientTest : public ::testing::Test {
protected:
    TurnServer server{TurnServer::Options{}};
    Socket socket;

    TurnClient client(std::string password = "relay-secret") {
        return TurnClient(server.address(), server.options().user, std::move(password));
    }
};

TEST_F(TurnClientTest, AllocatesAndCarriesPayloadsBothWays) {
    auto turn = client();
    Driver drive{turn, socket, {}};
    turn.start(Clock::now());
    ASSERT_TRUE(drive.pump([&] { return turn.phase() != RelayPhase::Starting; })) << "no answer to Allocate";
    ASSERT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
    ASSERT_TRUE(turn.relayed());
    EXPECT_EQ(turn.relayed()->address(), server.address().address());
    EXPECT_EQ(turn.reflexive(), socket.local()) << "the server reflects the client socket's own address";

    Socket peer;
    std::vector<std::uint8_t> framed;
    // The first payloads go out as Send indications, later ones on the bound channel; the peer
    // gets both from the relayed address.
    for (std::string_view text : {"first", "second", "third"}) {
        ASSERT_TRUE(turn.wrap(peer.local(), bytes_of(text), framed, Clock::now()));
        drive.flush();
        socket.send(server.address(), framed);
        auto got = peer.receive(2s);
        ASSERT_TRUE(got) << "nothing relayed for " << text;
        EXPECT_EQ(got->first, *turn.relayed());
        EXPECT_EQ(text_of(got->second), text);
        // Let the channel binding's answer in before the next payload.
        ASSERT_TRUE(drive.pump([&] { return true; }, 0ms));
        drive.pump([] { return false; }, 100ms);
    }
    EXPECT_EQ(framed.size(), 4 + std::string_view("third").size()) << "the last payload went as channel data";

    peer.send(*turn.relayed(), bytes_of("back"));
    ASSERT_TRUE(drive.pump([&] { return !drive.relayed.empty(); }));
    EXPECT_EQ(drive.relayed.front().first, peer.local());
    EXPECT_EQ(drive.relayed.front().second, "back");
}

TEST_F(TurnClientTest, RefreshesBeforeTheAllocationExpires) {
    auto turn = client();
    Driver drive{turn, socket, {}};
    const auto start = Clock::now();
    turn.start(start);
    ASSERT_TRUE(drive.pump([&] { return turn.phase() == RelayPhase::Ready; })) << turn.failure();
    const auto expires = turn.expires();
    EXPECT_GT(expires, start + 500s) << "the server granted its usual lifetime";
    EXPECT_LT(turn.next_tick(), expires) << "the refresh comes before the expiry";

    // Jump the client's clock past its refresh time; the real server answers the Refresh.
    turn.tick(expires - 30s);
    drive.flush();
    ASSERT_TRUE(drive.pump([&] { return turn.refreshes() == 1; }));
    EXPECT_EQ(turn.phase(), RelayPhase::Ready);
    EXPECT_GT(turn.expires(), expires);
}

TEST_F(TurnClientTest, WrongCredentialsFailOnceWithoutRetrying) {
    auto turn = client("not-the-secret");
    Driver drive{turn, socket, {}};
    turn.start(Clock::now());
    ASSERT_TRUE(drive.pump([&] { return turn.phase() != RelayPhase::Starting; }));
    EXPECT_EQ(turn.phase(), RelayPhase::Failed);
    EXPECT_EQ(turn.failure(), "credentials refused");
    EXPECT_EQ(turn.next_tick(), SteadyTime::max()) << "a refused client stays quiet";
    std::vector<std::uint8_t> framed;
    EXPECT_FALSE(turn.wrap(socket.local(), bytes_of("x"), framed, Clock::now()));
}

TEST_F(TurnClientTest, ReleasedAllocationStopsRelayingAndCanBeMadeAgain) {
    auto turn = client();
    Driver drive{turn, socket, {}};
    turn.start(Clock::now());
    ASSERT_TRUE(drive.pump([&] { return turn.phase() == RelayPhase::Ready; })) << turn.failure();
    const auto relayed = *turn.relayed();
    turn.close(Clock::now());
    drive.flush();
    drive.pump([] { return false; }, 200ms);

    Socket peer;
    peer.send(relayed, bytes_of("after release"));
    drive.pump([] { return false; }, 200ms);
    EXPECT_TRUE(drive.relayed.empty()) << "a released allocation relays nothing";

    // Allocating again from the same socket works: the server still holds the released
    // allocation for a moment and answers 437, which the client waits out.
    turn.start(Clock::now());
    ASSERT_TRUE(drive.pump([&] { return turn.phase() != RelayPhase::Starting; }));
    EXPECT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
}

TEST(TurnClient, SilentServerFailsAfterRetransmissions) {
    Socket socket;
    Socket silent;  // bound, never answers
    TurnClient turn(silent.local(), "u", "p");
    auto now = Clock::now();
    turn.start(now);
    int sent = 0;
    for (int step = 0; step < 100 && turn.phase() == RelayPhase::Starting; ++step) {
        sent += static_cast<int>(turn.take_outgoing().size());
        now = turn.next_tick();
        turn.tick(now);
    }
    EXPECT_EQ(turn.phase(), RelayPhase::Failed);
    EXPECT_EQ(turn.failure(), "no answer from the server");
    EXPECT_EQ(sent, 6);
}

TEST_F(TurnClientTest, StunOnlyLearnsTheReflexiveAddress) {
    TurnClient turn(server.address(), "", "", false);
    Driver drive{turn, socket, {}};
    turn.start(Clock::now());
    ASSERT_TRUE(drive.pump([&] { return turn.phase() != RelayPhase::Starting; }));
    EXPECT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
    EXPECT_EQ(turn.reflexive(), socket.local());
    EXPECT_FALSE(turn.relayed());
}

}  // namespace
}  // namespace vellumtide::platform::p2p::detail
