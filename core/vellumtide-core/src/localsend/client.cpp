#include "vellumtide/core/localsend/client.hpp"

#include "localsend/text.hpp"
#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <variant>

namespace vellumtide::core::localsend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto k_connect_wait = std::chrono::seconds(6);
constexpr auto k_read_wait = std::chrono::seconds(30);
constexpr std::uint64_t k_body_limit = 4 * 1024 * 1024;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view k_user_agent = "Vellumtide/0.1";
// Every device is asked for the same server name: certificates are pinned, not matched to names.
constexpr const char* k_server_name = "localsend.local";

using Plain = beast::tcp_stream;
using Tls = beast::ssl_stream<beast::tcp_stream>;
using Connection = std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>>;

RequestError offline() { return RequestError::other("device is offline"); }

asio::awaitable<std::expected<Connection, RequestError>> connect(asio::ssl::context& tls, const Target& target,
                                                                 bool use_tls) {
    auto ex = co_await asio::this_coro::executor;
    beast::error_code ec;
    const auto address = asio::ip::make_address(target.host, ec);
    std::vector<tcp::endpoint> endpoints;
    if (!ec) {
        endpoints.emplace_back(address, target.port);
    } else {
        tcp::resolver resolver(ex);
        auto [rec, results] = co_await resolver.async_resolve(target.host, std::to_string(target.port), tuple_awaitable);
        if (rec) co_return std::unexpected(offline());
        for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    auto plain = std::make_unique<Plain>(ex);
    plain->expires_after(k_connect_wait);
    auto [cec, used] = co_await plain->async_connect(endpoints, tuple_awaitable);
    (void)used;
    if (cec) co_return std::unexpected(offline());
    if (!use_tls) co_return Connection(std::move(plain));

    auto session = std::make_unique<Tls>(std::move(*plain), tls);
    SSL_set_tlsext_host_name(session->native_handle(), k_server_name);
    beast::get_lowest_layer(*session).expires_after(k_connect_wait);
    auto [hec] = co_await session->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (hec) co_return std::unexpected(offline());
    if (target.fingerprint) {
        std::string actual;
        if (X509* cert = SSL_get1_peer_certificate(session->native_handle())) {
            unsigned char* der = nullptr;
            const int n = i2d_X509(cert, &der);
            if (n > 0) actual = cert_fingerprint(std::span(der, static_cast<std::size_t>(n)));
            OPENSSL_free(der);
            X509_free(cert);
        }
        if (actual.empty() || !fingerprint_matches(actual, *target.fingerprint)) {
            spdlog::warn("LocalSend peer's certificate doesn't match its fingerprint host={} port={}", target.host,
                         target.port);
            co_return std::unexpected(offline());
        }
    }
    co_return Connection(std::move(session));
}

struct Response {
    unsigned status = 500;
    std::string body;
};

// One request and its answer on a fresh connection.
asio::awaitable<std::expected<Response, RequestError>> exchange(asio::ssl::context& tls, const Target& target,
                                                                http::verb method, std::string path,
                                                                std::optional<std::string> json) {
    auto conn = co_await connect(tls, target, target.protocol != "http");
    if (!conn) co_return std::unexpected(conn.error());
    http::request<http::string_body> req{method, path, 11};
    req.set(http::field::host, target.host + ":" + std::to_string(target.port));
    req.set(http::field::user_agent, k_user_agent);
    if (json) {
        req.set(http::field::content_type, "application/json");
        req.body() = std::move(*json);
    }
    req.set(http::field::connection, "close");
    req.prepare_payload();
    auto run = [&](auto& stream) -> asio::awaitable<std::expected<Response, RequestError>> {
        beast::get_lowest_layer(stream).expires_never();
        auto [wec, wn] = co_await http::async_write(stream, req, tuple_awaitable);
        (void)wn;
        if (wec) co_return std::unexpected(offline());
        beast::flat_buffer buf;
        http::response_parser<http::string_body> parser;
        parser.header_limit(65536);
        parser.body_limit(k_body_limit);
        beast::get_lowest_layer(stream).expires_after(k_read_wait);
        auto [rec, rn] = co_await http::async_read(stream, buf, parser, tuple_awaitable);
        (void)rn;
        if (rec && !(rec == http::error::end_of_stream && parser.is_header_done()))
            co_return std::unexpected(RequestError::network(rec.message()));
        co_return Response{parser.get().result_int(), parser.get().body()};
    };
    if (auto* p = std::get_if<std::unique_ptr<Plain>>(&*conn)) co_return co_await run(**p);
    co_return co_await run(*std::get<std::unique_ptr<Tls>>(*conn));
}

std::string mime_type(const std::filesystem::path& name) {
    std::string ext = name.extension().string();
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".txt", "text/plain"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".gif", "image/gif"},  {".pdf", "application/pdf"}, {".mp4", "video/mp4"}, {".mp3", "audio/mpeg"},
        {".zip", "application/zip"}, {".html", "text/html"}, {".json", "application/json"},
    };
    for (const auto& [e, m] : table)
        if (ext == e) return std::string(m);
    return "application/octet-stream";
}

}  // namespace

std::shared_ptr<asio::ssl::context> client_tls_config() {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    // Trust comes from the fingerprint pin after the handshake; the handshake still proves the key.
    ctx->set_verify_mode(asio::ssl::verify_none);
    return ctx;
}

bool fingerprint_matches(std::string_view actual, std::string_view expected) {
    expected = trim(expected);
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        if (lower(actual[i]) != lower(expected[i])) return false;
    }
    return true;
}

