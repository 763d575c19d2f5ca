/*
 * Converts JSON values to CBOR bytes and back, so that message bodies can be handled as JSON. Each
 * direction is a recursive walk: to_cbor lets write append to one Writer, and to_json lets read
 * pull from one Reader, both starting at depth 0. JSON has no byte strings, so these travel as
 * text with a marker prefix, encoded and decoded by base64 and unbase64. Failures come back as
 * text through std::expected, and the first one ends the whole conversion.
 */
#include "json_cbor.hpp"

#include "vellumtide/protocol/cbor.hpp"

#include <array>
#include <string_view>

namespace vellumtide::scripted_phone {

namespace cbor = protocol::cbor;

namespace {

// Shared by write and read, which must agree on it. A text that itself starts with this prefix is
// taken for bytes when written, so it cannot be sent as CBOR text.
constexpr std::string_view bytes_prefix = "base64:";
// A character's position is its six-bit value; base64 indexes by it and unbase64 searches for it,
// so the order matters.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Deeper than any body the protocol allows; bounds the recursion on what a peer sends.
constexpr int max_depth = 32;

// Appends one value, recursing for elements. On failure the output may already hold a container's
// header and some of its items; to_cbor then returns the error instead of those bytes.
std::expected<void, std::string> write(cbor::Writer& out, const Json& value, int depth) {
    if (depth > max_depth) return std::unexpected(std::string("nested too deeply"));
    switch (value.type()) {
        case Json::value_t::null: out.null(); break;
        case Json::value_t::boolean: out.boolean(value.get<bool>()); break;
        case Json::value_t::number_unsigned: out.uint(value.get<std::uint64_t>()); break;
        case Json::value_t::number_integer: out.integer(value.get<std::int64_t>()); break;
        case Json::value_t::number_float: out.float64(value.get<double>()); break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (std::string_view(text).starts_with(bytes_prefix)) {
                auto bytes = unbase64(std::string_view(text).substr(bytes_prefix.size()));
                if (!bytes) return std::unexpected(bytes.error());
                out.bytes(*bytes);
            } else {
                out.text(text);
            }
            break;
        }
        case Json::value_t::array:
            // The header announces the element count, so exactly that many items must follow; a
            // failing element therefore ends the walk rather than being skipped.
            out.array(value.size());
            for (const auto& item : value)
                if (auto written = write(out, item, depth + 1); !written) return written;
            break;
        case Json::value_t::object:
            out.map(value.size());
            for (const auto& [key, item] : value.items()) {
                out.key(key);
                if (auto written = write(out, item, depth + 1); !written) return written;
            }
            break;
        case Json::value_t::binary: out.bytes(value.get_binary()); break;
        case Json::value_t::discarded: return std::unexpected(std::string("not a value"));
    }
    return {};
}

// Takes one complete item off the reader, nested ones included, leaving it at the item that
// follows. The container loops rely on this to step from element to element.
std::expected<Json, std::string> read(cbor::Reader& in, int depth) {
    if (depth > max_depth) return std::unexpected(std::string("nested too deeply"));
    auto fail = [](const cbor::Error& e) { return std::unexpected(e.text); };
    auto type = in.peek();
    if (!type) return fail(type.error());
    switch (*type) {
        case cbor::ItemType::Unsigned: {
            auto v = in.read_uint();
            if (!v) return fail(v.error());
            return Json(*v);
        }
        case cbor::ItemType::Negative: {
            auto v = in.read_int();
            if (!v) return fail(v.error());
            return Json(*v);
        }
        case cbor::ItemType::Bytes: {
            auto v = in.read_bytes_view();
            if (!v) return fail(v.error());
            // The bytes 4D 61 become "base64:TWE=", which write turns back into the same two
            // bytes.
            return Json(std::string(bytes_prefix) + base64(*v));
        }
        case cbor::ItemType::Text: {
            auto v = in.read_text();
            if (!v) return fail(v.error());
            return Json(std::move(*v));
        }
        case cbor::ItemType::Bool: {
            auto v = in.read_bool();
            if (!v) return fail(v.error());
            return Json(*v);
        }
        case cbor::ItemType::Float: {
            auto v = in.read_float();
            if (!v) return fail(v.error());
            return Json(*v);
        }
        case cbor::ItemType::Array: {
            auto items = in.enter_array();
            if (!items) return fail(items.error());
            Json array = Json::array();
            while (true) {
                auto more = in.has_next(*items);
                if (!more) return fail(more.error());
                if (!*more) break;
                auto item = read(in, depth + 1);
                if (!item) return item;
                array.push_back(std::move(*item));
            }
            return array;
        }
        case cbor::ItemType::Map: {
            auto entries = in.enter_map();
            if (!entries) return fail(entries.error());
            Json object = Json::object();
            while (true) {
                auto more = in.has_next(*entries);
                if (!more) return fail(more.error());
                if (!*more) break;
                std::string key;
                // JSON keys must be strings. Another kind of key is read as a value and its JSON
                // text used, so the integer 1 becomes "1". A failed peek also goes to the else
                // branch, where read peeks again.
                if (auto kind = in.peek(); kind && *kind == cbor::ItemType::Text) {
                    auto text = in.read_text();
                    if (!text) return fail(text.error());
                    key = std::move(*text);
                } else {
                    auto other = read(in, depth + 1);
                    if (!other) return other;
                    key = other->dump();
                }
                auto item = read(in, depth + 1);
                if (!item) return item;
                // A repeated key keeps its last value. The integer key 1 and the text key "1"
                // count as the same key here.
                object[key] = std::move(*item);
            }
            return object;
        }
        case cbor::ItemType::Null:
        case cbor::ItemType::Undefined:
        case cbor::ItemType::Simple: {
            // The item still has to be consumed, or the next read would start on it again.
            // Undefined and other simple values become null, so writing the result back yields a
            // CBOR null.
            if (auto skipped = in.skip(); !skipped) return fail(skipped.error());
            return Json(nullptr);
        }
    }
    return std::unexpected(std::string("unknown item"));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> to_cbor(const Json& value) {
    cbor::Writer out;
    if (auto written = write(out, value, 0); !written) return std::unexpected(written.error());
    return out.take();
}

std::expected<Json, std::string> to_json(std::span<const std::uint8_t> bytes) {
    cbor::Reader in(bytes);
    return read(in, 0);
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group count as zero, and the bounds checks below put '=' where
        // no input byte contributes. For 4D 61, n is 0x4D6100 and the indices 19, 22 and 4 give
        // "TWE=".
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0U) |
                                (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0U);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// Decoding ends at the first '=' or at the end of the text, so padding is optional. Line breaks
// and spaces are errors, and empty text gives no bytes.
std::expected<std::vector<std::uint8_t>, std::string> unbase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const auto at = alphabet.find(c);
        if (at == std::string_view::npos) return std::unexpected("not base64: " + std::string(text));
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        // count is how many low bits are still unused. In "TWE=", T and W make 12 bits: the upper
        // 8 give 4D and 4 stay. E makes 10: the next 8 give 61, and the last 2 are dropped. Older
        // bits shifted out at the top have already been output.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
        }
    }
    return out;
}

}  // namespace vellumtide::scripted_phone
