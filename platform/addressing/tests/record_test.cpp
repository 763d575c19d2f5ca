#include "vellumtide/addressing/record.hpp"

#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/zbase32.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>

namespace vellumtide::platform::addressing {

void PrintTo(const AddressRecord& r, std::ostream* os) {
    *os << "{seq " << r.sequence << ", expires " << r.expires << ", " << r.relays.size() << " relays, "
        << r.relayed.size() << " relayed, " << r.direct.size() << " direct}";
}

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

crypto::Ed25519KeyPair key_pair(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return *crypto::ed25519_from_seed(crypto::Ed25519Seed(seed));
}

AddressRecord sample(const crypto::Ed25519KeyPair& pair) {
    AddressRecord r;
    r.key = pair.public_key;
    r.sequence = 1765959000123;
    r.expires = 4102444800;  // 2100-01-01
    r.relays = {"turn:relay.example.net:3478?transport=udp", "turns:relay.example.net:5349"};
    r.relayed = {udp::endpoint(asio::ip::make_address("203.0.113.9"), 49160)};
    r.direct = {udp::endpoint(asio::ip::make_address("198.51.100.7"), 41641),
                udp::endpoint(asio::ip::make_address("2001:db8::7"), 41642)};
    return r;
}

std::string sign(const AddressRecord& r, const crypto::Ed25519KeyPair& pair) {
    auto text = encode_record(r, pair.seed);
    EXPECT_TRUE(text.has_value()) << text.error().text;
    return text.value_or("");
}

TEST(AddressRecord, RoundTripsThroughTxtStrings) {
    const auto pair = key_pair(7);
    const auto record = sample(pair);
    const auto text = sign(record, pair);
    const auto strings = split_txt(text);
    ASSERT_GE(strings.size(), 2u) << "a record with two relays needs more than one TXT string";
    for (const auto& s : strings) EXPECT_LE(s.size(), max_txt_string_bytes);
    const auto decoded = decode_record(join_txt(strings));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(*decoded, record);
}

TEST(AddressRecord, EmptyListsRoundTrip) {
    const auto pair = key_pair(8);
    AddressRecord record;
    record.key = pair.public_key;
    record.sequence = 0;
    record.expires = 1;
    const auto decoded = decode_record(sign(record, pair));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(*decoded, record);
}

TEST(AddressRecord, EncoderRefusesWhatTheDecoderWouldRefuse) {
    const auto pair = key_pair(9);
    auto record = sample(pair);
    record.key = key_pair(10).public_key;
    EXPECT_EQ(encode_record(record, pair.seed).error().kind, Error::Kind::Settings) << "key of someone else";
    record = sample(pair);
    record.relays.push_back("http://not-a-relay");
    EXPECT_EQ(encode_record(record, pair.seed).error().kind, Error::Kind::Malformed);
    record = sample(pair);
    record.direct.push_back(udp::endpoint(asio::ip::address_v4::any(), 1));
    EXPECT_EQ(encode_record(record, pair.seed).error().kind, Error::Kind::Malformed);
    record = sample(pair);
    record.direct.assign(max_direct + 1, udp::endpoint(asio::ip::make_address("198.51.100.1"), 1));
    EXPECT_EQ(encode_record(record, pair.seed).error().kind, Error::Kind::TooLarge);
    record = sample(pair);
    record.relayed.assign(max_relayed + 1, udp::endpoint(asio::ip::make_address("203.0.113.1"), 1));
    EXPECT_EQ(encode_record(record, pair.seed).error().kind, Error::Kind::TooLarge);
    record = sample(pair);
    record.relayed.push_back(udp::endpoint(asio::ip::make_address("203.0.113.1"), 0));
    EXPECT_EQ(encode_record(record, pair.seed).error().kind, Error::Kind::Malformed);
}

struct Mutation {
    std::string name;
    std::string from;
    std::string to;
    Error::Kind kind;
};

std::string mutation_name(const testing::TestParamInfo<Mutation>& info) { return info.param.name; }

class RecordMutation : public testing::TestWithParam<Mutation> {};

// Each mutation changes the signed part, so only a strict reader notices the form before the
// signature; the signature is made again over the mutated text, so the form alone is tested.
TEST_P(RecordMutation, IsRefused) {
    const auto& m = GetParam();
    const auto pair = key_pair(11);
    const auto text = sign(sample(pair), pair);
    const auto marker = text.rfind(";g=");
    std::string body = text.substr(0, marker);
    const auto at = body.find(m.from);
    ASSERT_NE(at, std::string::npos) << m.from;
    body.replace(at, m.from.size(), m.to);
    std::vector<std::uint8_t> signed_bytes;
    for (const char c : std::string_view("vellumtide addressing record\n")) signed_bytes.push_back(static_cast<std::uint8_t>(c));
    signed_bytes.insert(signed_bytes.end(), body.begin(), body.end());
    const auto signature = crypto::ed25519_sign(pair.seed, signed_bytes);
    ASSERT_TRUE(signature.has_value());
    const auto mutated = body + ";g=" + encoding::base64url::encode(*signature);
    const auto decoded = decode_record(mutated);
    ASSERT_FALSE(decoded.has_value()) << mutated;
    EXPECT_EQ(decoded.error().kind, m.kind) << decoded.error().text;
}

INSTANTIATE_TEST_SUITE_P(
    AddressRecord, RecordMutation,
    testing::Values(
        Mutation{"UnknownVersion", "v=vt1", "v=vt2", Error::Kind::Malformed},
        Mutation{"LeadingZeroSequence", ";s=1", ";s=01", Error::Kind::Malformed},
        Mutation{"SignedSequence", ";s=1", ";s=+1", Error::Kind::Malformed},
        Mutation{"SequenceOverflow", ";s=1765959000123", ";s=18446744073709551616", Error::Kind::Malformed},
        Mutation{"FieldsSwapped", ";s=1765959000123;x=4102444800", ";x=4102444800;s=1765959000123", Error::Kind::Malformed},
        Mutation{"DuplicateExpiry", ";x=4102444800", ";x=4102444800;x=4102444800", Error::Kind::Malformed},
        Mutation{"UnknownField", ";x=4102444800", ";x=4102444800;z=1", Error::Kind::Malformed},
        Mutation{"EmptyField", ";x=4102444800", ";x=4102444800;", Error::Kind::Malformed},
        Mutation{"RelayAfterDirect", ";r=turns:relay.example.net:5349;a=203.0.113.9:49160;d=198.51.100.7:41641", ";a=203.0.113.9:49160;d=198.51.100.7:41641;r=turns:relay.example.net:5349", Error::Kind::Malformed},
        Mutation{"RelayedAfterDirect", ";a=203.0.113.9:49160;d=198.51.100.7:41641", ";d=198.51.100.7:41641;a=203.0.113.9:49160", Error::Kind::Malformed},
        Mutation{"RelayedBeforeRelay", ";r=turns:relay.example.net:5349;a=203.0.113.9:49160", ";a=203.0.113.9:49160;r=turns:relay.example.net:5349", Error::Kind::Malformed},
        Mutation{"RelayedPortZero", "203.0.113.9:49160", "203.0.113.9:0", Error::Kind::Malformed},
        Mutation{"HttpRelay", "r=turns:", "r=https:", Error::Kind::Malformed},
        Mutation{"RelayWithSpace", "relay.example.net:5349", "relay example.net:5349", Error::Kind::Malformed},
        Mutation{"UpperCaseKey", ";k=", ";k=Y", Error::Kind::Malformed},
        Mutation{"PortZero", "198.51.100.7:41641", "198.51.100.7:0", Error::Kind::Malformed},
        Mutation{"PortTooLarge", "198.51.100.7:41641", "198.51.100.7:65536", Error::Kind::Malformed},
        Mutation{"Unspecified", "198.51.100.7:41641", "0.0.0.0:41641", Error::Kind::Malformed},
        Mutation{"Ipv6WithoutBrackets", "[2001:db8::7]:41642", "2001:db8::7:41642", Error::Kind::Malformed},
        Mutation{"Ipv6NotCanonical", "[2001:db8::7]", "[2001:0db8::7]", Error::Kind::Malformed},
        Mutation{"Ipv4NotCanonical", "198.51.100.7:", "198.051.100.7:", Error::Kind::Malformed},
        Mutation{"ScopedIpv6", "[2001:db8::7]", "[fe80::1%1]", Error::Kind::Malformed},
        Mutation{"TooManyRelays", ";r=turns:relay.example.net:5349", ";r=turns:a:1;r=turns:b:1;r=turns:c:1;r=turns:d:1", Error::Kind::TooLarge}),
    mutation_name);

TEST(AddressRecord, ChangedSignedTextFailsTheSignature) {
    const auto pair = key_pair(12);
    auto text = sign(sample(pair), pair);
    const auto at = text.find("41641");
    text.replace(at, 5, "41640");
    EXPECT_EQ(decode_record(text).error().kind, Error::Kind::BadSignature);
    auto resigned = sign(sample(pair), pair);
    resigned.back() = resigned.back() == 'A' ? 'Q' : 'A';
    EXPECT_FALSE(decode_record(resigned).has_value());
}

TEST(AddressRecord, KeySwappedForAnotherFailsTheSignature) {
    const auto pair = key_pair(13);
    auto text = sign(sample(pair), pair);
    const auto own = encoding::zbase32::encode(pair.public_key);
    text.replace(text.find(own), own.size(), encoding::zbase32::encode(key_pair(14).public_key));
    EXPECT_EQ(decode_record(text).error().kind, Error::Kind::BadSignature);
}

TEST(AddressRecord, OverLongTextIsRefusedBeforeReading) {
    EXPECT_EQ(decode_record(std::string(max_record_bytes + 1, 'a')).error().kind, Error::Kind::TooLarge);
    EXPECT_EQ(decode_record("").error().kind, Error::Kind::Malformed);
    EXPECT_EQ(decode_record(";g=").error().kind, Error::Kind::Malformed);
}

TEST(RecordBook, KeepsOnlyNewerRecordsOfTheKeyLookedUp) {
    const auto pair = key_pair(15);
    const auto other = key_pair(16);
    const auto now = std::chrono::system_clock::from_time_t(1765959000);
    RecordBook book;
    auto record = sample(pair);
    record.sequence = 10;
    ASSERT_TRUE(book.offer(pair.public_key, sign(record, pair), now).has_value());

    auto forged = sample(other);
    forged.sequence = 99;
    EXPECT_EQ(book.offer(pair.public_key, sign(forged, other), now).error().kind, Error::Kind::WrongKey);
    auto older = record;
    older.sequence = 9;
    older.direct.pop_back();
    EXPECT_EQ(book.offer(pair.public_key, sign(older, pair), now).error().kind, Error::Kind::Stale);
    EXPECT_EQ(book.offer(pair.public_key, sign(record, pair), now).error().kind, Error::Kind::Stale) << "equal sequence";
    EXPECT_EQ(book.find(pair.public_key, now), record);

    auto newer = record;
    newer.sequence = 11;
    newer.relays.clear();
    ASSERT_TRUE(book.offer(pair.public_key, sign(newer, pair), now).has_value());
    EXPECT_EQ(book.find(pair.public_key, now), newer);
    EXPECT_FALSE(book.find(other.public_key, now).has_value());
}

TEST(RecordBook, ExpiredRecordsAreNeitherTakenNorAnswered) {
    const auto pair = key_pair(17);
    auto record = sample(pair);
    record.expires = 1765959100;
    const auto before = std::chrono::system_clock::from_time_t(1765959000);
    const auto after = std::chrono::system_clock::from_time_t(1765959100);
    RecordBook book;
    EXPECT_EQ(book.offer(pair.public_key, sign(record, pair), after).error().kind, Error::Kind::Expired);
    ASSERT_TRUE(book.offer(pair.public_key, sign(record, pair), before).has_value());
    EXPECT_TRUE(book.find(pair.public_key, before).has_value());
    EXPECT_FALSE(book.find(pair.public_key, after).has_value());
}

}  // namespace
}  // namespace vellumtide::platform::addressing

namespace vellumtide::platform::addressing {
namespace {

// The seed was signed by the openssl command-line tool, an Ed25519 apart from ours.
TEST(AddressRecord, ReadsARecordSignedByAnotherImplementation) {
    std::ifstream file(std::string(VELLUMTIDE_RECORD_SEEDS) + "/full");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    const auto record = decode_record(text);
    ASSERT_TRUE(record.has_value()) << record.error().text;
    EXPECT_EQ(record->sequence, 1765959000123u);
    EXPECT_EQ(record->relays.size(), 2u);
    EXPECT_EQ(record->direct.size(), 2u);
}

}  // namespace
}  // namespace vellumtide::platform::addressing
