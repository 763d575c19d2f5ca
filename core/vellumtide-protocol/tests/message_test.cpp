/*
 * Tests how messages become CBOR envelopes and length-prefixed frames, how they are read back, and
 * how error replies are built and interpreted. Small helpers assemble wire bytes by hand or
 * through the CBOR writer, and those bytes are the reference the message code is held to. Tables
 * of cases feed the parameterised tests; the decode table and the envelope shapes are also reused
 * to compare two ways of reading the same input. The frame tests pass one buffer through messages
 * of very different sizes, so the order of the frame table matters: small messages must follow the
 * largest.
 */
#include "vellumtide/protocol/message.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vellumtide::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte pieces in the order given, so a case can mix hand-written heads with items made by
// text(). An empty piece adds nothing.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives one complete CBOR text item, head included: text("t") is 0x61 0x74. It serves for map keys
// as well as for text values.
Bytes text(std::string_view s) {
    cbor::Writer w;
    w.text(s);
    return w.take();
}

// Each 0x81 opens an array whose single item is the next byte, so the number of bytes equals the
// nesting depth. Needs at least one level, because back() on an empty vector is undefined.
Bytes nested_arrays(std::size_t levels) {
    Bytes out(levels, 0x81);  // array of one item, nested
    out.back() = 0x80;        // innermost: empty array
    return out;
}

TEST(Message, MinimalOkIsSixBytes) {
    const Message m{"ok"};
    // 0xA1 opens a map of one pair, 0x61 0x74 is the key "t", and 0x62 0x6F 0x6B is the text "ok":
    // one, two and three bytes.
    const Bytes expected = {0xA1, 0x61, 0x74, 0x62, 0x6F, 0x6B};
    EXPECT_EQ(m.encode(), expected);
    auto back = Message::decode(expected);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, m);
}

TEST(Message, OkReplyToRequestSevenIsTenBytes) {
    Message m{"ok"};
    m.re = 7;
    // The second pair adds four bytes to the minimal six: 0x62 0x72 0x65 for the key "re", then 7
    // inside a single head byte, as integers below 24 need no further bytes. The map head becomes
    // 0xA2.
    const Bytes expected = {0xA2, 0x61, 0x74, 0x62, 0x6F, 0x6B, 0x62, 0x72, 0x65, 0x07};
    EXPECT_EQ(m.encode(), expected);
    EXPECT_EQ(*Message::decode(expected), m);
}

