/*
 * Checks how transfer messages become CBOR bodies and how bodies are read back. Most bodies are
 * assembled by hand from small writer functions, which allows forms that the encoder under test
 * would not produce. Offers pass two stages in order: decoding rejects wrong types and missing
 * members, then a validity check applies limits and naming rules to what was decoded. Accept
 * lists, transfer references and failure answers have their own smaller tests. CBOR maps and
 * arrays announce their length first, so a helper must write exactly as many entries as it
 * declared.
 */
#include "vellumtide/core/transfer/messages.hpp"

#include "vellumtide/protocol/cbor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vellumtide::core::transfer {
namespace {

namespace cbor = protocol::cbor;
using protocol::ErrorCode;
using protocol::Message;

// The top of the size range; bignum cases are measured against it, since a value one higher no
// longer fits.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
// This is the shortest length an offer may use: the id_15_bytes case, one byte less, decodes but
// is refused.
const std::string valid_id = "abcdefghijklmnop";  // 16 bytes

using Write = std::function<void(cbor::Writer&)>;

// One offered file; `size` and `extra` write the value of "size" and any further entries.
Write file_map(std::string name, Write size, std::vector<std::pair<std::string, Write>> extra = {}) {
    // Captures by copy, because the returned function runs later, after the arguments are gone.
    return [=](cbor::Writer& w) {
        // The header counts key and value pairs, so name and size make 2, and a file with a folder
        // entry announces 3.
        w.map(2 + extra.size()).key("name").text(name).key("size");
        size(w);
        for (const auto& [key, value] : extra) {
            w.key(key);
            value(w);
        }
    };
}

Write uint_value(std::uint64_t v) {
    return [v](cbor::Writer& w) { w.uint(v); };
}
Write text_value(std::string s) {
    return [s](cbor::Writer& w) { w.text(s); };
}
Write null_value() {
    return [](cbor::Writer& w) { w.null(); };
}
// Tag 2 marks an unsigned bignum whose bytes are big-endian: the digits 0, 1, 0 stand for 256.
// Leading zeros add length but no value, so byte count alone does not decide whether a number
// fits.
Write bignum(std::vector<std::uint8_t> digits) {
    return [digits](cbor::Writer& w) { w.tag(2).bytes(digits); };
}

// An offer map: "id", "files" (each written by `files`), then `extra` entries.
std::vector<std::uint8_t> offer_body(std::string id, std::vector<Write> files,
                                     std::vector<std::pair<std::string, Write>> extra = {}) {
    cbor::Writer w;
    // The extra entries are added to the count unchecked, so a caller can repeat a key: passing id
    // again yields a map with that key twice, which the decoder must reject.
    w.map(2 + extra.size()).key("id").text(id).key("files").array(files.size());
    for (const auto& f : files) f(w);
    for (const auto& [key, value] : extra) {
        w.key(key);
        value(w);
    }
    return w.take();
}

std::vector<std::uint8_t> offer_of(std::vector<Write> files) { return offer_body(valid_id, std::move(files)); }
std::vector<std::uint8_t> one_file(Write file) { return offer_of({std::move(file)}); }
Write plain_file() { return file_map("a.txt", uint_value(3)); }

// The copies share one name, and the 5000-file case is still valid, so an offer may list the same
// name repeatedly.
std::vector<Write> many_files(std::size_t n) { return std::vector<Write>(n, plain_file()); }

// The label entry is left out when absent, not written as null, and the map header shrinks from 2
// to 1 to match. Positions are 0, 1, 2 and so on.
Write markers(std::size_t n, std::optional<std::string> label) {
    return [=](cbor::Writer& w) {
        w.array(n);
        for (std::size_t i = 0; i < n; ++i) {
            w.map(label ? 2 : 1).key("at_ms").uint(i);
            if (label) w.key("label").text(*label);
        }
    };
}
Write true_value() {
    return [](cbor::Writer& w) { w.boolean(true); };
}

// The markers entry is written even for a count of 0, as an empty array, so the refusals of two
// files or of a folder cannot be put down to a missing key.
std::vector<std::uint8_t> recording(std::vector<Write> files, std::size_t marker_count,
                                    std::optional<std::string> label = std::nullopt) {
    return offer_body(valid_id, std::move(files),
                      {{"recording", true_value()}, {"markers", markers(marker_count, std::move(label))}});
}

// Names how far an offer gets: Invalid fails in decode_offer_body, DecodesButRefused decodes but
// fails is_valid_offer, and Valid passes both.
enum class Expect { Invalid, DecodesButRefused, Valid };

// first_size is checked only when a case sets it; left empty, the size of the first file is not
// compared.
struct OfferCase {
    std::string name;
    std::vector<std::uint8_t> body;
    Expect expect;
    std::optional<std::uint64_t> first_size{};
};

// Limits are tested from both sides: 5000 files pass and 5001 do not, ids pass at 64 bytes and
// fail at 65, 256 markers pass and 257 do not, and a label may have 256 bytes but not 257. Going
// over a limit still decodes, so these rows expect DecodesButRefused and not Invalid.
std::vector<OfferCase> offer_cases() {
    // For sizes, eight 0xff bytes equal the largest 64-bit value, while a 1 followed by eight zero
    // bytes is one more and fails to decode. A negative number or a tag other than 2 fails too,
    // although a tag around the name is skipped. Null counts as absent for folder and blake3, but
    // null markers fail to decode.
    std::vector<OfferCase> cases{
        {"plain", one_file(plain_file()), Expect::Valid, 3},
        {"files_5000", offer_of(many_files(5000)), Expect::Valid},
        {"files_5001", offer_of(many_files(5001)), Expect::DecodesButRefused},
        {"files_0", offer_of({}), Expect::DecodesButRefused},
        {"size_max", one_file(file_map("a", uint_value(max_u64))), Expect::Valid, max_u64},
        {"size_bignum_8_bytes", one_file(file_map("a", bignum({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}))),
         Expect::Valid, max_u64},
        {"size_bignum_leading_zero", one_file(file_map("a", bignum({0, 1, 0}))), Expect::Valid, 256},
        {"size_bignum_9_bytes", one_file(file_map("a", bignum({1, 0, 0, 0, 0, 0, 0, 0, 0}))), Expect::Invalid},
        {"size_minus_one", one_file(file_map("a", [](cbor::Writer& w) { w.integer(-1); })), Expect::Invalid},
        {"size_negative_bignum", one_file(file_map("a", [](cbor::Writer& w) { w.tag(3).bytes(std::vector<std::uint8_t>{1}); })),
         Expect::Invalid},
        {"size_in_other_tag", one_file(file_map("a", [](cbor::Writer& w) { w.tag(1).uint(5); })), Expect::Invalid},
        {"size_bignum_in_other_tag",
         one_file(file_map("a", [](cbor::Writer& w) { w.tag(55799).tag(2).bytes(std::vector<std::uint8_t>{1}); })),
         Expect::Invalid},
        {"size_as_text", one_file(file_map("a", text_value("3"))), Expect::Invalid},
        {"name_in_tag",
         one_file([](cbor::Writer& w) { w.map(2).key("name").tag(32).text("a.txt").key("size").uint(1); }),
         Expect::Valid, 1},
        {"folder_null", one_file(file_map("a", uint_value(1), {{"folder", null_value()}})), Expect::Valid, 1},
        {"blake3_null", one_file(file_map("a", uint_value(1), {{"blake3", null_value()}})), Expect::Valid, 1},
        {"blake3_upper_case", one_file(file_map("a", uint_value(1), {{"blake3", text_value(std::string(64, 'F'))}})),
         Expect::Valid},
        {"blake3_63_digits", one_file(file_map("a", uint_value(1), {{"blake3", text_value(std::string(63, 'a'))}})),
         Expect::DecodesButRefused},
        {"blake3_with_g",
         one_file(file_map("a", uint_value(1), {{"blake3", text_value(std::string(63, 'a') + "g")}})),
         Expect::DecodesButRefused},
        {"folder_a_b", one_file(file_map("a", uint_value(1), {{"folder", text_value("A/B")}})), Expect::Valid},
        {"folder_double_slash", one_file(file_map("a", uint_value(1), {{"folder", text_value("A//B")}})),
         Expect::DecodesButRefused},
        {"folder_leading_slash", one_file(file_map("a", uint_value(1), {{"folder", text_value("/A")}})),
         Expect::DecodesButRefused},
        {"folder_trailing_slash", one_file(file_map("a", uint_value(1), {{"folder", text_value("A/")}})),
         Expect::DecodesButRefused},
        {"folder_dot_dot", one_file(file_map("a", uint_value(1), {{"folder", text_value("A/../B")}})),
         Expect::DecodesButRefused},
        {"name_dot_dot", one_file(file_map("..", uint_value(1))), Expect::DecodesButRefused},
        {"name_with_slash", one_file(file_map("a/b", uint_value(1))), Expect::DecodesButRefused},
        {"extra_key_any_value",
         offer_body(valid_id, {plain_file()},
                    {{"future", [](cbor::Writer& w) { w.map(1).key("x").array(2).integer(-5).null(); }}}),
         Expect::Valid},
        {"id_twice", offer_body(valid_id, {plain_file()}, {{"id", text_value(valid_id)}}), Expect::Invalid},
        {"id_15_bytes", offer_body("abcdefghijklmno", {plain_file()}), Expect::DecodesButRefused},
        {"id_64_bytes", offer_body(std::string(64, 'x'), {plain_file()}), Expect::Valid},
        {"id_65_bytes", offer_body(std::string(65, 'x'), {plain_file()}), Expect::DecodesButRefused},
        {"id_with_full_stop", offer_body("abcdefgh.jklmnop", {plain_file()}), Expect::DecodesButRefused},
        {"recording_flag_as_integer", offer_body(valid_id, {plain_file()}, {{"recording", uint_value(1)}}),
         Expect::Invalid},
        {"markers_null", offer_body(valid_id, {plain_file()}, {{"markers", null_value()}}), Expect::Invalid},
        {"markers_without_recording", offer_body(valid_id, {plain_file()}, {{"markers", markers(1, std::nullopt)}}),
         Expect::DecodesButRefused},
        {"recording_one_file_256_markers", recording({plain_file()}, 256), Expect::Valid},
        {"recording_257_markers", recording({plain_file()}, 257), Expect::DecodesButRefused},
        {"recording_two_files", recording({plain_file(), plain_file()}, 0), Expect::DecodesButRefused},
        {"recording_in_folder", recording({file_map("a", uint_value(1), {{"folder", text_value("A")}})}, 0),
         Expect::DecodesButRefused},
        {"label_of_spaces", recording({plain_file()}, 1, "   "), Expect::DecodesButRefused},
        {"label_256_bytes", recording({plain_file()}, 1, std::string(256, 'l')), Expect::Valid},
        {"label_257_bytes", recording({plain_file()}, 1, std::string(257, 'l')), Expect::DecodesButRefused},
        {"file_without_size", one_file([](cbor::Writer& w) { w.map(1).key("name").text("a"); }), Expect::Invalid},
        {"no_files", [] {
             cbor::Writer w;
             // The files key is missing altogether, which fails decoding; an empty files array, as
             // in files_0, decodes and is refused later.
             w.map(1).key("id").text(valid_id);
             return w.take();
         }(), Expect::Invalid},
        {"byte_string_key", [] {
             cbor::Writer w;
             // The map announces three entries, the third having a byte string as its key. Unknown
             // text keys are skipped, as extra_key_any_value shows, but a key of another type
             // makes the whole body invalid. The empty files array is not the cause, since that
             // alone would decode.
             w.map(3).key("id").text(valid_id).key("files").array(0);
             w.bytes(std::vector<std::uint8_t>{'x'}).uint(1);
             return w.take();
         }(), Expect::Invalid},
        {"not_a_map", [] {
             cbor::Writer w;
             // The array is well-formed CBOR, so this covers the type of the outermost value and
             // not broken encoding.
             w.array(0);
             return w.take();
         }(), Expect::Invalid},
    };
    return cases;
}

class OfferDecoding : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferDecoding, AcceptsOrRefuses) {
    const OfferCase& c = GetParam();
    auto offer = decode_offer_body(std::span<const std::uint8_t>(c.body));
    // One comparison covers both directions: an invalid body must fail and any other must decode.
    // It stops the test on a mismatch, so the early return below is reached only by bodies that
    // were meant to fail.
    ASSERT_EQ(offer.has_value(), c.expect != Expect::Invalid);
    if (!offer) return;
    EXPECT_EQ(is_valid_offer(*offer), c.expect == Expect::Valid);
    // An offer without files decodes as well, so the list is tested for emptiness before front()
    // is called, which would be undefined on an empty vector.
    const std::optional<std::uint64_t> first =
        offer->files.empty() ? std::nullopt : std::optional<std::uint64_t>(offer->files.front().size);
    EXPECT_TRUE(!c.first_size || first == c.first_size);
}

