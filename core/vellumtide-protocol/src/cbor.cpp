#include "vellumtide/protocol/cbor.hpp"

#include "cbor_flat_map.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vellumtide::protocol::cbor {
namespace {

using detail::major_array;
using detail::major_bytes;
using detail::major_map;
using detail::major_negative;
using detail::major_simple;
using detail::major_tag;
using detail::major_text;
using detail::major_unsigned;
using detail::valid_utf8;

constexpr std::uint8_t info_indefinite = 31;
constexpr std::uint8_t break_byte = 0xFF;
constexpr std::uint64_t tag_positive_bignum = 2;
constexpr std::uint64_t tag_negative_bignum = 3;

std::unexpected<Error> fail(Error::Kind kind, std::string text) { return std::unexpected(Error{kind, std::move(text)}); }

std::unexpected<Error> truncated() { return fail(Error::Kind::Truncated, "unexpected end of input"); }

std::string_view major_name(std::uint8_t major, std::uint8_t info) {
    switch (major) {
    case major_unsigned: return "unsigned integer";
    case major_negative: return "negative integer";
    case major_bytes: return "byte string";
    case major_text: return "text string";
    case major_array: return "array";
    case major_map: return "map";
    case major_tag: return "tag";
    default: break;
    }
    switch (info) {
    case 20:
    case 21: return "boolean";
    case 22: return "null";
    case 23: return "undefined";
    case 25:
    case 26:
    case 27: return "float";
    case info_indefinite: return "break";
    default: return "simple value";
    }
}

ItemType item_type(std::uint8_t major, std::uint8_t info) {
    switch (major) {
    case major_unsigned: return ItemType::Unsigned;
    case major_negative: return ItemType::Negative;
    case major_bytes: return ItemType::Bytes;
    case major_text: return ItemType::Text;
    case major_array: return ItemType::Array;
    case major_map: return ItemType::Map;
    default: break;
    }
    switch (info) {
    case 20:
    case 21: return ItemType::Bool;
    case 22: return ItemType::Null;
    case 23: return ItemType::Undefined;
    case 25:
    case 26:
    case 27: return ItemType::Float;
    default: return ItemType::Simple;
    }
}

// A text as error texts quote it: in double quotes with quotes, backslashes and control characters escaped.
// Long texts are cut (on a character boundary): the error goes back to the peer and into the log.
std::string quoted_text(std::string_view text) {
    constexpr std::size_t shown = 200;
    bool cut = false;
    if (text.size() > shown) {
        std::size_t end = shown;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out = "string \"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                constexpr std::string_view digits = "0123456789abcdef";
                out += "\\u{";
                if (c >= 16) out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 15]);
                out.push_back('}');
            } else {
                out.push_back(ch);
            }
        }
    }
    if (cut) out += "…";
    out.push_back('"');
    return out;
}

// An integer as error texts name it, from its sign and CBOR magnitude (-1 - magnitude when negative):
// "integer `-5`", or "large integer" outside both 64-bit ranges.
std::string integer_text(bool negative, std::uint64_t magnitude) {
    if (!negative) return "integer `" + std::to_string(magnitude) + "`";
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return "large integer";
    return "integer `-" + std::to_string(magnitude + 1) + "`";
}

// A float in full, never in exponent form, with ".0" after a whole number: "1.5", "256.0".
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, ec == std::errc{} ? end : buf);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

double half_to_double(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    double value;
    if (exponent == 0) {
        value = std::ldexp(mantissa, -24);
    } else if (exponent != 31) {
        value = std::ldexp(mantissa + 1024, exponent - 25);
    } else {
        value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    }
    return (half & 0x8000) ? -value : value;
}

}  // namespace

Error Error::missing_field(std::string_view name) {
    return Error{Kind::MissingField, "missing field `" + std::string(name) + "`"};
}

Error Error::duplicate_field(std::string_view name) {
    return Error{Kind::DuplicateField, "duplicate field `" + std::string(name) + "`"};
}

