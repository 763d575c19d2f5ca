/*
 * Reads and writes STUN messages and TURN channel data, with numbers in network byte order.
 * `parse` checks the framing and, if present, the fingerprint, but only notes where the integrity
 * attribute sits; a caller holding the key must still ask `integrity_ok`. `Builder` works the
 * other way, appending attributes to a header whose length field it keeps in step. Integrity and
 * fingerprint each cover the bytes before them, so they are added last and in that order.
 */
#include "stun.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstring>

namespace vellumtide::platform::p2p::detail::stun {

namespace {

using boost::asio::ip::udp;

// `parse` and `add_fingerprint` must both apply this to the CRC, or messages built here would not
// pass the check here.
constexpr std::uint32_t fingerprint_xor = 0x5354'554E;
constexpr std::size_t integrity_bytes = 20;  // HMAC-SHA1

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The common reflected CRC-32, a byte at a time. The table is built once, on the first call; each
// entry holds the effect of eight single-bit steps on one byte value.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB8'8320 ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFF'FFFF;
    for (auto b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFF'FFFF;
}

// The method and class bits are interleaved in the 14-bit message type.
std::uint16_t message_type(Method method, Class kind) {
    const auto m = static_cast<std::uint16_t>(method);
    const auto c = static_cast<std::uint16_t>(kind);
    // Method bits 0-3 stay, bits 4-6 move up one and bits 7-11 up two, leaving gaps at bits 4 and
    // 8 for the class. Method 0x012 with class 3 gives 0x002 | 0x020 | 0x010 | 0x100 = 0x132.
    return static_cast<std::uint16_t>((m & 0x000F) | ((m & 0x0070) << 1) | ((m & 0x0F80) << 2) | ((c & 1) << 4) |
                                      ((c & 2) << 7));
}

std::array<std::uint8_t, integrity_bytes> hmac_sha1(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, integrity_bytes> out{};
    (void)gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), key.size(), bytes.data(), bytes.size(), out.data());
    return out;
}

}  // namespace

// The first attribute of a type wins; later duplicates are never seen through the accessors below.
const Attribute* Message::find(std::uint16_t type) const {
    for (const auto& a : attributes) {
        if (a.type == type) return &a;
    }
    return nullptr;
}

std::optional<udp::endpoint> Message::xor_address(std::uint16_t type) const {
    const Attribute* a = find(type);
    // Eight bytes is the IPv4 form, the shorter of the two; checking it first keeps the family and
    // port reads in range. Each family then demands its exact size.
    if (a == nullptr || a->value.size() < 8) return std::nullopt;
    const std::uint8_t family = a->value[1];
    const auto port = static_cast<std::uint16_t>(read16(a->value.data() + 2) ^ (magic_cookie >> 16));
    if (family == 0x01 && a->value.size() == 8) {
        const std::uint32_t ip = read32(a->value.data() + 4) ^ magic_cookie;
        return udp::endpoint(boost::asio::ip::address_v4(ip), port);
    }
    if (family == 0x02 && a->value.size() == 20) {
        boost::asio::ip::address_v6::bytes_type ip{};
        // An IPv6 address is masked with the cookie followed by the transaction id, so it decodes
        // only with the id of the message that carried it.
        std::uint8_t mask[16];
        put32(mask, magic_cookie);
        std::memcpy(mask + 4, id.data(), id.size());
        for (std::size_t i = 0; i < 16; ++i) ip[i] = a->value[4 + i] ^ mask[i];
        return udp::endpoint(boost::asio::ip::address_v6(ip), port);
    }
    return std::nullopt;
}

std::optional<std::string> Message::text(std::uint16_t type) const {
    const Attribute* a = find(type);
    if (a == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(a->value.data()), a->value.size());
}

std::optional<std::uint32_t> Message::u32(std::uint16_t type) const {
    const Attribute* a = find(type);
    if (a == nullptr || a->value.size() != 4) return std::nullopt;
    return read32(a->value.data());
}

