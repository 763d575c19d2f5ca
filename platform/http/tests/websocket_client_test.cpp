// The WebSocket client against a Beast WebSocket server on loopback, and against servers that answer the upgrade
// or frame their messages as no WebSocket server should. Each server takes one connection on its own thread.

#include "vellumtide/http/websocket_client.hpp"
#include "vellumtide/http/testing/closed_port.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <future>
#include <thread>

namespace vellumtide::platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Takes one connection and hands it to `serve` on a thread of its own. `held()` is ready once the test is done
// with the connection, for a server that must keep it open and silent until then.
class OneConnection {
public:
    explicit OneConnection(std::function<void(tcp::socket, std::shared_future<void>)> serve)
        : m_serve(std::move(serve)) {
        m_thread = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket s(m_io);
            m_acceptor.accept(s, ec);
            if (!ec) m_serve(std::move(s), m_released);
        });
    }
    ~OneConnection() {
        m_release.set_value();
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);  // an accept still waiting ends
        m_thread.join();
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::uint16_t m_port = m_acceptor.local_endpoint().port();
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::function<void(tcp::socket, std::shared_future<void>)> m_serve;
    std::thread m_thread;
};

using ServerSide = websocket::stream<tcp::socket>;

// Accepts the upgrade on `s`; the request it came with into `request` when given.
ServerSide accept_upgrade(tcp::socket s, bhttp::request<bhttp::string_body>* request = nullptr) {
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> got;
    bhttp::read(s, buffer, got);
    ServerSide ws(std::move(s));
    const auto protocol = got[bhttp::field::sec_websocket_protocol];
    ws.set_option(websocket::stream_base::decorator([protocol = std::string(protocol)](websocket::response_type& r) {
        if (!protocol.empty()) r.set(bhttp::field::sec_websocket_protocol, protocol);
    }));
    ws.accept(got);
    if (request) *request = std::move(got);
    return ws;
}

// Reads what the client still sends until it ends: a close frame is answered and the connection ended, as the
// client waits for before its own end.
void drain(ServerSide& ws) {
    boost::system::error_code ec;
    beast::flat_buffer sink;
    while (!ec) {
        ws.read(sink, ec);
        sink.clear();
    }
}

class WebSocket : public testing::Test {
protected:
    // Runs one step of the client to its end on the test's thread.
    template <typename T>
    T step(asio::awaitable<T> work) {
        std::optional<T> result;
        std::exception_ptr thrown;
        asio::co_spawn(
            m_io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); },
            [&](std::exception_ptr e) { thrown = e; });
        m_io.restart();
        m_io.run();
        if (thrown) std::rethrow_exception(thrown);
        return std::move(*result);
    }
    std::expected<WebSocketClient, WebSocketFailure> open(std::uint16_t port) {
        return step(WebSocketClient::open("127.0.0.1", port, m_options));
    }

    asio::io_context m_io;
    WebSocketOptions m_options;
};

TEST_F(WebSocket, ExchangesMessagesWithABeastServer) {
    m_options.host = "obs.test:4455";
    m_options.target = "/socket";
    m_options.subprotocol = "chat.v1";
    const std::string large(70'000, 'l');  // beyond a 16-bit length
    bhttp::request<bhttp::string_body> request;
    std::vector<std::string> heard;
    {
        OneConnection server([&](tcp::socket s, std::shared_future<void>) {
            auto ws = accept_upgrade(std::move(s), &request);
            beast::flat_buffer in;
            // The server refuses unmasked frames from a client: every echo proves the client masked its own.
            for (int i = 0; i < 2; ++i) {
                ws.read(in);
                heard.push_back(beast::buffers_to_string(in.data()));
                ws.text(true);
                ws.write(in.data());
                in.clear();
            }
            ws.binary(true);
            ws.write(asio::buffer(std::string("\x00\xff", 2)));
            ws.ping({});
            ws.text(true);
            ws.write_some(false, asio::buffer(std::string("in ")));
            ws.write_some(false, asio::buffer(std::string("three ")));
            ws.write_some(true, asio::buffer(std::string("frames")));
            ws.close(websocket::close_code::normal);
            drain(ws);
        });
        auto client = open(server.port());
        ASSERT_TRUE(client) << client.error().reason;
        for (const std::string& text : {std::string("{\"op\":1}"), large}) {
            ASSERT_TRUE(step(client->write_text(text)));
            EXPECT_EQ(step(client->read()), (WebSocketMessage{true, text}));
        }
        EXPECT_EQ(step(client->read()), (WebSocketMessage{false, std::string("\x00\xff", 2)}));
        EXPECT_EQ(step(client->read()), (WebSocketMessage{true, "in three frames"}));
        const auto closed = step(client->read());
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().kind, WebSocketError::Closed);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"{\"op\":1}", large}));
    EXPECT_EQ(request.target(), "/socket");
    EXPECT_EQ(request[bhttp::field::host], "obs.test:4455");
    EXPECT_EQ(request[bhttp::field::sec_websocket_protocol], "chat.v1");
}

