/*
 * Feeds hand-built bytes to the video packet reader and the datagram helpers, and compares what
 * comes back with fixed results. For packets, a table gives the input, the outcomes in order and
 * the bytes taken from the stream. `read_all` drains each input through a stream that follows a
 * plan of chunk sizes, so the same row must give the same answer under many splits. The last tests
 * cover the upper size limit when encoding, and the tag and size rules of input datagrams.
 */
#include "vellumtide/protocol/video.hpp"

#include "test_streams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vellumtide::protocol {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Big-endian on the wire: these eight bytes decode to 0x0102030405060708. All differ, so a swapped
// order would show.
const Bytes timestamp = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const ProtocolError end_inside = ProtocolError::io(make_error_code(StreamErrc::UnexpectedEof));

using Outcome = std::variant<VideoPacket, std::monostate, ProtocolError>;

std::string describe(const Outcome& o) {
    if (auto* p = std::get_if<VideoPacket>(&o))
        return "packet kind " + std::to_string(p->kind) + " payload " + std::to_string(p->payload.size());
    if (std::holds_alternative<std::monostate>(o)) return "none";
    return std::get<ProtocolError>(o).message();
}

// Reads packets until the first error or the end, and keeps that last result as an outcome too. An
// input with two good packets therefore gives three outcomes.
std::pair<std::vector<Outcome>, std::size_t> read_all(const Bytes& input, std::deque<std::size_t> plan) {
    return test::run_awaitable<std::pair<std::vector<Outcome>, std::size_t>>(
        [&](asio::any_io_executor ex) -> asio::awaitable<std::pair<std::vector<Outcome>, std::size_t>> {
            test::ChunkedReadStream stream(ex, input, plan);
            std::vector<Outcome> outcomes;
            while (true) {
                // The result has two layers: the outer one fails with a `ProtocolError`, the inner
                // one is empty when the stream has ended.
                auto r = co_await VideoPacket::read(stream);
                if (!r) {
                    outcomes.emplace_back(r.error());
                    break;
                }
                if (!*r) {
                    outcomes.emplace_back(std::monostate{});
                    break;
                }
                outcomes.emplace_back(std::move(**r));
            }
            co_return std::pair{std::move(outcomes), stream.consumed()};
        });
}

struct PacketCase {
    const char* name;
    Bytes input;
    std::vector<Outcome> expected;
    std::size_t consumed;
};

// The length counts the kind, the timestamp and the payload but not its own four bytes: an empty
// payload gives 1 + 8 = 9, and 13 bytes are consumed. Two packets of lengths 11 and 10 take 15 +
// 14 = 29. An end within the length is an ordinary end, while a later one is an error. A length of
// 8 or 8,388,609 is refused after four bytes, before the body is read. A bad kind is reported once
// its frame is consumed, leaving the extra byte.
std::vector<PacketCase> packet_cases() {
    return {
        {"EmptyPayload", concat({{0, 0, 0, 9, 1}, timestamp}), {VideoPacket{1, 0x0102030405060708, {}}, std::monostate{}}, 13},
        {"TwoPacketsBackToBack", concat({{0, 0, 0, 11, 0}, timestamp, {0xA1, 0xA0}, {0, 0, 0, 10, 2}, timestamp, {0x77}}),
         {VideoPacket{0, 0x0102030405060708, {0xA1, 0xA0}}, VideoPacket{2, 0x0102030405060708, {0x77}}, std::monostate{}},
         29},
        {"CleanEnd", {}, {std::monostate{}}, 0},
        {"EndInsideLength", {0, 0}, {std::monostate{}}, 2},
        {"EndInsideHeader", {0, 0, 0, 9, 1, 2, 3}, {end_inside}, 7},
        {"EndInsidePayload", concat({{0, 0, 0, 12, 1}, timestamp, {0xAA}}), {end_inside}, 14},
        {"LengthEight", {0, 0, 0, 8, 1}, {ProtocolError::frame_too_large(8, max_packet)}, 4},
        {"LengthAboveLimit", {0, 0x80, 0, 1, 1}, {ProtocolError::frame_too_large(8'388'609, max_packet)}, 4},
        {"KindThree", concat({{0, 0, 0, 9, 3}, timestamp, {0x00}}), {ProtocolError::malformed_prefix()}, 13},
    };
}

