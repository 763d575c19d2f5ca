// The client against hostile and silent servers on loopback: each takes one connection, reads the request's
// head and answers with exactly the bytes such a server would send.

#include "vellumtide/http/client.hpp"
#include "vellumtide/http/testing/closed_port.hpp"

#include "tls_fixture.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <functional>
#include <future>
#include <thread>

namespace vellumtide::platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The most push() sends before it gives up: 64 MiB, or 67108864 bytes, the same size the oversized
// body and chunk cases announce. It must stay far above what the socket buffers between the two
// ends can hold, since bytes waiting there count as taken too.
constexpr std::size_t pushed = 64 * 1024 * 1024;

// Limits low enough to be crossed quickly. The body limit is tied to
// AnswersWithinTheLimitsAreRead, which expects a body of exactly 4096 bytes to pass, so the two
// change together.
ResponseLimits small_limits() {
    ResponseLimits limits;
    limits.head_limit = 1024;
    limits.body_limit = 4096;
    limits.unparsed_limit = 2048;
    return limits;
}

// Serves one connection: reads the request's head, then runs `answer` on the socket.
class OneShotServer {
public:
    // The acceptor is already listening when the thread starts, because the members are
    // initialised before this body runs. A client may therefore connect to port() at once, even
    // before the thread reaches accept.
    explicit OneShotServer(std::function<void(tcp::socket&)> answer) : m_answer(std::move(answer)) {
        m_thread = std::thread([this] {
            boost::system::error_code ec;
            // Local to the thread, so the connection closes as soon as the answer returns. An
            // answer without a length relies on that close to mark the end of its body.
            tcp::socket s(m_io);
            m_acceptor.accept(s, ec);
            if (ec) return;
            std::string head;
            asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
            if (!ec) m_answer(s);
        });
    }
    // Waits for the answer to finish, so whatever the answer captures by reference must be
    // declared before the server.
    ~OneShotServer() { join(); }
    void join() {
        // A second call, such as the destructor's after an explicit join, finds nothing left to
        // do.
        if (!m_thread.joinable()) return;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);  // an accept still waiting ends
        // Only the listening socket was shut down, so a connection already accepted runs its
        // answer to the end. An answer that blocks must be released before this point or the join
        // never returns.
        m_thread.join();
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    asio::io_context m_io;
    // Port 0 lets the system pick a free port, which m_port then reads back. The order of these
    // members matters: the context before its acceptor, the acceptor before the port.
    tcp::acceptor m_acceptor{m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::uint16_t m_port = m_acceptor.local_endpoint().port();
    std::function<void(tcp::socket&)> m_answer;
    std::thread m_thread;
};

// Runs the client's coroutines on two background threads while the test's own thread blocks on
// their futures. Each coroutine gets a strand, so its steps never run on both threads at once.
class Client : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_io.run(); });
    }
    // The threads must be joined before the vector holding them goes, or the program terminates.
    // Stopping the context makes run() return even with handlers still pending.
    void TearDown() override {
        m_work.reset();
        m_io.stop();
        for (auto& t : m_threads) t.join();
    }

    // One GET on a fresh connection and its answer read under the small limits: whole, or streamed head first
    // and then in pieces of 1000 bytes.
    std::expected<Response, boost::beast::error_code> get(std::uint16_t port, Duration wait = 20s,
                                                          bool streamed = false) {
        // The future's get() blocks the calling thread, so this is for the test's thread and not
        // for one running m_io. An exception leaving the coroutine is thrown again there.
        return asio::co_spawn(
                   asio::make_strand(m_io),
                   [port, wait, streamed]() -> asio::awaitable<std::expected<Response, boost::beast::error_code>> {
                       const ConnectOptions plain;
                       auto conn = co_await connect("127.0.0.1", port, nullptr, plain);
                       // The two error types differ, so every failed connect is told as
                       // not_connected and its own reason is dropped.
                       if (!conn) co_return std::unexpected(boost::beast::error_code(asio::error::not_connected));
                       namespace bhttp = boost::beast::http;
                       const bhttp::request<bhttp::string_body> request(bhttp::verb::get, "/x", 11);
                       if (auto ec = co_await write_request(*conn, request, wait)) co_return std::unexpected(ec);
                       if (!streamed) co_return co_await read_response(*conn, small_limits(), wait);
                       ResponseReader reader(small_limits());
                       if (auto ec = co_await reader.read_head(*conn, wait)) co_return std::unexpected(ec);
                       // The streamed path fills the same Response as the whole one, so a test can
                       // hold both to the same expectations.
                       Response out;
                       out.status = reader.head().result_int();
                       out.content_type = std::string(reader.head()[bhttp::field::content_type]);
                       // Smaller than the body limit on purpose: a body of 4096 bytes needs at
                       // least five reads, for example four of 1000 and one of 96.
                       std::array<char, 1000> piece{};
                       for (;;) {
                           auto n = co_await reader.read_some(*conn, piece, wait);
                           if (!n) co_return std::unexpected(n.error());
                           // Zero bytes without an error marks the end of the body; a failure has
                           // already returned above.
                           if (*n == 0) co_return out;
                           out.body.append(piece.data(), *n);
                       }
                   },
                   asio::use_future)
            .get();
    }

    asio::io_context m_io;
    // Keeps run() from returning while no coroutine is pending, as between SetUp and a test's
    // first spawn.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::vector<std::thread> m_threads;
};