Error Error::invalid_type(std::string_view expected, std::string_view found) {
    return Error{Kind::InvalidType, "invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

std::ostream& operator<<(std::ostream& os, const Error& error) { return os << error.text; }

std::string Reader::describe_at(std::size_t offset, bool name_tags) const {
    Reader r = *this;
    r.m_pos = std::min(offset, m_in.size());
    if (name_tags && r.m_pos < r.m_in.size() && (r.m_in[r.m_pos] >> 5) == major_tag) return "tag";
    const std::size_t item = [&r] {
        (void)r.skip_tags();
        return r.m_pos;
    }();
    auto h = r.read_head();
    if (!h) return "end of input";
    switch (h->major) {
    case major_unsigned: return integer_text(false, h->argument);
    case major_negative: return integer_text(true, h->argument);
    case major_bytes: return "byte array";
    case major_text: {
        Reader text = *this;
        text.m_pos = item;
        auto value = text.read_text_general();
        return value ? quoted_text(*value) : "string";
    }
    case major_array: return "sequence";
    case major_map: return "map";
    default: break;
    }
    switch (h->info) {
    case 20: return "boolean `false`";
    case 21: return "boolean `true`";
    case 22:
    case 23: return "null";
    case 25: return "floating point `" + float_text(half_to_double(static_cast<std::uint16_t>(h->argument))) + "`";
    case 26:
        return "floating point `" +
               float_text(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(h->argument)))) + "`";
    case 27: return "floating point `" + float_text(std::bit_cast<double>(h->argument)) + "`";
    default: return "simple value";
    }
}

