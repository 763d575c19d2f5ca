/*
 * Translates file transfer messages to and from CBOR bodies. Encoders write a map whose announced
 * entry count has to match the keys that follow, then attach the bytes to a Message. Decoders
 * share read_map, which looks up each text key in a names array and hands its index to a callback
 * that fills the result. Required keys are checked after the map has ended, so their order does
 * not matter. The first failure stops decoding and comes back as a DecodeError. An error answer
 * from the peer is decoded the same way and then mapped to a FailReason.
 */
#include "vellumtide/core/transfer/messages.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/error_code.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vellumtide::core::transfer {

namespace cbor = protocol::cbor;
using protocol::Message;

namespace {

using Result = std::expected<void, DecodeError>;

DecodeError fail(std::string text) { return DecodeError{std::move(text)}; }
// Keeps just the text of a CBOR error; callers further up see no error kind.
DecodeError fail(const cbor::Error& error) { return DecodeError{error.text}; }

// CBOR keeps the major type in the top three bits of an item's first byte, hence the shifts by 5
// below. The byte 0xc2 splits into major 6 (tag) and number 2, a positive bignum.
constexpr std::uint8_t major_bytes = 2;
constexpr std::uint8_t major_tag = 6;
constexpr std::uint64_t tag_positive_bignum = 2;

// An integer member: a plain unsigned integer, or a positive bignum that fits 64 bits. Unlike the generic
// reader, any other tag around it makes the body invalid.
std::expected<std::uint64_t, DecodeError> read_u64(cbor::Reader& r) {
    // Takes the whole item off the outer reader as bytes, so that its tag can be inspected before
    // a second reader decodes the same bytes.
    auto raw = r.read_raw();
    if (!raw) return std::unexpected(fail(raw.error()));
    const std::span<const std::uint8_t> item = *raw;
    if (!item.empty() && (item[0] >> 5) == major_tag) {
        // The low five bits are the tag number itself below 24. The values 24 to 27 say that 1, 2,
        // 4 or 8 bytes follow with the number, highest byte first.
        const std::uint8_t info = item[0] & 0x1f;
        std::size_t head = 1;
        std::uint64_t tag = info;
        if (info >= 24) {
            if (info > 27) return std::unexpected(fail("malformed tag"));
            // For the bytes 0xd9 0x00 0x02, info is 25 and width 2; the loop gives tag 2 and head
            // becomes 3, so the longer spelling of the bignum tag passes as well.
            const std::size_t width = std::size_t{1} << (info - 24);
            if (item.size() < 1 + width) return std::unexpected(fail("malformed tag"));
            tag = 0;
            for (std::size_t i = 0; i < width; ++i) tag = (tag << 8) | item[1 + i];
            head = 1 + width;
        }
        if (tag != tag_positive_bignum) return std::unexpected(fail("tagged integer"));
        // The tagged content must start right after the head and be a byte string. In 0xc2 0x41
        // 0x05, head is 1 and 0x41 >> 5 is 2, so the item goes on to be read as 5.
        if (item.size() <= head || (item[head] >> 5) != major_bytes) return std::unexpected(fail("malformed bignum"));
    }
    // The checks above just filter tags. The value, of an untagged item too, is decoded here from
    // the complete item.
    cbor::Reader inner(item);
    auto value = inner.read_uint();
    if (!value) return std::unexpected(fail(value.error()));
    return *value;
}

std::expected<std::string, DecodeError> read_text(cbor::Reader& r) {
    auto text = r.read_text();
    if (!text) return std::unexpected(fail(text.error()));
    return std::move(*text);
}

// Optional text: null (or undefined) means absent.
std::expected<std::optional<std::string>, DecodeError> read_optional_text(cbor::Reader& r) {
    // For the caller this ends like a key that is not in the map: the field is empty.
    if (r.take_null()) return std::optional<std::string>{};
    auto text = read_text(r);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<bool, DecodeError> read_flag(cbor::Reader& r) {
    auto value = r.read_bool();
    if (!value) return std::unexpected(fail(value.error()));
    return *value;
}

// Reads a map whose keys must be text; `on_key` reads the value of a known key (index, name) and answers
// whether it knew the key; unknown keys are skipped with their value. A key given twice fails.
template <typename Known, typename OnKey>
Result read_map(cbor::Reader& r, const Known& names, OnKey on_key) {
    auto map = r.enter_map();
    if (!map) return std::unexpected(fail(map.error()));
    cbor::Fields seen;
    while (true) {
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(fail(more.error()));
        if (!*more) break;
        // Looking at the type before reading the key gives a key of another type its own error
        // text.
        auto type = r.peek();
        if (!type) return std::unexpected(fail(type.error()));
        if (*type != cbor::ItemType::Text) return std::unexpected(fail("map key that is not text"));
        auto key = r.read_key();
        if (!key) return std::unexpected(fail(key.error()));
        const auto found = std::find(names.begin(), names.end(), *key);
        if (found == names.end()) {
            // Without skipping the value, the next round would take it for a key.
            if (auto skipped = r.skip(); !skipped) return std::unexpected(fail(skipped.error()));
            continue;
        }
        // The index is the key's position in `names`, so the order of each names array and the
        // cases of its callback must change together.
        const auto index = static_cast<unsigned>(found - names.begin());
        // Marked before the value is read, so a second value cannot overwrite the first. Unknown
        // keys took the branch above and are not checked for repeats.
        if (auto marked = seen.mark(index, *found); !marked) return std::unexpected(fail(marked.error()));
        // The callback must consume exactly the one value of this key, or the reader loses its
        // place in the map.
        if (auto read = on_key(index); !read) return read;
    }
    return {};
}

// Appends the array's items to `out`, each one filled by `read_item`. A failure leaves the items
// read so far in `out`; the decoders here then return the error and drop the whole result.
template <typename Item, typename ReadItem>
Result read_array(cbor::Reader& r, std::vector<Item>& out, ReadItem read_item) {
    auto array = r.enter_array();
    if (!array) return std::unexpected(fail(array.error()));
    while (true) {
        auto more = r.has_next(*array);
        if (!more) return std::unexpected(fail(more.error()));
        if (!*more) break;
        Item item;
        if (auto read = read_item(r, item); !read) return read;
        out.push_back(std::move(item));
    }
    return {};
}

Result read_offer_file(cbor::Reader& r, OfferFile& file) {
    static constexpr std::array<std::string_view, 4> names{"name", "size", "folder", "blake3"};
    // Flags are needed because an empty name and a size of 0 are values a sender can give; the
    // fields alone could not tell them from a missing key.
    bool has_name = false;
    bool has_size = false;
    auto read = read_map(r, names, [&](unsigned index) -> Result {
        switch (index) {
        case 0: {
            auto name = read_text(r);
            if (!name) return std::unexpected(std::move(name.error()));
            file.name = std::move(*name);
            has_name = true;
            return {};
        }
        case 1: {
            auto size = read_u64(r);
            if (!size) return std::unexpected(std::move(size.error()));
            file.size = *size;
            has_size = true;
            return {};
        }
        case 2: {
            auto folder = read_optional_text(r);
            if (!folder) return std::unexpected(std::move(folder.error()));
            file.folder = std::move(*folder);
            return {};
        }
        // Index 3, "blake3". The digest is kept as the text that came; its form is not checked
        // here.
        default: {
            auto digest = read_optional_text(r);
            if (!digest) return std::unexpected(std::move(digest.error()));
            file.blake3 = std::move(*digest);
            return {};
        }
        }
    });
    if (!read) return read;
    if (!has_name || !has_size) return std::unexpected(fail("file without name or size"));
    return {};
}

Result read_marker(cbor::Reader& r, RecordingMarker& marker) {
    static constexpr std::array<std::string_view, 2> names{"at_ms", "label"};
    bool has_at = false;
    auto read = read_map(r, names, [&](unsigned index) -> Result {
        if (index == 0) {
            auto at = read_u64(r);
            if (!at) return std::unexpected(std::move(at.error()));
            marker.at_ms = *at;
            has_at = true;
            return {};
        }
        auto label = read_optional_text(r);
        if (!label) return std::unexpected(std::move(label.error()));
        marker.label = std::move(*label);
        return {};
    });
    if (!read) return read;
    if (!has_at) return std::unexpected(fail("marker without at_ms"));
    return {};
}

// A missing body is an empty map.
constexpr std::array<std::uint8_t, 1> empty_map{0xa0};

// 0xa0 is a CBOR map with no entries. A message without a body thus takes the normal path and
// fails on its missing required key.
std::span<const std::uint8_t> body_or_empty(std::optional<std::span<const std::uint8_t>> body) {
    return body ? *body : std::span<const std::uint8_t>(empty_map);
}

// The span points into the message's own bytes, so the message must outlive it.
std::optional<std::span<const std::uint8_t>> body_of(const Message& message) {
    if (!message.b) return std::nullopt;
    return std::span<const std::uint8_t>(*message.b);
}

struct AnswerError {
    std::string code;
    std::optional<std::string> msg;
};

std::expected<AnswerError, DecodeError> decode_error_body(std::optional<std::span<const std::uint8_t>> body) {
    static constexpr std::array<std::string_view, 2> names{"code", "msg"};
    cbor::Reader r(body_or_empty(body));
    AnswerError out;
    bool has_code = false;
    auto read = read_map(r, names, [&](unsigned index) -> Result {
        if (index == 0) {
            auto code = read_text(r);
            if (!code) return std::unexpected(std::move(code.error()));
            out.code = std::move(*code);
            has_code = true;
            return {};
        }
        auto msg = read_optional_text(r);
        if (!msg) return std::unexpected(std::move(msg.error()));
        out.msg = std::move(*msg);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!has_code) return std::unexpected(fail("error body without code"));
    return out;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char. The comparison goes byte by byte.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    return it != text.end();
}

Message with_body(std::string_view type, std::vector<std::uint8_t> body) {
    Message message{std::string(type)};
    message.b = std::move(body);
    return message;
}

}  // namespace

Message stream_header_message() {
    cbor::Writer w;
    w.map(3).key("svc").text(stream_svc).key("op").text(stream_op).key("v").uint(stream_version);
    return with_body(type_stream, w.take());
}

Message offer_message(const FilesOffer& offer) {
    cbor::Writer w;
    // Each optional key counts under the same condition that writes it below. An offer with
    // `recording` set, two markers and `open_on_arrival` unset has 2 + 1 + 1 + 0 = 4 entries; a
    // count that differs from the keys written would make the body malformed.
    const std::uint64_t entries = 2 + (offer.recording ? 1 : 0) + (offer.markers.empty() ? 0 : 1) +
                                  (offer.open_on_arrival ? 1 : 0);
    w.map(entries).key("id").text(offer.id).key("files").array(offer.files.size());
    for (const OfferFile& file : offer.files) {
        // A file with a folder but no digest announces 2 + 1 + 0 = 3 entries.
        w.map(2 + (file.folder ? 1 : 0) + (file.blake3 ? 1 : 0)).key("name").text(file.name).key("size").uint(file.size);
        if (file.folder) w.key("folder").text(*file.folder);
        if (file.blake3) w.key("blake3").text(*file.blake3);
    }
    // Flags that are off and an empty marker list are left out; the decoder then leaves those
    // fields untouched.
    if (offer.recording) w.key("recording").boolean(true);
    if (!offer.markers.empty()) {
        w.key("markers").array(offer.markers.size());
        for (const RecordingMarker& marker : offer.markers) {
            w.map(marker.label ? 2 : 1).key("at_ms").uint(marker.at_ms);
            if (marker.label) w.key("label").text(*marker.label);
        }
    }
    if (offer.open_on_arrival) w.key("open_on_arrival").boolean(true);
    return with_body(type_offer, w.take());
}

std::expected<FilesOffer, DecodeError> decode_offer_body(std::optional<std::span<const std::uint8_t>> body) {
    static constexpr std::array<std::string_view, 5> names{"id", "files", "recording", "markers", "open_on_arrival"};
    cbor::Reader r(body_or_empty(body));
    FilesOffer offer;
    bool has_id = false;
    bool has_files = false;
    auto read = read_map(r, names, [&](unsigned index) -> Result {
        switch (index) {
        case 0: {
            auto id = read_text(r);
            if (!id) return std::unexpected(std::move(id.error()));
            offer.id = std::move(*id);
            has_id = true;
            return {};
        }
        case 1:
            // The key being there is what counts: an empty array passes this decoder.
            has_files = true;
            return read_array(r, offer.files, read_offer_file);
        case 2: {
            auto flag = read_flag(r);
            if (!flag) return std::unexpected(std::move(flag.error()));
            offer.recording = *flag;
            return {};
        }
        case 3: return read_array(r, offer.markers, read_marker);
        default: {
            auto flag = read_flag(r);
            if (!flag) return std::unexpected(std::move(flag.error()));
            offer.open_on_arrival = *flag;
            return {};
        }
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!has_id || !has_files) return std::unexpected(fail("offer without id or files"));
    return offer;
}

// A failed frame, another message type and a body that does not decode all give nullopt, so the
// caller cannot tell them apart. The rules of is_valid_offer are a separate step.
std::optional<FilesOffer> decode_offer(const std::expected<Message, protocol::ProtocolError>& frame) {
    if (!frame || !frame->expect_type(type_offer)) return std::nullopt;
    auto offer = decode_offer_body(body_of(*frame));
    if (!offer) return std::nullopt;
    return std::move(*offer);
}

bool is_valid_offer(const FilesOffer& offer) { return protocol::messages::is_valid_files_offer(offer); }

// No id or file name goes along, so the reader can match an offset to its file by position alone.
// The order of `have` must therefore be kept.
Message accept_message(std::span<const std::uint64_t> have) {
    cbor::Writer w;
    w.map(1).key("have").array(have.size());
    for (std::uint64_t offset : have) w.uint(offset);
    return with_body(type_accept, w.take());
}

// An empty array is accepted, while a missing "have" key is an error. Each offset goes through
// read_u64 and its tag rules.
std::expected<std::vector<std::uint64_t>, DecodeError> decode_accept(const Message& message) {
    static constexpr std::array<std::string_view, 1> names{"have"};
    cbor::Reader r(body_or_empty(body_of(message)));
    std::vector<std::uint64_t> have;
    bool has_have = false;
    auto read = read_map(r, names, [&](unsigned) -> Result {
        has_have = true;
        return read_array(r, have, [](cbor::Reader& reader, std::uint64_t& offset) -> Result {
            auto value = read_u64(reader);
            if (!value) return std::unexpected(std::move(value.error()));
            offset = *value;
            return {};
        });
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!has_have) return std::unexpected(fail("accept without have"));
    return have;
}

// The counterpart of decode_transfer_ref, which reads this body back.
Message control_message(std::string_view type, std::string_view id) {
    cbor::Writer w;
    w.map(1).key("id").text(id);
    return with_body(type, w.take());
}

std::expected<std::string, DecodeError> decode_transfer_ref(std::optional<std::span<const std::uint8_t>> body) {
    static constexpr std::array<std::string_view, 1> names{"id"};
    cbor::Reader r(body_or_empty(body));
    // The optional doubles as the presence flag: an empty text still counts as an id that was
    // given.
    std::optional<std::string> id;
    auto read = read_map(r, names, [&](unsigned) -> Result {
        auto text = read_text(r);
        if (!text) return std::unexpected(std::move(text.error()));
        id = std::move(*text);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!id) return std::unexpected(fail("reference without id"));
    return std::move(*id);
}

FailReason failure_from_answer(const Message& answer) {
    auto body = decode_error_body(body_of(answer));
    // The message type is not checked first. An answer whose body has no readable code is reported
    // by its type.
    if (!body) return FailReason::other("unexpected " + answer.t);
    const auto code = protocol::ErrorCode::parse(body->code);
    using Kind = protocol::ErrorCode::Kind;
    switch (code.kind()) {
    case Kind::Denied: return FailReason::of(FailReason::Kind::Denied);
    // The peer's busy code is reported to the user of this function as a lack of space.
    case Kind::Busy: return FailReason::of(FailReason::Kind::NoSpace);
    case Kind::BadMessage:
        // The code alone does not single out an integrity failure, so the message text decides.
        // "Integrity mismatch" gives Integrity; without that word, or without a message, the
        // result is the general "refused: " text below.
        if (body->msg && contains_ignoring_case(*body->msg, "integrity")) return FailReason::of(FailReason::Kind::Integrity);
        break;
    default: break;
    }
    return FailReason::other("refused: " + std::string(code.text()));
}

}  // namespace vellumtide::core::transfer
