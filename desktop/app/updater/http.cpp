/*
 * Fetches HTTPS addresses with blocking GET requests, each made on a connection of its own. An
 * address is split and checked first, then one request is sent; a redirect answer feeds its target
 * back through the same splitting and checking until a final answer comes or the redirects run
 * out. The returned Response still owns the connection, the parser and the time limits, so the
 * body can be read through it after the request has returned. An optional deadline shortens the
 * limits given to connecting, sending and reading.
 */
#include "updater/http.hpp"

#include "updater/version.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/http/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <openssl/ssl.h>

#include <charconv>
#include <exception>
#include <limits>
#include <vector>

namespace vellumtide::desktop::updater::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace net = platform::http;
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
        // The value is parsed into a wider type first, so 70000 is seen as out of range instead of
        // wrapping round. The end check refuses trailing text such as "80x".
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::unexpected(UpdateError::network("send: the address has no valid port: " + std::string(authority)));
        out.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) return std::unexpected(UpdateError::network("send: the address names no host"));
    // Control characters, spaces or header syntax in a host or path would change the request that is sent.
    for (char c : std::string(host) + out.path) {
        // The cast keeps bytes from 0x80 up from counting as negative where char is signed, which
        // would make them look like control characters.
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
    // Tested after the two HTTPS forms above, so what still names a scheme here is refused before
    // the value could be taken for a relative path.
    if (location.find("://") != std::string_view::npos) return std::unexpected(UpdateError::refused("only https"));
    if (location.starts_with("/")) return from.origin + std::string(location);
    // A relative target replaces the last path segment: from "/a/b?x=1/2", the value "c" leads to
    // "/a/c". The query goes first, as a '/' within it would otherwise be taken for the end of the
    // folder.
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

// What a request needs for as long as its answer is read. Members are destroyed in reverse order,
// so the connection goes before the TLS context and the io_context declared above it; keep that
// order.
struct Response::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::optional<net::Connection> connection;
    // The callers hold bodies to their own limits while they read.
    net::ResponseReader reader{net::ResponseLimits{.head_limit = head_limit,
                                                   .body_limit = std::numeric_limits<std::uint64_t>::max()}};
    Timeouts timeouts;

    /// What a step may take: `limit`, or less where `timeouts.until` comes first; zero or less once it passed.
    [[nodiscard]] net::Duration allowance(std::chrono::milliseconds limit) const {
        // With a limit of 30 s and a deadline 5 s away this gives 5 s. Callers must test for zero
        // or less before they start a step.
        net::Duration out = limit;
        if (timeouts.until) out = std::min(out, *timeouts.until - std::chrono::steady_clock::now());
        return out;
    }

    /// Runs one step to its end; each step holds itself to its time limit.
    template <typename T>
    T run(asio::awaitable<T> step) {
        std::optional<T> out;
        std::exception_ptr failure;
        asio::co_spawn(io, std::move(step), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e) out.emplace(std::move(value));
        });
        // An io_context that ran out of work stays stopped, and run() would then return at once
        // without doing the next step; restart() clears that state.
        io.restart();
        io.run();
        // An exception from the step is carried out of the completion handler and thrown again
        // here, in the caller. Without one, the handler has filled `out`, so it can be
        // dereferenced.
        if (failure) std::rethrow_exception(failure);
        return std::move(*out);
    }
};

