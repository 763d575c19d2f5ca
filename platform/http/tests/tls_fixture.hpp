/*
 * Builds a P-256 key with a matching certificate in memory, loads the pair into a server-side TLS
 * context, and fetches an HTTP status from a loopback port. The result of self_signed is what
 * server_tls takes. tls_get shares no state with either: each call makes its own io_context, TLS
 * context and connection.
 */
#pragma once
// A throw-away self-signed certificate for the tests' TLS servers, and a blocking TLS client of their own.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::platform::http::test_support {

struct Identity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;
    // The certificate's DER encoding; stays empty if encoding fails.
    std::vector<unsigned char> der;
};

inline Identity self_signed() {
    Identity out;
    out.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    out.certificate.reset(X509_new(), X509_free);
    X509* cert = out.certificate.get();
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starts a minute in the past, so a small clock difference doesn't make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, out.key.get());
    // The signature covers the fields set above, so signing comes last.
    X509_sign(cert, out.key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
    const int n = i2d_X509(cert, &der);
    if (n > 0) out.der.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

inline std::shared_ptr<boost::asio::ssl::context> server_tls(const Identity& identity) {
    auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    // The context takes its own references, so it may outlive the identity.
    SSL_CTX_use_certificate(ctx->native_handle(), identity.certificate.get());
    SSL_CTX_use_PrivateKey(ctx->native_handle(), identity.key.get());
    return ctx;
}

/// GET `path` over TLS (any certificate taken); the answer's status, 0 when there is none.
inline int tls_get(std::uint16_t port, const std::string& path) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, ctx);
    boost::system::error_code ec;
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
    if (!ec) asio::write(stream, asio::buffer(request), ec);
    std::string answer;
    // Reads until the connection ends or fails; ec is then ignored and whatever arrived is judged.
    if (!ec) asio::read(stream, asio::dynamic_buffer(answer), ec);
    // The prefix is 9 characters and the code 3, hence 12: "HTTP/1.1 204 No Content" gives 204.
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

}  // namespace vellumtide::platform::http::test_support
