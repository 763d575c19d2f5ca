/*
 * Runs the requesting side of LocalSend as coroutines that hand failures back as values. The info
 * and register calls both go through `exchange`, which writes one small request and reads its
 * whole answer. A send goes through `send_files` instead: it posts the offer, takes a session id
 * and per-file tokens from the answer, then awaits `upload_one` for the accepted files in order.
 * Connecting, upload writes and waiting for answers are raced against the cancellation token
 * there, so a cancel ends a pending wait. Nothing is kept between calls; the TLS context is passed
 * in by the caller.
 */
#include "localsend/client.hpp"

#include "localsend/text.hpp"
#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/http/client.hpp"
#include "vellumtide/http/query.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vellumtide::core::localsend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto connect_wait = std::chrono::seconds(6);
// Besides limiting reads, this is the deadline for one write step of a send: the offer, an upload
// head, one piece of a file.
constexpr auto read_wait = std::chrono::seconds(30);
constexpr std::uint64_t body_limit = 4 * 1024 * 1024;
constexpr std::size_t head_limit = 65536;
// What an answer may hold of bytes not parsed yet: its head, or a chunk-size line or trailer still without its
// line end. Bodies leave it as they are parsed, so a longer line ends the read instead of growing it.
constexpr std::size_t read_buffer_limit = head_limit + 16 * 1024;
// Errors arrive as the first element of the result instead of being thrown, so each write has to
// test its error code itself.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view user_agent = "Vellumtide/0.1";
// Every device is asked for the same server name: certificates are pinned, not matched to names.
constexpr const char* server_name = "localsend.local";

using platform::http::Connection;
using platform::http::lowest;
using platform::http::percent_encode;
using platform::http::Response;
using platform::http::with_stream;

// The values are positional: head, body, unparsed buffer.
constexpr platform::http::ResponseLimits response_limits{head_limit, body_limit, read_buffer_limit};

// Stands for every way a request can fail before it is fully written: no connection, a refused
// certificate or a broken write. Failures after that are reported as network or protocol errors.
RequestError offline() { return RequestError::other("device is offline"); }

// Holds `target` by reference, also inside the verify callback, so the caller must keep it alive
// until this is awaited to the end. Without a fingerprint in `target` no check is installed.
asio::awaitable<std::expected<Connection, RequestError>> connect(asio::ssl::context& tls, const Target& target,
                                                                 bool use_tls) {
    platform::http::ConnectOptions options;
    options.wait = connect_wait;
    options.server_name = server_name;
    if (target.fingerprint) {
        // An empty certificate or digest has to fail here: `fingerprint_matches` finds two empty
        // texts equal, so a blank announced fingerprint would otherwise accept a peer that showed
        // no certificate.
        options.verify = [&target](std::span<const unsigned char> der) {
            const std::string actual = der.empty() ? std::string() : cert_fingerprint(der);
            return !actual.empty() && fingerprint_matches(actual, *target.fingerprint);
        };
    }
    auto connection = co_await platform::http::connect(target.host, target.port, use_tls ? &tls : nullptr, options);
    if (!connection) {
        // Only the log tells a wrong certificate from an unreachable device; the caller gets the
        // same error for both.
        if (connection.error().kind == platform::http::ConnectError::Refused)
            spdlog::warn("LocalSend peer's certificate doesn't match its fingerprint host={} port={}", target.host,
                         target.port);
        co_return std::unexpected(offline());
    }
    co_return std::move(*connection);
}

// One request and its answer on a fresh connection.
asio::awaitable<std::expected<Response, RequestError>> exchange(asio::ssl::context& tls, const Target& target,
                                                                http::verb method, std::string path,
                                                                std::optional<std::string> json) {
    auto conn = co_await connect(tls, target, target.protocol != "http");
    if (!conn) co_return std::unexpected(conn.error());
    http::request<http::string_body> req{method, path, 11};
    req.set(http::field::host, target.host + ":" + std::to_string(target.port));
    req.set(http::field::user_agent, user_agent);
    if (json) {
        req.set(http::field::content_type, "application/json");
        req.body() = std::move(*json);
    }
    req.set(http::field::connection, "close");
    // Derives Content-Length from the body, so it has to come after the body is set and before the
    // write.
    req.prepare_payload();
    // Clears any deadline left on the stream, so an older timer can't cut this write short. The
    // answer gets its own limit below.
    lowest(*conn).expires_never();
    auto [wec, wn] = co_await with_stream(*conn, [&](auto& stream) { return http::async_write(stream, req, tuple_awaitable); });
    (void)wn;
    if (wec) co_return std::unexpected(offline());
    auto answer = co_await platform::http::read_response(*conn, response_limits, read_wait);
    if (!answer) co_return std::unexpected(RequestError::network(answer.error().message()));
    co_return std::move(*answer);
}

