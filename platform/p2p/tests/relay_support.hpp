#pragma once
// Helpers for tests of endpoints with relays: waiting for relays, dialling through them, a ping
// and a large stream across a connection, and a log sink that counts lines.

#include "test_support.hpp"
#include "vellumtide/p2p/endpoint.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <mutex>
#include <sstream>

namespace vellumtide::platform::p2p::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// Awaits a condition by polling it every few milliseconds; false once the limit passed.
inline asio::awaitable<bool> eventually(std::function<bool()> done, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) co_return false;
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
}

inline bool relays_ready(const Endpoint& endpoint) {
    const auto relays = endpoint.relays();
    return !relays.empty() && std::all_of(relays.begin(), relays.end(), [](const RelayStatus& r) { return r.ready; });
}

/// The peer's address as its published record would give it: its direct and relayed addresses.
inline PeerAddress published_address(const Endpoint& endpoint, std::vector<asio::ip::udp::endpoint> direct) {
    PeerAddress peer{endpoint.public_key(), std::move(direct), {}};
    for (const auto& relay : endpoint.relays()) {
        if (relay.relayed) peer.relayed.push_back(*relay.relayed);
        if (relay.reflexive) peer.direct.push_back(*relay.reflexive);
    }
    return peer;
}

/// A lookup that knows one peer's relayed addresses, as a resolver of published records would.
class RelayedLookup final : public AddressLookup {
public:
    RelayedLookup(PublicKey key, std::vector<asio::ip::udp::endpoint> relayed)
        : m_key(key), m_relayed(std::move(relayed)) {}
    std::vector<asio::ip::udp::endpoint> addresses(const PublicKey&) const override { return {}; }
    std::vector<asio::ip::udp::endpoint> relayed_addresses(const PublicKey& key) const override {
        return key == m_key ? m_relayed : std::vector<asio::ip::udp::endpoint>{};
    }

private:
    PublicKey m_key;
    std::vector<asio::ip::udp::endpoint> m_relayed;
};

inline std::optional<PathInfo> selected_path(const Connection& connection) {
    for (const auto& path : connection.paths()) {
        if (path.selected) return path;
    }
    return std::nullopt;
}

/// Sends "ping" on a new stream; the other side's `answer_pings` sends "pong" back.
inline asio::awaitable<bool> ping(Connection& connection) {
    auto stream = co_await connection.open_bi();
    if (!stream) co_return false;
    const std::vector<std::uint8_t> ping_bytes{'p', 'i', 'n', 'g'};
    if (!co_await stream->send.write(ping_bytes) || !stream->send.finish()) co_return false;
    auto back = co_await stream->recv.read_to_end(16);
    co_return back && std::string(back->begin(), back->end()) == "pong";
}

inline asio::awaitable<bool> answer_ping(Connection& connection) {
    auto stream = co_await connection.accept_bi();
    if (!stream) co_return false;
    auto got = co_await stream->recv.read_to_end(16);
    if (!got || std::string(got->begin(), got->end()) != "ping") co_return false;
    const std::vector<std::uint8_t> pong{'p', 'o', 'n', 'g'};
    co_return (co_await stream->send.write(pong)).has_value() && stream->send.finish().has_value();
}

inline std::uint8_t pattern_byte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761ULL) >> 13); }

/// Accepts the next stream `to` is sent and reads it to its end; how many bytes arrived in order and matching the
/// test pattern (the offset of the first wrong byte, if any).
inline asio::awaitable<std::uint64_t> receive_pattern(Connection& to) {
    auto stream = co_await to.accept_bi();
    if (!stream) co_return 0;
    std::vector<std::uint8_t> buf(64 * 1024);
    std::uint64_t got = 0;
    while (true) {
        auto n = co_await stream->recv.read_some(buf);
        if (!n || *n == 0) break;
        for (std::size_t i = 0; i < *n; ++i) {
            if (buf[i] != pattern_byte(got + i)) co_return got + i;
        }
        got += *n;
    }
    co_return got;
}

/// Streams `total` bytes of a known pattern from `from` to `to`; yields how many arrived intact
/// (up to the first wrong byte).
inline asio::awaitable<std::uint64_t> stream_bytes(Connection& from, Connection& to, std::uint64_t total) {
    using namespace asio::experimental::awaitable_operators;
    auto sender = [&]() -> asio::awaitable<bool> {
        auto stream = co_await from.open_bi();
        if (!stream) co_return false;
        std::vector<std::uint8_t> block(256 * 1024);
        for (std::uint64_t off = 0; off < total; off += block.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - off));
            for (std::size_t i = 0; i < n; ++i) block[i] = pattern_byte(off + i);
            if (!(co_await stream->send.write(std::span(block.data(), n)))) co_return false;
        }
        if (!stream->send.finish()) co_return false;
        co_return (co_await stream->send.wait_received()).has_value();
    };
    auto [sent, received] = co_await (sender() && receive_pattern(to));
    co_return sent ? received : 0;
}

/// Streams `total` bytes each way between `a` and `b` at once; fails the test unless both arrive whole.
inline asio::awaitable<void> expect_streams_both_ways(Connection& a, Connection& b, std::uint64_t total) {
    using namespace asio::experimental::awaitable_operators;
    auto [there, back] = co_await (stream_bytes(a, b, total) && stream_bytes(b, a, total));
    EXPECT_EQ(there, total);
    EXPECT_EQ(back, total);
}

/// Captures the default logger's lines while it lives.
class LogCapture {
public:
    LogCapture() {
        m_previous = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        sink->set_pattern("%v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { spdlog::set_default_logger(m_previous); }

    /// Lines that contain `text`.
    [[nodiscard]] std::vector<std::string> lines_with(std::string_view text) {
        spdlog::default_logger()->flush();
        std::vector<std::string> out;
        std::istringstream in(m_stream.str());
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

private:
    std::shared_ptr<spdlog::logger> m_previous;
    std::ostringstream m_stream;
};

}  // namespace vellumtide::platform::p2p::testing
