#include "vellumtide/protocol/cbor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <limits>
#include <optional>

namespace vellumtide::protocol::cbor {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CborWriter, UsesShortestHeads) {
    Writer w;
    w.uint(23).uint(24).uint(255).uint(256).uint(65536).uint(std::uint64_t{1} << 32);
    const Bytes expected = {0x17, 0x18, 0x18, 0x18, 0xFF, 0x19, 0x01, 0x00, 0x1A, 0x00, 0x01, 0x00,
                            0x00, 0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(w.data(), expected);
}

TEST(CborWriter, WritesNegativeIntegersAndSimpleValues) {
    Writer w;
    w.integer(-1).integer(-24).integer(-25).integer(std::numeric_limits<std::int64_t>::min());
    w.boolean(false).boolean(true).null().float64(1.5);
    const Bytes expected = {0x20, 0x37, 0x38, 0x18, 0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xF4, 0xF5, 0xF6, 0xFB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(w.data(), expected);
}

// Pieces on either side of the writer's step between stored and appended pieces, read back between writes.
TEST(CborWriter, PiecesOfEverySizeKeepTheirOrder) {
    for (const bool reused : {false, true}) {
        Bytes buffer;
        if (reused) buffer.reserve(100000);
        Writer w = reused ? Writer(std::move(buffer)) : Writer();
        Bytes expected;
        for (const std::size_t size : {0, 1, 23, 24, 255, 256, 257, 1000, 70000, 3}) {
            const std::string text(size, static_cast<char>('a' + size % 26));
            w.text(text).uint(size);
            Writer alone;
            alone.text(text).uint(size);
            expected.insert(expected.end(), alone.data().begin(), alone.data().end());
            ASSERT_EQ(w.data(), expected) << "after a text of " << size << " bytes";
        }
        EXPECT_EQ(w.take(), expected);
    }
}

// A small body is held in the writer itself and moves to a buffer of its own as it outgrows it. Copies and moves
// made on either side of that step, and reads between writes, carry the same bytes on from there.
TEST(CborWriter, CopiesAndMovesKeepTheBytesWhereverTheyAreHeld) {
    for (const std::size_t size : {0, 1, 40, 61, 62, 63, 64, 65, 255, 256, 300}) {
        SCOPED_TRACE("a first text of " + std::to_string(size) + " bytes");
        const std::string first(size, 'f');
        Writer reference;
        reference.text(first).uint(1000).text("tail");
        const Bytes expected = reference.take();

        Writer w;
        w.text(first);
        Writer copied(w);
        Writer assigned;
        assigned.uint(5);
        assigned = w;
        Writer read_between = w;
        EXPECT_EQ(read_between.data(), Bytes(expected.begin(), expected.end() - 8));  // all but 1000 and "tail"
        Writer moved_from(w);
        Writer moved(std::move(moved_from));
        Writer move_assigned;
        move_assigned.text(std::string(100, 'o'));
        Writer move_source(w);
        move_assigned = std::move(move_source);
        for (Writer* writer : {&w, &copied, &assigned, &read_between, &moved, &move_assigned}) {
            writer->uint(1000).text("tail");
            EXPECT_EQ(writer->data(), expected);
            EXPECT_EQ(writer->take(), expected);
            // Taken, the writer starts again from nothing.
            writer->uint(3);
            EXPECT_EQ(writer->take(), Bytes{3});
        }
    }
}

TEST(CborRoundTrip, EveryScalarComesBack) {
    Writer w;
    const Bytes blob = {0x00, 0xFF, 0x10};
    w.array(9)
        .uint(std::numeric_limits<std::uint64_t>::max())
        .integer(std::numeric_limits<std::int64_t>::min())
        .integer(std::numeric_limits<std::int64_t>::max())
        .text("Zoë \xF0\x9F\x98\x80")
        .bytes(blob)
        .boolean(true)
        .null()
        .float64(-0.1)
        .map(0);
    const Bytes data = w.take();
    Reader r(data);
    auto array = r.enter_array();
    ASSERT_TRUE(array);
    const auto next = [&] { return r.has_next(*array).value(); };
    ASSERT_TRUE(next());
    EXPECT_EQ(r.read_uint().value(), std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(next());
    EXPECT_EQ(r.read_int().value(), std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(next());
    EXPECT_EQ(r.read_int().value(), std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(next());
    EXPECT_EQ(r.read_text_view().value(), "Zoë \xF0\x9F\x98\x80");
    ASSERT_TRUE(next());
    const std::size_t blob_at = r.offset();
    EXPECT_EQ(r.read_bytes().value(), blob);
    const auto blob_view = Reader(std::span(data).subspan(blob_at)).read_bytes_view().value();
    EXPECT_EQ(Bytes(blob_view.begin(), blob_view.end()), blob);
    EXPECT_EQ(blob_view.data(), data.data() + r.offset() - blob.size());
    ASSERT_TRUE(next());
    EXPECT_TRUE(r.read_bool().value());
    ASSERT_TRUE(next());
    EXPECT_TRUE(r.take_null());
    ASSERT_TRUE(next());
    EXPECT_EQ(r.read_float().value(), -0.1);
    ASSERT_TRUE(next());
    auto inner = r.enter_map();
    ASSERT_TRUE(inner);
    EXPECT_EQ(r.depth(), 2u);
    EXPECT_FALSE(r.has_next(*inner).value());
    EXPECT_FALSE(next());
    EXPECT_EQ(r.depth(), 0u);
    EXPECT_TRUE(r.at_end());
}

TEST(CborReader, ReadsHalfAndSingleFloats) {
    const Bytes data = {0xF9, 0x3C, 0x00, 0xF9, 0x7C, 0x00, 0xF9, 0x00, 0x01, 0xFA, 0x47, 0xC3, 0x50, 0x00};
    Reader r(data);
    EXPECT_EQ(r.read_float().value(), 1.0);
    EXPECT_TRUE(std::isinf(r.read_float().value()));
    EXPECT_EQ(r.read_float().value(), std::ldexp(1.0, -24));
    EXPECT_EQ(r.read_float().value(), 100000.0);
}

TEST(CborReader, IntegerRangesAreChecked) {
    const Bytes above = {0x1B, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Reader(above).read_int().error().kind, Error::Kind::IntegerOverflow);
    const Bytes below = {0x3B, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Reader(below).read_int().error().kind, Error::Kind::IntegerOverflow);
    const Bytes negative = {0x38, 0x63};
    EXPECT_EQ(Reader(negative).read_uint().error().kind, Error::Kind::NegativeInteger);
    EXPECT_EQ(Reader(negative).read_int().value(), -100);
}

TEST(CborReader, IndefiniteStringsAreJoined) {
    const Bytes text = {0x7F, 0x62, 'a', 'b', 0x61, 'c', 0xFF};
    EXPECT_EQ(Reader(text).read_text().value(), "abc");
    // A definite view cannot cover chunks.
    EXPECT_EQ(Reader(text).read_text_view().error().kind, Error::Kind::InvalidType);
    const Bytes bytes = {0x5F, 0x41, 0x01, 0x40, 0x42, 0x02, 0x03, 0xFF};
    EXPECT_EQ(Reader(bytes).read_bytes().value(), (Bytes{1, 2, 3}));
    EXPECT_EQ(Reader(bytes).read_bytes_view().error().kind, Error::Kind::InvalidType);
    const Bytes short_bytes = {0x43, 0x01, 0x02};
    EXPECT_EQ(Reader(short_bytes).read_bytes_view().error().kind, Error::Kind::Truncated);
    const Bytes mixed = {0x7F, 0x41, 'a', 0xFF};
    EXPECT_EQ(Reader(mixed).read_text().error().kind, Error::Kind::InvalidEncoding);
}

TEST(CborReader, PeekLooksPastTagsWithoutConsuming) {
    const Bytes data = {0xD8, 0x20, 0x63, 'u', 'r', 'l'};
    Reader r(data);
    EXPECT_EQ(r.peek().value(), ItemType::Text);
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_FALSE(r.take_null());
    EXPECT_EQ(r.read_text().value(), "url");
}

TEST(CborReader, RawItemIncludesTagsAndNestedItems) {
    const Bytes data = {0xC1, 0x82, 0xA1, 0x61, 'k', 0x01, 0x9F, 0xFF, 0x07};
    Reader r(data);
    auto raw = r.read_raw().value();
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), Bytes(data.begin(), data.end() - 1));
    EXPECT_EQ(r.read_uint().value(), 7u);
}

TEST(CborReader, StrayBreakIsRefused) {
    const Bytes data = {0xFF};
    EXPECT_EQ(Reader(data).skip().error().kind, Error::Kind::InvalidEncoding);
    const Bytes in_map = {0xBF, 0x61, 'k', 0xFF};
    EXPECT_EQ(Reader(in_map).skip().error().kind, Error::Kind::InvalidEncoding);
}

TEST(CborReader, SkipReportsTruncationInsideNesting) {
    const Bytes data = {0x82, 0x01, 0xA1, 0x61};
    EXPECT_EQ(Reader(data).skip().error().kind, Error::Kind::Truncated);
}

TEST(CborFields, SecondMarkIsDuplicate) {
    Fields f;
    EXPECT_TRUE(f.mark(3, "x"));
    EXPECT_TRUE(f.has(3));
    EXPECT_FALSE(f.has(2));
    EXPECT_EQ(f.mark(3, "x").error(), Error::duplicate_field("x"));
}

// --- well-formedness: what every way of reading refuses alike --------------------------------

struct FormCase {
    const char* name;
    Bytes data;
    std::optional<Error::Kind> error;  // none: well-formed
};

class CborWellFormed : public testing::TestWithParam<FormCase> {};

TEST_P(CborWellFormed, SkipAndTypedReadAgree) {
    const FormCase& c = GetParam();
    auto skipped = Reader(c.data).skip();
    Reader typed(c.data);
    std::expected<void, Error> read;
    if (auto type = typed.peek(); !type) {
        read = std::unexpected(type.error());
    } else if (*type == ItemType::Text) {
        if (auto t = typed.read_text(); !t) read = std::unexpected(t.error());
    } else if (*type == ItemType::Bytes) {
        if (auto b = typed.read_bytes(); !b) read = std::unexpected(b.error());
    } else if (auto raw = typed.read_raw(); !raw) {
        read = std::unexpected(raw.error());
    }
    if (c.error) {
        ASSERT_FALSE(skipped);
        EXPECT_EQ(skipped.error().kind, *c.error) << skipped.error();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, *c.error) << read.error();
    } else {
        EXPECT_TRUE(skipped) << skipped.error();
        EXPECT_TRUE(read) << read.error();
    }
}

// `levels` one-entry arrays around a zero, in their definite form.
Bytes nested_arrays(std::size_t levels) {
    Bytes out(levels, 0x81);
    out.push_back(0x00);
    return out;
}

const FormCase form_cases[] = {
    // Simple values below 32 have only the one-byte form (RFC 8949, section 3.3).
    {"TwoByteSimple0", {0xF8, 0x00}, Error::Kind::InvalidEncoding},
    {"TwoByteFalse", {0xF8, 0x14}, Error::Kind::InvalidEncoding},
    {"TwoByteNull", {0xF8, 0x16}, Error::Kind::InvalidEncoding},
    {"TwoByteSimple31", {0xF8, 0x1F}, Error::Kind::InvalidEncoding},
    {"TwoByteSimple32", {0xF8, 0x20}, std::nullopt},
    {"TwoByteSimple255", {0xF8, 0xFF}, std::nullopt},
    {"OneByteSimple16", {0xF0}, std::nullopt},
    {"TwoByteSimpleInArray", {0x82, 0x01, 0xF8, 0x10}, Error::Kind::InvalidEncoding},
    // Each chunk of an indefinite text must be valid UTF-8 on its own (RFC 8949, section 3.2.3).
    {"TextChunksEachValid", {0x7F, 0x62, 0xC3, 0xA9, 0x61, 'a', 0x60, 0xFF}, std::nullopt},
    {"TextCharacterSplitAcrossChunks", {0x7F, 0x61, 0xC3, 0x61, 0xA9, 0xFF}, Error::Kind::InvalidUtf8},
    {"TextFourByteCharacterSplit", {0x7F, 0x62, 0xF0, 0x9F, 0x62, 0x98, 0x80, 0xFF}, Error::Kind::InvalidUtf8},
    {"TextInvalidChunk", {0x7F, 0x61, 'a', 0x61, 0x80, 0xFF}, Error::Kind::InvalidUtf8},
    {"BytesSplitAnywhere", {0x5F, 0x41, 0xC3, 0x41, 0xA9, 0xFF}, std::nullopt},
    // Definite items deep inside definite ones: the nesting limit, counts beyond the input and text checks
    // hold however the walk over such an item goes.
    {"DefiniteNestingAtLimit", nested_arrays(max_depth), std::nullopt},
    {"DefiniteNestingBeyondLimit", nested_arrays(max_depth + 1), Error::Kind::TooDeep},
    {"CountBeyondInputInNesting", {0xA1, 0x61, 'k', 0x82, 0x01}, Error::Kind::Truncated},
    {"InvalidUtf8InNesting", {0x82, 0x00, 0xA1, 0x61, 'k', 0x62, 0xC3, 0x28}, Error::Kind::InvalidUtf8},
};

INSTANTIATE_TEST_SUITE_P(Table, CborWellFormed, testing::ValuesIn(form_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The levels a reader has entered count towards the limit of what it skips inside them, whether the deepest
// level is an array or a map of scalars.
TEST(CborReader, SkipCountsTheLevelsAlreadyEntered) {
    const auto innermost_map = [](std::size_t levels) {
        Bytes out(levels - 1, 0x81);
        out.insert(out.end(), {0xA2, 0x61, 'k', 0x00, 0x61, 'v', 0x61, 'w'});
        return out;
    };
    for (const std::size_t entered : {std::size_t{1}, std::size_t{100}, max_depth - 1}) {
        const std::size_t at_limit = max_depth - entered;
        for (const auto& [inner, map] : {std::pair{at_limit, false}, std::pair{at_limit + 1, false},
                                          std::pair{at_limit, true}, std::pair{at_limit + 1, true}}) {
            SCOPED_TRACE(map ? "map innermost" : "arrays only");
            Bytes data(entered, 0x81);
            const Bytes item = map ? innermost_map(inner) : nested_arrays(inner);
            data.insert(data.end(), item.begin(), item.end());
            Reader r(data);
            for (std::size_t i = 0; i < entered; ++i) ASSERT_TRUE(r.enter_array());
            const auto skipped = r.skip();
            const std::optional<Error::Kind> got = skipped ? std::nullopt : std::optional(skipped.error().kind);
            const std::optional<Error::Kind> expected =
                entered + inner <= max_depth ? std::nullopt : std::optional(Error::Kind::TooDeep);
            EXPECT_EQ(got, expected) << entered << " entered, " << inner << " inside";
            // A reader made at that depth counts the levels as if it had entered them.
            Reader at_depth(item, entered);
            const auto raw = at_depth.read_raw();
            EXPECT_EQ(raw ? std::nullopt : std::optional(raw.error().kind), expected) << entered << " deep, " << inner << " inside";
        }
    }
}

// A tag in front sends each reader down its general path; the answer must be the one it gives untagged
// (value, error kind and text, bytes consumed), for well-formed items and for cut and altered ones. Integers
// are the exception: a tag in front of one is refused (only a bignum's tag belongs to its number). Maps of
// scalars and strings, the shape most bodies have, are altered at every byte.
TEST(CborReader, TaggedAndUntaggedItemsReadAlike) {
    Writer w;
    w.array(17).uint(0).uint(24).uint(70000).integer(-300).text("").text("short key").text(std::string(300, 'x'));
    w.text("caf\xC3\xA9 \xF0\x9F\x98\x80").bytes(Bytes(40, 7)).boolean(true).null().float64(2.5);
    w.text(std::string(30, 'y')).bytes(Bytes(3, 9));
    w.map(2).key("a").array(2).uint(1).map(1).key("b").text("c").key("d").bytes(Bytes{1, 2});
    w.map(3).key("item").text("content://media/external/images/12345").key("size").uint(256).key("crop").boolean(true);
    w.map(6).key("n").integer(-300).key("caf\xC3\xA9").bytes(Bytes{1, 2, 3}).key("").null().key("x").uint(70000);
    w.key("s").raw(Bytes{0xF8, 0x20}).key("f").float64(0.5);
    w.map(0);
    const Bytes whole = w.take();
    // Every item of the array on its own, then cut at every length, then with each byte altered.
    std::vector<Bytes> items;
    Reader r(whole);
    auto array = r.enter_array();
    ASSERT_TRUE(array);
    while (*r.has_next(*array)) {
        const std::size_t from = r.offset();
        ASSERT_TRUE(r.skip());
        items.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(r.offset()));
    }
    items.push_back(whole);
    std::vector<Bytes> inputs;
    for (const Bytes& item : items) {
        for (std::size_t cut = 0; cut <= item.size(); ++cut) inputs.emplace_back(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(cut));
        const bool flat_map = item != whole && !item.empty() && (item[0] >> 5) == detail::major_map && item.size() < 80;
        for (std::size_t at = 0; at < (flat_map ? item.size() : std::min<std::size_t>(item.size(), 12)); ++at) {
            for (const std::uint8_t to : {0x00, 0x17, 0x18, 0x19, 0x1F, 0x3B, 0x5F, 0x61, 0x77, 0x78, 0x7F, 0x80, 0x9F,
                                          0xA1, 0xBF, 0xC2, 0xF5, 0xF8, 0xFF}) {
                Bytes altered = item;
                altered[at] = to;
                inputs.push_back(std::move(altered));
            }
        }
    }
    const Bytes self_describe = {0xD9, 0xD9, 0xF7};  // tag 55799: no meaning of its own
    // One way of reading, as text: the value or the error, and where the reader stands.
    using Read = std::function<std::string(Reader&)>;
    const auto shown = [](const auto& result, const Reader& reader, auto value) -> std::string {
        if (!result) return "error " + std::to_string(static_cast<int>(result.error().kind)) + " " + result.error().text;
        return value(*result) + " at " + std::to_string(reader.offset());
    };
    const std::vector<std::pair<const char*, Read>> reads = {
        {"read_bool", [&](Reader& x) { auto v = x.read_bool(); return shown(v, x, [](bool b) { return std::string(b ? "true" : "false"); }); }},
        {"read_text", [&](Reader& x) { auto v = x.read_text(); return shown(v, x, [](const std::string& t) { return t; }); }},
        {"read_text_view", [&](Reader& x) { auto v = x.read_text_view(); return shown(v, x, [](std::string_view t) { return std::string(t); }); }},
        {"read_bytes", [&](Reader& x) { auto v = x.read_bytes(); return shown(v, x, [](const Bytes& b) { return std::string(b.begin(), b.end()); }); }},
        {"read_bytes_view", [&](Reader& x) { auto v = x.read_bytes_view(); return shown(v, x, [](auto b) { return std::string(b.begin(), b.end()); }); }},
        {"enter_map", [&](Reader& x) { auto v = x.enter_map(); return shown(v, x, [](const Container& c) { return std::to_string(c.remaining.value_or(999)); }); }},
        {"enter_array", [&](Reader& x) { auto v = x.enter_array(); return shown(v, x, [](const Container& c) { return std::to_string(c.remaining.value_or(999)); }); }},
        {"skip", [&](Reader& x) {
             auto v = x.skip();
             if (!v) return "error " + std::to_string(static_cast<int>(v.error().kind)) + " " + v.error().text;
             return "skipped at " + std::to_string(x.offset());
         }},
        {"take_null", [&](Reader& x) { return x.take_null() ? "null at " + std::to_string(x.offset()) : std::string("not null"); }},
    };
    for (const Bytes& input : inputs) {
        Bytes tagged = self_describe;
        tagged.insert(tagged.end(), input.begin(), input.end());
        for (const auto& [name, read] : reads) {
            Reader plain(input);
            Reader behind_tag(tagged);
            std::string expected = read(behind_tag);
            // The tagged reader stands three bytes further on.
            if (const auto at = expected.rfind(" at "); at != std::string::npos && !expected.starts_with("error"))
                expected = expected.substr(0, at + 4) + std::to_string(std::stoul(expected.substr(at + 4)) - self_describe.size());
            EXPECT_EQ(read(plain), expected) << name << " of " << testing::PrintToString(input);
        }
        Reader uint_behind_tag(tagged);
        const auto refused = uint_behind_tag.read_uint();
        ASSERT_FALSE(refused) << testing::PrintToString(input);
        EXPECT_EQ(refused.error().text, "invalid type: tag, expected (big)int");
        Reader plain(input);
        (void)plain.read_uint();  // untagged, any input gives a value or an error, never a crash
    }
}

// A key with a one-byte head reads as the same key written with a two-byte head: value, error and position,
// whole or cut short, valid UTF-8 or not.
TEST(CborReader, KeysReadAlikeWithShortAndLongHeads) {
    std::vector<std::string> keys = {"", "t", "id", "item", "caf\xC3\xA9", "\xC3\x28", "\xFF", "abc\x80"};
    for (const std::size_t length : {std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{23}}) keys.emplace_back(length, 'k');
    keys.push_back(std::string(22, 'k') + "\xC3");
    for (const std::string& key : keys) {
        Bytes short_head = {static_cast<std::uint8_t>(0x60 | key.size())};
        short_head.insert(short_head.end(), key.begin(), key.end());
        short_head.push_back(0x01);
        Bytes long_head = {0x78, static_cast<std::uint8_t>(key.size())};
        long_head.insert(long_head.end(), key.begin(), key.end());
        long_head.push_back(0x01);
        for (std::size_t cut = 0; cut <= short_head.size(); ++cut) {
            Reader a(std::span<const std::uint8_t>(short_head).first(cut));
            Reader b(std::span<const std::uint8_t>(long_head).first(cut == 0 ? 0 : cut + 1));
            const auto from_short = a.read_key();
            const auto from_long = b.read_key();
            const auto shown = [](const std::expected<std::string_view, Error>& r, std::size_t at) {
                return r ? std::string(*r) + " at " + std::to_string(at) : "error " + r.error().text;
            };
            EXPECT_EQ(shown(from_short, a.offset()), shown(from_long, b.offset() == 0 ? 0 : b.offset() - 1))
                << testing::PrintToString(key) << " cut at " << cut;
        }
    }
}

struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
};

class CborUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(CborUtf8, ChecksWellFormedness) { EXPECT_EQ(is_valid_utf8(GetParam().text), GetParam().valid); }

const Utf8Case utf8_cases[] = {
    {"Ascii", "plain ascii text longer than eight", true},
    {"TwoByte", "\xC3\xA9", true},
    {"ThreeByte", "\xE2\x82\xAC", true},
    {"FourByte", "\xF0\x9F\x98\x80", true},
    {"Overlong", "\xC0\xAF", false},
    {"OverlongThree", "\xE0\x80\xAF", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"AboveMax", "\xF4\x90\x80\x80", false},
    {"Truncated", "abc\xE2\x82", false},
    {"LoneContinuation", "\x80", false},
};

INSTANTIATE_TEST_SUITE_P(Table, CborUtf8, testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The inline check reads short texts a word at a time in runs that differ by size: at every size up to past
// its limit, a byte that is not ASCII is seen wherever it stands, and decides as the full check does.
TEST(CborUtf8, InlineCheckSeesEveryByte) {
    for (std::size_t size = 0; size <= 80; ++size) {
        const std::string ascii(size, 'a');
        EXPECT_TRUE(detail::valid_utf8(reinterpret_cast<const std::uint8_t*>(ascii.data()), size)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            for (const std::string_view inserted : {std::string_view("\x80"), std::string_view("\xC3\xA9")}) {
                std::string text = ascii;
                text.replace(at, std::min(inserted.size(), size - at), inserted);
                text.resize(size);
                EXPECT_EQ(detail::valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), size), is_valid_utf8(text))
                    << size << " bytes, " << testing::PrintToString(text);
                EXPECT_EQ(is_valid_utf8(text), inserted.size() == 2 && at + 2 <= size) << size << " bytes at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace vellumtide::protocol::cbor
