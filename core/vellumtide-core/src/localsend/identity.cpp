/*
 * Makes, stores and reloads the self-signed certificate and EC key this PC shows to LocalSend
 * devices, and derives the two hashes that name a device: the certificate's fingerprint and the
 * peer key. load_or_create is the way in: it unseals the file, turns its hex fields back into DER
 * and takes them only if server_tls_config can build a TLS context from them; otherwise create
 * makes a new pair and save seals it. The certificate is put together by small DER helpers, nested
 * from the inside out, while OpenSSL supplies the key, the signature and the hashes.
 */
#include "vellumtide/core/localsend/identity.hpp"

#include "localsend/text.hpp"

#include "vellumtide/files/local_file.hpp"

#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace vellumtide::core::localsend {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fed to the digest before every peer key; never sent. Peer keys travel to the desktop and back as device
// ids, so this must never change.
constexpr std::string_view peer_key_label = "vellumtide localsend key";
// The label is hashed with no separator after it, so its exact bytes are part of each peer key; an
// edit that changes its length stops the build here.
static_assert(peer_key_label.size() == 24);
constexpr std::string_view identity_file_name = "localsend.enc";
// A certificate and a key in hexadecimal, sealed: a few kilobytes.
constexpr platform::files::FileKind identity_file{.max_bytes = 64 * 1024, .aside_suffix = ".bad"};

// --- a DER writer just large enough for our one certificate ---------------------------------------------
Bytes der(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const auto n = content.size();
    // DER demands the shortest length form: one byte below 128, 0x81 and one byte up to 255, then
    // 0x82 and two bytes with the high one first. A content of 300 bytes gets 82 01 2C.
    if (n < 128) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        // Two length bytes hold at most 65535, which bounds the content this writer can encode.
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// Joins parts that are already encoded, in the order given; in a DER sequence the position tells
// what a part means.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes seq(std::initializer_list<Bytes> parts) { return der(0x30, cat(parts)); }
// Takes the encoded body bytes of the identifier, not its dotted numbers.
Bytes oid(std::initializer_list<std::uint8_t> encoded) { return der(0x06, Bytes(encoded)); }
// The leading zero is the count of unused bits in the last byte; the content is whole bytes, so
// none are unused.
Bytes bit_string(const Bytes& bits) {
    Bytes content{0x00};
    content.insert(content.end(), bits.begin(), bits.end());
    return der(0x03, content);
}
Bytes text(std::uint8_t tag, std::string_view s) { return der(tag, Bytes(s.begin(), s.end())); }

// The certificate carries this twice, inside the signed part and beside the signature, and the two
// must be equal; both come from here.
Bytes ecdsa_sha256_id() { return seq({oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02})}); }
// Serves as issuer and as subject, as the certificate is signed by its own key.
Bytes common_name() {
    return seq({der(0x31, seq({oid({0x55, 0x04, 0x03}), text(0x0C, "LocalSend User")}))});
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Gives null when the bytes are no PKCS#8 document or hold a key that is not EC. The parsed info
// is only a step on the way and is freed whether or not a key came out of it.
Pkey read_pkcs8(std::span<const std::uint8_t> doc) {
    const unsigned char* p = doc.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(doc.size()));
    if (info == nullptr) return nullptr;
    Pkey key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    return key;
}

// Takes the oldest error of this thread's OpenSSL queue, the one nearest the cause, and empties
// the queue so that a later failure doesn't report it again.
std::string tls_error_text() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "TLS configuration refused";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The content of the identity file once unsealed. Empty hex strings mean that no identity is
// stored.
struct Stored {
    bool enabled = false;
    std::string cert_hex;
    std::string key_hex;
};

// Anything other than one well-formed object with unique keys of the right types reads as the default state.
Stored parse_stored(const Bytes& plain) {
    std::set<std::string> seen;
    bool duplicate = false;
    // The parser would silently keep one of two equal keys, so the callback notes each key of the
    // outer object (depth 1) and marks a repeat. It returns true so that no value is dropped.
    const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and so reads as the default state too.
    const auto doc = nlohmann::json::parse(plain.begin(), plain.end(), watch, false);
    if (duplicate || !doc.is_object()) return {};
    Stored out;
    // A missing key is no error and leaves its default. A file with only "enabled": true yields
    // empty hex strings, so a new identity is made but the switch stays on.
    if (const auto it = doc.find("enabled"); it != doc.end()) {
        if (!it->is_boolean()) return {};
        out.enabled = it->get<bool>();
    }
    for (const auto& [key, field] : {std::pair{"cert_der_hex", &out.cert_hex}, std::pair{"key_pkcs8_hex", &out.key_hex}}) {
        if (const auto it = doc.find(key); it != doc.end()) {
            if (!it->is_string()) return {};
            *field = it->get<std::string>();
        }
    }
    return out;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// The strict inverse of to_hex: an odd length, an uppercase digit or any other character gives no
// value. Empty text gives empty bytes, which is why load_or_create tests for them separately.
std::optional<Bytes> from_lower_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]);
        const int lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "3f" gives 3 * 16 + 15 = 63.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// SHA-256 over the whole DER certificate, as 64 lowercase hex digits; a certificate made anew
