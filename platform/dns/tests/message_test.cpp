/*
 * Checks the DNS codec and the TXT attribute helpers through their public functions. Valid
 * messages go through encode and decode and must come back equal, while hand-built bytes exercise
 * pointers and damage that encode would not produce. Limits are tested in tables, mostly with one
 * case at the limit and one just over it. The tables are built at program start from the names and
 * helper functions above them, so that order in the file matters.
 */
#include "vellumtide/dns/message.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace vellumtide::dns {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// DnsError and not in the unnamed one below.
void PrintTo(const DnsError& e, std::ostream* os) { *os << "DnsError(" << static_cast<int>(e.kind) << ", " << e.text << ")"; }

namespace {

using Bytes = std::vector<std::uint8_t>;
using boost::asio::ip::make_address_v4;
using boost::asio::ip::make_address_v6;

// These names are set up at run time, before main. They must stay above the case tables, whose
// builders read them during the same initialization.
const Name service = name_from_text("_vellumtide._udp.local.");
const Name instance = name_from_text("abcdef._vellumtide._udp.local.");
const Name host = name_from_text("abcdef.local.");

// Holds one record of each type that the codec interprets. truncated_record needs the AAAA record
// to stay last.
Message sample_response() {
    Message m;
    m.flags = flags_response;
    m.answers.push_back({service, type::ptr, class_in, false, 4500, instance});
    m.additionals.push_back({instance, type::srv, class_in, true, 120, Srv{0, 0, 4433, host}});
    m.additionals.push_back({instance, type::txt, class_in, true, 4500,
                             Txt{{"relay=https://r.example/", "flag"}}});
    m.additionals.push_back({host, type::a, class_in, true, 120, make_address_v4("10.1.2.3")});
    m.additionals.push_back({host, type::aaaa, class_in, true, 120, make_address_v6("fd00::7")});
    return m;
}

// Writes the name in full, without pointers, so that tests can work out offsets by hand. Each
// label must be shorter than 64 bytes.
void append_name(Bytes& out, std::initializer_list<std::string_view> labels) {
    for (auto l : labels) {
        out.push_back(static_cast<std::uint8_t>(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    out.push_back(0);
}

// Only the low byte of each count is written, so counts must stay below 256. The flags are those
// of a response, 0x8400.
Bytes header(std::uint16_t qd, std::uint16_t an) {
    return {0, 0, 0x84, 0, 0, static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an), 0, 0, 0, 0};
}

// --- compression --------------------------------------------------------------------------------

TEST(DnsCodec, RoundTripsEveryRecordKind) {
    const Message m = sample_response();
    auto bytes = encode(m);
    ASSERT_TRUE(bytes) << bytes.error().text;
    auto back = decode(*bytes);
    ASSERT_TRUE(back) << back.error().text;
    // Equality holds to the letter because shared suffixes are spelled alike here; compression
    // would otherwise bring in the earlier spelling.
    EXPECT_EQ(*back, m);
}

TEST(DnsCodec, CompressesRepeatedSuffixesIntoPointers) {
    Message m;
    m.questions.push_back({service, type::ptr});
    m.questions.push_back({instance, type::srv});
    auto bytes = encode(m);
    ASSERT_TRUE(bytes);
    // Header, the full service name (1+11+1+4+1+5+1 = 24), 4 bytes type and class, then
    // "abcdef" (7 bytes) and a 2-byte pointer back to offset 12, then 4 bytes.
    ASSERT_EQ(bytes->size(), 12u + 24 + 4 + 7 + 2 + 4);
    EXPECT_EQ((*bytes)[12 + 24 + 4 + 7], 0xc0);
    EXPECT_EQ((*bytes)[12 + 24 + 4 + 8], 12);
}

TEST(DnsCodec, CompressionIgnoresLetterCase) {
    Message m;
    m.questions.push_back({name_from_text("a.LOCAL."), type::a});
    m.questions.push_back({name_from_text("b.local."), type::a});
    auto bytes = encode(m);
    ASSERT_TRUE(bytes);
    // The second name is 1, 'b' and a pointer to offset 14, where "LOCAL" starts after the 12-byte
    // header and the 2 bytes of "a".
    EXPECT_EQ(bytes->size(), 12u + (2 + 6 + 1) + 4 + 2 + 2 + 4);
}

TEST(DnsCodec, CompressionKeepsALabelWithAZeroByteApartFromTwoLabels) {
    // Labels are raw bytes: the one label "a\0b" is not the name "a.b".
    Message m;
    // The explicit size 3 keeps the zero byte, which would otherwise end the literal. The two
    // suffix keys are 3 a 0 b and 1 a 1 b, so the second name gets no pointer to the first.
    m.questions.push_back({Name{std::string("a\0b", 3)}, type::a});
    m.questions.push_back({Name{"a", "b"}, type::a});
    auto bytes = encode(m);
    ASSERT_TRUE(bytes) << bytes.error().text;
    auto back = decode(*bytes);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, m);
}

TEST(DnsCodec, FollowsPointersItDidNotWrite) {
    // A hand-made response whose SRV target points into the middle of the PTR's data.
    Bytes b = header(0, 2);
    // The header puts this name at offset 12. It takes 3 + 5 + 6 + 1 = 15 bytes, and 8 bytes of
    // type, class and ttl follow, so the data length lies at 35 and the data at 37.
    const std::size_t ptr_name_at = b.size();
    append_name(b, {"_x", "_udp", "local"});
    b.insert(b.end(), {0, 12, 0, 1, 0, 0, 0, 10});
    const std::size_t rdlen_at = b.size();
    b.insert(b.end(), {0, 0});
    const std::size_t inst_at = b.size();
    b.insert(b.end(), {2, 'i', 'n', 0xc0, static_cast<std::uint8_t>(ptr_name_at)});
    // Fills in the low byte of the data length: a 3-byte label and a 2-byte pointer make 5.
    b[rdlen_at + 1] = static_cast<std::uint8_t>(b.size() - inst_at);
    // The owner name of the second record takes two jumps: to 37 for "in", then to 12 for the
    // rest. Each lands lower than the one before, as the Reader demands.
    b.insert(b.end(), {0xc0, static_cast<std::uint8_t>(inst_at)});
    // The class bytes 0x80 1 are class 1 with cache flush. The data length 8 is 6 bytes of fields
    // and a 2-byte pointer, and the port bytes 0x11 0x51 are 4433.
    b.insert(b.end(), {0, 33, 0x80, 1, 0, 0, 0, 120, 0, 8, 0, 0, 0, 0, 0x11, 0x51});
    // Adding 3 steps over the length byte and the two letters of "_x".
    b.insert(b.end(), {0xc0, static_cast<std::uint8_t>(ptr_name_at + 3)});  // "_udp.local."
    auto m = decode(b);
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_EQ(m->answers.size(), 2u);
    EXPECT_EQ(std::get<Name>(m->answers[0].data), name_from_text("in._x._udp.local."));
    EXPECT_EQ(m->answers[1].name, name_from_text("in._x._udp.local."));
    EXPECT_TRUE(m->answers[1].cache_flush);
    const auto& srv = std::get<Srv>(m->answers[1].data);
    EXPECT_EQ(srv.port, 4433);
    EXPECT_EQ(srv.target, name_from_text("_udp.local."));
}

// --- malformed input ----------------------------------------------------------------------------

struct MalformedCase {
    // Becomes part of the test's name, so it must be unique in its table and hold no spaces or
    // punctuation.
    std::string name;
    Bytes bytes;
    DnsError::Kind kind;
};

// Places the given bytes at offset 12, right after the header, and adds type PTR and class 1.
// Pointers in the cases are worked out from that offset.
Bytes with_question(std::initializer_list<std::uint8_t> name_bytes) {
    Bytes b = header(1, 0);
    b.insert(b.end(), name_bytes);
    b.insert(b.end(), {0, 12, 0, 1});
    return b;
}

Bytes truncated_record() {
    auto bytes = encode(sample_response());
    // The cut falls inside the 16 address bytes of the last record, so its length field asks for
    // more than the 13 bytes left.
    return Bytes(bytes->begin(), bytes->end() - 3);
}

// The length field and the bytes agree, so for 5 only the rule that an A record holds 4 bytes can
// refuse it.
Bytes a_record_with_length(std::uint8_t len) {
    Bytes b = header(0, 1);
    append_name(b, {"h", "local"});
    b.insert(b.end(), {0, 1, 0, 1, 0, 0, 0, 10, 0, len});
    b.insert(b.end(), len, 7);
    return b;
}

Bytes long_label() {
    Bytes b = header(1, 0);
    // As a length byte, 64 is 0x40, which sets one of the top two bits. decode therefore refuses
    // it as a reserved label type, which is also BadLabel.
    b.push_back(64);
    b.insert(b.end(), 64, 'x');
    b.insert(b.end(), {0, 0, 12, 0, 1});
    return b;
}

Bytes long_name() {
    Bytes b = header(1, 0);
    // Each label is within 63 bytes, so only the total can fail: four of them bring the count to 1
    // + 4 * 61 = 245, and the fifth to 306.
    for (int i = 0; i < 5; ++i) {
        b.push_back(60);
        b.insert(b.end(), 60, 'x');
    }
    b.insert(b.end(), {0, 0, 12, 0, 1});
    return b;
}

// In NameEndsInsideLabel the label of 5 also takes in the first three of the type and class bytes.
// The last byte, 1, is then read as a length with nothing after it, which gives Truncated.
const std::vector<MalformedCase> malformed_cases = {
    {"ShortHeader", {0, 0, 0}, DnsError::Kind::Truncated},
    {"CountsBeyondBytes", {0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0}, DnsError::Kind::Truncated},
    {"PointerToItself", with_question({0xc0, 12}), DnsError::Kind::BadPointer},
    {"PointerForwards", with_question({0xc0, 14, 0}), DnsError::Kind::BadPointer},
    // "a" then a pointer back to that same "a": each pass would add a label for ever.
    {"PointerLoopThroughLabel", with_question({1, 'a', 0xc0, 12}), DnsError::Kind::BadPointer},
    {"ReservedLabelType", with_question({0x40, 0}), DnsError::Kind::BadLabel},
    {"LabelOver63Bytes", long_label(), DnsError::Kind::BadLabel},
    {"NameOver255Bytes", long_name(), DnsError::Kind::NameTooLong},
    {"TruncatedRecord", truncated_record(), DnsError::Kind::Truncated},
    {"ARecordOfFiveBytes", a_record_with_length(5), DnsError::Kind::BadRecord},
    {"NameEndsInsideLabel", with_question({5, 'a', 'b'}), DnsError::Kind::Truncated},
};

class DnsMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(DnsMalformed, IsRefusedWithItsKind) {
    auto m = decode(GetParam().bytes);
    // Stops the test here if decode succeeds, since error() may not be called on a result that
    // holds a value.
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, GetParam().kind) << m.error().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DnsMalformed, testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return info.param.name; });

