/*
 * Writes an address record as signed text, reads it back, cuts it into TXT strings and keeps the
 * newest accepted record of each key. The text is a run of fields split by ";": version, key,
 * sequence and expiry, then relays, relayed and direct addresses in that order, and last the
 * signature over everything before it. `encode_record` and `decode_record` share the URL and
 * address checks and `signed_bytes`, so both sides agree on what is valid and what is signed.
 * `RecordBook::offer` decodes a text and adds the checks that need outside knowledge: the expected
 * key, the time and the sequence already held.
 */
#include "vellumtide/addressing/record.hpp"

#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/zbase32.hpp"

#include <charconv>
#include <limits>

namespace vellumtide::platform::addressing {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::string_view version_field = "v=vt1";
constexpr std::string_view signature_marker = ";g=";
/// Signed ahead of the text, so no other signature of this key can pass as a record's.
constexpr std::string_view signing_context = "vellumtide addressing record\n";
constexpr std::size_t signature_text_bytes = encoding::base64url::encoded_length(crypto::ed25519_signature_size);

std::unexpected<Error> fail(Error::Kind kind, std::string text) { return std::unexpected(Error{kind, std::move(text)}); }

// Used for signing and for verifying. A change to the context or to the order of the two parts
// makes records signed before it fail to verify.
std::vector<std::uint8_t> signed_bytes(std::string_view body) {
    std::vector<std::uint8_t> bytes(signing_context.begin(), signing_context.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

/// Printable ASCII without the field separator and without space.
bool plain_text(std::string_view text) {
    for (const char c : text) {
        // Bytes from 0x80 up are refused whether char is signed or not: as negative values by the
        // first test, as large ones by the second.
        if (c <= 0x20 || c >= 0x7f || c == ';') return false;
    }
    return true;
}

bool relay_url_ok(std::string_view url) {
    if (url.size() > max_relay_url_bytes || !plain_text(url)) return false;
    for (const std::string_view scheme : {std::string_view("turn:"), std::string_view("turns:")}) {
        // The scheme alone is not enough: "turn:" is refused, "turn:host" passes. "turns:host"
        // does not match the first scheme, since its fifth character is "s".
        if (url.starts_with(scheme) && url.size() > scheme.size()) return true;
    }
    return false;
}

// IPv6 goes in brackets to keep its colons apart from the port's: 2001:db8::7 with port 41642
// gives "[2001:db8::7]:41642".
std::string address_text(const udp::endpoint& address) {
    const auto ip = address.address();
    const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    return host + ":" + std::to_string(address.port());
}

bool address_ok(const udp::endpoint& address) {
    const auto ip = address.address();
    // Scoped addresses mean nothing on another machine; unspecified ones reach nobody.
    return address.port() != 0 && !ip.is_unspecified() && !(ip.is_v6() && ip.to_v6().scope_id() != 0);
}

/// Only the text `address_text` writes reads back: anything else could be two spellings of one address.
std::optional<udp::endpoint> parse_address(std::string_view text) {
    // The last colon, since an IPv6 host has colons of its own.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    // A bracket on one side only is refused, so the cut below takes off a matching pair.
    if (host.starts_with('[') != host.ends_with(']')) return std::nullopt;
    const bool bracketed = host.starts_with('[');
    if (bracketed) host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole port text must be used up: "80x" stops at the "x" and fails, and so does an empty
    // port.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 0xffff) return std::nullopt;
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(std::string(host), error);
    if (error || ip.is_v6() != bracketed) return std::nullopt;
    const udp::endpoint address(ip, static_cast<std::uint16_t>(port));
    // Written out again and compared: port "080" reads as 80 and comes back as "80", so the text
    // is refused, as is an IPv6 address in capitals.
    if (!address_ok(address) || address_text(address) != text) return std::nullopt;
    return address;
}

/// Decimal without sign or leading zeros, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // "0" passes; "" and "007" don't. One number thus has one spelling.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// Splits "a;b;c" into its fields; an empty field (";;" or a trailing ";") fails.
std::optional<std::vector<std::string_view>> fields_of(std::string_view body) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto end = body.find(';', start);
        const auto field = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Also catches an empty body, so a returned list has at least one field.
        if (field.empty()) return std::nullopt;
        fields.push_back(field);
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

// Lists over their limits are refused here, not cut; `publish_now` cuts them before calling. The
// first unusable entry fails the whole record, so no partly filled text is returned.
std::expected<std::string, Error> encode_record(const AddressRecord& record, const crypto::Ed25519Seed& seed) {
    if (record.relays.size() > max_relays) {
        return fail(Error::Kind::TooLarge, std::to_string(record.relays.size()) + " relays, over the limit of " +
                                               std::to_string(max_relays));
    }
    if (record.relayed.size() > max_relayed) {
        return fail(Error::Kind::TooLarge, std::to_string(record.relayed.size()) +
                                               " relayed addresses, over the limit of " + std::to_string(max_relayed));
    }
    if (record.direct.size() > max_direct) {
        return fail(Error::Kind::TooLarge, std::to_string(record.direct.size()) +
                                               " direct addresses, over the limit of " + std::to_string(max_direct));
    }
    auto pair = crypto::ed25519_from_seed(seed);
    if (!pair) return fail(Error::Kind::Settings, "identity key unusable: " + pair.error().message());
    // Readers verify with the key named in the record, so a signature made with another seed would
    // never check.
    if (pair->public_key != record.key) return fail(Error::Kind::Settings, "record key is not the signing key");

    // `decode_record` insists on this order. With all three lists empty, the body ends after the
    // "x=" field.
    std::string body(version_field);
    body += ";k=" + encoding::zbase32::encode(record.key);
    body += ";s=" + std::to_string(record.sequence);
    body += ";x=" + std::to_string(record.expires);
    for (const auto& url : record.relays) {
        // A ";" inside a URL would be read back as the start of another field, so the check comes
        // before the URL is added.
        if (!relay_url_ok(url)) return fail(Error::Kind::Malformed, "relay URL not usable in a record");
        body += ";r=" + url;
    }
    for (const auto& address : record.relayed) {
        if (!address_ok(address)) return fail(Error::Kind::Malformed, "address not usable in a record: " + address_text(address));
        body += ";a=" + address_text(address);
    }
    for (const auto& address : record.direct) {
        if (!address_ok(address)) return fail(Error::Kind::Malformed, "address not usable in a record: " + address_text(address));
        body += ";d=" + address_text(address);
    }
    auto signature = crypto::ed25519_sign(seed, signed_bytes(body));
    if (!signature) return fail(Error::Kind::Settings, "can't sign the record: " + signature.error().message());
    std::string text = body + std::string(signature_marker) + encoding::base64url::encode(*signature);
    // Measured with the signature included, as `decode_record` measures it, so no text is written
    // that the reader would refuse for its size.
    if (text.size() > max_record_bytes) {
        return fail(Error::Kind::TooLarge, "record of " + std::to_string(text.size()) + " bytes, over the limit of " +
                                               std::to_string(max_record_bytes));
    }
    return text;
}

std::expected<AddressRecord, Error> decode_record(std::string_view text) {
    if (text.size() > max_record_bytes) {
        return fail(Error::Kind::TooLarge, "record of " + std::to_string(text.size()) + " bytes, over the limit of " +
                                               std::to_string(max_record_bytes));
    }
    // The last marker ends the body. An earlier ";g=" stays in the body, where it fits none of the
    // expected fields and fails the record.
    const auto marker = text.rfind(signature_marker);
    if (marker == std::string_view::npos) return fail(Error::Kind::Malformed, "record without signature");
    const auto body = text.substr(0, marker);
    const auto signature_text = text.substr(marker + signature_marker.size());
    if (signature_text.size() != signature_text_bytes) return fail(Error::Kind::Malformed, "signature of the wrong length");
    auto signature = encoding::base64url::decode_fixed<crypto::ed25519_signature_size>(signature_text);
    if (!signature) return fail(Error::Kind::Malformed, "signature is not base64url");

    const auto fields = fields_of(body);
    // Version, key, sequence and expiry are required, which is what lets the lines below index up
    // to `f[3]`.
    if (!fields || fields->size() < 4) return fail(Error::Kind::Malformed, "record with missing fields");
    const auto& f = *fields;
    if (f[0] != version_field) return fail(Error::Kind::Malformed, "unknown record version");
    if (!f[1].starts_with("k=") || !f[2].starts_with("s=") || !f[3].starts_with("x=")) {
        return fail(Error::Kind::Malformed, "record fields out of order");
    }
    AddressRecord record;
    auto key = encoding::zbase32::decode_fixed<32>(f[1].substr(2));
    if (!key) return fail(Error::Kind::Malformed, "record key is not z-base-32");
    record.key = *key;
    const auto sequence = parse_number(f[2].substr(2));
    const auto expires = parse_number(f[3].substr(2));
    if (!sequence || !expires) return fail(Error::Kind::Malformed, "record number is not plain decimal");
    record.sequence = *sequence;
    record.expires = *expires;

    // Each loop takes the run of fields with its own prefix and stops at the first other one. A
    // field out of order, such as "r=" after "a=", is passed over by the later loops and leaves
    // `i` short of the end.
    std::size_t i = 4;
    for (; i < f.size() && f[i].starts_with("r="); ++i) {
        const auto url = f[i].substr(2);
        // Checked before adding, so the list never grows past its limit, however many fields
        // follow.
        if (record.relays.size() == max_relays) return fail(Error::Kind::TooLarge, "too many relays");
        if (!relay_url_ok(url)) return fail(Error::Kind::Malformed, "relay URL not usable");
        record.relays.emplace_back(url);
    }
    for (; i < f.size() && f[i].starts_with("a="); ++i) {
        if (record.relayed.size() == max_relayed) return fail(Error::Kind::TooLarge, "too many relayed addresses");
        const auto address = parse_address(f[i].substr(2));
        if (!address) return fail(Error::Kind::Malformed, "relayed address not usable");
        record.relayed.push_back(*address);
    }
    for (; i < f.size() && f[i].starts_with("d="); ++i) {
        if (record.direct.size() == max_direct) return fail(Error::Kind::TooLarge, "too many direct addresses");
        const auto address = parse_address(f[i].substr(2));
        if (!address) return fail(Error::Kind::Malformed, "direct address not usable");
        record.direct.push_back(*address);
    }
    if (i != f.size()) return fail(Error::Kind::Malformed, "unknown or misplaced record field");

    // Verified over the received bytes, not over a rewritten record. The key comes from the record
    // itself, so this proves only that the holder of that key signed it; whether it is the key
    // asked for is decided in `RecordBook::offer`.
    if (auto checked = crypto::ed25519_verify(record.key, signed_bytes(body), *signature); !checked) {
        return fail(Error::Kind::BadSignature, "record signature does not check");
    }
    return record;
}

// Cuts at fixed lengths without regard to fields. With a limit of 255, a text of 600 bytes becomes
// strings of 255, 255 and 90.
std::vector<std::string> split_txt(std::string_view text) {
    std::vector<std::string> strings;
    for (std::size_t at = 0; at < text.size(); at += max_txt_string_bytes) {
        strings.emplace_back(text.substr(at, max_txt_string_bytes));
    }
    // TXT data holds at least one string, so an empty text gives one empty string.
    if (strings.empty()) strings.emplace_back();
    return strings;
}

// Joined without a separator, which undoes `split_txt`.
std::string join_txt(const std::vector<std::string>& strings) {
    std::string text;
    for (const auto& s : strings) text += s;
    return text;
}

// Part seconds are dropped, and times before 1970 become 0 instead of wrapping to a huge unsigned
// number.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<AddressRecord, Error> RecordBook::offer(const PublicKey& key, std::string_view text,
                                                      std::chrono::system_clock::time_point now) {
    auto record = decode_record(text);
    if (!record) return std::unexpected(std::move(record.error()));
    if (record->key != key) return fail(Error::Kind::WrongKey, "record signed by another key");
    // A record whose expiry equals the current second already counts as expired; `find` draws the
    // same line.
    if (record->expires <= unix_seconds(now)) return fail(Error::Kind::Expired, "record expired");
    // Decoding and verifying are done by now, so the lock covers only the map.
    std::lock_guard lock(m_mutex);
    auto [held, inserted] = m_records.try_emplace(key, *record);
    if (!inserted) {
        // An equal sequence is stale too: with 7 held, 7 is refused and 8 replaces it. Getting the
        // same record a second time therefore gives Stale. An expired record stays in the map, and
        // its sequence still has to be beaten.
        if (record->sequence <= held->second.sequence) {
            return fail(Error::Kind::Stale, "record sequence " + std::to_string(record->sequence) +
                                                " not above the held " + std::to_string(held->second.sequence));
        }
        held->second = *record;
    }
    return record;
}

std::optional<AddressRecord> RecordBook::find(const PublicKey& key, std::chrono::system_clock::time_point now) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_records.find(key);
    if (found == m_records.end() || found->second.expires <= unix_seconds(now)) return std::nullopt;
    return found->second;
}

}  // namespace vellumtide::platform::addressing