// Writes `start`, then `filler` over and over up to `pushed` bytes; how many the client took.
std::size_t push(tcp::socket& s, const std::string& start, const std::string& filler) {
    // Built from whole fillers, so repeated blocks stay well formed. The small chunk is 263 bytes
    // with its framing, so 250 copies make a block of 65750 bytes, the first size to reach 64 KiB.
    std::string block;
    while (block.size() < 64 * 1024) block += filler;
    boost::system::error_code ec;
    // The write returns the bytes sent even when it fails, so a partial write still counts.
    std::size_t taken = asio::write(s, asio::buffer(start), ec);
    while (!ec && taken < pushed) taken += asio::write(s, asio::buffer(block), ec);
    // Without an error this is at least `pushed`, possibly a little more as blocks are not
    // trimmed. A smaller result therefore means that the client closed the connection first.
    return taken;
}

// Each answer is far beyond what the client keeps: the read fails long before the server has pushed it all.
TEST_F(Client, AnswersBeyondTheLimitsAreCutShort) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: 4000000 is 67108864 bytes, and 100 is 256, so sixteen small
    // chunks fill the 4096 byte limit and the next one crosses it. The endless size line and
    // extension deliver no body byte at all, so a count of the body alone would not stop them.
    const struct {
        const char* name;
        std::string start;
        std::string filler;
    } cases[] = {
        {"a header line without end", "HTTP/1.1 200 OK\r\nX-Long: ", "a"},
        {"a status line without end", "HTTP/1.1 200 ", "a"},
        {"a body announced beyond the cap", "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n", "{"},
        {"one chunk beyond the cap", chunked + "4000000\r\n", "x"},
        {"small chunks adding up beyond the cap", chunked, "100\r\n" + std::string(256, 'x') + "\r\n"},
        {"a chunk-size line without end", chunked, "1"},
        {"a chunk extension without end", chunked + "1;", "a"},
        {"a body without length beyond the cap", "HTTP/1.1 200 OK\r\n\r\n", "x"},
    };
    for (const bool streamed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ", whole"));
            std::size_t taken = 0;
            {
                // The inner scope ends with the server's join, and only then is `taken` read, so
                // the two threads never touch it together. The join returns because get() has
                // dropped its connection by then, which fails the server's write.
                OneShotServer server([&](tcp::socket& s) { taken = push(s, c.start, c.filler); });
                EXPECT_FALSE(get(server.port(), 20s, streamed).has_value());
            }
            EXPECT_LT(taken, pushed);
        }
    }
}

