#include "turn_client.hpp"

#include "vellumtide/test_support/turn_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

namespace vellumtide::platform::p2p::detail {

void PrintTo(RelayPhase phase, std::ostream* out) {
    constexpr const char* names[] = {"Starting", "Ready", "Failed", "Closed"};
    *out << names[static_cast<int>(phase)];
}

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

// --- a scripted relay on loopback, on a virtual clock ---------------------------------------------

/// How the relay seals an answer: with the credentials' key, without MESSAGE-INTEGRITY, or with
/// another key.
enum class Seal : std::uint8_t { Good, None, WrongKey };

/// One answer of the scripted relay.
struct Reply {
    enum class Kind : std::uint8_t { Success, Error, Silent } kind = Kind::Success;
    std::uint32_t lifetime = 600;
    int code = 0;  // Error
    udp::endpoint relayed{boost::asio::ip::make_address("192.0.2.50"), 49152};
    std::optional<udp::endpoint> mapped{};  // none: the relay's usual one
    Seal seal = Seal::Good;
};

/// A relay that asks for credentials like a real one (401 with its realm and nonce to a request
/// without them) and answers every authenticated request as its script says. Everything runs on
/// the test's thread: the client's messages and the answers go through loopback sockets, each
/// read as soon as it was sent, so the client's clock is the only time there is.
class ScriptedRelay {
public:
    static constexpr const char* user = "relay-user";
    static constexpr const char* password = "relay-secret";
    static constexpr const char* realm = "relay.test";

    /// The answer to the `nth` (from 1) authenticated request of `method`.
    using Script = std::function<Reply(stun::Method method, int nth)>;

    explicit ScriptedRelay(Script script) : m_script(std::move(script)) {}

    [[nodiscard]] udp::endpoint address() const { return m_socket.local(); }
    /// Authenticated requests of `method` seen so far.
    [[nodiscard]] int asked(stun::Method method) const {
        const auto found = m_asked.find(method);
        return found == m_asked.end() ? 0 : found->second;
    }
    /// The client's times at which allocations were granted.
    [[nodiscard]] const std::vector<SteadyTime>& granted() const { return m_granted; }

    /// Hands the client's queued messages to the relay and its answers back to the client, until
    /// neither has anything left to say at `now`. False when that never settles (a client that
    /// keeps asking at the same instant).
    bool exchange(TurnClient& client, Socket& socket, SteadyTime now) {
        for (int round = 0; round < 1000; ++round) {
            const auto out = client.take_outgoing();
            if (out.empty()) return true;
            for (const auto& message : out) socket.send(address(), message);
            int answers = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                auto got = m_socket.receive(10s);
                if (!got) throw std::runtime_error("a message of the client never reached the relay");
                if (auto answer = answer_to(got->second, now)) {
                    m_socket.send(got->first, *answer);
                    ++answers;
                }
            }
            for (int i = 0; i < answers; ++i) {
                auto got = socket.receive(10s);
                if (!got) throw std::runtime_error("an answer of the relay never reached the client");
                (void)client.receive(got->second, now);
            }
        }
        return false;
    }

    /// Runs the client from `start` until `end` on its own timer, exchanging at every step. False
    /// when the client never let time pass.
    bool run(TurnClient& client, Socket& socket, SteadyTime start, SteadyTime end) {
        auto now = start;
        for (int step = 0; step < 10000; ++step) {
            if (!exchange(client, socket, now)) return false;
            const auto next = client.next_tick();
            if (next > end) return true;
            now = std::max(now, next);
            client.tick(now);
        }
        return false;
    }

private:
    std::optional<std::vector<std::uint8_t>> answer_to(std::span<const std::uint8_t> bytes, SteadyTime now) {
        const auto request = stun::parse(bytes);
        if (!request || request->kind != stun::Class::Request) return std::nullopt;  // keep-alives
        const auto key = stun::long_term_key(user, realm, password);
        if (!request->find(stun::attr::message_integrity)) {
            stun::Builder b(request->method, stun::Class::Error, request->id);
            b.add(stun::attr::error_code, error_code(401));
            b.add_text(stun::attr::realm, realm);
            b.add_text(stun::attr::nonce, "nonce-1");
            b.add_fingerprint();
            return b.take();
        }
        if (!request->integrity_ok(key)) throw std::runtime_error("the client signed with the wrong key");
        const int nth = ++m_asked[request->method];
        const Reply reply = m_script(request->method, nth);
        if (reply.kind == Reply::Kind::Silent) return std::nullopt;
        const bool success = reply.kind == Reply::Kind::Success;
        stun::Builder b(request->method, success ? stun::Class::Success : stun::Class::Error, request->id);
        if (!success) {
            b.add(stun::attr::error_code, error_code(reply.code));
        } else if (request->method == stun::Method::Allocate) {
            b.add_xor_address(stun::attr::xor_relayed_address, reply.relayed);
            b.add_xor_address(stun::attr::xor_mapped_address, reply.mapped.value_or(m_default_mapped));
            b.add_u32(stun::attr::lifetime, reply.lifetime);
        } else if (request->method == stun::Method::Refresh) {
            b.add_u32(stun::attr::lifetime, reply.lifetime);
        }
        if (reply.seal == Seal::Good) b.add_integrity(key);
        if (reply.seal == Seal::WrongKey) b.add_integrity(stun::long_term_key(user, realm, "not-the-secret"));
        b.add_fingerprint();
        // Only an answer the client can take grants anything.
        if (success && request->method == stun::Method::Allocate && reply.seal == Seal::Good) m_granted.push_back(now);
        return b.take();
    }