// --- limits when writing ------------------------------------------------------------------------

struct EncodeLimitCase {
    std::string name;
    Message message;
    std::optional<DnsError::Kind> kind;  ///< none: encodes
};

Message with_txt(std::size_t bytes) {
    Message m;
    m.answers.push_back({instance, type::txt, class_in, false, 10, Txt{{std::string(bytes, 't')}}});
    return m;
}

// With "local" added, 63 bytes make a name of 1 + 64 + 6 = 71, far from the name limit, so the
// label rule alone decides. Zero gives an empty label.
Message with_label(std::size_t bytes) {
    Message m;
    m.questions.push_back({Name{std::string(bytes, 'l'), "local"}, type::a});
    return m;
}

const std::vector<EncodeLimitCase> encode_cases = {
    {"Txt255Bytes", with_txt(255), std::nullopt},
    {"Txt256Bytes", with_txt(256), DnsError::Kind::TxtTooLong},
    {"Label63Bytes", with_label(63), std::nullopt},
    {"Label64Bytes", with_label(64), DnsError::Kind::BadLabel},
    {"EmptyLabel", with_label(0), DnsError::Kind::BadLabel},
};

class DnsEncodeLimits : public testing::TestWithParam<EncodeLimitCase> {};

TEST_P(DnsEncodeLimits, HoldsItsLimit) {
    auto bytes = encode(GetParam().message);
    if (!GetParam().kind) {
        ASSERT_TRUE(bytes) << bytes.error().text;
        // A failed decode holds no value and so compares unequal, which makes this cover both
        // success and content.
        EXPECT_EQ(decode(*bytes), GetParam().message);
    } else {
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind, *GetParam().kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DnsEncodeLimits, testing::ValuesIn(encode_cases),
                         [](const auto& info) { return info.param.name; });

// --- TXT attributes -----------------------------------------------------------------------------

TEST(TxtAttributes, TellAbsentBareAndValuedApart) {
    const auto attrs = txt_attributes({"bare", "empty=", "kv=a=b", "BARE=shadowed", "=nameless", ""});
    EXPECT_EQ(attrs, (TxtAttributes{{"bare", std::nullopt}, {"empty", ""}, {"kv", "a=b"}}));
    // Writing and reading again must keep "bare" without a value and "empty" with an empty one.
    EXPECT_EQ(txt_attributes(txt_strings(attrs)), attrs);
    EXPECT_EQ(attrs.count("absent"), 0u);
}

struct TxtLimitCase {
    std::string name;
    std::string attr;
    std::optional<std::string> value;
    std::optional<DnsError::Kind> kind;
};

// The "=" counts towards the limit: 5 + 1 + 249 = 255 fits and one more byte does not. A name
// without a value has no "=", so it may use all 255 bytes.
const std::vector<TxtLimitCase> txt_cases = {
    {"Exactly255", "relay", std::string(249, 'u'), std::nullopt},
    {"Over255", "relay", std::string(250, 'u'), DnsError::Kind::TxtTooLong},
    {"BareName255", std::string(255, 'n'), std::nullopt, std::nullopt},
    {"EmptyName", "", std::string("v"), DnsError::Kind::BadTxtAttribute},
};

class TxtLimits : public testing::TestWithParam<TxtLimitCase> {};

TEST_P(TxtLimits, RefusesOnlyWhatDoesNotFit) {
    auto s = txt_string(GetParam().attr, GetParam().value);
    if (!GetParam().kind) {
        ASSERT_TRUE(s) << s.error().text;
        EXPECT_LE(s->size(), 255u);
    } else {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, *GetParam().kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TxtLimits, testing::ValuesIn(txt_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::dns
