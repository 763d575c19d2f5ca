#include "updater/http.hpp"

#include "updater/version.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <vector>

namespace vellumtide::desktop::updater::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view https_prefix = "https://";
constexpr int max_redirects = 10;
constexpr std::size_t head_limit = 65536;
constexpr std::size_t max_header_value = 255;

struct Target {
    std::string host;
    std::uint16_t port = 443;
    std::string path;
    /// "https://host[:port]", for redirects to a path.
    std::string origin;
};

UpdateResult<Target> split_url(std::string_view url) {
    if (url.size() < https_prefix.size() || !url.starts_with(https_prefix))
        return std::unexpected(UpdateError::refused("only https"));
    std::string_view rest = url.substr(https_prefix.size());
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    Target out;
    out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    out.origin = std::string(https_prefix) + std::string(authority);
    std::string_view host = authority;
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::unexpected(UpdateError::network("send: the address has no valid port: " + std::string(authority)));
        out.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) return std::unexpected(UpdateError::network("send: the address names no host"));
    // Control characters, spaces or header syntax in a host or path would change the request that is sent.
    for (char c : std::string(host) + out.path) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::unexpected(UpdateError::network("send: the address holds blanks or control characters"));
    }
    out.host = std::string(host);
    return out;
}

/// Where a Location value leads from `from`.
UpdateResult<std::string> redirect_target(const Target& from, std::string_view location) {
    location = platform::encoding::utf8::trim(location);
    if (location.starts_with(https_prefix)) return std::string(location);
    if (location.starts_with("//")) return "https:" + std::string(location);
    if (location.find("://") != std::string_view::npos) return std::unexpected(UpdateError::refused("only https"));
    if (location.starts_with("/")) return from.origin + std::string(location);
    std::string base = from.path.substr(0, from.path.find('?'));
    base = base.substr(0, base.rfind('/') + 1);
    return from.origin + base + std::string(location);
}

bool is_ip_address(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

std::string user_agent() { return "Vellumtide/" + std::string(running_version) + " (Linux)"; }

struct Response::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> stream;
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    Timeouts timeouts;
    /// A read failure that came with bytes: reported at the next read.
    std::optional<UpdateError> pending_error;

    /// Runs what `start` began until it completes or `limit` passes; a late operation is cancelled and the
    /// timeout reported.
    template <typename Start>
    boost::system::error_code run(std::chrono::milliseconds limit, Start start) {
        return run(limit, std::move(start), [this] {
            if (stream) beast::get_lowest_layer(*stream).socket().cancel();
        });
    }
    template <typename Start, typename Cancel>
    boost::system::error_code run(std::chrono::milliseconds limit, Start start, Cancel cancel) {
        if (timeouts.until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*timeouts.until -
                                                                                    std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) return asio::error::timed_out;
            limit = std::min(limit, left);
        }
        bool finished = false;
        boost::system::error_code result;
        start([&finished, &result](boost::system::error_code ec, auto&&...) {
            finished = true;
            result = ec;
        });
        io.restart();
        io.run_for(limit);
        if (!finished) {
            cancel();
            io.restart();
            io.run();
            return asio::error::timed_out;
        }
        return result;
    }
};