// Judges by the last extension only, lowered by hand so the locale plays no part: "Photo.JPG"
// gives ".jpg" and image/jpeg, while "a.tar.gz" gives ".gz", which is not in the table, and falls
// back to the generic type. A name such as ".txt" has no extension and falls back too.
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
    // Sets the oldest TLS version the handshake accepts; a device that offers less fails to
    // connect.
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    // Trust comes from the fingerprint pin after the handshake; the handshake still proves the key.
    ctx->set_verify_mode(asio::ssl::verify_none);
    return ctx;
}

// Trims only `expected`, the text a device announced; `actual` must already be bare. Lengths are
// compared after the trim, so "AB12" matches " ab12 " but not "ab1". Two empty texts match, which
// callers must rule out themselves.
bool fingerprint_matches(std::string_view actual, std::string_view expected) {
    expected = trim(expected);
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        if (lower(actual[i]) != lower(expected[i])) return false;
    }
    return true;
}

// Takes the context and target by value: the coroutine frame owns them, and `exchange` borrows
// them for as long as it runs. Any status but 200 is a protocol error, even another 2xx.
asio::awaitable<std::expected<InfoDto, RequestError>> fetch_info(std::shared_ptr<asio::ssl::context> tls, Target target) {
    auto res = co_await exchange(*tls, target, http::verb::get, "/api/localsend/v2/info", std::nullopt);
    if (!res) co_return std::unexpected(res.error());
    if (res->status != 200) co_return std::unexpected(RequestError::protocol("info answered " + std::to_string(res->status)));
    auto info = decode_info(res->body);
    if (!info) co_return std::unexpected(RequestError::protocol("invalid info: " + info.error().message));
    if (!info->port) info->port = target.port;
    if (!info->protocol) info->protocol = target.protocol;
    // Comes after the default is filled in, so an announced protocol and one taken from `target`
    // are put in the same form.
    info->protocol = protocol_name(info->protocol);
    co_return *info;
}

// Sends `own` as JSON and treats the answer as `fetch_info` does: a device that leaves out its
// port and was asked on 4000 comes back with port 4000.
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

// The length test comes first, so "https" and an empty text are false and the four index reads
// stay in range. The casts are needed because `tolower` is undefined for negative char values.
bool is_plain_http(std::string_view protocol) {
    return protocol.size() == 4 && std::tolower(static_cast<unsigned char>(protocol[0])) == 'h' &&
           std::tolower(static_cast<unsigned char>(protocol[1])) == 't' &&
           std::tolower(static_cast<unsigned char>(protocol[2])) == 't' &&
           std::tolower(static_cast<unsigned char>(protocol[3])) == 'p';
}

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto offer_answer_wait = std::chrono::seconds(60);
constexpr auto upload_answer_wait = std::chrono::seconds(30);
constexpr auto progress_every = std::chrono::milliseconds(150);
// Size of the one buffer an upload reuses, and so the most that is read from disk and written
// between two cancellation checks.
constexpr std::size_t piece = 65536;

SendOutcome failed(transfer::FailReason reason) { return {SendOutcome::Kind::Failed, std::move(reason)}; }
SendOutcome failed_other(std::string text) { return failed(transfer::FailReason::other(std::move(text))); }
SendOutcome cancelled() { return {SendOutcome::Kind::Cancelled, {}}; }

// Connects, racing the cancellation: none when cancelled first.
asio::awaitable<std::optional<std::expected<Connection, RequestError>>> connect_or_cancel(
    asio::ssl::context& tls, const Target& target, const platform::runtime::CancellationToken& cancel) {
    // The result has two layers, here and in `read_or_cancel`: an empty optional means cancelled,
    // an error inside it means the step itself failed. Callers must test the outer layer before
    // they look inside.
    if (cancel.is_cancelled()) co_return std::nullopt;
    // Whichever side finishes first cancels the other. Index 0 holds the connect result, index 1
    // means the cancellation won.
    auto raced = co_await (connect(tls, target, !is_plain_http(target.protocol)) || cancel.cancelled());
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(raced));
}