    static std::vector<std::uint8_t> error_code(int code) {
        return {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
    }

    Script m_script;
    Socket m_socket;
    udp::endpoint m_default_mapped{boost::asio::ip::make_address("198.51.100.4"), 40000};
    std::map<stun::Method, int> m_asked;
    std::vector<SteadyTime> m_granted;
};

/// Seconds from `start` of each time.
std::vector<int> seconds_since(SteadyTime start, const std::vector<SteadyTime>& times) {
    std::vector<int> out;
    for (const auto t : times) {
        out.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(t - start).count()));
    }
    return out;
}

struct HostileCase {
    std::string name;
    std::uint32_t lifetime;                      // granted to every Allocate and Refresh
    std::function<bool(int nth)> refresh_fails;  // whether the nth Refresh is answered 437
    int refreshes;                               // Refresh requests in the ten minutes
    std::vector<int> granted;                    // seconds of each allocation
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileRelay : public ::testing::TestWithParam<HostileCase> {};

// A relay that answers refreshes with errors gets refreshes no sooner than a minute apart and lost
// allocations made again after a doubling wait: over ten minutes of the client's clock it is asked a
// handful of times, not as fast as it answers.
TEST_P(HostileRelay, IsAskedAtAPaceItCannotDrive) {
    const auto& c = GetParam();
    ScriptedRelay relay([&](stun::Method method, int nth) {
        Reply reply{.lifetime = c.lifetime};
        if (method == stun::Method::Refresh && c.refresh_fails(nth)) {
            reply = Reply{.kind = Reply::Kind::Error, .code = 437};
        }
        return reply;
    });
    Socket socket;
    TurnClient turn(relay.address(), ScriptedRelay::user, ScriptedRelay::password);
    const auto start = Clock::now();
    turn.start(start);
    ASSERT_TRUE(relay.run(turn, socket, start, start + 600s)) << "the client kept asking without letting time pass; "
                                                              << relay.asked(stun::Method::Refresh) << " refreshes";
    EXPECT_EQ(relay.asked(stun::Method::Refresh), c.refreshes);
    EXPECT_EQ(seconds_since(start, relay.granted()), c.granted);
    EXPECT_EQ(relay.asked(stun::Method::Allocate), static_cast<int>(c.granted.size()));
}

INSTANTIATE_TEST_SUITE_P(
    TurnClient, HostileRelay,
    ::testing::Values(
        HostileCase{"UsualLifetimeRefreshedAMinuteBeforeItEnds", 600, [](int) { return false; }, 1, {0}},
        // Refresh at 60 s fails: allocated again 1 s later, refreshed 60 s after that, and so on,
        // each wait twice the one before.
        HostileCase{"EveryRefreshFails", 120, [](int) { return true; }, 7, {0, 61, 123, 187, 255, 331, 423, 547}},
        // The third refresh succeeds: the wait after the next loss is 1 s again.
        HostileCase{"SuccessfulRefreshStartsTheWaitsAgain", 120, [](int nth) { return nth != 3; }, 9,
                    {0, 61, 123, 244, 306, 370, 438, 514}}),
    [](const auto& info) { return info.param.name; });

struct LifetimeCase {
    std::string name;
    std::uint32_t allocated;  // granted to the Allocate
    std::uint32_t refreshed;  // granted to every Refresh
    int refreshes;            // Refresh requests in the ten minutes
    std::string failure;      // empty: ready at the end
};

void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

class RelayLifetimes : public ::testing::TestWithParam<LifetimeCase> {};

// An allocation that would end before its first refresh, no sooner than a minute, is answered is no
// allocation: the client never counts such a relay as ready, whether it grants that at once or later.
TEST_P(RelayLifetimes, TooShortOnesAreRefused) {
    const auto& c = GetParam();
    ScriptedRelay relay([&](stun::Method method, int) {
        return Reply{.lifetime = method == stun::Method::Refresh ? c.refreshed : c.allocated};
    });
    Socket socket;
    TurnClient turn(relay.address(), ScriptedRelay::user, ScriptedRelay::password);
    const auto start = Clock::now();
    turn.start(start);
    ASSERT_TRUE(relay.run(turn, socket, start, start + 600s));
    EXPECT_EQ(turn.phase(), c.failure.empty() ? RelayPhase::Ready : RelayPhase::Failed);
    EXPECT_EQ(turn.failure(), c.failure);
    EXPECT_EQ(turn.relayed().has_value(), c.failure.empty());
    EXPECT_EQ(relay.asked(stun::Method::Refresh), c.refreshes);
    EXPECT_EQ(relay.asked(stun::Method::Allocate), 1);
}

INSTANTIATE_TEST_SUITE_P(
    TurnClient, RelayLifetimes,
    ::testing::Values(
        LifetimeCase{"NoLifetime", 0, 600, 0, "the server granted an allocation of only 0 s"},
        LifetimeCase{"OneSecond", 1, 600, 0, "the server granted an allocation of only 1 s"},
        LifetimeCase{"JustUnderTwoMinutes", 119, 600, 0, "the server granted an allocation of only 119 s"},
        // Refreshed at 60 s, and again a minute before the 600 s that refresh granted ends.
        LifetimeCase{"TwoMinutes", 120, 600, 2, ""},
        LifetimeCase{"ARefreshGrantingOneSecond", 600, 1, 1, "the server granted an allocation of only 1 s"}),
    [](const auto& info) { return info.param.name; });

struct IntegrityCase {
    std::string name;
    Reply forged;  // the first answer to the request
};

void PrintTo(const IntegrityCase& c, std::ostream* out) { *out << c.name; }

/// A relay whose first answer to `method` is `forged`, and every other answer good.
ScriptedRelay::Script forging(stun::Method forged_method, Reply forged) {
    return [=](stun::Method method, int nth) { return method == forged_method && nth == 1 ? forged : Reply{}; };
}

// An answer to an authenticated request that does not prove the relay knows the key (no
// MESSAGE-INTEGRITY, or one made with another key) is dropped as if it never came: the request
// stays open and the relay's real answer to its retransmission is taken.
class ForgedAllocationAnswer : public ::testing::TestWithParam<IntegrityCase> {};

TEST_P(ForgedAllocationAnswer, IsDroppedAndTheRealAnswerTaken) {
    ScriptedRelay relay(forging(stun::Method::Allocate, GetParam().forged));
    Socket socket;
    TurnClient turn(relay.address(), ScriptedRelay::user, ScriptedRelay::password);
    auto now = Clock::now();
    turn.start(now);
    ASSERT_TRUE(relay.exchange(turn, socket, now));
    EXPECT_EQ(relay.asked(stun::Method::Allocate), 1);
    EXPECT_EQ(turn.phase(), RelayPhase::Starting) << turn.failure();
    EXPECT_FALSE(turn.relayed().has_value());

    ASSERT_LT(turn.next_tick(), now + 1s) << "the request is not retransmitted";
    now = turn.next_tick();
    turn.tick(now);
    ASSERT_TRUE(relay.exchange(turn, socket, now));
    EXPECT_EQ(relay.asked(stun::Method::Allocate), 2);
    EXPECT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
    EXPECT_EQ(turn.relayed(), Reply{}.relayed);
}

INSTANTIATE_TEST_SUITE_P(
    TurnClient, ForgedAllocationAnswer,
    ::testing::Values(IntegrityCase{"WithoutIntegrity", Reply{.seal = Seal::None}},
                      IntegrityCase{"WithAnotherKey", Reply{.seal = Seal::WrongKey}},
                      IntegrityCase{"RefusalWithAnotherKey",
                                    Reply{.kind = Reply::Kind::Error, .code = 508, .seal = Seal::WrongKey}}),
    [](const auto& info) { return info.param.name; });

class ForgedRefreshAnswer : public ::testing::TestWithParam<IntegrityCase> {};

TEST_P(ForgedRefreshAnswer, IsDroppedAndTheRealAnswerTaken) {
    ScriptedRelay relay(forging(stun::Method::Refresh, GetParam().forged));
    Socket socket;
    TurnClient turn(relay.address(), ScriptedRelay::user, ScriptedRelay::password);
    auto now = Clock::now();
    turn.start(now);
    ASSERT_TRUE(relay.exchange(turn, socket, now));
    ASSERT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
    const auto expires = turn.expires();
    now = expires - 60s;  // the refresh is due
    turn.tick(now);
    ASSERT_TRUE(relay.exchange(turn, socket, now));
    EXPECT_EQ(relay.asked(stun::Method::Refresh), 1);
    EXPECT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
    EXPECT_EQ(turn.refreshes(), 0u);
    EXPECT_EQ(turn.expires(), expires);

    ASSERT_LT(turn.next_tick(), now + 1s) << "the request is not retransmitted";
    now = turn.next_tick();
    turn.tick(now);
    ASSERT_TRUE(relay.exchange(turn, socket, now));
    EXPECT_EQ(relay.asked(stun::Method::Refresh), 2);
    EXPECT_EQ(turn.phase(), RelayPhase::Ready) << turn.failure();
    EXPECT_EQ(turn.refreshes(), 1u);
    EXPECT_EQ(turn.expires(), now + 600s);
    EXPECT_EQ(relay.asked(stun::Method::Allocate), 1) << "the allocation was kept";
}

INSTANTIATE_TEST_SUITE_P(
    TurnClient, ForgedRefreshAnswer,
    ::testing::Values(IntegrityCase{"WithoutIntegrity", Reply{.lifetime = 1200, .seal = Seal::None}},
                      IntegrityCase{"WithAnotherKey", Reply{.lifetime = 1200, .seal = Seal::WrongKey}},
                      IntegrityCase{"RefusalWithAnotherKey",
                                    Reply{.kind = Reply::Kind::Error, .code = 437, .seal = Seal::WrongKey}}),
    [](const auto& info) { return info.param.name; });

struct AddressCase {
    std::string name;
    udp::endpoint relayed;
    udp::endpoint mapped;
    bool ready;
    bool reflexive;  // the mapped address is kept
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class RelayAddresses : public ::testing::TestWithParam<AddressCase> {};

// An allocation on an address nobody can send to is no allocation; a reflexive address nobody can
// send to is not kept (it would be announced to peers and published).
TEST_P(RelayAddresses, UnusableOnesAreRefused) {
    const auto& c = GetParam();
    ScriptedRelay relay([&](stun::Method, int) { return Reply{.relayed = c.relayed, .mapped = c.mapped}; });
    Socket socket;
    TurnClient turn(relay.address(), ScriptedRelay::user, ScriptedRelay::password);
    const auto now = Clock::now();
    turn.start(now);
    ASSERT_TRUE(relay.exchange(turn, socket, now));
    EXPECT_EQ(turn.phase(), c.ready ? RelayPhase::Ready : RelayPhase::Failed);
    EXPECT_EQ(turn.failure(), c.ready ? "" : "the server gave an unusable relayed address");
    EXPECT_EQ(turn.relayed(), c.ready ? std::optional(c.relayed) : std::nullopt);
    EXPECT_EQ(turn.reflexive(), c.reflexive ? std::optional(c.mapped) : std::nullopt);
}

udp::endpoint ep(const char* ip, std::uint16_t port) { return {boost::asio::ip::make_address(ip), port}; }

INSTANTIATE_TEST_SUITE_P(
    TurnClient, RelayAddresses,
    ::testing::Values(
        AddressCase{"Usable", ep("192.0.2.50", 49152), ep("198.51.100.4", 40000), true, true},
        AddressCase{"UsableIpv6", ep("2001:db8::50", 49152), ep("2001:db8::4", 40000), true, true},
        AddressCase{"UnspecifiedAndPortZero", ep("0.0.0.0", 0), ep("198.51.100.4", 40000), false, true},
        AddressCase{"Unspecified", ep("0.0.0.0", 49152), ep("198.51.100.4", 40000), false, true},
        AddressCase{"UnspecifiedIpv6", ep("::", 49152), ep("198.51.100.4", 40000), false, true},
        AddressCase{"PortZero", ep("192.0.2.50", 0), ep("198.51.100.4", 40000), false, true},
        AddressCase{"Multicast", ep("224.0.0.1", 49152), ep("198.51.100.4", 40000), false, true},
        AddressCase{"MulticastIpv6", ep("ff02::1", 49152), ep("198.51.100.4", 40000), false, true},
        AddressCase{"Broadcast", ep("255.255.255.255", 65535), ep("198.51.100.4", 40000), false, true},
        AddressCase{"BroadcastAsIpv4MappedIpv6", ep("::ffff:255.255.255.255", 65535), ep("198.51.100.4", 40000),
                    false, true},
        AddressCase{"MulticastAsIpv4MappedIpv6", ep("::ffff:224.0.0.1", 49152), ep("198.51.100.4", 40000), false,
                    true},
        AddressCase{"MappedBroadcast", ep("192.0.2.50", 49152), ep("255.255.255.255", 40000), true, false},
        AddressCase{"MappedUnspecifiedAndPortZero", ep("192.0.2.50", 49152), ep("0.0.0.0", 0), true, false},
        AddressCase{"MappedPortZero", ep("192.0.2.50", 49152), ep("198.51.100.4", 0), true, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::platform::p2p::detail