// How the server ends the connection comes back as the failure of the read that meets it, within the wait even
// when the server holds the connection open after its close.
TEST_F(WebSocket, TheServersCloseEndsReading) {
    m_options.wait = 300ms;
    using End = std::function<void(ServerSide&, const std::shared_future<void>&)>;
    const struct {
        const char* name;
        End end;
        WebSocketError kind;
        std::uint16_t code;
    } cases[] = {
        {"a close with a code of the application's",
         [](ServerSide& ws, const auto&) {
             websocket::close_reason reason;
             reason.code = 4009;
             reason.reason = "Authentication failed.";
             ws.close(reason);
         },
         WebSocketError::Closed, 4009},
        {"a close without a code", [](ServerSide& ws, const auto&) { ws.close(websocket::close_code::none); },
         WebSocketError::Closed, 0},
        {"a close, the connection then held open",
         [](ServerSide& ws, const std::shared_future<void>& held) {
             const unsigned char close[] = {0x88, 0x02, 0x0f, 0xa9};  // code 4009
             asio::write(ws.next_layer(), asio::buffer(close));
             held.wait();
         },
         WebSocketError::Closed, 4009},
        {"the connection dropped without a close", [](ServerSide& ws, const auto&) { ws.next_layer().close(); },
         WebSocketError::Ended, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneConnection server([&](tcp::socket s, std::shared_future<void> held) {
            auto ws = accept_upgrade(std::move(s));
            ws.write(asio::buffer(std::string("before")));
            c.end(ws, held);
            if (ws.next_layer().is_open()) drain(ws);
        });
        auto client = open(server.port());
        ASSERT_TRUE(client) << client.error().reason;
        EXPECT_EQ(step(client->read()), (WebSocketMessage{true, "before"}));
        const auto ended = step(client->read());
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().kind, c.kind) << ended.error().reason;
        EXPECT_EQ(ended.error().close_code, c.code);
    }
}

TEST_F(WebSocket, AClosedPortIsUnreachable) {
    const test_client::ClosedPort closed;
    const auto port = closed.port();
    ASSERT_NE(port, 0);
    const auto client = open(port);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, WebSocketError::Unreachable);
    EXPECT_FALSE(client.error().reason.empty());
}