class VideoPacketRead : public testing::TestWithParam<PacketCase> {};

TEST_P(VideoPacketRead, SameResultForEverySplit) {
    const auto& c = GetParam();
    // Parentheses matter here: they make size + 1 entries of 1, where braces would make a list of
    // two numbers.
    std::vector<std::deque<std::size_t>> plans = {{}, std::deque<std::size_t>(c.input.size() + 1, 1)};
    // One plan for each inner split point: a 13-byte input gets 12 of them, an empty input none.
    for (std::size_t k = 1; k < c.input.size(); ++k) plans.push_back({k, c.input.size()});
    for (const auto& plan : plans) {
        auto [outcomes, consumed] = read_all(c.input, plan);
        // Stops here on a mismatch, since the loop indexes both lists by the same `i`.
        ASSERT_EQ(outcomes.size(), c.expected.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            EXPECT_EQ(outcomes[i], c.expected[i]) << describe(outcomes[i]) << " vs " << describe(c.expected[i]);
        EXPECT_EQ(consumed, c.consumed);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VideoPacketRead, testing::ValuesIn(packet_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoPacket, LargestLengthIsAcceptedAndRoundTrips) {
    // The payload leaves room for the counted header bytes, so the encoded length is exactly the
    // limit, 0x00800000.
    VideoPacket packet{1, 42, Bytes(max_packet - VideoPacket::header_rest, 0x5C)};
    auto encoded = packet.encode();
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(Bytes(encoded->begin(), encoded->begin() + 4), (Bytes{0x00, 0x80, 0x00, 0x00}));
    auto [outcomes, consumed] = read_all(*encoded, {});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], Outcome(packet));
    // One byte more makes the length 8,388,609, which `encode` refuses just as the reader does.
    packet.payload.push_back(0);
    EXPECT_EQ(packet.encode().error(), ProtocolError::frame_too_large(8'388'609, max_packet));
}

// --- datagrams ----------------------------------------------------------------------------------

TEST(Datagram, PayloadAfterRemoteInputTag) {
    const Bytes d = {0x01, 0xA1, 0x61, 'k', 0x01};
    auto payload = datagram::input_payload(d);
    ASSERT_TRUE(payload);
    EXPECT_EQ(Bytes(payload->begin(), payload->end()), Bytes(d.begin() + 1, d.end()));
    EXPECT_EQ(*datagram::encode_input(*payload), d);
}

TEST(Datagram, RefusesOtherTagsAndSizes) {
    EXPECT_EQ(datagram::input_payload(Bytes{0x02, 0xA0}).error(),
              ProtocolError::malformed_message("unknown datagram channel tag"));
    EXPECT_EQ(datagram::input_payload(Bytes{}).error(), ProtocolError::malformed_message("unknown datagram channel tag"));
    // A tag with nothing after it is refused for its size, 0, while an input without even a tag
    // counts as an unknown tag.
    EXPECT_EQ(datagram::input_payload(Bytes{0x01}).error(), ProtocolError::frame_too_large(0, 256));
    // The limit applies to the payload without its tag: 258 bytes leave 257 and fail, and 257
    // bytes leave 256 and pass.
    Bytes big(258, 0x00);
    big[0] = 0x01;
    EXPECT_EQ(datagram::input_payload(big).error(), ProtocolError::frame_too_large(257, 256));
    big.pop_back();
    EXPECT_TRUE(datagram::input_payload(big));
}

}  // namespace
}  // namespace vellumtide::protocol