std::optional<std::pair<int, std::string>> Message::error() const {
    const Attribute* a = find(attr::error_code);
    if (a == nullptr || a->value.size() < 4) return std::nullopt;
    // The hundreds are in the low three bits of the third byte and the remainder in the fourth: 4
    // and 38 make 438. What follows is the reason text, which may be empty.
    const int code = (a->value[2] & 0x07) * 100 + a->value[3];
    return std::pair{code, std::string(reinterpret_cast<const char*>(a->value.data() + 4), a->value.size() - 4)};
}

bool Message::integrity_ok(std::span<const std::uint8_t> key) const {
    if (!integrity_at) return false;
    // The MAC covers everything before the attribute, with the length field counting up to its end.
    std::vector<std::uint8_t> covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*integrity_at));
    // A fingerprint after the MAC is not counted. With the attribute at 60 the field becomes 60 +
    // 4 + 20 - 20 = 64, though the received header says 72 when a fingerprint follows. The change
    // is made on a copy, leaving the received bytes as they were.
    put16(covered.data() + 2, static_cast<std::uint16_t>(*integrity_at + 4 + integrity_bytes - header_bytes));
    const auto mac = hmac_sha1(key, covered);
    // Compares in constant time, so the duration does not tell how many bytes matched.
    return gnutls_memcmp(mac.data(), bytes.data() + *integrity_at + 4, integrity_bytes) == 0;
}

// Looks at the header alone; `parse` can still refuse what passes here.
bool looks_like_stun(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= header_bytes && (bytes[0] & 0xC0) == 0 && read32(bytes.data() + 4) == magic_cookie;
}

std::optional<Message> parse(std::span<const std::uint8_t> bytes) {
    if (!looks_like_stun(bytes)) return std::nullopt;
    const std::size_t length = read16(bytes.data() + 2);
    // The datagram must be exactly one message, with nothing after it. Attributes are padded to
    // four bytes, hence the multiple of four.
    if (length % 4 != 0 || header_bytes + length != bytes.size()) return std::nullopt;
    Message m;
    const std::uint16_t type = read16(bytes.data());
    // Undoes `message_type`: 0x132 gives method 0x002 | 0x010 = 0x012 and, below, class 1 | 2 = 3.
    const auto method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
    m.method = static_cast<Method>(method);
    m.kind = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
    std::memcpy(m.id.data(), bytes.data() + 8, m.id.size());
    m.bytes = bytes;
    std::size_t at = header_bytes;
    bool after_integrity = false;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return std::nullopt;
        const std::uint16_t atype = read16(bytes.data() + at);
        const std::size_t alen = read16(bytes.data() + at + 2);
        const std::size_t padded = (alen + 3) & ~std::size_t{3};
        // The padding must be present too: a 5-byte value takes 8 bytes. The check above keeps
        // this subtraction from wrapping.
        if (bytes.size() - at - 4 < padded) return std::nullopt;
        if (atype == attr::fingerprint) {
            // A fingerprint must be the last attribute. Its CRC runs over the header as received,
            // whose length already counts the fingerprint. It is not added to `attributes`.
            if (alen != 4 || at + 8 != bytes.size()) return std::nullopt;
            std::vector<std::uint8_t> covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            if ((crc32(covered) ^ fingerprint_xor) != read32(bytes.data() + at + 4)) return std::nullopt;
        } else if (!after_integrity) {
            // Attributes after MESSAGE-INTEGRITY (other than FINGERPRINT) are not covered: ignored.
            if (atype == attr::message_integrity) {
                if (alen != integrity_bytes) return std::nullopt;
                // The offset of the attribute's header, not its value; `integrity_ok` relies on
                // this when it adds 4.
                m.integrity_at = at;
                after_integrity = true;
            }
            m.attributes.push_back(Attribute{atype, bytes.subspan(at + 4, alen)});
        }
        at += 4 + padded;
    }
    return m;
}

Builder::Builder(Method method, Class kind, const TransactionId& id) : m_bytes(header_bytes) {
    put16(m_bytes.data(), message_type(method, kind));
    put32(m_bytes.data() + 4, magic_cookie);
    std::memcpy(m_bytes.data() + 8, id.data(), id.size());
}

