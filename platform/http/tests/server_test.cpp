// The listener against hostile and slow clients on loopback: raw sockets sending exactly the bytes such a host
// would, a handler that reads each body under a small cap and echoes it.

#include "vellumtide/http/server.hpp"

#include "tls_fixture.hpp"
#include "vellumtide/http/testing/raw_client.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellumtide::platform::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint64_t body_limit = 4096;
constexpr Duration body_wait = 500ms;

// What a test server may hold; every test's push is far beyond it.
ServerLimits small_limits() {
    ServerLimits limits;
    limits.head_limit = 1024;
    limits.unparsed_limit = 2048;
    limits.first_byte_wait = 500ms;
    limits.head_wait = 500ms;
    limits.linger_bytes = 64 * 1024;
    limits.linger_wait = 500ms;
    return limits;
}

using test_client::RawClient;
using test_client::status_of;

// Reads each body under `body_limit` and answers it back; a body it cannot read is left unanswered.
class Echo : public Handler {
public:
    asio::awaitable<void> serve(PlainStream& stream, Request& request) override { return serve_on(stream, request); }
    asio::awaitable<void> serve(TlsStream& stream, Request& request) override { return serve_on(stream, request); }

    /// Each request that reached the handler: its body, or none when it was refused. Waits (bounded) until
    /// `count` have: a connection can be closed by its time limit before its handler has moved on.
    std::vector<std::optional<std::string>> bodies(std::size_t count = 0) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_bodies.size() >= count; });
        return m_bodies;
    }

private:
    template <class Stream>
    asio::awaitable<void> serve_on(Stream& stream, Request& request) {
        auto body = co_await read_body(stream, request, body_limit, body_wait);
        {
            std::lock_guard lock(m_mutex);
            m_bodies.push_back(body);
        }
        m_changed.notify_all();
        if (body) co_await respond(stream, 200, "OK", 5s, std::move(body), "text/plain");
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<std::string>> m_bodies;
};

// Answers "/now" at once from the head, "/big" at once with more than a socket takes at one go and "/throw"
// not at all; every other request, and any with more than a head, goes to the echo.
class AtOnce : public Echo {
public:
    static inline const std::string now = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnow";
    static std::string big() {
        constexpr std::size_t size = 8 * 1024 * 1024;
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n" +
               std::string(size, 'b');
    }

    std::optional<std::string> answer_at_once(const boost::beast::http::request_header<>& head,
                                              const asio::ip::tcp::endpoint&) override {
        ++m_asked;
        const std::string_view target(head.target().data(), head.target().size());
        if (target == "/now") return now;
        if (target == "/big") return big();
        if (target == "/throw") throw std::runtime_error("no answer");
        return std::nullopt;
    }
    [[nodiscard]] std::size_t asked() const { return m_asked; }

private:
    std::atomic<std::size_t> m_asked = 0;
};

class Listener : public testing::Test {
protected:
    void start(ServerLimits limits, std::shared_ptr<asio::ssl::context> tls = {}) {
        listen(limits, std::move(tls));
        serve();
    }
    /// Binds without accepting yet: connections wait in the queue, with what they sent, until `serve`.
    void listen(ServerLimits limits, std::shared_ptr<asio::ssl::context> tls = {},
                std::shared_ptr<Handler> handler = {}) {
        m_server = std::make_unique<Server>(m_io.get_executor(), std::move(tls), limits,
                                            handler ? std::move(handler) : m_echo);
        auto bound = m_server->bind(asio::ip::make_address("127.0.0.1"), 0);
        ASSERT_TRUE(bound.has_value()) << bound.error();
        m_port = *bound;
    }
    void serve(int threads = 2) {
        m_server->start();
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { m_io.run(); });
    }
    void TearDown() override {
        if (m_server) m_server->stop();
        m_work.reset();
        m_io.stop();
        for (auto& t : m_threads) t.join();
    }

    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::vector<std::thread> m_threads;
    std::shared_ptr<Echo> m_echo = std::make_shared<Echo>();
    std::unique_ptr<Server> m_server;
    std::uint16_t m_port = 0;
};

constexpr std::size_t pushed = 64 * 1024 * 1024;

struct PushCase {
    const char* name;
    std::string head;
    std::string filler;
    bool reaches_handler;  // false: refused while the head was read
};

std::string chunked_post(std::string_view first) {
    return "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(first);
}