std::string_view to_string(ItemType type) {
    switch (type) {
    case ItemType::Unsigned: return "unsigned integer";
    case ItemType::Negative: return "negative integer";
    case ItemType::Bytes: return "byte string";
    case ItemType::Text: return "text string";
    case ItemType::Array: return "array";
    case ItemType::Map: return "map";
    case ItemType::Bool: return "boolean";
    case ItemType::Null: return "null";
    case ItemType::Undefined: return "undefined";
    case ItemType::Float: return "float";
    case ItemType::Simple: return "simple value";
    }
    return "unknown";
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Fast path over ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if (chunk & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// --- Writer ---------------------------------------------------------------------------------

Writer& Writer::long_head(std::uint8_t major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (room() - m_size < 9) make_room(9);
    std::uint8_t* buf = out() + m_size;
    std::size_t len;
    if (argument <= 0xFF) {
        buf[0] = initial | 24;
        len = 1;
    } else if (argument <= 0xFFFF) {
        buf[0] = initial | 25;
        len = 2;
    } else if (argument <= 0xFFFFFFFF) {
        buf[0] = initial | 26;
        len = 4;
    } else {
        buf[0] = initial | 27;
        len = 8;
    }
    for (std::size_t i = 0; i < len; ++i) buf[len - i] = static_cast<std::uint8_t>(argument >> (8 * i));
    m_size += len + 1;
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    if (value >= 0) return head(major_unsigned, static_cast<std::uint64_t>(value));
    // -1 - value without overflow for INT64_MIN.
    return head(major_negative, ~static_cast<std::uint64_t>(value));
}

void Writer::leave_in_place() {
    if (m_out.capacity() == 0) m_out = protocol::detail::take_spare_buffer();
    m_out.assign(m_small, m_small + m_size);
    m_in_place = false;
}

void Writer::make_room(std::size_t size) {
    if (m_in_place) leave_in_place();
    std::size_t target = m_size + std::max(size, small_piece);
    if (target > m_out.capacity()) {
        if (m_size + size <= m_out.capacity()) {
            target = m_out.capacity();
        } else {
            target = std::max(target, 2 * m_out.capacity());
        }
    }
    m_out.resize(target);
}

void Writer::append_large(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (m_in_place) leave_in_place();
    m_out.resize(m_size);
    m_out.insert(m_out.end(), bytes, bytes + size);
    m_size = m_out.size();
}

Writer& Writer::float64(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::uint8_t buf[9] = {0xFB};
    for (std::size_t i = 0; i < 8; ++i) buf[8 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    append(buf, sizeof buf);
    return *this;
}

// --- Reader ---------------------------------------------------------------------------------

[[gnu::always_inline]] inline std::expected<std::span<const std::uint8_t>, Error> Reader::take(std::uint64_t count) {
    if (count > m_in.size() - m_pos) return truncated();
    auto out = m_in.subspan(m_pos, static_cast<std::size_t>(count));
    m_pos += static_cast<std::size_t>(count);
    return out;
}

[[gnu::always_inline]] inline std::expected<Reader::Head, Error> Reader::read_head() {
    if (m_pos >= m_in.size()) return truncated();
    const std::uint8_t initial = m_in[m_pos++];
    Head h;
    h.major = initial >> 5;
    h.info = initial & 0x1F;
    if (h.info < 24) {
        h.argument = h.info;
        return h;
    }
    if (h.info == info_indefinite) {
        // A break stands on its own (major 7); maps, arrays and strings may be indefinite.
        if (h.major == major_unsigned || h.major == major_negative || h.major == major_tag)
            return fail(Error::Kind::InvalidEncoding, "indefinite length on a " + std::string(major_name(h.major, 0)));
        h.indefinite = true;
        return h;
    }
    if (h.info > 27) return fail(Error::Kind::InvalidEncoding, "reserved additional information value");
    const std::size_t len = std::size_t{1} << (h.info - 24);
    if (len > m_in.size() - m_pos) return truncated();
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) v = (v << 8) | m_in[m_pos + i];
    m_pos += len;
    // Simple values below 32 have only the one-byte form; f8 00 to f8 1f are not well-formed.
    if (h.major == major_simple && h.info == 24 && v < 32)
        return fail(Error::Kind::InvalidEncoding, "simple value " + std::to_string(v) + " in its two-byte form");
    h.argument = v;
    return h;
}

[[gnu::always_inline]] inline std::expected<void, Error> Reader::skip_tags() {
    while (m_pos < m_in.size() && (m_in[m_pos] >> 5) == major_tag) {
        auto h = read_head();
        if (!h) return std::unexpected(std::move(h.error()));
    }
    return {};
}

std::expected<Reader::Head, Error> Reader::read_head_past_tags() {
    if (auto s = skip_tags(); !s) return std::unexpected(std::move(s.error()));
    return read_head();
}

std::expected<ItemType, Error> Reader::peek() const {
    Reader copy = *this;
    auto h = copy.read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major == major_simple && h->indefinite)
        return fail(Error::Kind::InvalidEncoding, "unexpected break");
    return item_type(h->major, h->info);
}

[[gnu::noinline]] bool Reader::take_null_general() {
    Reader copy = *this;
    auto h = copy.read_head_past_tags();
    if (!h || h->major != major_simple || (h->info != 22 && h->info != 23)) return false;
    m_pos = copy.m_pos;
    return true;
}

std::expected<Reader::Integer, Error> Reader::read_integer_general(std::string_view kind) {
    // Tags are not skipped before an integer: only a bignum tag directly around its byte string is one.
    const std::size_t start = m_pos;
    auto h = read_head();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major == major_unsigned) return Integer{false, h->argument};
    if (h->major == major_negative) return Integer{true, h->argument};
    if (h->major != major_tag || (h->argument != tag_positive_bignum && h->argument != tag_negative_bignum))
        return std::unexpected(Error::invalid_type("(big)int", describe_at(start, true)));
    const bool negative = h->argument == tag_negative_bignum;
    const std::size_t inner_at = m_pos;
    auto inner = read_head();
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (inner->major != major_bytes || inner->indefinite)
        return std::unexpected(Error::invalid_type("bytes", describe_at(inner_at, true)));
    auto digits = take(inner->argument);
    if (!digits) return std::unexpected(std::move(digits.error()));
    std::uint64_t v = 0;
    std::size_t significant = 0;
    for (std::uint8_t b : *digits) {
        if (significant == 0 && b == 0) continue;  // leading zeros do not count
        ++significant;
        v = (v << 8) | b;
    }
    if (significant > 16) return fail(Error::Kind::IntegerOverflow, "bigint too large");
    // A bignum names its number, as a plain integer does: past 64 bits it is a large integer.
    if (significant > 8)
        return fail(Error::Kind::IntegerOverflow, "invalid type: large integer, expected " + std::string(kind));
    return Integer{negative, v};
}

[[gnu::noinline]] std::expected<std::uint64_t, Error> Reader::read_uint_general(std::string_view kind) {
    auto value = read_integer_general(kind);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->negative)
        return fail(Error::Kind::NegativeInteger,
                    "invalid type: " + integer_text(true, value->magnitude) + ", expected " + std::string(kind));
    return value->magnitude;
}

std::expected<std::int64_t, Error> Reader::read_int(std::string_view kind) {
    auto value = read_integer_general(kind);
    if (!value) return std::unexpected(std::move(value.error()));
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value->magnitude > max)
        return fail(Error::Kind::IntegerOverflow, "invalid type: " + integer_text(value->negative, value->magnitude) +
                                                      ", expected " + std::string(kind));
    const auto magnitude = static_cast<std::int64_t>(value->magnitude);
    return value->negative ? -1 - magnitude : magnitude;
}

