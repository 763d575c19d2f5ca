/*
 * Small helpers for HTTP peers: reading and writing query text, making random ids and hashing
 * files. They share no state. `percent_encode` and `parse_query` fit together: a name or value
 * encoded by the first comes back unchanged from the second.
 */
#include "vellumtide/http/file_digest.hpp"
#include "vellumtide/http/query.hpp"
#include "vellumtide/http/random_id.hpp"

#include "vellumtide/encoding/hex.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

namespace vellumtide::platform::http {

namespace {

}  // namespace

// Form-style query decoding: "+" is a space, %XX a byte; a bad escape stays as written.
std::map<std::string, std::string> parse_query(std::string_view query) {
    const auto decode = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // One pass only, so an encoded plus (%2B) stays a plus and "%2541" becomes "%41", not
            // "A".
            if (s[i] == '+') {
                out.push_back(' ');
            } else if (s[i] == '%' && i + 2 < s.size() && platform::encoding::hex::digit_value(s[i + 1]) >= 0 && platform::encoding::hex::digit_value(s[i + 2]) >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, "A".
                out.push_back(static_cast<char>(platform::encoding::hex::digit_value(s[i + 1]) * 16 + platform::encoding::hex::digit_value(s[i + 2])));
                i += 2;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    };
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        // Pairs are split before decoding, so an encoded "&" or "=" inside a value does not cut
        // it.
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first "=" separates: "a=b=c" gives "a" the value "b=c", and "a" alone gets an
        // empty value.
        const auto eq = pair.find('=');
        // A name given twice keeps its last value.
        out.insert_or_assign(decode(pair.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Unsigned, so that bytes from 0x80 up give a valid index into `hex`: 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string random_id() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < 16) {
        // Some bytes may be rejected below, so 32 are drawn for 16 characters; the outer loop
        // draws again if that still falls short.
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // Zeroed bytes would hand every peer the same token; the system's own source takes over.
            std::random_device device;
            for (auto& b : bytes) b = static_cast<unsigned char>(device());
        }
        for (const auto b : bytes) {
            if (b < 252 && out.size() < 16) out.push_back(alphabet[b % 36]);  // 252 = 7 * 36: no bias
        }
    }
    return out;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("can't open " + path.string());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(262144);
    // The last read comes up short and ends the loop, yet its bytes count: a file of 300000 bytes
    // is hashed as 262144 and then 37856.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    // The loop also ends on a read error; only a true end of file makes the digest valid. The
    // context is freed before either return.
    const bool ok = in.eof() && !in.bad();
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &len);
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::unexpected("can't read " + path.string());
    return encoding::hex::encode(digest);
}

}  // namespace vellumtide::platform::http