TEST_F(Client, AnswersWithinTheLimitsAreRead) {
    // Exactly the body limit, which shows that the limit itself is still allowed.
    const std::string full(4096, 'b');
    // The chunked answer carries an extension and a trailer, neither of which may show up in the
    // body. An answer without a Content-Type is expected to give an empty string.
    const struct {
        const char* name;
        std::string answer;
        unsigned status;
        std::string content_type;
        std::string body;
    } cases[] = {
        {"by length", "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: 4096\r\n\r\n" + full, 201,
         "text/plain", full},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n", 200, "",
         "abc"},
        {"ended by the close", "HTTP/1.1 404 Not Found\r\n\r\nnone here", 404, "", "none here"},
    };
    for (const bool streamed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ", whole"));
            OneShotServer server([&](tcp::socket& s) {
                boost::system::error_code ec;
                asio::write(s, asio::buffer(c.answer), ec);
            });
            const auto got = get(server.port(), 20s, streamed);
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(got->status, c.status);
            EXPECT_EQ(got->content_type, c.content_type);
            EXPECT_EQ(got->body, c.body);
        }
    }
}

// A server that takes the request and then says nothing, or stops half-way, is given up at the time limit.
TEST_F(Client, ASilentServerIsGivenUpAtTheTimeLimit) {
    // Two silences: no byte at all, and a complete head followed by five of the ten bytes it
    // announced.
    for (const std::string& sent : {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234")}) {
        SCOPED_TRACE(sent);
        // Declared before the server, so it outlives the thread that waits on it.
        std::promise<void> done;
        OneShotServer server([&](tcp::socket& s) {
            boost::system::error_code ec;
            asio::write(s, asio::buffer(sent), ec);
            done.get_future().wait();  // holds the connection open, silent, until the client has given up
        });
        const auto got = get(server.port(), 300ms);
        // Must come before the assertion: a failing ASSERT leaves the test, and the server's
        // destructor would then wait for an answer still waiting for this promise.
        done.set_value();
        ASSERT_FALSE(got.has_value());
        // The exact error matters, as an end of stream would mean that the server had let go
        // first.
        EXPECT_EQ(got.error(), boost::beast::error::timeout);
    }
}

TEST_F(Client, TheVerifierJudgesTheServersCertificate) {
    const auto identity = test_support::self_signed();
    const auto client_tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // The library's own check would reject a self-signed certificate, so it is turned off and the
    // verdict is left to `options.verify` alone.
    client_tls->set_verify_mode(asio::ssl::verify_none);
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        asio::ssl::context server_tls(asio::ssl::context::tls_server);
        SSL_CTX_use_certificate(server_tls.native_handle(), identity.certificate.get());
        SSL_CTX_use_PrivateKey(server_tls.native_handle(), identity.key.get());
        asio::io_context server_io;
        tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        std::thread serving([&] {
            asio::ssl::stream<tcp::socket> s(server_io, server_tls);
            boost::system::error_code ec;
            acceptor.accept(s.lowest_layer(), ec);
            if (!ec) s.handshake(asio::ssl::stream_base::server, ec);
            char byte = 0;
            if (!ec) asio::read(s, asio::buffer(&byte, 1), ec);  // until the client goes
        });
        // Filled by the verifier on one of the client's threads and read here only after the
        // future has delivered its result.
        std::vector<unsigned char> seen;
        ConnectOptions options;
        options.server_name = "peer.local";
        options.verify = [&](std::span<const unsigned char> der) {
            seen.assign(der.begin(), der.end());
            return accept;
        };
        const auto port = acceptor.local_endpoint().port();
        auto result = asio::co_spawn(
                          asio::make_strand(m_io),
                          [&]() -> asio::awaitable<std::expected<bool, ConnectError>> {
                              auto conn = co_await connect("127.0.0.1", port, client_tls.get(), options);
                              if (!conn) co_return std::unexpected(conn.error().kind);
                              // Returns only whether the stream is TLS, not the connection itself.
                              // The connection thus closes with the coroutine, which ends the
                              // server's one-byte read; handed out in the result, it would stay
                              // open and serving.join() would wait for ever.
                              co_return std::holds_alternative<std::unique_ptr<TlsStream>>(*conn);
                          },
                          asio::use_future)
                          .get();
        // Joined before any assertion can leave the loop body, since destroying a thread still
        // joinable terminates the program.
        serving.join();
        EXPECT_EQ(seen, identity.der) << "the verifier sees the server's certificate";
        if (accept) {
            ASSERT_TRUE(result.has_value());
            EXPECT_TRUE(*result);
        } else {
            ASSERT_FALSE(result.has_value());
            // A no from the verifier is told as Refused, apart from the Untrusted that the
            // context's own verification gives in the next test.
            EXPECT_EQ(result.error(), ConnectError::Refused);
        }
    }
}

