#include "vellumtide/protocol/message.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"

#include "cbor_flat_map.hpp"

#include <bit>
#include <cstring>
#include <iomanip>
#include <type_traits>

namespace vellumtide::protocol {
namespace {

constexpr std::string_view key_type = "t";
constexpr std::string_view key_id = "id";
constexpr std::string_view key_re = "re";
constexpr std::string_view key_body = "b";
constexpr std::string_view key_code = "code";
constexpr std::string_view key_msg = "msg";

enum EnvelopeField : unsigned { field_t, field_id, field_re, field_b, field_other };

// The body as `Message` holds it (a copy) or as `MessageView` does (a view).
void set_body(std::optional<MessageBody>& b, std::span<const std::uint8_t> raw) { b.emplace(raw); }
void set_body(std::optional<std::span<const std::uint8_t>>& b, std::span<const std::uint8_t> raw) { b = raw; }

// The envelope field a key names, `field_other` for a key this reader skips. A plain enum, not an optional:
// returned in a register, not written with two stores and read back with one load.
EnvelopeField envelope_field(std::string_view key) {
    if (key == key_type) return field_t;
    if (key == key_id) return field_id;
    if (key == key_re) return field_re;
    if (key == key_body) return field_b;
    return field_other;
}

constexpr std::string_view envelope_key[] = {key_type, key_id, key_re, key_body};

// Reads the envelope into `m`, which the caller returns as it stands: each field is written once, where it
// ends up, with no message built apart and moved along. Every failure returns at once.
template <class M>
std::expected<void, cbor::Error> read_envelope(std::span<const std::uint8_t> bytes, M& m) {
    cbor::Reader r(bytes);
    auto map = r.enter_map();
    if (!map) return std::unexpected(std::move(map.error()));
    cbor::Fields seen;
    while (true) {
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto key = r.read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        const EnvelopeField field = envelope_field(*key);
        if (field == field_other) {
            if (auto s = r.skip(); !s) return std::unexpected(std::move(s.error()));
            continue;
        }
        if (auto s = seen.mark(field, envelope_key[field]); !s) return std::unexpected(std::move(s.error()));
        switch (field) {
        case field_t: {
            // A definite text is taken as a view, with no string made on the way; anything else is read as
            // before, so the same texts are accepted and the same errors given.
            cbor::Reader probe = r;
            if (auto view = probe.read_text_view()) {
                m.t = *view;
                r = probe;
                break;
            }
            auto t = r.read_text();
            if (!t) return std::unexpected(std::move(t.error()));
            m.t = *t;
            break;
        }
        case field_id:
        case field_re: {
            if (r.take_null()) break;
            auto v = r.read_uint();
            if (!v) return std::unexpected(std::move(v.error()));
            (field == field_id ? m.id : m.re) = *v;
            break;
        }
        case field_b: {
            if (r.take_null()) break;
            auto raw = r.read_raw();
            if (!raw) return std::unexpected(std::move(raw.error()));
            set_body(m.b, *raw);
            break;
        }
        case field_other: break;
        }
    }
    if (!seen.has(field_t)) return std::unexpected(cbor::Error::missing_field(key_type));
    return {};
}

// An empty message in an expected, built member by member: value-initializing it would zero it whole first.
template <class M>
std::expected<M, ProtocolError> empty_message() {
    if constexpr (std::is_aggregate_v<M>)
        return std::expected<M, ProtocolError>(std::in_place, MessageType(), std::nullopt, std::nullopt, std::nullopt);
    else
        return std::expected<M, ProtocolError>(std::in_place, std::string_view());
}

// The envelope in the form this program writes, read straight from the bytes: an untagged map of at most
// four entries, keyed t, id, re and b as texts with one-byte heads, each once, with values in the shapes the
// reader takes on its direct paths (the body is read by the reader itself, at the depth it has in the map).
// False for anything else, faults included; `m` may then hold part of what was read. It accepts nothing the
// checked reading refuses and reads the same fields, so falling back to that reading for the whole envelope
// gives the same message, or names the fault.
template <class M>
[[gnu::always_inline]] inline bool read_envelope_direct(std::span<const std::uint8_t> bytes, M& m) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    if (p == end || (*p >> 5) != cbor::detail::major_map || (*p & 0x1F) > 4) return false;
    unsigned entries = *p++ & 0x1F;
    unsigned seen = 0;
    for (; entries != 0; --entries) {
        // A key of two or three bytes, then a value of one byte at least.
        if (end - p < 3) return false;
        EnvelopeField field;
        if (p[0] == 0x61 && (p[1] == 't' || p[1] == 'b')) {
            field = p[1] == 't' ? field_t : field_b;
            p += 2;
        } else if (p[0] == 0x62 && end - p >= 4 && ((p[1] == 'i' && p[2] == 'd') || (p[1] == 'r' && p[2] == 'e'))) {
            field = p[1] == 'i' ? field_id : field_re;
            p += 3;
        } else {
            return false;
        }
        if (seen & (1u << field)) return false;
        seen |= 1u << field;
        const std::uint8_t initial = *p;
        const bool null = initial == 0xF6 || initial == 0xF7;
        switch (field) {
        case field_t: {
            if ((initial >> 5) != cbor::detail::major_text) return false;
            std::size_t length = initial & 0x1F;
            ++p;
            if (length >= 24) {
                if (length != 24 || p == end) return false;
                length = *p++;
            }
            if (length > static_cast<std::size_t>(end - p) || !cbor::detail::valid_utf8(p, length)) return false;
            m.t.assign(reinterpret_cast<const char*>(p), length);
            p += length;
            break;
        }
        case field_id:
        case field_re: {
            ++p;
            if (null) break;
            if ((initial >> 5) != cbor::detail::major_unsigned) return false;
            const unsigned info = initial & 0x1F;
            std::uint64_t value = info;
            if (info >= 24) {
                if (info > 27) return false;
                const std::size_t length = std::size_t{1} << (info - 24);
                if (length > static_cast<std::size_t>(end - p)) return false;
                value = 0;
                for (std::size_t i = 0; i < length; ++i) value = (value << 8) | p[i];
                p += length;
            }
            (field == field_id ? m.id : m.re) = value;
            break;
        }
        case field_b: {
            if (null) {
                ++p;
                break;
            }
            // A tagged body may be a tagged null, which the checked reading takes as no body: it decides.
            if ((initial >> 5) == cbor::detail::major_tag) return false;
            // A flat map, as most bodies are, is skipped here; anything else by the reader, at the depth it has
            // in the map.
            const std::uint8_t* after = cbor::detail::flat_map_end(p, end, 1);
            if (after == nullptr) {
                cbor::Reader body(std::span<const std::uint8_t>(p, end), 1);
                auto raw = body.read_raw();
                if (!raw) return false;
                after = p + raw->size();
            }
            set_body(m.b, std::span<const std::uint8_t>(p, after));
            p = after;
            break;
        }
        case field_other: return false;
        }
    }
    return (seen & (1u << field_t)) != 0;
}

template <class M>
[[gnu::always_inline]] inline std::expected<M, ProtocolError> decode_envelope(std::span<const std::uint8_t> bytes) {
    // One object returned on every path, so it is built in the caller's place.
    std::expected<M, ProtocolError> out = empty_message<M>();
    if (read_envelope_direct(bytes, *out)) return out;
    out->t.clear();
    out->id.reset();
    out->re.reset();
    out->b.reset();
    if (auto read = read_envelope(bytes, *out); !read)
        out = std::unexpected(ProtocolError::malformed_message(std::move(read.error().text)));
    return out;
}

std::expected<ErrorBody, cbor::Error> decode_error_body(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    auto map = r.enter_map();
    if (!map) return std::unexpected(std::move(map.error()));
    cbor::Fields seen;
    std::optional<ErrorCode> code;
    std::optional<std::string> msg;
    while (true) {
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        // Keys of an error body are text strings only.
        if (auto type = r.peek(); type && *type != cbor::ItemType::Text)
            return std::unexpected(cbor::Error::invalid_type("str", r.describe_at(r.offset(), false)));
        auto key = r.read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        std::expected<void, cbor::Error> done;
        if (*key == key_code) {
            done = seen.mark(0, key_code);
            if (done) {
                auto text = r.read_text();
                if (!text) return std::unexpected(std::move(text.error()));
                code = ErrorCode::parse(*text);
            }
        } else if (*key == key_msg) {
            done = seen.mark(1, key_msg);
            if (done && !r.take_null()) {
                auto text = r.read_text();
                if (!text) return std::unexpected(std::move(text.error()));
                msg = std::move(*text);
            }
        } else {
            done = r.skip();
        }
        if (!done) return std::unexpected(std::move(done.error()));
    }
    if (!code) return std::unexpected(cbor::Error::missing_field(key_code));
    return ErrorBody{std::move(*code), std::move(msg)};
}

// The bytes of the shortest head for `argument`.
constexpr std::size_t head_size(std::uint64_t argument) {
    return argument < 24 ? 1 : argument <= 0xFF ? 2 : argument <= 0xFFFF ? 3 : argument <= 0xFFFFFFFF ? 5 : 9;
}

// The shortest head of `major` for `argument` at `out`, as `cbor::Writer` writes it; returns the byte after it.
std::uint8_t* put_head(std::uint8_t* out, std::uint8_t major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        *out = static_cast<std::uint8_t>(initial | argument);
        return out + 1;
    }
    const std::size_t length = head_size(argument) - 1;
    *out = static_cast<std::uint8_t>(initial | (24 + std::countr_zero(length)));
    for (std::size_t i = 0; i < length; ++i) out[length - i] = static_cast<std::uint8_t>(argument >> (8 * i));
    return out + 1 + length;
}

