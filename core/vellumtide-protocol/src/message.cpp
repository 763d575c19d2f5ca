#include "vellumtide/protocol/message.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"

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
void set_body(std::optional<std::vector<std::uint8_t>>& b, std::span<const std::uint8_t> raw) {
    b.emplace(raw.begin(), raw.end());
}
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
            auto t = r.read_text();
            if (!t) return std::unexpected(std::move(t.error()));
            m.t = std::move(*t);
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
        return std::expected<M, ProtocolError>(std::in_place, std::string(), std::nullopt, std::nullopt, std::nullopt);
    else
        return std::expected<M, ProtocolError>(std::in_place, std::string());
}

template <class M>
std::expected<M, ProtocolError> decode_envelope(std::span<const std::uint8_t> bytes) {
    // One object returned on every path, so it is built in the caller's place.
    std::expected<M, ProtocolError> out = empty_message<M>();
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
            return std::unexpected(cbor::Error::invalid_type("text string key", cbor::to_string(*type)));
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

// The envelope map: t, id, re, b in that order, absent ones left out.
void write_envelope(cbor::Writer& w, std::string_view t, const std::optional<std::uint64_t>& id,
                    const std::optional<std::uint64_t>& re, std::optional<std::span<const std::uint8_t>> b) {
    w.map(1 + (id ? 1 : 0) + (re ? 1 : 0) + (b ? 1 : 0));
    w.key(key_type).text(t);
    if (id) w.key(key_id).uint(*id);
    if (re) w.key(key_re).uint(*re);
    if (b) w.key(key_body).raw(*b);
}

// The envelope written once, after room for the prefix, into the caller's buffer; then the prefix in front.
std::expected<std::span<const std::uint8_t>, ProtocolError> encode_envelope_frame(
    std::string_view t, const std::optional<std::uint64_t>& id, const std::optional<std::uint64_t>& re,
    std::optional<std::span<const std::uint8_t>> b, std::vector<std::uint8_t>& buffer) {
    constexpr std::uint8_t room[frame::max_prefix_bytes] = {};
    buffer.clear();
    buffer.reserve(frame::max_prefix_bytes + t.size() + (b ? b->size() : 0) + 32);
    cbor::Writer w(std::move(buffer));
    w.raw(room);
    write_envelope(w, t, id, re, b);
    buffer = w.take();
    auto framed = frame::seal(buffer);
    if (!framed) return std::unexpected(std::move(framed.error()));
    return std::span<const std::uint8_t>(*framed);
}

// An absent body reads as an empty map.
constexpr std::uint8_t empty_map[] = {0xA0};

}  // namespace

std::vector<std::uint8_t> Message::encode() const {
    std::vector<std::uint8_t> buffer;
    // Room for the frame prefix too, so framing the result needs no second buffer.
    buffer.reserve(t.size() + (b ? b->size() : 0) + 32 + frame::max_prefix_bytes);
    cbor::Writer w(std::move(buffer));
    write_envelope(w, t, id, re, b ? std::optional<std::span<const std::uint8_t>>(*b) : std::nullopt);
    return w.take();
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

std::expected<void, ProtocolError> Message::expect_type(std::string_view expected) const {
    if (t == expected) return {};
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
    os << "Message{t=" << std::quoted(message.t);
    if (message.id) os << ", id=" << *message.id;
    if (message.re) os << ", re=" << *message.re;
    if (message.b) os << ", b=" << message.b->size() << " bytes";
    return os << "}";
}

}  // namespace vellumtide::protocol