// therefore has a new fingerprint even for the same key.
std::string cert_fingerprint(std::span<const std::uint8_t> der_bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(der_bytes.data(), der_bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return to_hex(digest);
}

// Hashes the label and then what identifies the device: its trimmed fingerprint, or "address:port"
// when that is empty or "random" in any case. Such a device gets another key when its address or
// port changes. The lowered copy serves the comparison alone; the fingerprint is hashed in the
// case it came in, so "AB" and "ab" give different keys.
PeerKey peer_key(std::string_view fingerprint, std::string_view address, std::uint16_t port) {
    const std::string_view trimmed = trim(fingerprint);
    std::string lowered(trimmed);
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string input = (trimmed.empty() || lowered == "random")
                            ? std::string(address) + ":" + std::to_string(port)
                            : std::string(trimmed);
    PeerKey key{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, peer_key_label.data(), peer_key_label.size());
    EVP_DigestUpdate(ctx, input.data(), input.size());
    EVP_DigestFinal_ex(ctx, key.data(), &len);
    EVP_MD_CTX_free(ctx);
    return key;
}

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> server_tls_config(
    std::span<const std::uint8_t> certificate, std::span<const std::uint8_t> pkcs8_key) {
    // Errors left by earlier calls on this thread would otherwise be reported as the cause of a
    // failure here.
    ERR_clear_error();
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (cert == nullptr) return std::unexpected(tls_error_text());
    Pkey key = read_pkcs8(pkcs8_key);
    if (!key) {
        X509_free(cert);
        return std::unexpected(std::string("LocalSend key is not an EC PKCS#8 document"));
    }
    auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // The context takes its own references to the certificate and the key, so ours are released
    // after either outcome. The last check refuses a key that doesn't belong to the certificate.
    const bool ok = SSL_CTX_use_certificate(native, cert) == 1 && SSL_CTX_use_PrivateKey(native, key.get()) == 1 &&
                    SSL_CTX_check_private_key(native) == 1;
    X509_free(cert);
    if (!ok) return std::unexpected(tls_error_text());
    return ctx;
}

std::expected<LocalSendIdentity, RequestError> LocalSendIdentity::create() {
    Pkey generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!generated) return std::unexpected(RequestError::internal("can't generate LocalSend ECDSA key"));
    Bytes pkcs8;
    {
        // OpenSSL allocates the output buffer itself, hence the copy and the OPENSSL_free.
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(generated.get());
        unsigned char* out = nullptr;
        const int n = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &out) : -1;
        PKCS8_PRIV_KEY_INFO_free(info);
        if (n <= 0) return std::unexpected(RequestError::internal("can't generate LocalSend ECDSA key"));
        pkcs8.assign(out, out + n);
        OPENSSL_free(out);
    }
    // The key is read back from the bytes that will be stored, so the certificate is signed with
    // just what a later load will get.
    Pkey key = read_pkcs8(pkcs8);
    if (!key) return std::unexpected(RequestError::internal("can't parse generated LocalSend ECDSA key"));

    Bytes serial(16);
    if (RAND_bytes(serial.data(), 16) != 1) return std::unexpected(RequestError::internal("RNG failure"));
    // A DER integer is signed and must be minimal: a set top bit would make the serial negative,
    // and a leading zero could be one byte too many. 0xC5 becomes 0x45, while 0x80 becomes 0 and
    // then 1.
    serial[0] &= 0x7F;
    if (serial[0] == 0) serial[0] = 1;

    // An uncompressed P-256 point: one format byte and two coordinates of 32 bytes.
    Bytes point(65);
    std::size_t point_len = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &point_len) != 1)
        return std::unexpected(RequestError::internal("can't parse generated LocalSend ECDSA key"));
    point.resize(point_len);

    const Bytes name = common_name();
    // The part that gets signed; X.509 fixes the order of its fields. The validity dates are
    // constants, so they don't depend on this PC's clock.
    const Bytes tbs = seq({
        der(0xA0, der(0x02, Bytes{0x02})),
        der(0x02, serial),
        ecdsa_sha256_id(),
        name,
        seq({text(0x17, "240101000000Z"), text(0x17, "360101000000Z")}),
        name,
        seq({seq({oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}), oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07})}),
             bit_string(point)}),
    });

    Bytes signature;
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t sig_len = 0;
        // The first EVP_DigestSign call only asks for the largest size, the second signs. An ECDSA
        // signature varies in length, so the buffer is cut to the size the second call reports.
        bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestSign(ctx, nullptr, &sig_len, tbs.data(), tbs.size()) == 1;
        if (ok) {
            signature.resize(sig_len);
            ok = EVP_DigestSign(ctx, signature.data(), &sig_len, tbs.data(), tbs.size()) == 1;
            signature.resize(sig_len);
        }
        EVP_MD_CTX_free(ctx);
        if (!ok) return std::unexpected(RequestError::internal("can't sign LocalSend certificate"));
    }

    LocalSendIdentity identity;
    // The signed bytes go in exactly as they were signed; any change to them would break the
    // signature.
    identity.certificate = seq({tbs, ecdsa_sha256_id(), bit_string(signature)});
    identity.private_key = std::move(pkcs8);
    identity.fingerprint = cert_fingerprint(identity.certificate);
    return identity;
}