// Bodies up to this size are copied into room made with the rest; larger ones are appended, so their bytes
// are written once and never zeroed first.
constexpr std::size_t small_body = 256;

// The envelope's size less its body's.
[[gnu::always_inline]] inline std::size_t envelope_size_but_body(std::string_view t,
                                                                  const std::optional<std::uint64_t>& id,
                                                                  const std::optional<std::uint64_t>& re,
                                                                  bool has_body) {
    return 1 + (1 + key_type.size()) + head_size(t.size()) + t.size() + (id ? 1 + key_id.size() + head_size(*id) : 0) +
           (re ? 1 + key_re.size() + head_size(*re) : 0) + (has_body ? 1 + key_body.size() : 0);
}

// Writes the envelope map at `p` up to its body: the map head, then t, id, re in that order, absent ones left
// out, and the key of b when there is a body; shortest heads (the bytes `cbor::Writer` gives). Writes
// `envelope_size_but_body` bytes of the same fields and returns the byte after them, where the body goes.
// Inline, like the size, so a caller that knows its fields writes them without a call.
[[gnu::always_inline]] inline std::uint8_t* put_envelope_head(std::uint8_t* p, std::string_view t,
                                                             const std::optional<std::uint64_t>& id,
                                                             const std::optional<std::uint64_t>& re, bool has_body) {
    const unsigned entries = 1 + (id ? 1 : 0) + (re ? 1 : 0) + (has_body ? 1 : 0);
    *p++ = static_cast<std::uint8_t>((cbor::detail::major_map << 5) | entries);
    const auto put_key = [&p](std::string_view key) {
        p = put_head(p, cbor::detail::major_text, key.size());
        std::memcpy(p, key.data(), key.size());
        p += key.size();
    };
    put_key(key_type);
    p = put_head(p, cbor::detail::major_text, t.size());
    detail::move_bytes(p, t.data(), t.size());
    p += t.size();
    if (id) {
        put_key(key_id);
        p = put_head(p, cbor::detail::major_unsigned, *id);
    }
    if (re) {
        put_key(key_re);
        p = put_head(p, cbor::detail::major_unsigned, *re);
    }
    if (has_body) put_key(key_body);
    return p;
}