// Each push is far beyond what the server keeps: it ends the request long before it has taken the push, so
// it never holds it, and nothing unbounded reaches the handler.
TEST_F(Listener, PushesBeyondTheLimitsAreCutShort) {
    start(small_limits());
    const PushCase cases[] = {
        {"a header line without end", "GET /x HTTP/1.1\r\nHost: h\r\nX-Long: ", "a", false},
        {"headers without end", "GET /x HTTP/1.1\r\nHost: h\r\n", "X-Many: 1\r\n", false},
        {"a request line without end", "GET /", "a", false},
        {"a body announced beyond the cap", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 67108864\r\n\r\n", "{", true},
        {"one chunk beyond the cap", chunked_post("4000000\r\n"), "x", true},
        {"small chunks adding up beyond the cap", chunked_post(""), "100\r\n" + std::string(256, 'x') + "\r\n", true},
        {"a chunk-size line without end", chunked_post(""), "1", true},
        {"a chunk extension without end", chunked_post("1;"), "a", true},
        {"a trailer without end", chunked_post("1\r\nx\r\n0\r\nX-Trailer: "), "a", true},
    };
    std::size_t handled = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RawClient client(m_port);
            ASSERT_TRUE(client.connected());
            EXPECT_LT(client.send(c.head, c.filler, pushed), pushed);
            const auto got = client.answer();
            ASSERT_TRUE(got.has_value()) << "the server closed";
            EXPECT_EQ(*got, "") << "unanswered";
        }
        if (c.reaches_handler) ++handled;
        const auto bodies = m_echo->bodies(handled);
        ASSERT_EQ(bodies.size(), handled);
        EXPECT_TRUE(std::ranges::none_of(bodies, [](const auto& b) { return b.has_value(); })) << "no body was read";
    }
}

