#pragma once
// A release server of the tests' own on loopback: HTTPS with a certificate from a throw-away test CA (which the
// client is told to trust through OpenSSL's SSL_CERT_FILE), routes the test sets, byte ranges, a connection
// dropped part-way through a body, a body that trickles in, and an answer that never comes. It records every request it reads.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/encoding/base64.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <cstdlib>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vellumtide::desktop::updater::test_support {

/// Places the program built at `built` in `folder` as "vellumtide-desktop", the installed copy that alone checks
/// on a schedule: a hard link, or a copy where the folder lies on another file system.
[[nodiscard]] inline std::error_code install_copy(const std::filesystem::path& built, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec;
    std::filesystem::create_hard_link(built, folder / "vellumtide-desktop", ec);
    if (ec) std::filesystem::copy_file(built, folder / "vellumtide-desktop", ec);
    return ec;
}

/// A test CA and certificates it issues.
class TestCa {
public:
    TestCa() : m_key(new_key()), m_cert(X509_new(), X509_free) {
        X509* cert = m_cert.get();
        fill(cert, "Vellumtide test CA", 1);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_set_pubkey(cert, m_key.get());
        add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        X509_sign(cert, m_key.get(), EVP_sha256());
    }

    /// The CA certificate as PEM, written to `path`.
    void write_pem(const std::filesystem::path& path) const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, m_cert.get());
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::ofstream(path, std::ios::binary).write(data, n);
        BIO_free(bio);
    }

    /// A server context whose certificate, issued by this CA, names `alt_names` ("IP:127.0.0.1,DNS:x").
    [[nodiscard]] std::shared_ptr<boost::asio::ssl::context> server_tls(const std::string& alt_names) const {
        std::shared_ptr<EVP_PKEY> key = new_key();
        std::shared_ptr<X509> cert(X509_new(), X509_free);
        fill(cert.get(), "release server", ++m_serial);
        X509_set_issuer_name(cert.get(), X509_get_subject_name(m_cert.get()));
        X509_set_pubkey(cert.get(), key.get());
        add_ext(m_cert.get(), cert.get(), NID_subject_alt_name, alt_names.c_str());
        X509_sign(cert.get(), m_key.get(), EVP_sha256());
        auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
        SSL_CTX_use_certificate(ctx->native_handle(), cert.get());
        SSL_CTX_use_PrivateKey(ctx->native_handle(), key.get());
        return ctx;
    }

private:
    static std::shared_ptr<EVP_PKEY> new_key() {
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free};
    }
    static void fill(X509* cert, const char* cn, long serial) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    }
    static void add_ext(X509* issuer, X509* cert, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    std::shared_ptr<EVP_PKEY> m_key;
    std::shared_ptr<X509> m_cert;
    mutable long m_serial = 1;
};

namespace detail {
struct TrustedCa {
    TestCa ca;
    std::filesystem::path file;
};
inline const TrustedCa& trusted() {
    static const TrustedCa made = [] {
        TrustedCa out;
        out.file = std::filesystem::temp_directory_path() / ("vellumtide-test-ca-" + std::to_string(::getpid()) + ".pem");
        out.ca.write_pem(out.file);
        ::setenv("SSL_CERT_FILE", out.file.c_str(), 1);
        // The handler runs after `made` is destroyed (it was registered before `made` finished), so it keeps a
        // copy of the path that is never destroyed.
        static const auto* const kept = new std::filesystem::path(out.file);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(*kept, ignored);
        });
        return out;
    }();
    return made;
}
}  // namespace detail

/// The process's test CA, trusted by every client the process (and its children) makes from then on:
/// SSL_CERT_FILE names it alone.
inline const TestCa& trusted_ca() { return detail::trusted().ca; }
/// Its certificate's file.
inline const std::filesystem::path& trusted_ca_file() { return detail::trusted().file; }

class ReleaseServer {
public:
    struct Route {
        unsigned status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
        /// Answers "Range: bytes=N-" with 206 (or 416 past the end).
        bool ranges = false;
        /// Sends the head with the whole length, then this many body bytes, and closes: `drops` times.
        std::size_t drop_after = 0;
        int drops = 0;
        /// Never answers.
        bool stall = false;
        /// Leaves Content-Length out and ends the body by closing.
        bool no_length = false;
        /// Sends the head, then the body one byte at a time, this long apart.
        std::chrono::milliseconds trickle{0};
        /// Sends the head without a length and the body, then this over and over, up to `endless_limit` bytes
        /// or until the client goes; `pushed` tells how many it took.
        std::string endless{};
    };
    static constexpr std::size_t endless_limit = 64 * 1024 * 1024;
    struct Seen {
        std::string path;
        std::string range;
        std::string if_none_match;
        std::string user_agent;
    };