Response::Response(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
// The moves and the destructor are defined here, where Impl is complete; in the header unique_ptr
// could not delete it.
Response::~Response() = default;

// The head is there to be read because request_once makes a Response only after read_head has
// succeeded.
unsigned Response::status() const { return m_impl->reader.head().result_int(); }

std::optional<std::string> Response::header(std::string_view name) const {
    const auto& head = m_impl->reader.head();
    const auto found = head.find(boost::beast::string_view(name.data(), name.size()));
    if (found == head.end()) return std::nullopt;
    const auto value = found->value();
    if (value.size() > max_header_value) return std::nullopt;
    return std::string(value.data(), value.size());
}

UpdateResult<std::size_t> Response::read_data(std::span<char> buffer) {
    Impl& m = *m_impl;
    // Worked out anew for each read, so a deadline in `until` holds for the body as a whole while
    // `receive` alone starts afresh each time.
    const auto wait = m.allowance(m.timeouts.receive);
    if (wait <= net::Duration::zero()) return std::unexpected(UpdateError::network("read: timed out"));
    auto got = m.run(m.reader.read_some(*m.connection, buffer, wait));
    if (!got) return std::unexpected(UpdateError::network("read: " + got.error().message()));
    return *got;
}

UpdateResult<std::string> Response::read_all(std::uint64_t limit) {
    std::string out;
    std::vector<char> chunk(65536);
    while (true) {
        auto n = read_data(chunk);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return out;
        out.append(chunk.data(), *n);
        // Checked after each chunk, so memory may pass the limit by up to one 64 KiB chunk before
        // the body is refused. A body of exactly `limit` bytes is accepted.
        if (out.size() > limit) return std::unexpected(UpdateError::refused("too large"));
    }
}

namespace {

UpdateResult<Response> request_once(const Target& target, std::uint64_t range_start,
                                   std::optional<std::string_view> entity_tag, const Timeouts& timeouts) {
    // Impl lives on the heap from the start, so handing it to the Response at the end moves only
    // the pointer and the connection and reader stay where they are.
    auto impl = std::make_unique<Response::Impl>();
    Response::Impl& m = *impl;
    m.timeouts = timeouts;

    boost::system::error_code ec;
    m.tls.set_default_verify_paths(ec);
    if (ec)
        return std::unexpected(UpdateError::network("send: can't read the system's trusted certificates: " + ec.message()));
    // The trust store, the peer check and the TLS 1.2 floor must all be set before the connection
    // is made from this context.
    m.tls.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(m.tls.native_handle(), TLS1_2_VERSION);

    net::ConnectOptions options;
    options.wait = m.allowance(timeouts.connect);
    if (options.wait <= net::Duration::zero())
        return std::unexpected(UpdateError::network("send: no time left to connect to " + target.host));
    // Server name indication carries DNS names only, so a literal address is left out of it. The
    // certificate's name check below is asked for in both cases.
    if (!is_ip_address(target.host)) options.server_name = target.host;
    options.check_name = true;
    auto connected = m.run(net::connect(target.host, target.port, &m.tls, options));
    if (!connected) {
        const auto& [kind, reason] = connected.error();
        switch (kind) {
        case net::ConnectError::Unresolved:
            return std::unexpected(UpdateError::network("send: can't find " + target.host + ": " + reason));
        case net::ConnectError::Unreachable:
            return std::unexpected(UpdateError::network("send: can't connect to " + target.host + ": " + reason));
        case net::ConnectError::Untrusted:
            return std::unexpected(UpdateError::network("send: the server's certificate isn't trusted: " + reason));
        // These two kinds have no wording of their own and leave the switch for the general
        // message below it.
        case net::ConnectError::Handshake:
        case net::ConnectError::Refused:
            break;
        }
        return std::unexpected(UpdateError::network("send: " + reason));
    }
    m.connection = std::move(*connected);

    bhttp::request<bhttp::string_body> req(bhttp::verb::get, target.path, 11);
    // The port is named only when it isn't the HTTPS default: "host" for 443, "host:8443" for
    // 8443.
    req.set(bhttp::field::host, target.port == 443 ? target.host : target.host + ":" + std::to_string(target.port));
    req.set(bhttp::field::user_agent, user_agent());
    req.set(bhttp::field::accept, "application/vnd.github+json, application/octet-stream");
    // An open-ended range: a start of 1000 asks for "bytes=1000-", all from the byte at offset
    // 1000 on. With 0 no header is sent and the whole file is requested.
    if (range_start > 0) req.set(bhttp::field::range, "bytes=" + std::to_string(range_start) + "-");
    // A line break in the tag would end this header and begin another. A tag that fails these
    // tests is left out without an error, and the request becomes an unconditional one.
    if (entity_tag && entity_tag->size() <= 200 && entity_tag->find_first_of("\r\n") == std::string_view::npos)
        req.set(bhttp::field::if_none_match, *entity_tag);
    req.set(bhttp::field::connection, "close");
    const auto send_wait = m.allowance(timeouts.send);
    if (send_wait <= net::Duration::zero()) return std::unexpected(UpdateError::network("send: timed out"));
    ec = m.run(net::write_request(*m.connection, req, send_wait));
    if (ec) return std::unexpected(UpdateError::network("send: " + ec.message()));

    const auto receive_wait = m.allowance(timeouts.receive);
    if (receive_wait <= net::Duration::zero()) return std::unexpected(UpdateError::network("receive: timed out"));
    ec = m.run(m.reader.read_head(*m.connection, receive_wait));
    if (ec) return std::unexpected(UpdateError::network("receive: " + ec.message()));
    return Response(std::move(impl));
}

}  // namespace

UpdateResult<Response> request(std::string_view url, std::uint64_t range_start,
                               std::optional<std::string_view> entity_tag, const Timeouts& timeouts) {
    auto target = split_url(url);
    if (!target) return std::unexpected(std::move(target.error()));
    // The range and the tag are sent again on each hop. Assigning `target` at the end of a round
    // makes later relative redirects resolve against the newest address.
    for (int hop = 0;; ++hop) {
        auto response = request_once(*target, range_start, entity_tag, timeouts);
        if (!response) return response;
        const unsigned status = response->status();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect) return response;
        const auto location = response->header("Location");
        // Without a Location value there is nowhere to go, so the redirect status itself is the
        // answer and the caller has to judge it.
        if (!location) return response;
        // hop counts the redirects already followed: ten are followed, and an eleventh redirect
        // answer ends here after eleven requests.
        if (hop == max_redirects) return std::unexpected(UpdateError::network("send: too many redirects"));
        auto next = redirect_target(*target, *location);
        if (!next) return std::unexpected(std::move(next.error()));
        // Going through split_url again puts the new address under the same scheme, port and
        // character checks as the first one.
        target = split_url(*next);
        if (!target) return std::unexpected(std::move(target.error()));
    }
}