TEST_F(Listener, BodiesWithinTheCapAreReadWhicheverFraming) {
    start(small_limits());
    const std::string full(body_limit, 'b');
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    const Case cases[] = {
        {"no body", "GET /x HTTP/1.1\r\nHost: h\r\n\r\n", ""},
        {"by length, the cap exactly", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4096\r\n\r\n" + full, full},
        {"chunked, with an extension and a trailer", chunked_post("3;n=v\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n"), "abcde"},
        {"chunked, the cap exactly", chunked_post("1000\r\n" + full + "\r\n0\r\n\r\n"), full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(m_port);
        client.send(c.request);
        const auto got = client.answer();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(status_of(*got), 200) << got->substr(0, 200);
        EXPECT_TRUE(got->ends_with("\r\n\r\n" + c.body)) << got->substr(0, 200);
        EXPECT_NE(got->find("Connection: close\r\n"), std::string::npos);
    }
}

// A host that stops sending is closed once the step it stalls in has had its time; never waited for.
TEST_F(Listener, AStalledClientIsClosedAtTheTimeLimitOfItsStep) {
    start(small_limits());
    const struct {
        const char* name;
        std::string sent;
        bool reaches_handler;
    } cases[] = {
        {"before the first byte", "", false},
        {"in the head", "GET /x HTTP/1.1\r\nHost: h\r\n", false},
        {"in a body", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789", true},
        {"in a chunk", chunked_post("10\r\n0123"), true},
    };
    std::size_t handled = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        client.send(c.sent);
        const auto got = client.answer();
        ASSERT_TRUE(got.has_value()) << "the server never closed";
        EXPECT_EQ(*got, "");
        if (c.reaches_handler) ++handled;
        const auto bodies = m_echo->bodies(handled);
        ASSERT_EQ(bodies.size(), handled);
        EXPECT_TRUE(std::ranges::none_of(bodies, [](const auto& b) { return b.has_value(); })) << "no body was read";
    }
}

TEST_F(Listener, OneHostHoldsOnlyItsShareOfTheSlots) {
    auto limits = small_limits();
    limits.first_byte_wait = 30s;  // the idle ones stay for the whole test
    limits.connection_slots = 4;
    limits.slots_per_address = 2;
    start(limits);
    RawClient idle_a(m_port, "127.0.0.2");
    RawClient idle_b(m_port, "127.0.0.2");
    RawClient one_more(m_port, "127.0.0.2");
    ASSERT_TRUE(one_more.connected());
    const auto refused = one_more.answer();
    ASSERT_TRUE(refused.has_value()) << "closed at once";
    EXPECT_EQ(*refused, "");
    RawClient other(m_port, "127.0.0.3");
    other.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto answered = other.answer();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(status_of(*answered), 200);
}

/// A client whose socket the local user `user` owns, as if another user's program had made it: the kernel
/// gives a socket the file-system user of the thread that makes it, which this thread takes for the while
/// (root's right). None when it cannot.
std::unique_ptr<RawClient> client_of(uid_t user, std::uint16_t port, const char* from = "127.0.0.1") {
    (void)::setfsuid(user);
    const bool acting = static_cast<uid_t>(::setfsuid(user)) == user;
    auto client = acting ? std::make_unique<RawClient>(port, from) : nullptr;
    (void)::setfsuid(::geteuid());
    return client;
}

constexpr uid_t stranger = 65534;
constexpr uid_t second_stranger = 65533;

/// Sends a request on every caller, the newest first, then reads each answer: the status of each, 0 for none.
std::vector<int> ask_all(const std::vector<std::unique_ptr<RawClient>>& callers) {
    for (auto caller = callers.rbegin(); caller != callers.rend(); ++caller)
        (void)(*caller)->send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    std::vector<int> statuses;
    for (const auto& caller : callers) statuses.push_back(status_of(caller->answer().value_or("")));
    return statuses;
}

// Over loopback a user may connect from any 127.x address, so callers not known yet are told apart by who
// owns their socket. The owner's own (this process's user's) are never closed before their grace: past their
// bound the listener holds the next ones back in its queue, and each is served once it writes.
TEST_F(Listener, TheOwnersYoungCallersAreHeldBackNeverClosed) {
    auto limits = small_limits();
    limits.first_byte_wait = 30s;  // the idle ones stay for the whole test unless made room for
    limits.own_unadmitted = 3;
    limits.own_grace = 30s;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> callers;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.2"}) {
        callers.push_back(std::make_unique<RawClient>(m_port, from));
        ASSERT_TRUE(callers.back()->connected()) << from;
    }
    // The newest write first: they wait in the queue until the older ones, written after them, were served.
    EXPECT_EQ(ask_all(callers), std::vector<int>(callers.size(), 200));
}

// Once they have had their grace (none here), the owner's oldest give way to the owner's newer ones.
TEST_F(Listener, TheOwnersCallersPastTheirGraceGiveWayToNewerOnes) {
    auto limits = small_limits();
    limits.first_byte_wait = 30s;
    limits.own_unadmitted = 3;
    limits.own_grace = 0s;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> callers;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        callers.push_back(std::make_unique<RawClient>(m_port, from));
        ASSERT_TRUE(callers.back()->connected()) << from;
    }
    for (int i = 0; i < 2; ++i) {
        const auto closed = callers[i]->answer();
        ASSERT_TRUE(closed.has_value()) << i << " was closed to make room";
        EXPECT_EQ(*closed, "");
    }
    callers.erase(callers.begin(), callers.begin() + 2);
    EXPECT_EQ(ask_all(callers), std::vector<int>(callers.size(), 200));
}

// Holds every request to "/hold" unanswered and unadmitted until its connection closes; any other goes to the
// echo.
class Holding : public Echo {
public:
    asio::awaitable<void> serve(PlainStream& stream, Request& request) override {
        const std::string_view target(request.head.get().target().data(), request.head.get().target().size());
        if (target != "/hold") co_return co_await Echo::serve(stream, request);
        std::array<char, 64> scratch{};
        stream.expires_never();
        (void)co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    }
};

// The grace is for a caller still to write: once the owner's connection has had its head read and was not
// admitted, it gives way to the owner's next at once.
TEST_F(Listener, TheOwnersCallersHeardAndNotAdmittedGiveWayAtOnce) {
    auto limits = small_limits();
    limits.first_byte_wait = 30s;
    limits.own_unadmitted = 2;
    limits.own_grace = 30s;
    listen(limits, {}, std::make_shared<Holding>());
    serve();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<RawClient>(m_port));
        const std::string hold = "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n";
        ASSERT_EQ(held.back()->send(hold), hold.size());
    }
    std::vector<std::unique_ptr<RawClient>> next;
    next.push_back(std::make_unique<RawClient>(m_port));
    EXPECT_EQ(ask_all(next), std::vector<int>{200});
    EXPECT_EQ(held[0]->answer(), std::optional<std::string>("")) << "the oldest made room";
}