void Builder::set_length(std::size_t body) { put16(m_bytes.data() + 2, static_cast<std::uint16_t>(body)); }

// Pads with zeros to four bytes while the attribute's own length stays unpadded: a 5-byte value
// writes length 5 but adds 12 bytes to the message.
Builder& Builder::add(std::uint16_t type, std::span<const std::uint8_t> value) {
    const std::size_t at = m_bytes.size();
    m_bytes.resize(at + 4 + ((value.size() + 3) & ~std::size_t{3}), 0);
    put16(m_bytes.data() + at, type);
    put16(m_bytes.data() + at + 2, static_cast<std::uint16_t>(value.size()));
    if (!value.empty()) std::memcpy(m_bytes.data() + at + 4, value.data(), value.size());
    set_length(m_bytes.size() - header_bytes);
    return *this;
}

Builder& Builder::add_text(std::uint16_t type, std::string_view value) {
    return add(type, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Builder& Builder::add_u32(std::uint16_t type, std::uint32_t value) {
    std::uint8_t v[4];
    put32(v, value);
    return add(type, v);
}

Builder& Builder::add_xor_address(std::uint16_t type, const udp::endpoint& address) {
    std::uint8_t v[20]{};
    put16(v + 2, static_cast<std::uint16_t>(address.port() ^ (magic_cookie >> 16)));
    if (address.address().is_v4()) {
        v[1] = 0x01;
        put32(v + 4, address.address().to_v4().to_uint() ^ magic_cookie);
        return add(type, std::span(v, 8));
    }
    v[1] = 0x02;
    const auto ip = address.address().to_v6().to_bytes();
    std::uint8_t mask[16];
    put32(mask, magic_cookie);
    // Takes the transaction id back from the header the constructor wrote, to form the same mask
    // as `xor_address`.
    std::memcpy(mask + 4, m_bytes.data() + 8, 12);
    for (std::size_t i = 0; i < 16; ++i) v[4 + i] = ip[i] ^ mask[i];
    return add(type, std::span(v, 20));
}

Builder& Builder::add_integrity(std::span<const std::uint8_t> key) {
    const std::size_t at = m_bytes.size();
    // The length must count the integrity attribute before it exists, since the MAC covers the
    // header: at 60 bytes it is set to 64, the value `integrity_ok` recomputes. `add` then arrives
    // at the same length.
    set_length(at + 4 + integrity_bytes - header_bytes);
    const auto mac = hmac_sha1(key, m_bytes);
    return add(attr::message_integrity, mac);
}

Builder& Builder::add_fingerprint() {
    const std::size_t at = m_bytes.size();
    // Counts the 8 bytes of the fingerprint before the CRC is taken, as the receiver computes it
    // over the finished header. Nothing may be added afterwards: `parse` refuses a fingerprint
    // that is not last.
    set_length(at + 8 - header_bytes);
    return add_u32(attr::fingerprint, crc32(m_bytes) ^ fingerprint_xor);
}

// The key of TURN's long-term credentials, for `add_integrity` and `integrity_ok`: MD5 over
// "username:realm:password".
std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                           std::string_view password) {
    std::string input;
    input.reserve(username.size() + realm.size() + password.size() + 2);
    input.append(username).append(":").append(realm).append(":").append(password);
    std::array<std::uint8_t, 16> key{};
    (void)gnutls_hash_fast(GNUTLS_DIG_MD5, input.data(), input.size(), key.data());
    return key;
}

// Judges by the channel number alone; the length field is not compared with the bytes received.
bool looks_like_channel_data(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    const std::uint16_t channel = read16(bytes.data());
    return channel >= first_channel && channel <= last_channel;
}

// Replaces what `out` held, so one buffer can serve many packets. The length field counts the
// payload without the 4-byte header, and no padding is added.
void write_channel_data(std::uint16_t channel, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
    out.resize(4 + payload.size());
    put16(out.data(), channel);
    put16(out.data() + 2, static_cast<std::uint16_t>(payload.size()));
    if (!payload.empty()) std::memcpy(out.data() + 4, payload.data(), payload.size());
}

}  // namespace vellumtide::platform::p2p::detail::stun