// The bound holds for a message however it is framed, and a frame header announcing more than the bound is
// refused at once, before its payload (never sent here) could arrive.
TEST_F(WebSocket, AMessageAboveTheBoundIsRefused) {
    m_options.message_limit = 1000;
    m_options.wait = 20s;
    const auto frames = [](std::size_t size, std::size_t piece) {
        return [size, piece](ServerSide& ws) {
            const std::string payload(size, 'm');
            for (std::size_t at = 0; at < size; at += piece)
                ws.write_some(at + piece >= size, asio::buffer(payload.data() + at, std::min(piece, size - at)));
        };
    };
    const struct {
        const char* name;
        std::function<void(ServerSide&)> send;
        bool read;
    } cases[] = {
        {"at the bound in one frame", frames(1000, 1000), true},
        {"at the bound in ten frames", frames(1000, 100), true},
        {"one above in one frame", frames(1001, 1001), false},
        {"one above in eleven frames", frames(1001, 100), false},
        {"a frame announcing a terabyte",
         [](ServerSide& ws) {
             const unsigned char head[] = {0x82, 0x7f, 0, 0, 0x01, 0, 0, 0, 0, 0};
             asio::write(ws.next_layer(), asio::buffer(head));
         },
         false},
        {"a frame announcing a terabyte, the server then gone",
         [](ServerSide& ws) {
             const unsigned char head[] = {0x82, 0x7f, 0, 0, 0x01, 0, 0, 0, 0, 0};
             asio::write(ws.next_layer(), asio::buffer(head));
             ws.next_layer().close();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneConnection server([&](tcp::socket s, std::shared_future<void>) {
            auto ws = accept_upgrade(std::move(s));
            ws.binary(true);
            ws.auto_fragment(false);
            c.send(ws);
            if (ws.next_layer().is_open()) drain(ws);
        });
        auto client = open(server.port());
        ASSERT_TRUE(client) << client.error().reason;
        const auto got = step(client->read());
        if (c.read) {
            ASSERT_TRUE(got) << got.error().reason;
            EXPECT_EQ(got->payload.size(), 1000U);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, WebSocketError::TooLarge) << got.error().reason;
        }
    }
}

// A server that takes the connection and then says nothing is given up at the wait, in the upgrade or after it.
TEST_F(WebSocket, AHungServerTimesOut) {
    m_options.wait = 300ms;
    for (const bool upgraded : {false, true}) {
        SCOPED_TRACE(upgraded ? "after the upgrade" : "in the upgrade");
        OneConnection server([&](tcp::socket s, std::shared_future<void> held) {
            std::optional<ServerSide> ws;
            if (upgraded) ws.emplace(accept_upgrade(std::move(s)));
            held.wait();
        });
        auto client = open(server.port());
        if (!upgraded) {
            ASSERT_FALSE(client);
            EXPECT_EQ(client.error().kind, WebSocketError::TimedOut) << client.error().reason;
            continue;
        }
        ASSERT_TRUE(client) << client.error().reason;
        const auto got = step(client->read());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, WebSocketError::TimedOut) << got.error().reason;
    }
}

// Answers to the upgrade that no WebSocket server gives, written byte for byte after the request's head.
TEST_F(WebSocket, AnUpgradeAnswerOfNoWebSocketServerIsRefused) {
    const auto switching = [](std::string_view accept, std::string_view extra = "Upgrade: websocket\r\n") {
        return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + std::string(extra) +
               "Sec-WebSocket-Accept: " + std::string(accept) + "\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string answer;
        WebSocketError kind;
    } cases[] = {
        {"a web page", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", WebSocketError::Declined},
        {"an older HTTP", "HTTP/1.0 101 Switching Protocols\r\n\r\n", WebSocketError::Declined},
        {"another accept value", switching("c2FsdA=="), WebSocketError::NotWebSocket},
        {"no upgrade header", "", WebSocketError::NotWebSocket},
        {"a head beyond its bound", "HTTP/1.1 101 Switching Protocols\r\nX-Long: " + std::string(9000, 'a'),
         WebSocketError::TooLarge},
        {"a body beyond its bound", "HTTP/1.1 403 Forbidden\r\nContent-Length: 67108864\r\n\r\n",
         WebSocketError::TooLarge},
        {"no HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n\r\n", WebSocketError::Malformed},
        {"the connection closed", "", WebSocketError::Ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool no_upgrade_header = std::string_view(c.name) == "no upgrade header";
        OneConnection server([&](tcp::socket s, std::shared_future<void>) {
            std::string head;
            boost::system::error_code ec;
            asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
            std::string answer = c.answer;
            if (no_upgrade_header) {
                // The right accept value for the key sent, so only the missing header is at fault.
                const auto at = head.find("Sec-WebSocket-Key: ") + 19;
                websocket::detail::sec_ws_accept_type accept;
                websocket::detail::make_sec_ws_accept(accept, head.substr(at, head.find('\r', at) - at));
                answer = switching(std::string_view(accept.data(), accept.size()), "");
            }
            asio::write(s, asio::buffer(answer), ec);
        });
        const auto client = open(server.port());
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().kind, c.kind) << client.error().reason;
    }
}

}  // namespace
}  // namespace vellumtide::platform::http