// Appends the envelope map to `out`: `put_envelope_head`'s bytes, then the body copied once. `written` is
// `envelope_size_but_body` of the same fields.
void append_envelope(std::vector<std::uint8_t>& out, std::size_t written, std::string_view t,
                     const std::optional<std::uint64_t>& id, const std::optional<std::uint64_t>& re,
                     std::optional<std::span<const std::uint8_t>> b) {
    const std::size_t start = out.size();
    const std::size_t body = b ? b->size() : 0;
    const std::size_t inline_body = body <= small_body ? body : 0;
    out.resize(start + written + inline_body);
    std::uint8_t* p = put_envelope_head(out.data() + start, t, id, re, b.has_value());
    if (!b) return;
    if (inline_body != 0) {
        std::memcpy(p, b->data(), inline_body);
    } else {
        out.insert(out.end(), b->begin(), b->end());
    }
}

// The envelope written once, after room for the prefix, into the caller's buffer; then the prefix in front.
std::expected<std::span<const std::uint8_t>, ProtocolError> encode_envelope_frame(
    std::string_view t, const std::optional<std::uint64_t>& id, const std::optional<std::uint64_t>& re,
    std::optional<std::span<const std::uint8_t>> b, std::vector<std::uint8_t>& buffer) {
    const std::size_t written = envelope_size_but_body(t, id, re, b.has_value());
    buffer.clear();
    buffer.reserve(frame::max_prefix_bytes + written + (b ? b->size() : 0));
    buffer.resize(frame::max_prefix_bytes);
    append_envelope(buffer, written, t, id, re, b);
    auto framed = frame::seal(buffer);
    if (!framed) return std::unexpected(std::move(framed.error()));
    return std::span<const std::uint8_t>(*framed);
}