    explicit ReleaseServer(std::shared_ptr<boost::asio::ssl::context> tls)
        : m_tls(std::move(tls)), m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(m_io, accept_loop(), boost::asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~ReleaseServer() {
        m_io.stop();
        m_thread.join();
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    [[nodiscard]] std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

    void set(const std::string& path, Route route) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }
    void remove(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_routes.erase(path);
    }
    [[nodiscard]] std::vector<Seen> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    /// The bytes of an endless answer on `path` the client took before it went.
    [[nodiscard]] std::size_t pushed(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_pushed.find(path);
        return found == m_pushed.end() ? 0 : found->second;
    }
    [[nodiscard]] std::vector<Seen> seen(const std::string& path) const {
        std::vector<Seen> out;
        for (auto& s : seen()) {
            if (s.path == path) out.push_back(s);
        }
        return out;
    }

private:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    boost::asio::awaitable<void> accept_loop() {
        constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
        while (true) {
            auto [ec, socket] = co_await m_acceptor.async_accept(token);
            if (ec) co_return;
            boost::asio::co_spawn(m_io, serve(std::make_unique<Stream>(std::move(socket), *m_tls)),
                                  boost::asio::detached);
        }
    }

    static std::string reason(unsigned status) {
        switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Status";
        }
    }

    boost::asio::awaitable<void> serve(std::unique_ptr<Stream> stream) {
        namespace bhttp = boost::beast::http;
        constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
        auto [hec] = co_await stream->async_handshake(boost::asio::ssl::stream_base::server, token);
        if (hec) co_return;
        boost::beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> req;
        auto [rec, n] = co_await bhttp::async_read(*stream, buffer, req, token);
        (void)n;
        if (rec) co_return;
        const std::string path(req.target());
        Route route{.status = 404, .body = "not here"};
        bool drop = false;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({path, std::string(req[bhttp::field::range]), std::string(req[bhttp::field::if_none_match]),
                              std::string(req[bhttp::field::user_agent])});
            if (auto found = m_routes.find(path); found != m_routes.end()) {
                if (found->second.drops > 0) {
                    --found->second.drops;
                    drop = true;
                }
                route = found->second;
            }
        }
        if (route.stall) {
            boost::asio::steady_timer wait(m_io, std::chrono::hours(1));
            co_await wait.async_wait(token);
            co_return;
        }
        unsigned status = route.status;
        std::string body = route.body;
        std::string head;
        const std::string range(req[bhttp::field::range]);
        if (route.ranges && status == 200 && range.starts_with("bytes=") && range.ends_with("-")) {
            std::uint64_t from = 0;
            std::from_chars(range.data() + 6, range.data() + range.size() - 1, from);
            const std::uint64_t size = body.size();
            if (from >= size) {
                status = 416;
                head += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
                body.clear();
            } else {
                status = 206;
                head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                        std::to_string(size) + "\r\n";
                body = body.substr(from);
            }
        }
        for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
        if (!route.no_length && route.endless.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + head +
                             "Connection: close\r\n\r\n";
        if (route.trickle.count() > 0) {
            auto [hwec, head_written] = co_await boost::asio::async_write(*stream, boost::asio::buffer(answer), token);
            (void)head_written;
            for (std::size_t at = 0; !hwec && at < body.size(); ++at) {
                boost::asio::steady_timer wait(m_io, route.trickle);
                co_await wait.async_wait(token);
                auto [bec, one] = co_await boost::asio::async_write(*stream, boost::asio::buffer(&body[at], 1), token);
                (void)one;
                if (bec) break;
            }
            boost::system::error_code ignored;
            stream->lowest_layer().close(ignored);
            co_return;
        }
        if (!route.endless.empty()) {
            std::string block;
            while (block.size() < 64 * 1024) block += route.endless;
            answer += body;
            auto [ec, taken] = co_await boost::asio::async_write(*stream, boost::asio::buffer(answer), token);
            while (!ec && taken < endless_limit) {
                auto [bec, more] = co_await boost::asio::async_write(*stream, boost::asio::buffer(block), token);
                ec = bec;
                taken += more;
            }
            {
                std::lock_guard lock(m_mutex);
                m_pushed[path] = taken;
            }
            boost::system::error_code ignored;
            stream->lowest_layer().close(ignored);
            co_return;
        }
        answer += drop ? body.substr(0, route.drop_after) : body;
        auto [wec, written] = co_await boost::asio::async_write(*stream, boost::asio::buffer(answer), token);
        (void)written;
        if (!wec && !drop) co_await stream->async_shutdown(token);
        boost::system::error_code ignored;
        stream->lowest_layer().close(ignored);
    }

    std::shared_ptr<boost::asio::ssl::context> m_tls;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, std::size_t> m_pushed;
    std::vector<Seen> m_seen;
};

/// A release key of the test's own: publishes channel documents on a server with their signatures beside them.
class FeedSigner {
public:
    FeedSigner() : m_keys(*platform::crypto::ed25519_generate()) {}
    /// The public key as the `updateSigningKey` setting holds it.
    [[nodiscard]] std::string key_text() const { return platform::encoding::base64::encode(m_keys.public_key); }
    [[nodiscard]] const platform::crypto::Ed25519PublicKey& public_key() const { return m_keys.public_key; }
    [[nodiscard]] std::string signature(std::string_view body) const {
        return platform::encoding::base64::encode(*platform::crypto::ed25519_sign(m_keys.seed, platform::crypto::bytes_of(body)));
    }
    void publish(ReleaseServer& server, std::string_view channel, const std::string& body,
                 std::vector<std::pair<std::string, std::string>> headers = {}) const {
        const std::string path = "/wrenfold/vellumtide/channels/" + std::string(channel) + ".json";
        server.set(path, {.body = body, .headers = std::move(headers)});
        server.set(path + ".sig", {.body = signature(body)});
    }

private:
    platform::crypto::Ed25519KeyPair m_keys;
};

}  // namespace vellumtide::desktop::updater::test_support