UpdateResult<std::string> get_bytes(std::string_view url, std::uint64_t limit, const Timeouts& timeouts) {
    // However slowly the bytes come, the whole exchange ends in time.
    Timeouts bounded = timeouts;
    // A deadline set by the caller is kept; otherwise `whole` is turned into a fixed moment once,
    // before the first hop, so redirects and body reads share it.
    if (!bounded.until) bounded.until = std::chrono::steady_clock::now() + timeouts.whole;
    auto response = request(url, 0, std::nullopt, bounded);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status() != 200) return std::unexpected(UpdateError::http(response->status()));
    return response->read_all(limit);
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
    // "bytes 100-199/5000" gives 5000, while the '*' of an unknown total fails the number parsing
    // below and gives none.
    const auto slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view text = platform::encoding::utf8::trim(value.substr(slash + 1));
    // from_chars takes no leading plus sign, so a single one is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t total = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
    // Trailing text and a number beyond 64 bits are refused as well as 0, so a returned total is a
    // usable length.
    if (ec != std::errc() || end != text.data() + text.size() || total == 0) return std::nullopt;
    return total;
}

bool is_retryable(const UpdateError& error) {
    using Kind = UpdateError::Kind;
    // For HTTP errors the status alone decides: 404 is final, 503 may be tried again.
    if (error.kind == Kind::Http) return error.status == 408 || error.status == 429 || error.status >= 500;
    return error.kind != Kind::Refused;
}

}  // namespace vellumtide::desktop::updater::http