// Rewrites the whole file, so the switch and the identity are always saved together. The JSON with
// the key in plain hex stays in memory; only the sealed form is written.
std::expected<void, RequestError> LocalSendIdentity::save(const std::filesystem::path& folder,
                                                         const KeyProtector& protector, bool enabled,
                                                         const LocalSendIdentity& identity) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(RequestError::io(ec.message()));
    nlohmann::ordered_json doc;
    doc["enabled"] = enabled;
    doc["cert_der_hex"] = to_hex(identity.certificate);
    doc["key_pkcs8_hex"] = to_hex(identity.private_key);
    const std::string plain = doc.dump();
    auto sealed = protector.protect(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!sealed) return std::unexpected(RequestError::internal(sealed.error().message));
    // Through "localsend.enc.tmp" and a rename, readable by the user alone.
    if (auto written = platform::files::write_private(folder / identity_file_name, *sealed); !written)
        return std::unexpected(RequestError::io("can't write " + (folder / identity_file_name).string() + ": " +
                                                written.error().message()));
    return {};
}

std::expected<LocalSendIdentity::Loaded, RequestError> LocalSendIdentity::load_or_create(
    const std::filesystem::path& folder, const KeyProtector& protector) {
    // Kept outside the attempts below, so that a file with a usable switch but no usable identity
    // still hands its switch to the new one. If unsealing fails, the switch falls back to off.
    Stored stored;
    const auto path = folder / identity_file_name;
    const auto sealed_text = platform::files::read_kept(path, identity_file);
    if (sealed_text) {
        const Bytes sealed(sealed_text->begin(), sealed_text->end());
        if (auto plain = protector.unprotect(sealed)) stored = parse_stored(*plain);
    }
    if (!stored.cert_hex.empty() && !stored.key_hex.empty()) {
        const auto cert = from_lower_hex(stored.cert_hex);
        const auto key = from_lower_hex(stored.key_hex);
        if (cert && key && !cert->empty() && !key->empty()) {
            // Building the TLS context is the test of the stored pair: bytes that don't parse, or
            // a key of another certificate, lead on to a new identity.
            if (auto tls = server_tls_config(*cert, *key)) {
                Loaded loaded;
                loaded.identity.certificate = *cert;
                loaded.identity.private_key = *key;
                loaded.identity.fingerprint = cert_fingerprint(*cert);
                loaded.enabled = stored.enabled;
                loaded.tls = std::move(*tls);
                return loaded;
            }
        }
    }
    // A file that was there but holds no usable identity is kept for the user: the new identity has a new
    // fingerprint, which every LocalSend device sees as a stranger.
    if (sealed_text) {
        spdlog::warn("the LocalSend identity can't be read; making a new one");
        platform::files::set_aside(path, identity_file, "no usable identity");
    }
    // Made only after the old file was set aside, as save writes to the same path.
    auto made = create();
    if (!made) return std::unexpected(made.error());
    // Not fatal: the new identity serves this run from memory. Unless a later save succeeds, the
    // next start makes yet another, with another fingerprint.
    if (auto saved = save(folder, protector, stored.enabled, *made); !saved) {
        spdlog::warn("can't save the LocalSend identity error={}", saved.error().message());
    }
    auto tls = server_tls_config(made->certificate, made->private_key);
    if (!tls) return std::unexpected(RequestError::internal(tls.error()));
    Loaded loaded;
    loaded.identity = std::move(*made);
    loaded.enabled = stored.enabled;
    loaded.tls = std::move(*tls);
    return loaded;
}

}  // namespace vellumtide::core::localsend