// The case name becomes part of the test name, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Limits, OfferDecoding, ::testing::ValuesIn(offer_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(OfferMessage, LeavesOutAbsentAndFalseMembersAndRoundTrips) {
    FilesOffer offer;
    offer.id = valid_id;
    offer.files = {OfferFile{"a.txt", 3, std::nullopt, std::nullopt}};
    const Message message = offer_message(offer);
    EXPECT_EQ(message.t, "files.offer");
    // The message's own id and re stay unset; the transfer id travels inside the body.
    EXPECT_FALSE(message.id || message.re);
    cbor::Writer expected;
    // Comparing bytes pins down the key order and proves that absent members are not written: the
    // outer map has 2 entries and the file map has 2, with no null or false placeholders.
    expected.map(2).key("id").text(valid_id).key("files").array(1).map(2).key("name").text("a.txt").key("size").uint(3);
    EXPECT_EQ(*message.b, expected.data());

    // The result of Message::decode is passed on without unwrapping, because decode_offer also
    // takes a failed read and then gives nothing.
    auto decoded = decode_offer(Message::decode(message.encode()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, offer);
    EXPECT_FALSE(decoded->recording);
    EXPECT_FALSE(decoded->open_on_arrival);
    EXPECT_TRUE(decoded->markers.empty());

    // The second round sets members the first one left out, including a marker without a label and
    // one at the largest position, so that both label forms and the full integer range survive the
    // trip.
    FilesOffer full = offer;
    full.recording = true;
    full.open_on_arrival = true;
    full.files[0].blake3 = std::string(64, 'a');
    full.markers = {RecordingMarker{5, std::string("x")}, RecordingMarker{max_u64, std::nullopt}};
    auto round = decode_offer(Message::decode(offer_message(full).encode()));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, full);
}

