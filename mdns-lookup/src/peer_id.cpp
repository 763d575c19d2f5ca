/*
 * Converts endpoint ids to and from the text that names a peer, and holds the rules for usable
 * IPv4 interfaces and for how long a resolve waits. An id is written as 52 base32 characters;
 * parsing takes that or 64 hexadecimal digits, told apart by length alone, and then requires the
 * bytes to be a point on the Ed25519 curve.
 */
#include "vellumtide/mdns/lookup.hpp"

#include <openssl/bn.h>

#include <memory>

namespace vellumtide::mdns {
namespace {

constexpr std::string_view base32_alphabet = "abcdefghijklmnopqrstuvwxyz234567";

// Both letter cases are accepted, since DNS names compare without regard to case. Letters give 0
// to 25 and the digits 2 to 7 give 26 to 31.
int base32_value(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Whether the 32 bytes decode to a point of the Ed25519 curve (RFC 8032 section 5.1.3): y below p,
// and x^2 = (y^2 - 1) / (d y^2 + 1) a square, with x = 0 only for a clear sign bit.
bool is_curve_point(const EndpointId& id) {
    std::array<std::uint8_t, 32> y_le = id;
    const bool sign = (y_le[31] & 0x80) != 0;
    // The top bit of the last byte holds the sign of x; it is read first and then cleared, as the
    // other 255 bits are y.
    y_le[31] &= 0x7f;
    std::unique_ptr<BN_CTX, BnFree> ctx(BN_CTX_new());
    Bn p(BN_new()), y(BN_lebin2bn(y_le.data(), 32, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()), v(BN_new()),
        x2(BN_new()), e(BN_new()), one(BN_new());
    // A failed allocation counts as an invalid point, so the caller refuses the id.
    if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !e || !one) return false;
    // p = 2^255 - 19
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    BN_one(one.get());
    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    if (!BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
    BN_set_word(d.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());                 // y^2
    BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());      // y^2 - 1
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());      // d y^2 + 1
    if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
    if (BN_is_zero(x2.get())) return !sign;
    // Euler's criterion: a square has x2^((p-1)/2) = 1.
    BN_sub(e.get(), p.get(), one.get());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

}  // namespace

bool mdns_interface_filter(const boost::asio::ip::address_v4& address) {
    const auto b = address.to_bytes();
    if (address.to_uint() == 0) return false;
    if (b[0] == 127) return false;
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return false;
    return true;
}

std::string peer_id(const EndpointId& id) {
    std::string out;
    out.reserve(52);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : id) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(base32_alphabet[(buffer >> (bits - 5)) & 0x1f]);
            bits -= 5;
        }
    }
    // 256 bits fill 51 characters and leave one bit over, which is padded with four zero bits. The
    // last character is thus "a" for 0 or "q" for 16.
    if (bits > 0) out.push_back(base32_alphabet[(buffer << (5 - bits)) & 0x1f]);
    return out;
}

std::expected<EndpointId, std::string> parse_peer_id(std::string_view text) {
    EndpointId id{};
    if (text.size() == 64) {
        for (std::size_t i = 0; i < 32; ++i) {
            const int hi = hex_value(text[2 * i]);
            const int lo = hex_value(text[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::unexpected("invalid hexadecimal digit in endpoint id");
            id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
    } else if (text.size() == 52) {
        std::uint32_t buffer = 0;
        int bits = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int v = base32_value(text[i]);
            if (v < 0) return std::unexpected("invalid base32 character in endpoint id");
            buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
            bits += 5;
            if (bits >= 8) {
                id[at++] = static_cast<std::uint8_t>(buffer >> (bits - 8));
                bits -= 8;
            }
            // Keeps just the bits not yet written out, which the check after the loop relies on.
            buffer &= (1u << bits) - 1;
        }
        // 52 characters carry 260 bits, four more than an id holds. Requiring those to be zero
        // stops different final characters from naming the same id.
        if (buffer != 0) return std::unexpected("endpoint id has non-zero trailing bits");
    } else {
        return std::unexpected("endpoint id text of " + std::to_string(text.size()) +
                               " characters; expected 52 (base32) or 64 (hexadecimal)");
    }
    if (!is_curve_point(id)) return std::unexpected("endpoint id is not a valid Ed25519 public key");
    return id;
}

// Gives the cadence plus a fifth of it plus 5 seconds, and at least 10 seconds. A cadence of 10 s
// gives 10 + 2 + 5 = 17 s; 1 s gives 6.2 s and is raised to 10 s. Negative cadences count as zero.
std::chrono::nanoseconds resolution_timeout(std::chrono::nanoseconds cadence) {
    using ns = std::chrono::nanoseconds;
    const auto max = ns::max().count();
    auto c = cadence.count() < 0 ? 0 : cadence.count();
    auto sum = c;
    for (auto add : {c / 5, std::int64_t{5'000'000'000}}) {
        // Compares against the room left instead of adding first, so a huge cadence stops at the
        // maximum and does not overflow.
        sum = (sum > max - add) ? max : sum + add;
    }
    return std::max(ns(sum), ns(std::chrono::seconds(10)));
}

}  // namespace vellumtide::mdns