[[gnu::noinline]] std::expected<bool, Error> Reader::read_bool_general() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major == major_simple && (h->info == 20 || h->info == 21)) return h->info == 21;
    return std::unexpected(Error::invalid_type("bool", describe_at(start, false)));
}

std::expected<double, Error> Reader::read_float() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major == major_unsigned) return static_cast<double>(h->argument);
    if (h->major == major_negative) return -1.0 - static_cast<double>(h->argument);
    if (h->major == major_simple && !h->indefinite) {
        switch (h->info) {
        case 25: return half_to_double(static_cast<std::uint16_t>(h->argument));
        case 26: return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(h->argument)));
        case 27: return std::bit_cast<double>(h->argument);
        default: break;
        }
    }
    return std::unexpected(Error::invalid_type("float", describe_at(start, false)));
}

std::expected<void, Error> Reader::read_string_chunks(std::uint8_t major, bool indefinite, std::uint64_t length,
                                                      std::string& out) {
    if (!indefinite) {
        auto data = take(length);
        if (!data) return std::unexpected(std::move(data.error()));
        out.assign(reinterpret_cast<const char*>(data->data()), data->size());
        return {};
    }
    while (true) {
        if (m_pos >= m_in.size()) return truncated();
        if (m_in[m_pos] == break_byte) {
            ++m_pos;
            return {};
        }
        auto chunk = read_head();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (chunk->major != major || chunk->indefinite)
            return fail(Error::Kind::InvalidEncoding, "invalid chunk in an indefinite-length string");
        auto data = take(chunk->argument);
        if (!data) return std::unexpected(std::move(data.error()));
        // A character split across chunks is not well-formed, even when the joined text would be.
        if (major == major_text && !is_valid_utf8({reinterpret_cast<const char*>(data->data()), data->size()}))
            return fail(Error::Kind::InvalidUtf8, "invalid UTF-8 in a chunk of a text string");
        out.append(reinterpret_cast<const char*>(data->data()), data->size());
    }
}

[[gnu::noinline]] std::expected<std::string, Error> Reader::read_text_general() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major != major_text) return std::unexpected(Error::invalid_type("str", describe_at(start, false)));
    std::string out;
    if (auto s = read_string_chunks(major_text, h->indefinite, h->argument, out); !s)
        return std::unexpected(std::move(s.error()));
    if (!is_valid_utf8(out)) return fail(Error::Kind::InvalidUtf8, "invalid UTF-8 in text string");
    return out;
}

[[gnu::noinline]] std::expected<std::string_view, Error> Reader::read_text_view_general() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major != major_text) return std::unexpected(Error::invalid_type("str", describe_at(start, false)));
    if (h->indefinite)
        return std::unexpected(Error::invalid_type("definite-length text string", "indefinite-length text string"));
    auto data = take(h->argument);
    if (!data) return std::unexpected(std::move(data.error()));
    std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    if (!is_valid_utf8(text)) return fail(Error::Kind::InvalidUtf8, "invalid UTF-8 in text string");
    return text;
}

[[gnu::noinline]] std::expected<std::vector<std::uint8_t>, Error> Reader::read_bytes_general() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major != major_bytes) return std::unexpected(Error::invalid_type("bytes", describe_at(start, false)));
    if (!h->indefinite) {
        auto data = take(h->argument);
        if (!data) return std::unexpected(std::move(data.error()));
        return std::vector<std::uint8_t>(data->begin(), data->end());
    }
    std::string out;
    if (auto s = read_string_chunks(major_bytes, h->indefinite, h->argument, out); !s)
        return std::unexpected(std::move(s.error()));
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

[[gnu::noinline]] std::expected<std::span<const std::uint8_t>, Error> Reader::read_bytes_view_general() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major != major_bytes) return std::unexpected(Error::invalid_type("bytes", describe_at(start, false)));
    if (h->indefinite)
        return std::unexpected(Error::invalid_type("definite-length byte string", "indefinite-length byte string"));
    return take(h->argument);
}

[[gnu::noinline]] std::expected<Container, Error> Reader::enter_general(std::uint8_t major) {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major != major)
        return std::unexpected(Error::invalid_type(major == major_map ? "map" : "array", describe_at(start, false)));
    if (m_depth >= max_depth)
        return fail(Error::Kind::TooDeep, "nesting deeper than " + std::to_string(max_depth) + " levels");
    Container c;
    c.is_map = major == major_map;
    if (!h->indefinite) {
        // Every entry needs at least one byte per item: a count beyond the input is truncated.
        const std::uint64_t left = m_in.size() - m_pos;
        if (h->argument > left || (c.is_map && h->argument > left / 2)) return truncated();
        c.remaining = h->argument;
    }
    ++m_depth;
    return c;
}