Response::Response(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const { return m_impl->parser.get().result_int(); }

std::optional<std::string> Response::header(std::string_view name) const {
    const auto& head = m_impl->parser.get();
    const auto found = head.find(beast::string_view(name.data(), name.size()));
    if (found == head.end()) return std::nullopt;
    const auto value = found->value();
    if (value.size() > max_header_value) return std::nullopt;
    return std::string(value.data(), value.size());
}

UpdateResult<std::size_t> Response::read_data(std::span<char> buffer) {
    Impl& m = *m_impl;
    if (m.pending_error) return std::unexpected(*std::exchange(m.pending_error, std::nullopt));
    while (!m.parser.is_done()) {
        auto& body = m.parser.get().body();
        body.data = buffer.data();
        body.size = buffer.size();
        auto ec = m.run(m.timeouts.receive, [&](auto handler) {
            bhttp::async_read_some(*m.stream, m.buffer, m.parser, std::move(handler));
        });
        if (ec == bhttp::error::need_buffer) ec = {};
        const std::size_t got = buffer.size() - m.parser.get().body().size;
        if (ec) {
            UpdateError text = UpdateError::network("read: " + ec.message());
            if (got > 0) {
                m.pending_error = std::move(text);
                return got;
            }
            return std::unexpected(std::move(text));
        }
        if (got > 0) return got;
    }
    return 0;
}

UpdateResult<std::string> Response::read_all(std::uint64_t limit) {
    std::string out;
    std::vector<char> chunk(65536);
    while (true) {
        auto n = read_data(chunk);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return out;
        out.append(chunk.data(), *n);
        if (out.size() > limit) return std::unexpected(UpdateError::refused("too large"));
    }
}

namespace {

UpdateResult<Response> request_once(const Target& target, std::uint64_t range_start,
                                                  std::optional<std::string_view> entity_tag,
                                                  const Timeouts& timeouts) {
    auto impl = std::make_unique<Response::Impl>();
    Response::Impl& m = *impl;
    m.timeouts = timeouts;

    boost::system::error_code ec;
    m.tls.set_default_verify_paths(ec);
    if (ec)
        return std::unexpected(UpdateError::network("send: can't read the system's trusted certificates: " + ec.message()));
    m.tls.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(m.tls.native_handle(), TLS1_2_VERSION);

    tcp::resolver resolver(m.io);
    tcp::resolver::results_type endpoints;
    ec = m.run(timeouts.resolve, [&](auto handler) {
        resolver.async_resolve(target.host, std::to_string(target.port),
                               [&endpoints, handler = std::move(handler)](boost::system::error_code e,
                                                                          tcp::resolver::results_type r) mutable {
                                   endpoints = std::move(r);
                                   handler(e);
                               });
    }, [&resolver] { resolver.cancel(); });
    if (ec) {
        return std::unexpected(UpdateError::network("send: can't find " + target.host + ": " + ec.message()));
    }

    m.stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(m.io, m.tls);
    SSL* ssl = m.stream->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_ip_address(target.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, target.host.c_str());
        X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    }

    ec = m.run(timeouts.connect, [&](auto handler) {
        beast::get_lowest_layer(*m.stream).async_connect(
            endpoints, [handler = std::move(handler)](boost::system::error_code e, const tcp::endpoint&) mutable {
                handler(e);
            });
    });
    if (ec) return std::unexpected(UpdateError::network("send: can't connect to " + target.host + ": " + ec.message()));

    ec = m.run(timeouts.send, [&](auto handler) {
        m.stream->async_handshake(asio::ssl::stream_base::client, std::move(handler));
    });
    if (ec) {
        const long verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK)
            return std::unexpected(UpdateError::network(std::string("send: the server's certificate isn't trusted: ") +
                                   X509_verify_cert_error_string(verdict)));
        return std::unexpected(UpdateError::network("send: " + ec.message()));
    }

    bhttp::request<bhttp::empty_body> req(bhttp::verb::get, target.path, 11);
    req.set(bhttp::field::host, target.port == 443 ? target.host : target.host + ":" + std::to_string(target.port));
    req.set(bhttp::field::user_agent, user_agent());
    req.set(bhttp::field::accept, "application/vnd.github+json, application/octet-stream");
    if (range_start > 0) req.set(bhttp::field::range, "bytes=" + std::to_string(range_start) + "-");
    if (entity_tag && entity_tag->size() <= 200 && entity_tag->find_first_of("\r\n") == std::string_view::npos)
        req.set(bhttp::field::if_none_match, *entity_tag);
    req.set(bhttp::field::connection, "close");
    ec = m.run(timeouts.send, [&](auto handler) { bhttp::async_write(*m.stream, req, std::move(handler)); });
    if (ec) return std::unexpected(UpdateError::network("send: " + ec.message()));

    m.parser.header_limit(static_cast<std::uint32_t>(head_limit));
    // The callers hold bodies to their own limits while they read.
    m.parser.body_limit(boost::none);
    ec = m.run(timeouts.receive, [&](auto handler) {
        bhttp::async_read_header(*m.stream, m.buffer, m.parser, std::move(handler));
    });
    if (ec) return std::unexpected(UpdateError::network("receive: " + ec.message()));
    return Response(std::move(impl));
}

}  // namespace

UpdateResult<Response> request(std::string_view url, std::uint64_t range_start,
                               std::optional<std::string_view> entity_tag, const Timeouts& timeouts) {
    auto target = split_url(url);
    if (!target) return std::unexpected(std::move(target.error()));
    for (int hop = 0;; ++hop) {
        auto response = request_once(*target, range_start, entity_tag, timeouts);
        if (!response) return response;
        const unsigned status = response->status();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect) return response;
        const auto location = response->header("Location");
        if (!location) return response;
        if (hop == max_redirects) return std::unexpected(UpdateError::network("send: too many redirects"));
        auto next = redirect_target(*target, *location);
        if (!next) return std::unexpected(std::move(next.error()));
        target = split_url(*next);
        if (!target) return std::unexpected(std::move(target.error()));
    }
}

UpdateResult<std::string> get_bytes(std::string_view url, std::uint64_t limit, const Timeouts& timeouts) {
    // However slowly the bytes come, the whole exchange ends in time.
    Timeouts bounded = timeouts;
    if (!bounded.until) bounded.until = std::chrono::steady_clock::now() + timeouts.whole;
    auto response = request(url, 0, std::nullopt, bounded);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status() != 200) return std::unexpected(UpdateError::http(response->status()));
    return response->read_all(limit);
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
    const auto slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view text = platform::encoding::utf8::trim(value.substr(slash + 1));
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t total = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
    if (ec != std::errc() || end != text.data() + text.size() || total == 0) return std::nullopt;
    return total;
}

bool is_retryable(const UpdateError& error) {
    using Kind = UpdateError::Kind;
    if (error.kind == Kind::Http) return error.status == 408 || error.status == 429 || error.status >= 500;
    return error.kind != Kind::Refused;
}

}  // namespace vellumtide::desktop::updater::http