TEST(OfferMessage, AnythingButAnOfferGivesNone) {
    EXPECT_FALSE(decode_offer(Message::error(ErrorCode(ErrorCode::Kind::Busy), "x")));
    EXPECT_FALSE(decode_offer(Message(std::string("files.accept"))));
    // A read that failed on a closed stream goes straight in and must come out as no offer, which
    // spares callers a separate check.
    EXPECT_FALSE(decode_offer(std::unexpected(protocol::ProtocolError::stream_closed())));
    EXPECT_FALSE(decode_offer(Message(std::string("files.offer"))));  // no body: no id
}

// An empty optional means the body must be refused, while an optional holding an empty vector
// means a valid list with no offsets; the two must not be mixed up.
struct AcceptCase {
    std::string name;
    std::vector<std::uint8_t> body;
    std::optional<std::vector<std::uint64_t>> have;
};

// Wraps a value of any type under the have key, so that a case can put something other than a list
// there.
std::vector<std::uint8_t> have_body(Write values) {
    cbor::Writer w;
    w.map(1).key("have");
    values(w);
    return w.take();
}

// The offsets follow the same integer rules as file sizes: a tag 2 bignum with bytes 1, 0 reads as
// 256, while a negative number or another tag refuses the entire list and does not merely drop
// that element.
std::vector<AcceptCase> accept_cases() {
    return {
        {"two_offsets", have_body([](cbor::Writer& w) { w.array(2).uint(0).uint(10); }),
         std::vector<std::uint64_t>{0, 10}},
        {"max_and_bignum",
         have_body([](cbor::Writer& w) { w.array(2).uint(max_u64).tag(2).bytes(std::vector<std::uint8_t>{1, 0}); }),
         std::vector<std::uint64_t>{max_u64, 256}},
        {"empty_list", have_body([](cbor::Writer& w) { w.array(0); }), std::vector<std::uint64_t>{}},
        {"negative", have_body([](cbor::Writer& w) { w.array(1).integer(-1); }), std::nullopt},
        {"other_tag", have_body([](cbor::Writer& w) { w.array(1).tag(1).uint(1); }), std::nullopt},
        {"not_a_list", have_body([](cbor::Writer& w) { w.uint(1); }), std::nullopt},
        {"missing", [] {
             cbor::Writer w;
             w.map(0);
             return w.take();
         }(), std::nullopt},
    };
}

