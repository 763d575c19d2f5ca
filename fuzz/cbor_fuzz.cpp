// CBOR as a peer writes it, read every way the reader offers. Each reader has a direct path for the
// canonical shapes and a checked general path; a tag in front (55799, which means nothing of its own)
// sends the outermost item down the general path, so the answer for the bare bytes must be the one for
// the tagged bytes: the same value or the same error, with the reader as far on. Integers are the
// exception: they do not look past tags (only a bignum's own tag belongs to its number), so behind 55799
// both integer readers refuse, whatever follows; their direct path is held instead to the signed reader,
// which has none. Read inside arrays already entered, so the nesting limit is met at every depth; and the
// owning and the borrowing envelope decoders must agree, as must the envelope's direct reading and its
// checked one.
//
// Input: one control byte (how many one-entry arrays to enter first), then the item.

#include "fuzz_check.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
namespace cbor = vellumtide::protocol::cbor;
using vellumtide::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t self_describe[] = {0xD9, 0xD9, 0xF7};

template <typename T, typename Show>
std::string outcome(const std::expected<T, cbor::Error>& result, std::size_t at, Show show) {
    if (!result) return "error " + std::to_string(static_cast<int>(result.error().kind)) + " " + result.error().text;
    return show(*result) + " at " + std::to_string(at);
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// One reading of the item behind `depth` entered arrays, as text; `from` is where the item starts.
std::string read_once(const Bytes& input, std::size_t depth, std::size_t from, int how) {
    cbor::Reader r(input);
    for (std::size_t i = 0; i < depth; ++i) {
        auto array = r.enter_array();
        require(array.has_value(), "entering the wrapper arrays");
    }
    // Offsets are given from the item's start, so a tagged and a bare reading compare alike.
    const auto at = [&] { return r.offset() - from; };
    switch (how) {
    case 0: {
        auto v = r.skip();
        if (!v) return "error " + std::to_string(static_cast<int>(v.error().kind)) + " " + v.error().text;
        return "skipped at " + std::to_string(at());
    }
    case 1: {
        auto v = r.read_raw();
        // The tagged item's bytes hold the tag too: where the reader stands says how much was taken.
        return outcome(v, v ? at() : 0, [](auto) { return std::string("raw"); });
    }
    case 2: {
        auto v = r.read_uint();
        return outcome(v, v ? at() : 0, [](std::uint64_t n) { return std::to_string(n); });
    }
    case 3: {
        auto v = r.read_bool();
        return outcome(v, v ? at() : 0, [](bool b) { return std::string(b ? "true" : "false"); });
    }
    case 4: {
        auto v = r.read_text();
        return outcome(v, v ? at() : 0, [](const std::string& t) { return t; });
    }
    case 5: {
        auto v = r.read_text_view();
        return outcome(v, v ? at() : 0, [](std::string_view t) { return std::string(t); });
    }
    case 6: {
        auto v = r.read_bytes();
        return outcome(v, v ? at() : 0, [](const Bytes& b) { return text_of(b); });
    }
    case 7: {
        auto v = r.read_bytes_view();
        return outcome(v, v ? at() : 0, [](std::span<const std::uint8_t> b) { return text_of(b); });
    }
    case 8:
    case 9: {
        auto v = how == 8 ? r.enter_map() : r.enter_array();
        return outcome(v, v ? at() : 0, [&](const cbor::Container& c) {
            return std::to_string(c.remaining.value_or(~std::uint64_t{0})) + " depth " + std::to_string(r.depth());
        });
    }
    case 10: return r.take_null() ? "null at " + std::to_string(at()) : std::string("not null");
    default: {
        auto v = r.read_int();
        return outcome(v, v ? at() : 0, [](std::int64_t n) { return std::to_string(n); });
    }
    }
}

constexpr int ways_of_reading = 12;
constexpr int read_unsigned = 2;
constexpr int read_signed = 11;

std::string refused_behind_a_tag() {
    return "error " + std::to_string(static_cast<int>(cbor::Error::Kind::InvalidType)) +
           " invalid type: tag, expected (big)int";
}

// The unsigned reader's direct paths against the signed reader's checked one, on the bare item: the same
// number where both ranges hold it, the same refusal where neither reads a number, and each refusing only
// what lies outside its own range.
void integers_agree(const Bytes& bare, std::size_t depth) {
    const auto entered = [&] {
        cbor::Reader r(bare);
        for (std::size_t i = 0; i < depth; ++i) (void)r.enter_array();
        return r;
    };
    cbor::Reader ru = entered();
    cbor::Reader ri = entered();
    const auto u = ru.read_uint();
    const auto i = ri.read_int();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    using Kind = cbor::Error::Kind;
    if (u) {
        if (*u <= max) {
            require(i && static_cast<std::uint64_t>(*i) == *u && ri.offset() == ru.offset(),
                    "the integer readers read a number in both ranges differently");
        } else {
            require(!i && i.error().kind == Kind::IntegerOverflow, "the signed reader takes a number above its range");
        }
        return;
    }
    if (i) {
        require(*i < 0 && u.error().kind == Kind::NegativeInteger,
                "the unsigned reader refuses a number of its range, or not as negative");
        return;
    }
    switch (u.error().kind) {
    case Kind::NegativeInteger:
        require(i.error().kind == Kind::IntegerOverflow, "a negative number neither reader takes is not out of range");
        break;
    case Kind::IntegerOverflow:
        require(i.error().kind == Kind::IntegerOverflow, "the integer readers disagree on a number out of range");
        break;
    default:
        require(i.error().kind == u.error().kind && i.error().text == u.error().text,
                "the integer readers refuse a non-number differently");
    }
}

void readers_agree(std::size_t depth, std::span<const std::uint8_t> item) {
    Bytes bare(depth, 0x81);
    bare.insert(bare.end(), item.begin(), item.end());
    Bytes tagged(depth, 0x81);
    tagged.insert(tagged.end(), std::begin(self_describe), std::end(self_describe));
    tagged.insert(tagged.end(), item.begin(), item.end());
    for (int how = 0; how < ways_of_reading; ++how) {
        const std::string direct = read_once(bare, depth, depth, how);
        std::string general = read_once(tagged, depth, depth + sizeof self_describe, how);
        if (how == read_unsigned || how == read_signed) {
            require(general == refused_behind_a_tag(), "an integer reader looks past a tag");
            continue;
        }
        require(direct == general, "a reader's direct and general paths differ");
    }
    integers_agree(bare, depth);
}

void envelopes_agree(std::span<const std::uint8_t> bytes) {
    const auto owned = protocol::Message::decode(bytes);
    const auto view = protocol::MessageView::decode(bytes);
    // The envelope's direct reading and its checked one (a tag in front) give the same message or error.
    Bytes tagged(std::begin(self_describe), std::end(self_describe));
    tagged.insert(tagged.end(), bytes.begin(), bytes.end());
    const auto checked = protocol::Message::decode(tagged);
    require(owned.has_value() == checked.has_value(), "the direct and checked envelope readings disagree on success");
    require(owned ? *owned == *checked : owned.error() == checked.error(),
            "the direct and checked envelope readings give different results");
    require(owned.has_value() == view.has_value(), "the envelope decoders disagree on success");
    if (!owned) {
        require(owned.error() == view.error(), "the envelope decoders give different errors");
        return;
    }
    require(owned->t == view->t && owned->id == view->id && owned->re == view->re, "envelope fields differ");
    require(owned->b.has_value() == view->b.has_value(), "one envelope decoder lost the body");
    if (owned->b) require(text_of(*owned->b) == text_of(*view->b), "envelope bodies differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An item of one byte at least, so each array entered holds it.
    if (size < 2) return 0;
    const std::span<const std::uint8_t> item(data + 1, size - 1);
    // Up to 255 arrays, so the item's own nesting meets the limit of 256 from every depth.
    readers_agree(data[0], item);
    envelopes_agree(item);
    return 0;
}