// With the context's own verification on, a certificate from an issuer not trusted, or one not naming the host
// when the name is checked, ends the handshake as untrusted.
TEST_F(Client, TheContextsVerificationRefusesUnknownIssuersAndOtherNames) {
    const auto identity = test_support::self_signed();  // names "test", never 127.0.0.1
    // An empty `error` means that the connection must succeed. The reasons are the TLS library's
    // own wording, so a library that phrases them differently fails here.
    const struct {
        const char* name;
        bool trusted;
        bool check_name;
        std::optional<ConnectError> error;
        std::string reason;
    } cases[] = {
        {"trusted, name not checked", true, false, std::nullopt, ""},
        {"trusted, for another name", true, true, ConnectError::Untrusted, "IP address mismatch"},
        {"from an unknown issuer", false, false, ConnectError::Untrusted, "self-signed certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context for each case, so that a certificate trusted in one is not still trusted
        // in the next.
        asio::ssl::context client_tls(asio::ssl::context::tls_client);
        client_tls.set_verify_mode(asio::ssl::verify_peer);
        // Being self-signed, the certificate is its own issuer, so adding it to the store is
        // enough to complete the chain.
        if (c.trusted) X509_STORE_add_cert(SSL_CTX_get_cert_store(client_tls.native_handle()), identity.certificate.get());
        const auto server_tls = test_support::server_tls(identity);
        asio::io_context server_io;
        tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        std::thread serving([&] {
            asio::ssl::stream<tcp::socket> s(server_io, *server_tls);
            boost::system::error_code ec;
            acceptor.accept(s.lowest_layer(), ec);
            if (!ec) s.handshake(asio::ssl::stream_base::server, ec);
            char byte = 0;
            if (!ec) asio::read(s, asio::buffer(&byte, 1), ec);  // until the client goes
        });
        ConnectOptions options;
        options.check_name = c.check_name;
        const auto port = acceptor.local_endpoint().port();
        auto result = asio::co_spawn(
                          asio::make_strand(m_io),
                          [&]() -> asio::awaitable<std::expected<bool, ConnectFailure>> {
                              auto conn = co_await connect("127.0.0.1", port, &client_tls, options);
                              if (!conn) co_return std::unexpected(conn.error());
                              co_return std::holds_alternative<std::unique_ptr<TlsStream>>(*conn);
                          },
                          asio::use_future)
                          .get();
        serving.join();
        // Success is mapped to an empty optional, so one comparison covers both the cases that
        // connect and those that fail.
        EXPECT_EQ(result.has_value() ? std::nullopt : std::optional(result.error().kind), c.error);
        // The verdict of the check names what was wrong.
        EXPECT_EQ(result.has_value() ? std::string() : result.error().reason, c.reason);
    }
}

TEST_F(Client, NoListenerIsUnreachable) {
    const test_client::ClosedPort closed;
    const auto port = closed.port();
    ASSERT_NE(port, 0);
    const auto result = asio::co_spawn(
                            asio::make_strand(m_io),
                            [port]() -> asio::awaitable<std::expected<Connection, ConnectFailure>> {
                                const ConnectOptions plain;
                                // The connection can be returned whole here, as no server thread
                                // waits for it to close.
                                co_return co_await connect("127.0.0.1", port, nullptr, plain);
                            },
                            asio::use_future)
                            .get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ConnectError::Unreachable);
}

}  // namespace
}  // namespace vellumtide::platform::http
