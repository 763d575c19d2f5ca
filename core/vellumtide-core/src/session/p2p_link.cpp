#include "session/p2p_link.hpp"

#include <algorithm>

namespace vellumtide::core::session {

namespace p2p = platform::p2p;

namespace {

// Keeps the peer's application code of a reset or a stop; other failures carry only their text.
LinkError link_error(const p2p::Error& error) {
    const bool coded = error.kind == p2p::ErrorKind::StreamReset || error.kind == p2p::ErrorKind::StreamStopped;
    return LinkError{error.text, coded ? std::optional<std::uint64_t>(error.code) : std::nullopt};
}

class P2pRecv final : public RecvHalf {
public:
    explicit P2pRecv(p2p::RecvStream stream) : m_stream(std::move(stream)) {}
    boost::asio::awaitable<std::expected<std::size_t, LinkError>> read_some(std::span<std::uint8_t> buffer) override {
        auto got = co_await m_stream.read_some(buffer);
        if (!got) co_return std::unexpected(link_error(got.error()));
        co_return *got;
    }
    boost::asio::awaitable<std::expected<std::size_t, LinkError>> read_fill(std::span<std::uint8_t> buffer,
                                                                           std::size_t& filled) override {
        auto got = co_await m_stream.read_fill(buffer, filled);
        if (!got) co_return std::unexpected(link_error(got.error()));
        co_return *got;
    }
    void stop(std::uint64_t code) override { m_stream.stop(code); }

private:
    p2p::RecvStream m_stream;
};

class P2pSend final : public SendHalf {
public:
    explicit P2pSend(p2p::SendStream stream) : m_stream(std::move(stream)) {}
    boost::asio::awaitable<std::expected<void, LinkError>> write(std::span<const std::uint8_t> bytes) override {
        auto put = co_await m_stream.write(bytes);
        if (!put) co_return std::unexpected(link_error(put.error()));
        co_return std::expected<void, LinkError>{};
    }
    boost::asio::awaitable<std::expected<void, LinkError>> write_blocks(
        std::vector<std::vector<std::uint8_t>> blocks) override {
        auto put = co_await m_stream.write_blocks(std::move(blocks));
        if (!put) co_return std::unexpected(link_error(put.error()));
        co_return std::expected<void, LinkError>{};
    }
    std::expected<void, LinkError> finish() override {
        auto done = m_stream.finish();
        if (!done) return std::unexpected(LinkError{done.error().text});
        return {};
    }
    void reset(std::uint64_t code) override { m_stream.reset(code); }
    void set_priority(int priority) override { m_stream.set_priority(priority); }
    boost::asio::awaitable<std::expected<void, LinkError>> wait_received() override {
        auto done = co_await m_stream.wait_received();
        if (!done) co_return std::unexpected(link_error(done.error()));
        co_return std::expected<void, LinkError>{};
    }
    std::uint64_t unacknowledged() const override { return m_stream.unacknowledged(); }
    boost::asio::awaitable<bool> unacknowledged_below(std::uint64_t bytes) override {
        co_return co_await m_stream.wait_unacknowledged_below(bytes);
    }

private:
    p2p::SendStream m_stream;
};

class P2pLink final : public Link {
public:
    explicit P2pLink(p2p::Connection connection) : m_conn(std::move(connection)) {}

    boost::asio::awaitable<std::expected<StreamPair, LinkError>> open_bi() override {
        auto opened = co_await m_conn.open_bi();
        if (!opened) co_return std::unexpected(LinkError{opened.error().text});
        co_return adapt_stream(std::move(*opened));
    }
    boost::asio::awaitable<std::expected<StreamPair, LinkError>> accept_bi() override {
        auto accepted = co_await m_conn.accept_bi();
        if (!accepted) co_return std::unexpected(LinkError{accepted.error().text});
        co_return adapt_stream(std::move(*accepted));
    }
    std::expected<void, LinkError> send_datagram(std::span<const std::uint8_t> bytes) override {
        auto sent = m_conn.send_datagram(bytes);
        if (!sent) return std::unexpected(LinkError{sent.error().text});
        return {};
    }
    boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, LinkError>> read_datagram() override {
        auto got = co_await m_conn.read_datagram();
        if (!got) co_return std::unexpected(LinkError{got.error().text});
        co_return std::move(*got);
    }
    void close(std::uint64_t code, std::string reason) override { m_conn.close(code, reason); }
    std::optional<std::string> close_reason() const override {
        auto reason = m_conn.close_reason();
        if (!reason) return std::nullopt;
        return reason->text();
    }
    boost::asio::awaitable<std::string> closed() override {
        auto reason = co_await m_conn.closed();
        co_return reason.text();
    }
    std::optional<std::chrono::nanoseconds> rtt() const override {
        auto paths = m_conn.paths();
        const bool selected = std::any_of(paths.begin(), paths.end(), [](const auto& p) { return p.selected; });
        if (!selected) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(m_conn.rtt());
    }
    std::uint64_t received_bytes() const override { return m_conn.stats().rx_bytes; }
    std::vector<LinkPath> paths() const override {
        std::vector<LinkPath> out;
        for (const auto& path : m_conn.paths()) {
            out.push_back(LinkPath{path.address.address().to_string(), path.address.port(),
                                   path.type == p2p::PathType::Relay, path.selected, path.proven});
        }
        return out;
    }

private:
    p2p::Connection m_conn;
};

}  // namespace

StreamPair adapt_stream(p2p::BiStream stream) {
    return StreamPair{std::make_unique<P2pSend>(std::move(stream.send)), std::make_unique<P2pRecv>(std::move(stream.recv))};
}

std::shared_ptr<Link> make_p2p_link(p2p::Connection connection) {
    return std::make_shared<P2pLink>(std::move(connection));
}

}  // namespace vellumtide::core::session