asio::awaitable<std::expected<InfoDto, RequestError>> fetch_info(std::shared_ptr<asio::ssl::context> tls, Target target) {
    auto res = co_await exchange(*tls, target, http::verb::get, "/api/localsend/v2/info", std::nullopt);
    if (!res) co_return std::unexpected(res.error());
    if (res->status != 200) co_return std::unexpected(RequestError::protocol("info answered " + std::to_string(res->status)));
    auto info = decode_info(res->body);
    if (!info) co_return std::unexpected(RequestError::protocol("invalid info: " + info.error().message));
    if (!info->port) info->port = target.port;
    if (!info->protocol) info->protocol = target.protocol;
    info->protocol = protocol_name(info->protocol);
    co_return *info;
}

asio::awaitable<std::expected<InfoDto, RequestError>> post_register(std::shared_ptr<asio::ssl::context> tls,
                                                                   MulticastDto own, Target target) {
    auto res = co_await exchange(*tls, target, http::verb::post, "/api/localsend/v2/register", encode(own));
    if (!res) co_return std::unexpected(res.error());
    if (res->status != 200)
        co_return std::unexpected(RequestError::protocol("register answered " + std::to_string(res->status)));
    auto info = decode_info(res->body);
    if (!info) co_return std::unexpected(RequestError::protocol("invalid info: " + info.error().message));
    if (!info->port) info->port = target.port;
    if (!info->protocol) info->protocol = target.protocol;
    info->protocol = protocol_name(info->protocol);
    co_return *info;
}

asio::awaitable<std::expected<void, RequestError>> upload_files(std::shared_ptr<asio::ssl::context> tls, InfoDto own,
                                                                Target target, std::vector<OutgoingFile> files,
                                                                std::function<void(std::uint64_t)> progress) {
    PrepareUploadRequestDto offer;
    offer.info = std::move(own);
    std::vector<std::pair<std::string, std::uint64_t>> ids;
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(f.path, ec);
        if (ec) co_return std::unexpected(RequestError::io(ec.message()));
        FileDto dto;
        dto.id = random_id();
        dto.file_name = f.name;
        dto.size = size;
        dto.file_type = mime_type(f.name);
        ids.emplace_back(dto.id, size);
        offer.files.emplace(dto.id, std::move(dto));
    }
    auto res = co_await exchange(*tls, target, http::verb::post, "/api/localsend/v2/prepare-upload", encode(offer));
    if (!res) co_return std::unexpected(res.error());
    if (res->status == 204) co_return std::expected<void, RequestError>{};
    if (res->status == 403) co_return std::unexpected(RequestError::declined());
    if (res->status != 200) co_return std::unexpected(RequestError::protocol("offer answered " + std::to_string(res->status)));
    auto answer = decode_prepare_response(res->body);
    if (!answer) co_return std::unexpected(RequestError::protocol("invalid offer answer: " + answer.error().message));

    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto token = answer->files.find(ids[i].first);
        if (token == answer->files.end()) continue;  // the receiver did not want this one
        auto conn = co_await connect(*tls, target, target.protocol != "http");
        if (!conn) co_return std::unexpected(conn.error());
        std::ifstream in(files[i].path, std::ios::binary);
        if (!in) co_return std::unexpected(RequestError::io("can't read " + files[i].path.string()));
        const std::string path = "/api/localsend/v2/upload?sessionId=" + answer->session_id + "&fileId=" + ids[i].first +
                                 "&token=" + token->second;
        auto run = [&](auto& stream) -> asio::awaitable<std::expected<void, RequestError>> {
            http::request<http::empty_body> req{http::verb::post, path, 11};
            req.set(http::field::host, target.host + ":" + std::to_string(target.port));
            req.set(http::field::user_agent, k_user_agent);
            req.set(http::field::content_type, mime_type(files[i].name));
            req.content_length(ids[i].second);
            req.set(http::field::connection, "close");
            http::request_serializer<http::empty_body> head(req);
            beast::get_lowest_layer(stream).expires_after(k_read_wait);
            auto [hec, hn] = co_await http::async_write_header(stream, head, tuple_awaitable);
            (void)hn;
            if (hec) co_return std::unexpected(offline());
            std::vector<char> chunk(65536);
            std::uint64_t left = ids[i].second;
            while (left > 0) {
                in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size())));
                const auto n = static_cast<std::size_t>(in.gcount());
                if (n == 0) co_return std::unexpected(RequestError::io("can't read " + files[i].path.string()));
                beast::get_lowest_layer(stream).expires_after(k_read_wait);
                auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(chunk.data(), n), tuple_awaitable);
                (void)wn;
                if (wec) co_return std::unexpected(offline());
                left -= n;
                sent += n;
                if (progress) progress(sent);
            }
            beast::flat_buffer buf;
            http::response_parser<http::string_body> parser;
            parser.body_limit(k_body_limit);
            beast::get_lowest_layer(stream).expires_after(k_read_wait);
            auto [rec, rn] = co_await http::async_read(stream, buf, parser, tuple_awaitable);
            (void)rn;
            if (rec && !(rec == http::error::end_of_stream && parser.is_header_done()))
                co_return std::unexpected(RequestError::network(rec.message()));
            if (parser.get().result_int() != 200)
                co_return std::unexpected(RequestError::protocol("upload answered " + std::to_string(parser.get().result_int())));
            co_return std::expected<void, RequestError>{};
        };
        std::expected<void, RequestError> done;
        if (auto* p = std::get_if<std::unique_ptr<Plain>>(&*conn)) done = co_await run(**p);
        else done = co_await run(*std::get<std::unique_ptr<Tls>>(*conn));
        if (!done) co_return done;
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::localsend
