// DNS over HTTPS (RFC 8484) with the POST method: one TLS connection per question.

#include "vellumtide/addressing/resolver.hpp"

#include "vellumtide/http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

namespace vellumtide::platform::addressing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = platform::http;

namespace {

constexpr std::string_view dns_message_type = "application/dns-message";
/// A DNS message never exceeds 64 KiB.
constexpr std::size_t max_body_bytes = 65535;

std::unexpected<Error> fail(Error::Kind kind, std::string text) { return std::unexpected(Error{kind, std::move(text)}); }

}  // namespace

std::expected<std::unique_ptr<DohTxtSource>, Error> DohTxtSource::create(std::string_view url,
                                                                          std::chrono::milliseconds limit,
                                                                          std::string extra_ca_file) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    // User info and fragments are refused rather than dropped silently, since nothing stored below
    // would carry them.
    if (!parsed || parsed->scheme() != "https" || !parsed->has_authority() || parsed->encoded_host().empty() ||
        parsed->has_userinfo() || parsed->has_fragment()) {
        return fail(Error::Kind::Settings, "DNS over HTTPS needs an https URL with a host");
    }
    std::unique_ptr<DohTxtSource> source(new DohTxtSource());
    // Gives an IPv6 literal without its brackets, the form that name lookup takes.
    source->m_host = parsed->host_address();
    if (parsed->has_port()) {
        // port_number also gives 0 for a port that is empty or too large for 16 bits, so this one
        // test catches those as well.
        if (parsed->port_number() == 0) return fail(Error::Kind::Settings, "DNS over HTTPS needs a port from 1 to 65535");
        source->m_port = parsed->port_number();
    }
    // Kept percent-encoded, because it goes into the request line as it is. An empty path becomes
    // "/"; path "/q" with query "x=1" becomes "/q?x=1".
    source->m_target = std::string(parsed->encoded_path().empty() ? "/" : parsed->encoded_path());
    if (parsed->has_query()) source->m_target += "?" + std::string(parsed->encoded_query());
    source->m_limit = limit;
    source->m_extra_ca_file = std::move(extra_ca_file);
    return source;
}

// Writes the question, posts it over a new TLS connection and hands the body to txt_answer. The
// coroutine reads the members while it runs, so the source must outlive it.
asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> DohTxtSource::txt(std::string name) {
    using namespace asio::experimental::awaitable_operators;
    auto question = txt_question(name);
    if (!question) co_return std::unexpected(std::move(question.error()));

    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    boost::system::error_code error;
    tls.set_default_verify_paths(error);
    // Loaded into the same context as the system's roots. An unreadable file ends the call here,
    // before any connection is made.
    if (!m_extra_ca_file.empty()) {
        tls.load_verify_file(m_extra_ca_file, error);
        if (error) co_return fail(Error::Kind::Settings, "can't read the certificate file: " + error.message());
    }
    // Without this a client context accepts any certificate chain, and the roots loaded above
    // would have no effect.
    tls.set_verify_mode(asio::ssl::verify_peer);

    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, m_limit);
    // Uses `tls`, `question` and `options` values from the enclosing frame by reference; that
    // frame stays suspended until the race below is over.
    auto run = [&]() -> asio::awaitable<std::expected<std::string, Error>> {
        net::ConnectOptions options;
        // Each step gets the full limit, but the timer below bounds their sum.
        options.wait = m_limit;
        options.server_name = m_host;
        options.check_name = true;
        auto connection = co_await net::connect(m_host, m_port, &tls, options);
        if (!connection) {
            const auto& [kind, reason] = connection.error();
            switch (kind) {
            case net::ConnectError::Unresolved: co_return fail(Error::Kind::Network, "can't resolve " + m_host + ": " + reason);
            case net::ConnectError::Unreachable: co_return fail(Error::Kind::Network, "can't reach " + m_host + ": " + reason);
            // These kinds share the TLS text below. There is no default case, so that a compiler
            // can warn when a new kind is not handled.
            case net::ConnectError::Handshake:
            case net::ConnectError::Untrusted:
            case net::ConnectError::Refused: break;
            }
            co_return fail(Error::Kind::Network, "TLS with " + m_host + " failed: " + reason);
        }

        http::request<http::string_body> request(http::verb::post, m_target, 11);
        request.set(http::field::host, m_host);
        request.set(http::field::content_type, dns_message_type);
        request.set(http::field::accept, dns_message_type);
        // The body is the bare DNS message: HTTP gives its length, so the two-byte prefix used
        // over TCP is not needed.
        request.body().assign(question->begin(), question->end());
        request.prepare_payload();
        if (auto werr = co_await net::write_request(*connection, request, m_limit))
            co_return fail(Error::Kind::Network, "can't send to " + m_host + ": " + werr.message());

        auto response = co_await net::read_response(*connection, {.body_limit = max_body_bytes}, m_limit);
        if (!response) co_return fail(Error::Kind::Network, "no answer from " + m_host + ": " + response.error().message());
        // Any other status is a refusal, even another 2xx. DNS errors such as NXDOMAIN arrive with
        // status 200 and are sorted out by txt_answer.
        if (response->status != 200) {
            co_return fail(Error::Kind::Refused, m_host + " answered HTTP " + std::to_string(response->status));
        }
        // Tells a web page sent with status 200 apart from a damaged DNS message, which would give
        // a less useful error.
        if (response->content_type != dns_message_type) {
            co_return fail(Error::Kind::BadResponse, m_host + " answered something else than a DNS message");
        }
        co_return std::move(response->body);
    };
    // `run` returns its errors as values, so a failed connection ends the race at once instead of
    // waiting for the timer.
    auto raced = co_await (run() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) co_return fail(Error::Kind::TimedOut, "no answer from " + m_host + " in time");
    auto body = std::get<0>(std::move(raced));
    if (!body) co_return std::unexpected(std::move(body.error()));
    // The name is passed again so that the answer can be checked against the question asked; the
    // view of `body` is used only within this call.
    co_return txt_answer(std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()), name);
}

}  // namespace vellumtide::platform::addressing