// An absent body reads as an empty map.
constexpr std::uint8_t empty_map[] = {0xA0};

}  // namespace

std::vector<std::uint8_t> Message::encode() const {
    const std::size_t written = envelope_size_but_body(t, id, re, b.has_value());
    std::vector<std::uint8_t> buffer;
    // Room for the frame prefix too, so framing the result needs no second buffer.
    buffer.reserve(written + (b ? b->size() : 0) + frame::max_prefix_bytes);
    append_envelope(buffer, written, t, id, re, b ? std::optional<std::span<const std::uint8_t>>(*b) : std::nullopt);
    return buffer;
}

std::expected<std::vector<std::uint8_t>, ProtocolError> Message::encode_frame() const {
    const std::size_t written = envelope_size_but_body(t, id, re, b.has_value());
    const std::size_t length = written + (b ? b->size() : 0);
    if (length > max_frame) return std::unexpected(ProtocolError::frame_too_large(length));
    // The length is known before a byte is written, so the prefix takes its place at the front.
    const std::size_t prefix = frame::prefix_size(length);
    const std::size_t body = b ? b->size() : 0;
    if (body > small_body) {
        std::vector<std::uint8_t> out;
        out.reserve(prefix + length);
        out.resize(prefix);
        frame::write_prefix(length, out);
        append_envelope(out, written, t, id, re, std::span<const std::uint8_t>(*b));
        return out;
    }
    // A small frame is made at its full size in one step and every byte written through one pointer.
    std::vector<std::uint8_t> out(prefix + length);
    std::uint8_t* p = out.data();
    std::uint64_t rest = length;
    for (; rest >= 0x80; rest >>= 7) *p++ = static_cast<std::uint8_t>((rest & 0x7F) | 0x80);
    *p++ = static_cast<std::uint8_t>(rest);
    p = put_envelope_head(p, t, id, re, b.has_value());
    detail::move_bytes(p, b ? b->data() : nullptr, body);
    return out;
}

std::expected<std::span<const std::uint8_t>, ProtocolError> Message::encode_frame(std::vector<std::uint8_t>& buffer) const {
    return encode_envelope_frame(t, id, re, b ? std::optional<std::span<const std::uint8_t>>(*b) : std::nullopt, buffer);
}

std::expected<Message, ProtocolError> Message::decode(std::span<const std::uint8_t> bytes) {
    return decode_envelope<Message>(bytes);
}

std::expected<MessageView, ProtocolError> MessageView::decode(std::span<const std::uint8_t> bytes) {
    return decode_envelope<MessageView>(bytes);
}

std::expected<std::span<const std::uint8_t>, ProtocolError> MessageView::encode_frame(
    std::vector<std::uint8_t>& buffer) const {
    return encode_envelope_frame(t, id, re, b, buffer);
}

std::expected<void, ProtocolError> Message::refuse_type(std::string_view expected) const {
    if (t == type_error) {
        auto body = b ? decode_error_body(*b) : decode_error_body(empty_map);
        if (!body) return std::unexpected(ProtocolError::malformed_message(t + ": " + body.error().text));
        return std::unexpected(ProtocolError::peer_error(std::move(body->code), body->msg.value_or(std::string())));
    }
    return std::unexpected(ProtocolError::unexpected_type(t, std::string(expected)));
}

Message Message::error(const ErrorCode& code, std::string_view message) {
    return error_body(ErrorBody{code, std::string(message)});
}

Message Message::error_from_string(const ErrorCode& code, std::string message) {
    return error_body(ErrorBody{code, std::move(message)});
}

std::vector<std::uint8_t> ErrorBody::encode() const {
    cbor::Writer w;
    w.map(msg ? 2 : 1);
    w.key(key_code).text(code.text());
    if (msg) w.key(key_msg).text(*msg);
    return w.take();
}

std::expected<ErrorBody, ProtocolError> ErrorBody::decode(std::span<const std::uint8_t> bytes) {
    auto body = decode_error_body(bytes);
    if (!body) return std::unexpected(ProtocolError::malformed_message(std::move(body.error().text)));
    return std::move(*body);
}

Message error_body(const ErrorBody& body) {
    Message m{std::string(type_error)};
    m.b = body.encode();
    return m;
}

std::ostream& operator<<(std::ostream& os, const Message& message) {
    os << "Message{t=" << std::quoted(message.t.view());
    if (message.id) os << ", id=" << *message.id;
    if (message.re) os << ", re=" << *message.re;
    if (message.b) os << ", b=" << message.b->size() << " bytes";
    return os << "}";
}

}  // namespace vellumtide::protocol