class AcceptDecoding : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptDecoding, ReadsHave) {
    // The body is set directly as bytes, so malformed lists reach the decoder without passing
    // through accept_message.
    Message m{std::string("files.accept")};
    m.b = GetParam().body;
    auto have = decode_accept(m);
    // Turned into an optional so that success and failure can be compared with the expectation in
    // a single check.
    const auto got = have ? std::optional<std::vector<std::uint64_t>>(*have) : std::nullopt;
    EXPECT_EQ(got, GetParam().have);
}

INSTANTIATE_TEST_SUITE_P(Bodies, AcceptDecoding, ::testing::ValuesIn(accept_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AcceptMessage, RoundTrips) {
    // Covers both ends of the offset range, and goes through full message encoding where the table
    // above sets bodies by hand.
    const std::vector<std::uint64_t> have{0, 7, max_u64};
    auto decoded = Message::decode(accept_message(have).encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->t, "files.accept");
    EXPECT_EQ(decode_accept(*decoded), have);
}

TEST(ControlMessage, CarriesTheId) {
    const Message m = control_message(type_cancel, valid_id);
    EXPECT_EQ(m.t, "files.cancel");
    // The reference is read from the body bytes alone, without looking at the message type; a
    // message with no body yields no id.
    EXPECT_EQ(decode_transfer_ref(std::span<const std::uint8_t>(*m.b)), valid_id);
    EXPECT_FALSE(decode_transfer_ref(std::nullopt));
}

struct AnswerCase {
    std::string name;
    Message answer;
    FailReason expected;
};

// A missing msg is left out of the map and the header count drops to 1, so the denied case tests a
// code that comes with no text at all.
Message error_answer(std::string code, std::optional<std::string> msg) {
    cbor::Writer w;
    w.map(msg ? 2 : 1).key("code").text(code);
    if (msg) w.key("msg").text(*msg);
    Message m{std::string("error")};
    m.b = w.take();
    return m;
}

std::vector<AnswerCase> answer_cases() {
    // This answer has a body with text but no code, and its type is not error, so the reason has
    // to be built from the message type.
    Message without_code{std::string("files.what")};
    cbor::Writer w;
    w.map(1).key("msg").text("x");
    without_code.b = w.take();
    // BUSY is read as lack of space whatever its text says. BAD_MESSAGE depends on the text: with
    // an integrity failure in it, even in capitals, the reason is Integrity, otherwise it is a
    // plain refusal naming the code. Codes without a reason of their own, such as TEAPOT, are
    // quoted the same way, and answers without a code are reported by type.
    return {
        {"busy", error_answer("BUSY", "anything"), FailReason::of(FailReason::Kind::NoSpace)},
        {"denied", error_answer("DENIED", std::nullopt), FailReason::of(FailReason::Kind::Denied)},
        {"integrity_in_capitals", error_answer("BAD_MESSAGE", "BLAKE3 INTEGRITY CHECK FAILED"),
         FailReason::of(FailReason::Kind::Integrity)},
        {"invalid_offer", error_answer("BAD_MESSAGE", "invalid offer"), FailReason::other("refused: BAD_MESSAGE")},
        {"cant_save", error_answer("INTERNAL", "can't save files"), FailReason::other("refused: INTERNAL")},
        {"free_text_code", error_answer("TEAPOT", "x"), FailReason::other("refused: TEAPOT")},
        {"no_code", without_code, FailReason::other("unexpected files.what")},
        {"no_body", Message(std::string("files.nope")), FailReason::other("unexpected files.nope")},
    };
}

class AnswerReading : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerReading, GivesTheReason) { EXPECT_EQ(failure_from_answer(GetParam().answer), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Answers, AnswerReading, ::testing::ValuesIn(answer_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::transfer