// Other users' callers have bounds of their own, in all and per user, and give way only to each other: the
// oldest of their user, or of them all, is closed; the owner's are neither closed nor kept out.
TEST_F(Listener, OtherUsersCallersGiveWayOnlyToEachOther) {
    auto limits = small_limits();
    limits.first_byte_wait = 30s;
    limits.own_unadmitted = 4;
    limits.own_grace = 30s;
    limits.others_unadmitted = 5;
    limits.others_unadmitted_per_user = 3;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> owners;
    for (int i = 0; i < 2; ++i) owners.push_back(std::make_unique<RawClient>(m_port));
    std::vector<std::unique_ptr<RawClient>> first;
    std::vector<std::unique_ptr<RawClient>> second;
    for (int i = 0; i < 5; ++i) {
        first.push_back(client_of(stranger, m_port, "127.0.0.1"));
        ASSERT_TRUE(first.back() && first.back()->connected()) << "needs root to make another user's socket";
    }
    // Past the bound of their user: its two oldest go.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(first[i]->answer(), std::optional<std::string>("")) << i;
    for (int i = 0; i < 3; ++i) {
        second.push_back(client_of(second_stranger, m_port, "127.0.0.7"));
        ASSERT_TRUE(second.back() && second.back()->connected());
    }
    // Past the bound of them all: the oldest of either goes, the first user's third.
    EXPECT_EQ(first[2]->answer(), std::optional<std::string>(""));
    first.erase(first.begin(), first.begin() + 3);
    for (int i = 0; i < 2; ++i) owners.push_back(std::make_unique<RawClient>(m_port));
    EXPECT_EQ(ask_all(owners), std::vector<int>(owners.size(), 200));
    EXPECT_EQ(ask_all(first), std::vector<int>(first.size(), 200));
    EXPECT_EQ(ask_all(second), std::vector<int>(second.size(), 200));
}

struct AtOnceCase {
    const char* name;
    std::string request;
    std::string answer;  // the whole answer, or its body when the echo gives it
    bool from_echo;
    std::size_t asked;  // of the handler's answer at once
};

// A request that came whole with its connection and has nothing past its head is answered from the head on
// a runtime thread; one with more, or one the handler leaves, is served as every other. Each case's
// connection waits in the queue with its request before the listener accepts, so that the request has come
// whole. One slot: an answer that kept its slot would leave every later case unanswered.
TEST_F(Listener, AHeadAloneIsAnsweredAtOnceAndAnythingMoreAsEver) {
    auto limits = small_limits();
    limits.connection_slots = 1;
    auto handler = std::make_shared<AtOnce>();
    listen(limits, {}, handler);
    const AtOnceCase cases[] = {
        {"a head alone", "GET /now HTTP/1.1\r\nHost: h\r\n\r\n", AtOnce::now, false, 1},
        {"an answer beyond what the socket takes at once", "GET /big HTTP/1.1\r\nHost: h\r\n\r\n", AtOnce::big(),
         false, 1},
        {"a head with a body", "POST /now HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "abc", true, 0},
        {"a head with bytes after it", "GET /now HTTP/1.1\r\nHost: h\r\n\r\nXYZ", "", true, 0},
        {"a head the handler leaves", "GET /later HTTP/1.1\r\nHost: h\r\n\r\n", "", true, 1},
        {"an answer that fails", "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n", "", false, 1},
        {"a head alone after them", "GET /now HTTP/1.1\r\nHost: h\r\n\r\n", AtOnce::now, false, 1},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(clients.back()->connected()) << c.name;
        ASSERT_EQ(clients.back()->send(c.request), c.request.size()) << c.name;
    }
    serve();
    std::size_t asked = 0;
    std::size_t echoed = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto got = clients[i]->answer();
        ASSERT_TRUE(got.has_value()) << c.name << ": never closed";
        if (c.from_echo) {
            EXPECT_EQ(status_of(*got), 200) << c.name;
            EXPECT_TRUE(got->ends_with("\r\n\r\n" + c.answer)) << c.name << ": " << *got;
            ++echoed;
        } else {
            EXPECT_EQ(got->size(), c.answer.size()) << c.name;
            EXPECT_TRUE(*got == c.answer) << c.name;
        }
        asked += c.asked;
    }
    EXPECT_EQ(handler->asked(), asked);
    EXPECT_EQ(handler->bodies(echoed).size(), echoed);
}