TEST(Message, WritesFieldsInFixedOrderAndRoundTrips) {
    Message m{"device.ring"};
    // 300 is 0x012C, too large for one length byte, so it is written as 0x19 0x01 0x2C.
    m.id = 300;
    // The largest value takes the widest head, 0x1B followed by eight bytes of 0xFF.
    m.re = std::numeric_limits<std::uint64_t>::max();
    cbor::Writer body;
    body.map(1).key("loud").boolean(true);
    // The body is an already encoded CBOR item. It goes into the envelope unchanged, not wrapped
    // in a byte string, which is why the expected bytes end with *m.b itself.
    m.b = body.take();
    const Bytes encoded = m.encode();
    const Bytes expected = concat({{0xA4}, text("t"), text("device.ring"), text("id"), {0x19, 0x01, 0x2C}, text("re"),
                                   {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, text("b"), *m.b});
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(*Message::decode(encoded), m);
}

// One row of the decode table. When expected is set the input must decode to exactly that message
// and kind is not looked at; when it is empty, kind selects the diagnostic to search for.
struct DecodeCase {
    const char* name;
    Bytes input;
    std::optional<Message> expected;  // none: malformed
    cbor::Error::Kind kind = cbor::Error::Kind::InvalidType;
};

// Builds an expected message in one expression. The argument b must be one encoded CBOR item, such
// as Bytes{0x01} for the integer 1, not the plain content.
Message with(std::string t, std::optional<std::uint64_t> id, std::optional<std::uint64_t> re, std::optional<Bytes> b) {
    Message m{std::move(t)};
    m.id = id;
    m.re = re;
    m.b = std::move(b);
    return m;
}

// Shared by the table tests and by DirectAndCheckedReadingsAgree, so a row added here is also run
// through the comparison of the two readings. Row names become test names and must be unique.
std::vector<DecodeCase> decode_cases() {
    using K = cbor::Error::Kind;
    // One byte over the key limit. Its row spells the head by hand as 0x79 0x10 0x01, where 0x1001
    // is 4097, so the length there must change together with this one.
    const Bytes key_4097(4097, 'k');
    // Depth counts the envelope map: 255 arrays in the body reach level 256 and pass, 256 arrays
    // do not. A bignum id is judged by value, so nine bytes with a leading zero fit while 0x01 and
    // eight zeros, 2 to the 64th, overflow. A null still counts as a use of its key, so a second
    // id after it is a duplicate. Tags around a null body vanish with it, but a tag on a real body
    // stays in its bytes. Huge declared lengths and counts must end as truncated input.
    std::vector<DecodeCase> cases = {
        {"OtherKeyOrder", concat({{0xA3}, text("b"), {0x01}, text("re"), {0x05}, text("t"), text("x")}),
         with("x", {}, 5, Bytes{0x01})},
        {"NullIdIsAbsent", concat({{0xA2}, text("t"), text("x"), text("id"), {0xF6}}), with("x", {}, {}, {})},
        {"UndefinedReIsAbsent", concat({{0xA2}, text("t"), text("x"), text("re"), {0xF7}}), with("x", {}, {}, {})},
        {"NullBodyIsAbsent", concat({{0xA2}, text("t"), text("x"), text("b"), {0xF6}}), with("x", {}, {}, {})},
        {"TaggedNullBodyIsAbsent", concat({{0xA2}, text("t"), text("x"), text("b"), {0xCE, 0xCE, 0xF6}}), with("x", {}, {}, {})},
        {"LargestId", concat({{0xA2}, text("t"), text("x"), text("id"), {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
         with("x", 0xFFFFFFFFFFFFFFFFull, {}, {})},
        {"BignumIdFitting", concat({{0xA2}, text("t"), text("x"), text("id"), {0xC2, 0x49, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
         with("x", 0xFFFFFFFFFFFFFFFFull, {}, {})},
        {"ByteStringKeys", concat({{0xA2, 0x41, 't'}, text("x"), {0x42, 'i', 'd', 0x03}}), with("x", 3, {}, {})},
        {"IndefiniteMapAndType", concat({{0xBF}, text("t"), {0x7F, 0x61, 'a', 0x61, 'b', 0xFF}, {0xFF}}),
         with("ab", {}, {}, {})},
        {"TaggedMapAndBodyKeepsTag", concat({{0xD9, 0xD9, 0xF7, 0xA2}, text("t"), text("x"), text("b"), {0xC1, 0x1A, 0, 0, 0, 1}}),
         with("x", {}, {}, Bytes{0xC1, 0x1A, 0, 0, 0, 1})},
        {"UnknownKeySkipped",
         concat({{0xA2}, text("t"), text("x"), text("extra"), {0x83, 0x01, 0x39, 0x01, 0x00, 0xA1}, text("k"), {0x80}}),
         with("x", {}, {}, {})},
        {"TrailingMapIgnored", concat({{0xA1}, text("t"), text("x"), {0xA1}, text("t"), text("y")}), with("x", {}, {}, {})},
        {"DepthLimitReached", concat({{0xA2}, text("t"), text("x"), text("b"), nested_arrays(255)}),
         with("x", {}, {}, nested_arrays(255))},
        {"NonShortestTypeHead", Bytes{0xA1, 0x61, 't', 0x78, 0x01, 'x'}, with("x", {}, {}, {})},
        {"EveryFieldThenUnknown", concat({{0xA5}, text("t"), text("x"), text("id"), {0x01}, text("re"), {0x02}, text("b"),
                                          {0x80}, text("zz"), {0x00}}),
         with("x", 1, 2, Bytes{0x80})},
        // Malformed.
        {"DuplicateType", concat({{0xA2}, text("t"), text("x"), text("t"), text("y")}), {}, K::DuplicateField},
        {"DuplicateIdAsBytesKey", concat({{0xA3}, text("t"), text("x"), text("id"), {0x01, 0x42, 'i', 'd', 0x02}}), {}, K::DuplicateField},
        {"DuplicateNullId", concat({{0xA3}, text("t"), text("x"), text("id"), {0xF6}, text("id"), {0x01}}), {}, K::DuplicateField},
        {"DuplicateBody", concat({{0xA3}, text("t"), text("x"), text("b"), {0x01}, text("b"), {0x02}}), {}, K::DuplicateField},
        {"MissingType", concat({{0xA1}, text("id"), {0x01}}), {}, K::MissingField},
        {"InvalidUtf8InBody", concat({{0xA2}, text("t"), text("x"), text("b"), {0xA1, 0x61, 'k', 0x62, 0xC3, 0x28}}), {},
         K::InvalidUtf8},
        {"TruncatedBody", concat({{0xA2}, text("t"), text("x"), text("b"), {0xA2, 0x61, 'k', 0x01}}), {}, K::Truncated},
        {"NegativeId", concat({{0xA2}, text("t"), text("x"), text("id"), {0x20}}), {}, K::NegativeInteger},
        {"NegativeBignumId", concat({{0xA2}, text("t"), text("x"), text("id"), {0xC3, 0x41, 0x01}}), {}, K::NegativeInteger},
        {"BignumIdTwoToThe64", concat({{0xA2}, text("t"), text("x"), text("id"), {0xC2, 0x49, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}}),
         {}, K::IntegerOverflow},
        {"TextId", concat({{0xA2}, text("t"), text("x"), text("id"), text("1")}), {}, K::InvalidType},
        {"NumericType", concat({{0xA1}, text("t"), {0x01}}), {}, K::InvalidType},
        {"TooDeep", concat({{0xA2}, text("t"), text("x"), text("b"), nested_arrays(256)}), {}, K::TooDeep},
        {"TooDeepInSkippedValue", concat({{0xA2}, text("t"), text("x"), text("z"), nested_arrays(256)}), {}, K::TooDeep},
        {"Truncated", concat({{0xA2}, text("t"), text("x"), text("id")}), {}, K::Truncated},
        {"TruncatedText", Bytes{0xA1, 0x61, 't', 0x65, 'a', 'b'}, {}, K::Truncated},
        {"HugeTextLength", Bytes{0xA1, 0x61, 't', 0x7B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, K::Truncated},
        {"HugeMapCount", Bytes{0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, K::Truncated},
        {"KeyOf4097Bytes", concat({{0xA2}, text("t"), text("x"), {0x79, 0x10, 0x01}, key_4097, {0x00}}), {}, K::KeyTooLong},
        {"IntegerKey", concat({{0xA2}, text("t"), text("x"), {0x01, 0x01}}), {}, K::InvalidKey},
        {"IndefiniteKey", concat({{0xA2}, text("t"), text("x"), {0x7F, 0x61, 'a', 0xFF, 0x01}}), {}, K::InvalidKey},
        {"InvalidUtf8Type", Bytes{0xA1, 0x61, 't', 0x62, 0xC3, 0x28}, {}, K::InvalidUtf8},
        {"Array", Bytes{0x81, 0x01}, {}, K::InvalidType},
        {"BareText", text("ok"), {}, K::InvalidType},
        {"Empty", Bytes{}, {}, K::Truncated},
        {"ReservedHead", Bytes{0xA1, 0x61, 't', 0x7C}, {}, K::InvalidEncoding},
    };
    // A key of exactly 4,096 bytes is still accepted.
    const Bytes key_4096(4096, 'k');
    // The head 0x79 0x10 0x00 declares 0x1000, or 4096, bytes. The key is unknown, so it and its
    // value 0x00 are skipped and only the type remains.
    cases.push_back({"KeyOf4096Bytes", concat({{0xA2}, text("t"), text("x"), {0x79, 0x10, 0x00}, key_4096, {0x00}}),
                     with("x", {}, {}, {})});
    // The rows that succeed and those that fail share one table; the tests tell them apart by
    // whether expected is set.
    return cases;
}

// Words the reader's diagnostic uses for each case.
std::string_view diagnostic_of(cbor::Error::Kind kind) {
    using K = cbor::Error::Kind;
    // These are fragments, matched with find, so they need only occur somewhere in the error text.
    // DiagnosticsNameTheirCase checks some texts in full.
    switch (kind) {
    case K::Truncated: return "unexpected end of input";
    case K::InvalidType: return "invalid type";
    case K::MissingField: return "missing field";
    case K::DuplicateField: return "duplicate field";
    // Only the shared tail, because the same kind covers both a plain negative integer and a
    // negative bignum.
    case K::NegativeInteger: return ", expected u64";
    case K::IntegerOverflow: return "invalid type: large integer, expected u64";
    case K::TooDeep: return "nesting deeper than 256 levels";
    // The number comes from the KeyOf4097Bytes row, the only one of this kind. Changing that row's
    // key length means changing this text too.
    case K::KeyTooLong: return "map key of 4097 bytes exceeds the 4096 byte limit";
    case K::InvalidKey: return "expected str";
    case K::InvalidUtf8: return "invalid UTF-8";
    case K::InvalidEncoding: return "reserved";
    }
    // Reached by a kind that has no case above. The search for it then fails unless the diagnostic
    // happens to hold a question mark, which points to the missing case.
    return "?";
}

// Adds no fixture state; it lets two tests run over the same table, one for the owning decoder and
// one for the borrowing one.
class MessageDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(MessageDecode, GivesMessageOrDiagnostic) {
    const auto& c = GetParam();
    auto r = Message::decode(c.input);
    // A row is either an accepted message or an error, so the accepted branch returns before the
    // error checks, which would read an error that does not exist.
    if (c.expected) {
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, *c.expected);
        return;
    }
    // The streamed *r is evaluated only if the assertion fails, which is exactly when a value is
    // there to print.
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().kind(), ProtocolError::Kind::MalformedMessage);
    EXPECT_NE(r.error().text().find(diagnostic_of(c.kind)), std::string::npos) << r.error().text();
    // text() is the bare diagnostic and message() puts the kind in front of it. Both are pinned
    // here, since callers can see either.
    EXPECT_EQ(r.error().message(), "malformed message: " + r.error().text());
}

// The borrowing decoder accepts and refuses exactly what the owning one does, its body a view of the input.
TEST_P(MessageDecode, ViewGivesTheSameMessageOrDiagnostic) {
    const auto& c = GetParam();
    // The owning decoder is the reference here. Its own results are checked against the table by
    // the test above, so this one needs only to show that the two agree.
    auto owned = Message::decode(c.input);
    auto view = MessageView::decode(c.input);
    if (!owned) {
        ASSERT_FALSE(view.has_value());
        // Compares whole errors, not fragments, so both decoders must fail for the same reason
        // with the same words.
        EXPECT_EQ(view.error(), owned.error());
        return;
    }
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->t, owned->t);
    EXPECT_EQ(view->id, owned->id);
    EXPECT_EQ(view->re, owned->re);
    ASSERT_EQ(view->b.has_value(), owned->b.has_value());
    // Without a body there is no span to examine, and the presence of one was already compared.
    if (!view->b) return;
    EXPECT_EQ(Bytes(view->b->begin(), view->b->end()), *owned->b);
    // The two pointer checks prove that the body lies inside the input, so nothing was copied. The
    // view therefore stays usable only while the input lives.
    EXPECT_GE(view->b->data(), c.input.data());
    EXPECT_LE(view->b->data() + view->b->size(), c.input.data() + c.input.size());
}

// The row name becomes the test name suffix, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, MessageDecode, testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The envelope bytes item by item as the CBOR writer writes them: t, id, re, b, shortest heads.
Bytes written_by_writer(const Message& m) {
    cbor::Writer w;
    // The pair count is written before the pairs and must match the keys added below. A message
    // with id and b but no re gives 1 + 1 + 0 + 1 = 3, so the head is 0xA3.
    w.map(1 + (m.id ? 1 : 0) + (m.re ? 1 : 0) + (m.b ? 1 : 0));
    w.key("t").text(m.t);
    if (m.id) w.key("id").uint(*m.id);
    if (m.re) w.key("re").uint(*m.re);
    // raw() appends the body as the item it already is; bytes() would wrap it in a byte string and
    // change its meaning.
    if (m.b) w.key("b").raw(*m.b);
    return w.take();
}

// A byte string item of exactly `size` bytes, head included (size above 3).
Bytes byte_string_item(std::size_t size) {
    const std::size_t content = size <= 25 ? size - 1 : size <= 258 ? size - 2 : size <= 65539 ? size - 3 : size - 5;
    cbor::Writer w;
    w.bytes(Bytes(content, 0x5A));
    return w.take();
}

// Around a typical request, one field at a time: every head width of the type, id and re, and bodies on
// both sides of the size the encoder copies in place.
std::vector<Message> envelope_shapes() {
    cbor::Writer small;
    small.map(3).key("item").text("content://media/external/images/12345").key("size").uint(256).key("crop").boolean(true);
    // The other shapes start as copies of this message and change one field, so a mismatch points
    // at the field that was varied.
    const Message base = with("photos.thumbnail", 5, {}, small.take());
    std::vector<Message> shapes = {base, with("ok", {}, {}, {}), with("", {}, {}, {})};
    // Text lengths up to 23 fit in the head byte, 24 to 255 take one more byte and 256 takes two.
    // The inline capacity and one above it add the step from inline to heap storage.
    for (const std::size_t length : {std::size_t{1}, std::size_t{23}, std::size_t{24}, MessageType::inline_capacity,
                                     MessageType::inline_capacity + 1, std::size_t{255}, std::size_t{256}}) {
        Message m = base;
        m.t = std::string(length, 'x');
        shapes.push_back(m);
    }
    // Both sides of each integer head step: 23 and 24, 255 and 256, 65535 and 65536, then
    // 0xFFFFFFFF and 0x100000000, together with zero and the largest value.
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{23}, std::uint64_t{24}, std::uint64_t{255},
                                  std::uint64_t{256}, std::uint64_t{65535}, std::uint64_t{65536},
                                  std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x100000000}, ~std::uint64_t{0}}) {
        Message id = base;
        id.id = n;
        shapes.push_back(id);
        Message re = base;
        // The id is dropped so that re follows the type directly. Shapes with n in the id keep re
        // absent, so each number is tested in both places on its own.
        re.id.reset();
        re.re = n;
        shapes.push_back(re);
    }
    // These sizes count the whole body item, head included. A 257 byte item holds 255 bytes behind
    // a two byte head, and one of 70000 holds 69995 behind a five byte head.
    for (const std::size_t size : {std::size_t{1}, MessageBody::inline_capacity, MessageBody::inline_capacity + 1,
                                   std::size_t{256}, std::size_t{257}, std::size_t{70000}}) {
        Message m = base;
        // The one byte body is the integer 1, because byte_string_item is meant for sizes above 3.
        m.b = size == 1 ? Bytes{0x01} : byte_string_item(size);
        shapes.push_back(m);
    }
    return shapes;
}

TEST(Message, EncodesWhatTheWriterWritesForEveryHeadWidth) {
    // Kept across the loop so that a short frame is also written after longer ones and leftovers
    // from an earlier frame would show.
    Bytes frame_buffer;
    for (const Message& m : envelope_shapes()) {
        // Prints the message with any failure inside the loop, as the shapes have no names.
        SCOPED_TRACE(testing::PrintToString(m));
        const Bytes expected = written_by_writer(m);
        EXPECT_EQ(m.encode(), expected);
        auto framed = m.encode_frame(frame_buffer);
        ASSERT_TRUE(framed) << framed.error();
        // The result is copied into a vector to compare it, and this happens before the next pass
        // writes to the same buffer.
        EXPECT_EQ(Bytes(framed->begin(), framed->end()), *frame::encode(expected));
        // Decodes the writer's bytes, not the output of encode(), so an encoder and decoder that
        // share a mistake cannot hide it from each other.
        EXPECT_EQ(*Message::decode(expected), m);
    }
}

// A decoding as text: the message with its body's bytes, or the error.
std::string outcome(const std::expected<Message, ProtocolError>& r) {
    // The leading word keeps an error from ever being equal to the text of a decoded message by
    // chance of its wording alone.
    if (!r) return "error " + r.error().message();
    // The body bytes are added explicitly, so two messages that differ only there compare as
    // different whatever the message printer shows.
    return testing::PrintToString(*r) + " " + testing::PrintToString(r->b.value_or(Bytes{}));
}

// The envelope is read directly in the shapes this program writes; a tag in front of the map sends the whole
// envelope down the checked reading. Both must give the same message or the same error: for every table row,
// and for every written shape, cut at every length and with bytes altered.
TEST(Message, DirectAndCheckedReadingsAgree) {
    std::vector<Bytes> inputs;
    for (const auto& c : decode_cases()) inputs.push_back(c.input);
    for (const Message& m : envelope_shapes()) {
        const Bytes whole = m.encode();
        inputs.push_back(whole);
        // Longer envelopes are tried whole only. One of 100 bytes already adds 100 cuts and 13
        // times 100 alterations, 1400 inputs.
        if (whole.size() > 100) continue;
        // Starts at zero, so the empty input is included, and stops one byte short of the whole,
        // which was added above.
        for (std::size_t cut = 0; cut < whole.size(); ++cut)
            inputs.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        for (std::size_t at = 0; at < whole.size(); ++at) {
            // Replacement bytes that change what is read next: longer integer heads, the reserved
            // head 0x1C, a negative integer, text heads, an empty array, a map of five pairs, the
            // bignum tag, null and the break byte.
            for (const std::uint8_t to : {0x00, 0x18, 0x19, 0x1B, 0x1C, 0x20, 0x62, 0x78, 0x80, 0xA5, 0xC2, 0xF6, 0xFF}) {
                Bytes altered = whole;
                altered[at] = to;
                inputs.push_back(std::move(altered));
            }
        }
    }
    const Bytes self_describe = {0xD9, 0xD9, 0xF7};  // tag 55799: no meaning of its own
    for (const Bytes& input : inputs) {
        Bytes tagged = self_describe;
        // The tag goes in front even of empty and broken inputs. It must not alter the outcome, so
        // any difference comes from the path taken through the decoder.
        tagged.insert(tagged.end(), input.begin(), input.end());
        EXPECT_EQ(outcome(Message::decode(input)), outcome(Message::decode(tagged))) << testing::PrintToString(input);
    }
}

// Checks complete texts where the table looks only for fragments, including the field name in
// backquotes and the word used for the type that was found.
TEST(Message, DiagnosticsNameTheirCase) {
    auto dup = Message::decode(concat({{0xA2}, text("t"), text("x"), text("t"), text("y")}));
    EXPECT_EQ(dup.error().text(), "duplicate field `t`");
    auto missing = Message::decode(concat({{0xA1}, text("id"), {0x01}}));
    EXPECT_EQ(missing.error().text(), "missing field `t`");
    auto array = Message::decode(Bytes{0x80});
    EXPECT_EQ(array.error().text(), "invalid type: sequence, expected map");
}

// --- frames written in one buffer --------------------------------------------------------------

struct FrameCase {
    const char* name;
    Message message;
};

// A "storage.chunk" message that encodes to exactly `size` bytes.
Message message_of_size(std::size_t size, std::optional<std::uint64_t> id) {
    // The search starts 40 bytes below the target because everything besides the content takes
    // less: for a 127 byte message with id 2 the envelope uses 23 bytes and the body head two,
    // leaving 102, and the search starts at 87.
    for (std::size_t body_bytes = size > 40 ? size - 40 : 0; body_bytes <= size; ++body_bytes) {
        Message m{"storage.chunk"};
        m.id = id;
        cbor::Writer body;
        body.bytes(Bytes(body_bytes, 0x5A));
        m.b = body.take();
        // Measured, not computed, because the width of the body head depends on the content
        // length. Where that head grows by a byte, a total can be jumped over and no content
        // length fits.
        if (m.encode().size() == size) return m;
    }
    // ADD_FAILURE records the failure without stopping, so a message still has to be returned.
    ADD_FAILURE() << "no message of " << size << " bytes";
    return Message{"ok"};
}

// A "storage.chunk" message whose body item is exactly `size` bytes.
Message message_with_body_of(std::size_t size) {
    // Nine bytes is the widest CBOR head, so the search cannot start past the answer. For a 256
    // byte item it starts at 247 and ends at 254, which has a two byte head.
    for (std::size_t data = size > 9 ? size - 9 : 0; data <= size; ++data) {
        cbor::Writer body;
        body.bytes(Bytes(data, 0x3C));
        // Compares the size of the body item alone, unlike message_of_size, which measures the
        // whole envelope.
        if (body.data().size() != size) continue;
        Message m{"storage.chunk"};
        m.id = 1;
        m.b = body.take();
        return m;
    }
    ADD_FAILURE() << "no body of " << size << " bytes";
    return Message{"ok"};
}

// Sizes on both sides of each step where the prefix grows a byte, the largest frame, bodies on both sides of
// the size where the envelope stops copying them into room made with the rest, and small messages after large
// ones in the same buffer.
std::vector<FrameCase> frame_cases() {
    // The prefix grows at 128 and at 16384, that is at 2 to the 7th and 2 to the 14th. Some rows
    // use the ids 0x100, 0x10000 and 0x100000000 so that wider id heads meet those steps too. Keep
    // the two small replies after the largest frame.
    return {
        {"MinimalOk", Message{"ok"}},
        {"BeforeLastOfOnePrefixByte", message_of_size(126, 1)},
        {"LastOfOnePrefixByte", message_of_size(127, 2)},
        {"FirstOfTwoPrefixBytes", message_of_size(128, 3)},
        {"AfterFirstOfTwoPrefixBytes", message_of_size(129, 0x100)},
        {"BodyOf256", message_with_body_of(256)},
        {"BodyOf257", message_with_body_of(257)},
        {"BeforeLastOfTwoPrefixBytes", message_of_size(16382, 0x10000)},
        {"LastOfTwoPrefixBytes", message_of_size(16383, 4)},
        {"FirstOfThreePrefixBytes", message_of_size(16384, 5)},
        {"AfterFirstOfThreePrefixBytes", message_of_size(16385, 0x100000000)},
        {"Chunk64KiB", message_of_size(65536, 6)},
        {"BeforeLargestFrame", message_of_size(max_frame - 1, 7)},
        {"LargestFrame", message_of_size(max_frame, std::nullopt)},
        {"ReplyAfterLargest", [] {
             // The re field is set after construction, so this row is built by a lambda called in
             // place.
             Message m{"ok"};
             m.re = 9;
             return m;
         }()},
        {"ErrorReply", Message::error(ErrorCode(ErrorCode::Kind::Denied), "no")},
    };
}

// One buffer serves every row, large and small, as it would serve one stream's messages.
// A message's type and body are held inline when small and on the heap when not; either way they behave as one
// value. Every copy, move and assignment between sizes on both sides of the inline capacity keeps the bytes, and
// what was moved from is left empty.
// Sizes on both sides of each width the short copies work in, so a byte put in the wrong place shows.
TEST(MessageParts, CopiesMovesAndAssignmentsKeepTheBytes) {
    // Rising bytes make a shifted or swapped byte visible, which a constant fill would not. The
    // cast wraps past 0xFF, so long patterns start again at zero.
    const auto patterned = [](std::size_t size, std::uint8_t first) {
        Bytes out(size);
        for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
        return out;
    };
    // The text is compared as plain bytes and never encoded here, so values above 0x7F in the
    // longer patterns do no harm.
    const auto patterned_text = [&](std::size_t size, char first) {
        const Bytes bytes = patterned(size, static_cast<std::uint8_t>(first));
        return std::string(bytes.begin(), bytes.end());
    };
    const std::size_t type_sizes[] = {0,  1,  2,  3,  4,  5,  7,  8,  15, 16, 17,
                                      29, MessageType::inline_capacity, MessageType::inline_capacity + 1, 100};
    // Every size is paired with every other and with itself, giving 15 times 15 pairs, so
    // assignments go from inline to heap, from heap to inline and within each.
    for (const std::size_t from : type_sizes) {
        for (const std::size_t to : type_sizes) {
            SCOPED_TRACE("type of " + std::to_string(from) + " then " + std::to_string(to));
            // The two patterns start at different characters and differ at each position they
            // share, so bytes left from the old value cannot pass for the new one.
            const std::string a = patterned_text(from, 'A');
            const std::string b = patterned_text(to, '0');
            const MessageType source(b);
            MessageType assigned(a);
            assigned = source;
            EXPECT_EQ(assigned, b);
            // The source is checked again after the copy, since sharing or taking over its storage
            // would change it.
            EXPECT_EQ(source, b);
            EXPECT_EQ(MessageType(source), b);
            MessageType moving(a);
            MessageType moved(std::move(moving));
            EXPECT_EQ(moved, a);
            // Reading a moved-from object is intended: being empty afterwards is part of what
            // these types promise, whereas standard types generally leave the value unspecified.
            EXPECT_TRUE(moving.empty());
            MessageType target(b);
            target = std::move(moved);
            EXPECT_EQ(target, a);
            EXPECT_TRUE(moved.empty());
            MessageType& same = target;
            // Self assignment must keep the value. Releasing the old storage before copying from
            // the source would lose it here, as both are the same object.
            target = same;
            EXPECT_EQ(target, a);
            target = std::string_view(b);
            EXPECT_EQ(target, b);
            EXPECT_EQ(target.size(), to);
            // A part of its own text, inline or on the heap.
            target = target.view().substr(to / 2);
            // The assigned view points into the storage being overwritten. For a size of 7 it
            // starts at index 3, so the last four characters must survive being moved to the
            // front.
            EXPECT_EQ(target, b.substr(to / 2));
        }
    }
    const std::size_t body_sizes[] = {0,  1,  3,  4,  7,  8,  15, 16, 17, 31, 32, 33,
                                      MessageBody::inline_capacity - 1, MessageBody::inline_capacity,
                                      MessageBody::inline_capacity + 1, 300};
    for (const std::size_t from : body_sizes) {
        for (const std::size_t to : body_sizes) {
            SCOPED_TRACE("body of " + std::to_string(from) + " then " + std::to_string(to));
            const Bytes a = patterned(from, 0x10);
            const Bytes b = patterned(to, 0x80);
            // A span does not own its bytes, so this goes through the copying way in; the body
            // built from Bytes(a) below is handed a vector instead.
            const MessageBody source{std::span<const std::uint8_t>(b)};
            MessageBody assigned{std::span<const std::uint8_t>(a)};
            assigned = source;
            EXPECT_EQ(assigned.to_vector(), b);
            EXPECT_EQ(source.to_vector(), b);
            // Uses the equality of bodies directly, besides the comparison of extracted vectors.
            EXPECT_EQ(MessageBody(source), source);
            MessageBody moving{Bytes(a)};
            MessageBody moved(std::move(moving));
            EXPECT_EQ(moved.to_vector(), a);
            EXPECT_TRUE(moving.empty());
            MessageBody target{std::span<const std::uint8_t>(b)};
            target = std::move(moved);
            EXPECT_EQ(target.to_vector(), a);
            EXPECT_TRUE(moved.empty());
            MessageBody& same = target;
            target = same;
            EXPECT_EQ(target.to_vector(), a);
        }
    }
    // A vector handed over keeps its buffer, so a large body is not copied on its way into a message.
    Bytes large(100000, 0x07);
    // The address is taken before the vector is moved from, as afterwards it can no longer be
    // asked for it.
    const std::uint8_t* buffer = large.data();
    Message m{"storage.chunk"};
    m.b = std::move(large);
    EXPECT_EQ(m.b->data(), buffer);
    Message moved = std::move(m);
    // Moving the whole message hands the same heap buffer on, so the address still matches.
    EXPECT_EQ(moved.b->data(), buffer);
}

TEST(MessageFrame, OwnedAndViewWriteWhatFrameEncodeWrites) {
    // Each form has its own buffer; with a shared one, a correct frame written by the first could
    // hide a byte the second failed to write.
    Bytes owned_buffer;
    Bytes view_buffer;
    for (const auto& c : frame_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = c.message.encode();
        // The reference takes two steps, envelope first and then frame. The calls below do it in
        // one and must give the same bytes.
        const auto expected = frame::encode(encoded);
        ASSERT_TRUE(expected) << expected.error();
        // In a new buffer of the frame's size, with no room left over.
        auto exact = c.message.encode_frame();
        ASSERT_TRUE(exact) << exact.error();
        EXPECT_EQ(*exact, *expected);
        // Equal capacity and size show that the frame size was worked out before allocating, with
        // no growth while writing.
        EXPECT_EQ(exact->capacity(), exact->size());
        auto owned = c.message.encode_frame(owned_buffer);
        ASSERT_TRUE(owned) << owned.error();
        EXPECT_EQ(Bytes(owned->begin(), owned->end()), *expected);
        // The view borrows its type and body from the row, so the row must outlive it. The body is
        // turned into a span by hand, and an absent body stays absent.
        const MessageView view{c.message.t, c.message.id, c.message.re,
                               c.message.b ? std::optional<std::span<const std::uint8_t>>(*c.message.b) : std::nullopt};
        auto borrowed = view.encode_frame(view_buffer);
        ASSERT_TRUE(borrowed) << borrowed.error();
        EXPECT_EQ(Bytes(borrowed->begin(), borrowed->end()), *expected);
    }
}

// A small frame is written at its full size through one pointer: every byte of a type and a body of each
// length up to past the inline capacities lands where the writer puts it, and reads back.
TEST(MessageFrame, SmallFramesCarryEveryByteOfTypeAndBody) {
    for (std::size_t type = 0; type <= MessageType::inline_capacity + 10; ++type) {
        // Together the loops pair each type length with each content length, so the body starts at
        // many different offsets and both inline limits are crossed.
        for (std::size_t content = 0; content <= MessageBody::inline_capacity + 10; ++content) {
            SCOPED_TRACE("type of " + std::to_string(type) + ", body of " + std::to_string(content));
            std::string t(type, ' ');
            for (std::size_t i = 0; i < type; ++i) t[i] = static_cast<char>('a' + i % 26);
            Bytes data(content);
            for (std::size_t i = 0; i < content; ++i) data[i] = static_cast<std::uint8_t>(0x30 + i);
            cbor::Writer body;
            body.bytes(data);
            Message m{t};
            // The id follows the content length, so its head also grows, from one byte to two at
            // 24, and moves what comes after it.
            m.id = content;
            m.b = body.take();
            auto framed = m.encode_frame();
            ASSERT_TRUE(framed) << framed.error();
            // Built item by item with the writer, so the expected bytes do not depend on encode().
            const Bytes envelope = written_by_writer(m);
            const auto expected = frame::encode(envelope);
            ASSERT_TRUE(expected);
            EXPECT_EQ(*framed, *expected);
            // A frame is a prefix followed by the envelope, so taking the last envelope.size()
            // bytes drops the prefix whatever its width.
            const auto decoded = Message::decode(std::span<const std::uint8_t>(*framed).last(envelope.size()));
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, m);
        }
    }
}

TEST(MessageFrame, AboveTheLimitIsRefusedAsFrameEncodeRefusesIt) {
    // One byte too many. encode() itself still succeeds at this size; the limit applies when the
    // frame is made.
    const Message m = message_of_size(max_frame + 1, std::nullopt);
    const auto expected = frame::encode(m.encode());
    ASSERT_FALSE(expected);
    auto exact = m.encode_frame();
    ASSERT_FALSE(exact);
    // The three ways of writing a frame must give the same error as frame::encode, so callers can
    // switch between them without handling failures differently.
    EXPECT_EQ(exact.error(), expected.error());
    Bytes buffer;
    auto owned = m.encode_frame(buffer);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error(), expected.error());
    // Dereferencing the body needs no check, because message_of_size always sets one on the
    // messages it finds.
    const MessageView view{m.t, m.id, m.re, std::span<const std::uint8_t>(*m.b)};
    auto borrowed = view.encode_frame(buffer);
    ASSERT_FALSE(borrowed);
    EXPECT_EQ(borrowed.error(), expected.error());
}

// --- replies and error replies ---------------------------------------------------------------

TEST(ExpectType, MatchingTypeSucceedsWithoutReadingBody) {
    EXPECT_TRUE(Message{"ok"}.expect_type("ok").has_value());
    // An error without a body would be malformed if it were read. Asking for "error" still
    // succeeds, so the type is compared before the body is touched.
    Message bare_error{"error"};
    EXPECT_TRUE(bare_error.expect_type("error").has_value());
}

TEST(ExpectType, ErrorReplyBecomesPeerError) {
    const Message reply = Message::error(ErrorCode(ErrorCode::Kind::Denied), "no");
    auto r = reply.expect_type("ok");
    ASSERT_FALSE(r.has_value());
    // The code and text from the reply's body are carried into the error, so the caller learns the
    // peer's reason and not just that the type differed.
    EXPECT_EQ(r.error(), ProtocolError::peer_error(ErrorCode(ErrorCode::Kind::Denied), "no"));
    EXPECT_EQ(r.error().message(), "peer returned error DENIED: no");
}

TEST(ExpectType, ErrorReplyWithoutMessageHasEmptyText) {
    Message reply{"error"};
    cbor::Writer w;
    // A body with a code alone is valid; the absent text becomes an empty string.
    w.map(1).key("code").text("BUSY");
    reply.b = w.take();
    EXPECT_EQ(reply.expect_type("ok").error(), ProtocolError::peer_error(ErrorCode(ErrorCode::Kind::Busy), ""));
    cbor::Writer with_null;
    // A null msg counts as absent, and msg may come before code. The unknown code E42 is kept as
    // text and not refused.
    with_null.map(2).key("msg").null().key("code").text("E42");
    reply.b = with_null.take();
    EXPECT_EQ(reply.expect_type("ok").error(), ProtocolError::peer_error(ErrorCode::parse("E42"), ""));
}

TEST(ExpectType, UnreadableErrorBodyIsMalformed) {
    Message reply{"error"};
    auto r = reply.expect_type("ok");
    // With no body at all the result is the same as for a body lacking its code. The "error: "
    // prefix marks the reply's body as the source, not the envelope.
    EXPECT_EQ(r.error(), ProtocolError::malformed_message("error: missing field `code`"));
    cbor::Writer dup;
    dup.map(2).key("code").text("BUSY").key("code").text("DENIED");
    reply.b = dup.take();
    EXPECT_EQ(reply.expect_type("ok").error(), ProtocolError::malformed_message("error: duplicate field `code`"));
    // Byte strings are accepted as keys in the envelope, as the ByteStringKeys row shows, but not
    // inside an error body.
    reply.b = Bytes{0xA1, 0x44, 'c', 'o', 'd', 'e', 0x61, 'X'};  // byte-string key
    EXPECT_EQ(reply.expect_type("ok").error().kind(), ProtocolError::Kind::MalformedMessage);
}

TEST(ExpectType, OtherTypeIsUnexpected) {
    auto r = Message{"pong"}.expect_type("ok");
    // A type that is neither the expected one nor "error" gives this result. The received type
    // comes first and the expected one second.
    EXPECT_EQ(r.error(), ProtocolError::unexpected_type("pong", "ok"));
    EXPECT_EQ(r.error().message(), "unexpected message type pong, expected ok");
}

TEST(ErrorReply, BodyHasCodeThenMessage) {
    const Message m = Message::error(ErrorCode(ErrorCode::Kind::Denied), "photos are off for this device");
    EXPECT_EQ(m.t, "error");
    EXPECT_FALSE(m.id);
    EXPECT_FALSE(m.re);
    ASSERT_TRUE(m.b);
    // The order of the two pairs is part of the format, so the body is compared byte for byte.
    const Bytes expected = concat({{0xA2}, text("code"), text("DENIED"), text("msg"), text("photos are off for this device")});
    EXPECT_EQ(*m.b, expected);
    auto decoded = Message::decode(m.encode());
    ASSERT_TRUE(decoded);
    // The full path of an error: encoded, decoded, then turned back into a peer error with its
    // code and text intact.
    EXPECT_EQ(decoded->expect_type("ok").error(),
              ProtocolError::peer_error(ErrorCode(ErrorCode::Kind::Denied), "photos are off for this device"));
    // The two ways to build an error message must agree, here with a code that is not in the known
    // list.
    EXPECT_EQ(Message::error_from_string(ErrorCode::parse("x"), "y"), error_body(ErrorBody{ErrorCode::parse("x"), "y"}));
}

TEST(ErrorReply, BodyWithoutMessageHoldsOnlyCode) {
    // An absent message leaves the pair out entirely instead of writing a null, so the map head is
    // 0xA1.
    const Message m = error_body(ErrorBody{ErrorCode(ErrorCode::Kind::NotFound), std::nullopt});
    EXPECT_EQ(*m.b, concat({{0xA1}, text("code"), text("NOT_FOUND")}));
}

// One row of the code table: a text, and the kind that parsing it must give.
struct CodeCase {
    const char* name;
    std::string text;
    ErrorCode::Kind kind;
};

class ErrorCodeParse : public testing::TestWithParam<CodeCase> {};

TEST_P(ErrorCodeParse, ParsesAndKeepsText) {
    const ErrorCode code = ErrorCode::parse(GetParam().text);
    EXPECT_EQ(code.kind(), GetParam().kind);
    EXPECT_EQ(code.text(), GetParam().text);
    // Parsing the kept text again must give an equal code, so a code can be written out and read
    // back unchanged, even one of kind Other.
    EXPECT_EQ(ErrorCode::parse(code.text()), code);
}

// Matching is exact. A lower case spelling, a leading space or an empty text gives Other, and the
// text is still kept as received.
const CodeCase code_cases[] = {
    {"Unsupported", "UNSUPPORTED", ErrorCode::Kind::Unsupported},
    {"Unpaired", "UNPAIRED", ErrorCode::Kind::Unpaired},
    {"VersionTooOld", "VERSION_TOO_OLD", ErrorCode::Kind::VersionTooOld},
    {"FrameTooLarge", "FRAME_TOO_LARGE", ErrorCode::Kind::FrameTooLarge},
    {"BadMessage", "BAD_MESSAGE", ErrorCode::Kind::BadMessage},
    {"Denied", "DENIED", ErrorCode::Kind::Denied},
    {"Busy", "BUSY", ErrorCode::Kind::Busy},
    {"Internal", "INTERNAL", ErrorCode::Kind::Internal},
    {"NotFound", "NOT_FOUND", ErrorCode::Kind::NotFound},
    {"LowerCase", "denied", ErrorCode::Kind::Other},
    {"LeadingSpace", " DENIED", ErrorCode::Kind::Other},
    {"Empty", "", ErrorCode::Kind::Other},
};

// Row names follow the same rule as in the decode table: unique, with no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ErrorCodeParse, testing::ValuesIn(code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::protocol