[[gnu::noinline]] std::expected<bool, Error> Reader::has_next_indefinite() {
    if (m_pos >= m_in.size()) return truncated();
    if (m_in[m_pos] == break_byte) {
        ++m_pos;
        --m_depth;
        return false;
    }
    return true;
}

[[gnu::noinline]] std::expected<std::string_view, Error> Reader::read_key_general() {
    const std::size_t start = m_pos;
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->major != major_text && h->major != major_bytes)
        return fail(Error::Kind::InvalidKey, "invalid type: " + describe_at(start, false) + ", expected str");
    if (h->indefinite)
        return fail(Error::Kind::InvalidKey, "invalid map key: an indefinite-length string, expected str");
    if (h->argument > max_key_bytes)
        return fail(Error::Kind::KeyTooLong, "map key of " + std::to_string(h->argument) + " bytes exceeds the " +
                                                 std::to_string(max_key_bytes) + " byte limit");
    auto data = take(h->argument);
    if (!data) return std::unexpected(std::move(data.error()));
    std::string_view key(reinterpret_cast<const char*>(data->data()), data->size());
    if (h->major == major_text && !is_valid_utf8(key))
        return fail(Error::Kind::InvalidUtf8, "invalid UTF-8 in map key");
    return key;
}

[[gnu::always_inline]] inline bool Reader::skip_scalar() {
    const std::size_t start = m_pos;
    Head h;
    if (!quick_head(h)) return false;
    switch (h.major) {
    case major_unsigned:
    case major_negative:
    case major_simple: return true;  // a quick head is never a break
    case major_bytes:
    case major_text:
        if (h.argument <= m_in.size() - m_pos &&
            (h.major == major_bytes || valid_utf8(m_in.data() + m_pos, static_cast<std::size_t>(h.argument)))) {
            m_pos += static_cast<std::size_t>(h.argument);
            return true;
        }
        break;
    default: break;
    }
    m_pos = start;
    return false;
}

// A flat map (see `detail::flat_map_end`) is skipped without the level stack; anything else leaves the position
// unchanged and false for `quick_skip_nested`, which takes every map this takes and gives the same end, so the
// two together accept what the nested walk alone does.
[[gnu::always_inline]] inline bool Reader::quick_skip_flat_map(std::size_t depth) {
    const std::uint8_t* const in = m_in.data();
    const std::uint8_t* const after = detail::flat_map_end(in + m_pos, in + m_in.size(), depth);
    if (after == nullptr) return false;
    m_pos = static_cast<std::size_t>(after - in);
    return true;
}

bool Reader::quick_skip(std::size_t depth) { return quick_skip_flat_map(depth) || quick_skip_nested(depth); }