// Fails on the handler's own path: it throws before it reads or after it has read the body, or the work it
// awaits is dropped unfinished; anything else goes to the echo.
class Failing : public Echo {
public:
    asio::awaitable<void> serve(PlainStream& stream, Request& request) override { return fail_on(stream, request); }
    asio::awaitable<void> serve(TlsStream& stream, Request& request) override { return fail_on(stream, request); }

private:
    template <class Stream>
    asio::awaitable<void> fail_on(Stream& stream, Request& request) {
        const std::string_view target(request.head.get().target().data(), request.head.get().target().size());
        if (target == "/throw") throw std::runtime_error("the handler failed");
        if (target == "/dropped") {
            // Work the handler awaits is dropped unfinished (its owner went away): the coroutine never resumes.
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>([](auto&&) {}, asio::use_awaitable);
        }
        if (target == "/read-then-throw") {
            (void)co_await read_body(stream, request, body_limit, body_wait);
            throw std::runtime_error("the handler failed after reading");
        }
        co_await Echo::serve(stream, request);
    }
};

// Two slots, each failure on the handler's own path many times over (a peer's reset while the head is read
// among them): a failure that kept its slot would leave the request after them waiting for one, unanswered.
TEST_F(Listener, AFailedConnectionGivesItsSlotBack) {
    auto limits = small_limits();
    limits.connection_slots = 2;
    listen(limits, {}, std::make_shared<Failing>());
    serve();
    const struct {
        const char* name;
        std::string request;
        bool reset;  // the client resets the connection instead of waiting for its close
    } cases[] = {
        {"a handler that throws", "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"a handler that throws after reading",
         "POST /read-then-throw HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", false},
        {"a handler whose awaited work is dropped", "GET /dropped HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"a reset in the head", "GET /x HTTP/1.1\r\nHost: h\r\n", true},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(c.name);
            RawClient client(m_port);
            ASSERT_TRUE(client.connected());
            ASSERT_EQ(client.send(c.request), c.request.size());
            if (c.reset) {
                const linger abort{1, 0};
                ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                continue;
            }
            const auto got = client.answer();
            ASSERT_TRUE(got.has_value()) << "never closed, try " << i;
            EXPECT_EQ(*got, "");
        }
    }
    RawClient after(m_port);
    after.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto answered = after.answer();
    ASSERT_TRUE(answered.has_value()) << "no slot came back";
    EXPECT_EQ(status_of(*answered), 200);
}

// Connections already queued are taken together only while those still being read could all be listed among
// the callers not admitted yet without one closing another: a burst never takes more than that at one turn.
// One runtime thread, so that a turn of the accept loop runs whole before any connection it took is read; each
// is answered at once and gives its slot back then, so the most served at one time is what one turn took.
TEST_F(Listener, QueuedConnectionsTakenTogetherStayWithinTheBoundOnUnadmittedOnes) {
    auto limits = small_limits();
    limits.own_unadmitted = 4;
    auto handler = std::make_shared<AtOnce>();
    listen(limits, {}, handler);
    const std::string request = "GET /now HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_EQ(clients.back()->send(request), request.size());
    }
    serve(1);
    for (auto& client : clients) {
        const auto got = client->answer();
        ASSERT_TRUE(got.has_value()) << "never closed";
        EXPECT_EQ(*got, AtOnce::now);
    }
    EXPECT_LE(m_server->peak_connections(), limits.own_unadmitted);
}

TEST_F(Listener, TlsAndPlainHttpShareThePort) {
    const auto identity = test_support::self_signed();
    start(small_limits(), test_support::server_tls(identity));
    RawClient plain(m_port);
    plain.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto answered = plain.answer();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(status_of(*answered), 200);
    EXPECT_EQ(test_support::tls_get(m_port, "/x"), 200);
}

TEST_F(Listener, ATlsHandshakeWithoutTlsIsClosed) {
    start(small_limits());
    RawClient client(m_port);
    client.send(std::string("\x16\x03\x01\x00\x05hello", 10));
    const auto got = client.answer();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "");
    EXPECT_TRUE(m_echo->bodies().empty());
}

}  // namespace
}  // namespace vellumtide::platform::http