// Reads one answer under `limit`, racing the cancellation: none when cancelled first.
asio::awaitable<std::optional<std::expected<Response, beast::error_code>>> read_or_cancel(
    Connection& conn, std::chrono::seconds limit, const platform::runtime::CancellationToken& cancel) {
    // Kept as a named local because the coroutine reaches its captures through this object; a
    // temporary would be gone while the read is still pending.
    auto read = [&conn, limit]() -> asio::awaitable<std::expected<Response, beast::error_code>> {
        co_return co_await platform::http::read_response(conn, response_limits, limit);
    };
    if (cancel.is_cancelled()) co_return std::nullopt;
    auto raced = co_await (read() || cancel.cancelled());
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(raced));
}

// One file's upload on its own connection; none when it went through.
asio::awaitable<std::optional<SendOutcome>> upload_one(asio::ssl::context& tls, const Target& target,
                                                       const std::string& session, const SendFile& file,
                                                       const std::string& token,
                                                       const platform::runtime::CancellationToken& cancel,
                                                       const std::function<void(std::uint64_t)>& sent_bytes) {
    auto conn = co_await connect_or_cancel(tls, target, cancel);
    if (!conn) co_return cancelled();
    if (!*conn) co_return failed(transfer::FailReason::of(transfer::FailReason::Kind::Unreachable));
    // The session, id and token are encoded so that a "&" or "=" inside one can't split the query.
    const std::string path = "/api/localsend/v2/upload?sessionId=" + percent_encode(session) +
                             "&fileId=" + percent_encode(file.id) + "&token=" + percent_encode(token);
    // The head is written by hand so the body can be streamed from disk instead of held in memory.
    // It promises exactly `file.size` bytes, and the loop below has to deliver that many.
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + target.host + ":" + std::to_string(target.port) +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(file.size) + "\r\nConnection: close\r\n\r\n";
    auto& c = **conn;
    lowest(c).expires_after(read_wait);
    auto [hec, hn] = co_await with_stream(c, [&](auto& stream) {
        return asio::async_write(stream, asio::buffer(head), tuple_awaitable);
    });
    if (hec || hn != head.size()) co_return failed_other("upload header write failed");

    std::ifstream in(file.path, std::ios::binary);
    if (!in) co_return failed_other(std::strerror(errno));
    std::vector<char> buffer(piece, 0);
    std::uint64_t left = file.size;
    // A file of 150000 bytes goes out as 65536, 65536 and 18928. An empty file skips the loop and
    // goes straight to the answer.
    while (left > 0) {
        if (cancel.is_cancelled()) co_return cancelled();
        // The minimum is taken in 64 bits before narrowing, so a large remainder isn't truncated
        // where `size_t` is smaller. It also keeps a file that has grown since the offer from
        // sending more than promised.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        // Reaching the end of the file doesn't set `bad`; that case is judged by the byte count.
        if (in.bad()) co_return failed_other(std::strerror(errno));
        const auto got = static_cast<std::size_t>(in.gcount());
        // Guards against looping forever on a file that shrank. With 150 bytes offered and 100
        // left on disk, the first round sends 100, and the next reads none and stops here.
        if (got == 0) co_return failed_other("file ended early");
        // Renewed for each piece, so the limit is on a stalled write and not on the whole file,
        // which may take far longer.
        lowest(c).expires_after(read_wait);
        auto raced = co_await (with_stream(c, [&](auto& stream) {
            return asio::async_write(stream, asio::buffer(buffer.data(), got), tuple_awaitable);
        }) || cancel.cancelled());
        if (raced.index() == 1) co_return cancelled();
        const auto [wec, wn] = std::get<0>(raced);
        if (wec || wn == 0) co_return failed_other("upload write failed");
        // Can't wrap below zero: `wn` is at most `got`, which is at most `want`, which is at most
        // `left`.
        left -= wn;
        sent_bytes(wn);
        if (!in) in.clear();  // a short read at the end is judged by the next round
    }
    auto answer = co_await read_or_cancel(c, upload_answer_wait, cancel);
    if (!answer) co_return cancelled();
    if (!*answer) co_return failed_other("upload response timed out");
    const auto status = (*answer)->status;
    if (status < 200 || status > 299) co_return failed_other("upload failed with HTTP " + std::to_string(status));
    co_return std::nullopt;
}

}  // namespace

// Takes no cancellation token on purpose of its use: `send_files` calls it once the token has
// fired, and a raced connect would give up at once.
asio::awaitable<void> cancel_session(std::shared_ptr<asio::ssl::context> tls, Target target, std::string session_id) {
    auto conn = co_await connect(*tls, target, !is_plain_http(target.protocol));
    if (!conn) co_return;
    http::request<http::string_body> req{http::verb::post, "/api/localsend/v2/cancel?sessionId=" + percent_encode(session_id), 11};
    req.set(http::field::host, target.host + ":" + std::to_string(target.port));
    req.set(http::field::user_agent, user_agent);
    req.set(http::field::connection, "close");
    req.prepare_payload();
    // Keeps a peer that stops reading from holding up the end of a cancelled send.
    lowest(*conn).expires_after(read_wait);
    auto [ec, n] = co_await with_stream(*conn, [&](auto& stream) { return http::async_write(stream, req, tuple_awaitable); });
    (void)ec, (void)n;
}