// Skips one item built only of definite heads (no tags, no indefinite lengths, no break) in one loop, with
// the entries left at each open level on a stack of its own. Whatever it does not take (a tag, an indefinite
// length, a reserved or non-shortest simple head, a string or count beyond the input, invalid UTF-8, nesting
// at the limit) leaves the position unchanged and false, for the checked walk to read again and name the
// fault; so it accepts exactly what that walk accepts, and nothing more.
[[gnu::noinline]] bool Reader::quick_skip_nested(std::size_t depth) {
    const std::uint8_t* const in = m_in.data();
    const std::uint8_t* const end = in + m_in.size();
    const std::uint8_t* p = in + m_pos;
    std::uint64_t left = 1;          // items still to come at the innermost open level
    std::size_t open = 0;            // levels this walk has entered and not yet left
    std::uint64_t outer[max_depth];  // `left` of each enclosing level
    while (true) {
        if (p == end) return false;
        const std::uint8_t initial = *p++;
        const unsigned major = initial >> 5;
        std::uint64_t argument = initial & 0x1F;
        if (argument >= 24) {
            const auto available = static_cast<std::size_t>(end - p);
            switch (argument) {
            case 24:
                if (available < 1) return false;
                argument = p[0];
                // Simple values below 32 have only the one-byte form.
                if (major == major_simple && argument < 32) return false;
                p += 1;
                break;
            case 25:
                if (available < 2) return false;
                argument = std::uint64_t{p[0]} << 8 | p[1];
                p += 2;
                break;
            case 26: {
                if (available < 4) return false;
                std::uint32_t word;
                std::memcpy(&word, p, 4);
                argument = std::endian::native == std::endian::little ? std::byteswap(word) : word;
                p += 4;
                break;
            }
            case 27: {
                if (available < 8) return false;
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                argument = std::endian::native == std::endian::little ? std::byteswap(word) : word;
                p += 8;
                break;
            }
            default: return false;  // reserved, or indefinite
            }
        }
        --left;
        if (major == major_bytes || major == major_text) {
            if (argument > static_cast<std::size_t>(end - p)) return false;
            if (major == major_text && !valid_utf8(p, static_cast<std::size_t>(argument))) return false;
            p += argument;
        } else if (major == major_array || major == major_map) {
            if (depth + open >= max_depth) return false;
            // Each entry takes a byte at least: a count beyond the input is the checked walk's to refuse.
            const unsigned pairs = major == major_map ? 1 : 0;
            if (argument > static_cast<std::size_t>(end - p) >> pairs) return false;
            outer[open++] = left;
            left = argument << pairs;
        } else if (major == major_tag) {
            return false;
        }
        while (left == 0) {
            if (open == 0) {
                m_pos = static_cast<std::size_t>(p - in);
                return true;
            }
            left = outer[--open];
        }
    }
}

// The checked walk. Its nested items never go back to `quick_skip`: after the quick walk gave up on an item,
// its parts are read once more at most, never once per level of nesting.
std::expected<void, Error> Reader::skip_item(std::size_t depth) {
    if (skip_scalar()) return {};
    const std::size_t start = m_pos;
    if (Head h; quick_head(h) && (h.major == major_array || h.major == major_map)) {
        const std::uint64_t per_entry = h.major == major_map ? 2 : 1;
        if (depth < max_depth && h.argument <= (m_in.size() - m_pos) / per_entry) {
            // Scalar entries are skipped in this loop; only nested or unusual items take a call.
            for (std::uint64_t i = 0; i < h.argument * per_entry; ++i) {
                if (skip_scalar()) continue;
                if (auto s = skip_item(depth + 1); !s) return s;
            }
            return {};
        }
    }
    m_pos = start;
    return skip_item_general(depth);
}

[[gnu::noinline]] std::expected<void, Error> Reader::skip_item_general(std::size_t depth) {
    auto h = read_head_past_tags();
    if (!h) return std::unexpected(std::move(h.error()));
    switch (h->major) {
    case major_unsigned:
    case major_negative: return {};
    case major_bytes:
    case major_text: {
        if (!h->indefinite) {
            auto data = take(h->argument);
            if (!data) return std::unexpected(std::move(data.error()));
            if (h->major == major_text &&
                !is_valid_utf8({reinterpret_cast<const char*>(data->data()), data->size()}))
                return fail(Error::Kind::InvalidUtf8, "invalid UTF-8 in text string");
            return {};
        }
        // The chunks of a text are checked one by one as they are read.
        std::string scratch;
        return read_string_chunks(h->major, true, 0, scratch);
    }
    case major_array:
    case major_map: {
        if (depth >= max_depth)
            return fail(Error::Kind::TooDeep, "nesting deeper than " + std::to_string(max_depth) + " levels");
        const std::uint64_t per_entry = h->major == major_map ? 2 : 1;
        if (!h->indefinite) {
            if (h->argument > (m_in.size() - m_pos) / per_entry) return truncated();
            for (std::uint64_t i = 0; i < h->argument * per_entry; ++i) {
                if (auto s = skip_item(depth + 1); !s) return s;
            }
            return {};
        }
        while (true) {
            if (m_pos >= m_in.size()) return truncated();
            if (m_in[m_pos] == break_byte) {
                ++m_pos;
                return {};
            }
            for (std::uint64_t i = 0; i < per_entry; ++i) {
                if (i > 0 && m_pos < m_in.size() && m_in[m_pos] == break_byte)
                    return fail(Error::Kind::InvalidEncoding, "break after a map key");
                if (auto s = skip_item(depth + 1); !s) return s;
            }
        }
    }
    default:  // simple values and floats; the head already consumed their bytes
        if (h->indefinite) return fail(Error::Kind::InvalidEncoding, "unexpected break");
        return {};
    }
}

}  // namespace vellumtide::protocol::cbor
