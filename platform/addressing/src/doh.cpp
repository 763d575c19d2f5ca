// DNS over HTTPS (RFC 8484) with the POST method: one TLS connection per question.

#include "vellumtide/addressing/resolver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

namespace vellumtide::platform::addressing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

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
    if (!parsed || parsed->scheme() != "https" || !parsed->has_authority() || parsed->encoded_host().empty() ||
        parsed->has_userinfo() || parsed->has_fragment()) {
        return fail(Error::Kind::Settings, "DNS over HTTPS needs an https URL with a host");
    }
    std::unique_ptr<DohTxtSource> source(new DohTxtSource());
    source->m_host = parsed->host_address();
    source->m_port = parsed->has_port() ? std::string(parsed->port()) : "443";
    source->m_target = std::string(parsed->encoded_path().empty() ? "/" : parsed->encoded_path());
    if (parsed->has_query()) source->m_target += "?" + std::string(parsed->encoded_query());
    source->m_limit = limit;
    source->m_extra_ca_file = std::move(extra_ca_file);
    return source;
}

asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> DohTxtSource::txt(std::string name) {
    using namespace asio::experimental::awaitable_operators;
    auto question = txt_question(name);
    if (!question) co_return std::unexpected(std::move(question.error()));

    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    boost::system::error_code error;
    tls.set_default_verify_paths(error);
    if (!m_extra_ca_file.empty()) {
        tls.load_verify_file(m_extra_ca_file, error);
        if (error) co_return fail(Error::Kind::Settings, "can't read the certificate file: " + error.message());
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(m_host));

    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, m_limit);
    auto run = [&]() -> asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> {
        tcp::resolver resolver(executor);
        auto [rerr, found] = co_await resolver.async_resolve(m_host, m_port, asio::as_tuple(asio::use_awaitable));
        if (rerr || found.empty()) co_return fail(Error::Kind::Network, "can't resolve " + m_host + ": " + rerr.message());
        asio::ssl::stream<tcp::socket> stream(executor, tls);
        if (!SSL_set_tlsext_host_name(stream.native_handle(), m_host.c_str())) {
            co_return fail(Error::Kind::Settings, "unusable host name " + m_host);
        }
        auto [cerr, at] = co_await asio::async_connect(stream.next_layer(), found, asio::as_tuple(asio::use_awaitable));
        if (cerr) co_return fail(Error::Kind::Network, "can't reach " + m_host + ": " + cerr.message());
        auto [herr] = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (herr) co_return fail(Error::Kind::Network, "TLS with " + m_host + " failed: " + herr.message());

        http::request<http::vector_body<std::uint8_t>> request(http::verb::post, m_target, 11);
        request.set(http::field::host, m_host);
        request.set(http::field::content_type, dns_message_type);
        request.set(http::field::accept, dns_message_type);
        request.body() = std::move(*question);
        request.prepare_payload();
        auto [werr, written] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
        if (werr) co_return fail(Error::Kind::Network, "can't send to " + m_host + ": " + werr.message());

        beast::flat_buffer buffer;
        http::response_parser<http::vector_body<std::uint8_t>> parser;
        parser.body_limit(max_body_bytes);
        auto [rderr, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (rderr) co_return fail(Error::Kind::Network, "no answer from " + m_host + ": " + rderr.message());
        auto response = parser.release();
        if (response.result() != http::status::ok) {
            co_return fail(Error::Kind::Refused, m_host + " answered HTTP " + std::to_string(response.result_int()));
        }
        if (response[http::field::content_type] != dns_message_type) {
            co_return fail(Error::Kind::BadResponse, m_host + " answered something else than a DNS message");
        }
        co_return std::move(response.body());
    };
    auto raced = co_await (run() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) co_return fail(Error::Kind::TimedOut, "no answer from " + m_host + " in time");
    auto body = std::get<0>(std::move(raced));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return txt_answer(*body, name);
}

}  // namespace vellumtide::platform::addressing