// File ids must be unique within a send, since both the offered files and the tokens in the answer
// are looked up by id.
asio::awaitable<SendOutcome> send_files(std::shared_ptr<asio::ssl::context> tls, InfoDto own, Target target,
                                        std::vector<SendFile> files, platform::runtime::CancellationToken cancel,
                                        SendHooks hooks) {
    PrepareUploadRequestDto offer;
    offer.info = std::move(own);
    for (const auto& f : files) {
        FileDto dto;
        dto.id = f.id;
        dto.file_name = f.name;
        dto.size = f.size;
        dto.file_type = mime_type(f.name);
        offer.files.emplace(dto.id, std::move(dto));
    }
    auto conn = co_await connect_or_cancel(*tls, target, cancel);
    if (!conn) co_return cancelled();
    if (!*conn) co_return failed(transfer::FailReason::of(transfer::FailReason::Kind::Unreachable));
    {
        http::request<http::string_body> req{http::verb::post, "/api/localsend/v2/prepare-upload", 11};
        req.set(http::field::host, target.host + ":" + std::to_string(target.port));
        req.set(http::field::user_agent, user_agent);
        req.set(http::field::content_type, "application/json");
        req.set(http::field::connection, "close");
        req.body() = encode(offer);
        req.prepare_payload();
        lowest(**conn).expires_after(read_wait);
        auto [wec, wn] = co_await with_stream(**conn, [&](auto& stream) {
            return http::async_write(stream, req, tuple_awaitable);
        });
        (void)wn;
        if (wec) co_return failed(transfer::FailReason::of(transfer::FailReason::Kind::Unreachable));
    }
    // The receiver's user decides meanwhile; the wait is theirs, up to a minute.
    auto answer = co_await read_or_cancel(**conn, offer_answer_wait, cancel);
    if (!answer) co_return cancelled();
    { [[maybe_unused]] const Connection closing = std::move(**conn); }  // one exchange per connection
    // Any failure to read the answer counts as a denial, including a receiver who lets the minute
    // pass without deciding.
    if (!*answer) co_return failed(transfer::FailReason::of(transfer::FailReason::Kind::Denied));
    const auto status = (*answer)->status;
    if (status == 401 || status == 403) co_return failed(transfer::FailReason::of(transfer::FailReason::Kind::Denied));
    // The receiver needs no upload: the send counts as done, and the `accepted` hook isn't called.
    if (status == 204) co_return SendOutcome{};
    if (status < 200 || status > 299) co_return failed_other("LocalSend prepare-upload status " + std::to_string(status));
    auto accepted = decode_prepare_response((*answer)->body);
    if (!accepted) co_return failed_other("invalid prepare-upload response");

    if (hooks.accepted) hooks.accepted();
    std::uint64_t done = 0;
    auto last_report = std::chrono::steady_clock::now();
    // Adds up bytes over all files and stops at the maximum instead of wrapping. Pieces at 50, 100
    // and 160 ms give one report, at 160, with all three counted. Bytes after the last report go
    // unreported and a quick send may give none, so completion has to be read from the outcome.
    const auto sent_bytes = [&](std::uint64_t n) {
        done = n > UINT64_MAX - done ? UINT64_MAX : done + n;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report >= progress_every) {
            last_report = now;
            if (hooks.progress) hooks.progress(done);
        }
    };
    for (const auto& file : files) {
        const auto token = accepted->files.find(file.id);
        if (token == accepted->files.end()) continue;  // the receiver did not want this one
        auto outcome = co_await upload_one(*tls, target, accepted->session_id, file, token->second, cancel, sent_bytes);
        // Empty means this file went through; a value ends the send, and the files after it aren't
        // tried.
        if (!outcome) continue;
        // Only a cancel is passed on to the receiver; after a failed upload no cancel request is
        // sent.
        if (outcome->kind == SendOutcome::Kind::Cancelled) {
            co_await cancel_session(tls, target, accepted->session_id);
        }
        co_return *outcome;
    }
    // Also reached when the answer held no token for any offered file, so done doesn't prove that
    // something was uploaded.
    co_return SendOutcome{};
}

}  // namespace vellumtide::core::localsend
