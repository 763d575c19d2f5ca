/*
 * Exercises length-prefixed framing from encoding through reading and writing to a real socket.
 * Encoding is compared with hand-written prefix bytes, and its output then serves as the reference
 * for sealing in place and for the write tests. Reading goes through `read_all`, which turns a
 * whole stream into a list of outcomes, so one table can be replayed under many splits and both
 * ways of holding the body. Scripted streams supply short, interrupted and failing operations. The
 * last tests run a writer and a reader coroutine over loopback TCP, where the end of the stream
 * comes from a real shutdown.
 */
#include "vellumtide/protocol/frame.hpp"

#include "test_streams.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vellumtide::protocol {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Goes through Boost's own error code, which converts to the standard one, so that the expected
// value can be compared with the code a ProtocolError carries.
std::error_code std_error(asio::error::basic_errors e) { return boost::system::error_code(e); }

// The pattern is 1, 8, 15 and so on, modulo 256. As 7 is odd, values repeat only after 256 bytes,
// so a body shifted by a few bytes does not compare equal. A shorter body is always the start of a
// longer one.
Bytes body_of(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- encoding ---------------------------------------------------------------------------------

struct PrefixCase {
    const char* name;
    std::size_t length;
    Bytes prefix;
};

class FrameEncode : public testing::TestWithParam<PrefixCase> {};

// The length check also catches surplus bytes after the body, which the two content comparisons
// would not notice.
TEST_P(FrameEncode, WritesShortestPrefixThenBody) {
    const Bytes body = body_of(GetParam().length);
    auto frame = frame::encode(body);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(GetParam().prefix.size())),
              GetParam().prefix);
    EXPECT_EQ(frame->size(), GetParam().prefix.size() + body.size());
    EXPECT_EQ(frame::prefix_size(body.size()), GetParam().prefix.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), frame->begin() + static_cast<std::ptrdiff_t>(GetParam().prefix.size())));
}

// The prefix holds seven bits per byte, lowest group first, with the top bit set on all but the
// last byte. 300 is 2 * 128 + 44, giving 0x2C with the top bit set, 0xAC, then 0x02. The limit,
// 1048576, is 64 * 16384, so two empty groups come before 0x40. The other lengths sit on either
// side of the points where the prefix grows.
const PrefixCase prefix_cases[] = {
    {"Empty", 0, {0x00}},           {"OneByteMax", 127, {0x7F}},        {"TwoBytesMin", 128, {0x80, 0x01}},
    {"ThreeHundred", 300, {0xAC, 0x02}}, {"TwoBytesMax", 16383, {0xFF, 0x7F}},
    {"MaxFrame", max_frame, {0x80, 0x80, 0x40}},
};

INSTANTIATE_TEST_SUITE_P(Table, FrameEncode, testing::ValuesIn(prefix_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sealing in place gives the bytes `encode` gives, whatever the buffer held before.
TEST_P(FrameEncode, SealWritesTheSameFrameInPlace) {
    const Bytes body = body_of(GetParam().length);
    // `seal` expects the body to start after `max_prefix_bytes` of spare room. Filling that room
    // with 0xEE instead of zeros makes a prefix byte that was never written show up in the
    // comparison.
    Bytes buffer(frame::max_prefix_bytes, 0xEE);
    buffer.insert(buffer.end(), body.begin(), body.end());
    auto sealed = frame::seal(buffer);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(Bytes(sealed->begin(), sealed->end()), *frame::encode(body));
    // The body does not move, so the frame ends exactly where the buffer ends. A prefix shorter
    // than the spare room is placed directly before the body, and the unused bytes stay in front
    // of the returned view.
    EXPECT_EQ(sealed->data() + sealed->size(), buffer.data() + buffer.size());
}

// An owned body is framed in its own buffer, with the bytes `encode` gives for a borrowed one; with room for
// the prefix the buffer is kept, not replaced.
TEST_P(FrameEncode, OwnedBodyGivesTheSameFrameInItsBuffer) {
    Bytes body = body_of(GetParam().length);
    // Reserving comes before the pointer is taken, because it may itself move the bytes to a new
    // allocation. The extra capacity is what lets the prefix go in without another one.
    body.reserve(body.size() + frame::max_prefix_bytes);
    const std::uint8_t* buffer = body.data();
    // Computed before the move below, after which `body` can no longer be relied on to hold its
    // bytes. The explicit span selects the borrowing overload, which leaves `body` as it is.
    const auto expected = frame::encode(std::span<const std::uint8_t>(body));
    auto framed = frame::encode(std::move(body));
    ASSERT_TRUE(framed) << framed.error();
    EXPECT_EQ(*framed, *expected);
    EXPECT_EQ(framed->data(), buffer);
}

TEST(FrameEncode, RefusesBodyAboveLimit) {
    const Bytes body = body_of(max_frame + 1);
    // The span and the temporary vector select the borrowing and the owning overload, and both
    // must refuse with the same error.
    for (auto frame : {frame::encode(std::span<const std::uint8_t>(body)), frame::encode(Bytes(body))}) {
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error(), ProtocolError::frame_too_large(max_frame + 1));
        EXPECT_EQ(frame.error().message(), "frame of 1048577 bytes exceeds the 1048576 byte limit");
    }
}

TEST(FrameEncode, SealRefusesBodyAboveLimit) {
    // The limit applies to the body alone: this buffer is `max_prefix_bytes` longer than the size
    // reported in the error.
    Bytes buffer(frame::max_prefix_bytes + max_frame + 1);
    auto sealed = frame::seal(buffer);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), ProtocolError::frame_too_large(max_frame + 1));
}

// --- reading, with the input split at every position ------------------------------------------

// What one read gave: a body, the clean end (none), or an error.
using Outcome = std::variant<Bytes, std::monostate, ProtocolError>;

std::string describe(const Outcome& o) {
    if (auto* b = std::get_if<Bytes>(&o)) return "body of " + std::to_string(b->size());
    if (std::holds_alternative<std::monostate>(o)) return "none";
    return std::get<ProtocolError>(o).message();
}

// How frames are read: each into a new body, or all into one buffer that is reused.
enum class Reading { NewBody, ReusedBuffer };

// Reads frames until none or an error; returns every outcome and how many bytes were consumed.
std::pair<std::vector<Outcome>, std::size_t> read_all(const Bytes& input, std::deque<std::size_t> plan,
                                                      boost::system::error_code at_end = asio::error::eof,
                                                      Reading reading = Reading::NewBody) {
    return test::run_awaitable<std::pair<std::vector<Outcome>, std::size_t>>([&](asio::any_io_executor ex)
                                                                              -> asio::awaitable<std::pair<std::vector<Outcome>, std::size_t>> {
        test::ChunkedReadStream stream(ex, input, plan, at_end);
        std::vector<Outcome> outcomes;
        // Declared outside the loop so that each read finds the previous body still in it. A short
        // body after a long one would then expose leftover bytes.
        frame::Body buffer;
        while (true) {
            if (reading == Reading::ReusedBuffer) {
                auto r = co_await frame::read_frame_into(stream, buffer);
                // The result has two layers: the outer one holds an error, the inner one is empty
                // at a clean end. An empty body is still a present value, so it is recorded as a
                // body and the loop goes on.
                if (!r) {
                    outcomes.emplace_back(r.error());
                    break;
                }
                if (!*r) {
                    outcomes.emplace_back(std::monostate{});
                    break;
                }
                EXPECT_EQ((*r)->data(), buffer.data()) << "the body is a view into the reused buffer";
                // Copied because the view points into `buffer`, which the next read overwrites.
                outcomes.emplace_back(Bytes((*r)->begin(), (*r)->end()));
                continue;
            }
            auto r = co_await frame::read_frame(stream);
            if (!r) {
                outcomes.emplace_back(r.error());
                break;
            }
            if (!*r) {
                outcomes.emplace_back(std::monostate{});
                break;
            }
            // The body is owned here, unlike the view above, so it can be moved out.
            outcomes.emplace_back(std::move(**r));
        }
        co_return std::pair{std::move(outcomes), stream.consumed()};
    });
}

struct ReadCase {
    const char* name;
    Bytes input;
    // Ends with the clean end or an error, since `read_all` stops at either one and records it
    // last.
    std::vector<Outcome> expected;
    // Prefix bytes count too, so this also shows that nothing beyond a refused prefix was read.
    std::size_t consumed;  // bytes taken from the stream in all
};

std::vector<ReadCase> read_cases() {
    const Bytes five = body_of(5);
    // Worked prefixes: {0x85, 0x00} is 5 + 0 * 128, a longer spelling of 5 that the reader
    // accepts, so 2 + 5 bytes are consumed. {0x80, 0x80, 0x80, 0x01} is 1 << 21, or 2097152,
    // complete but too large. {0x81, 0x80, 0x40} is 1 + 64 * 16384, or 1048577, one above the
    // limit. If the fourth byte still has its top bit set, the prefix is malformed whatever its
    // value, and the fifth byte stays unread.
    return {
        {"EmptyStreamIsCleanEnd", {}, {std::monostate{}}, 0},
        {"EmptyBodyIsNotNone", {0x00}, {Bytes{}, std::monostate{}}, 1},
        {"NonMinimalPrefix", concat({{0x85, 0x00}, five}), {five, std::monostate{}}, 7},
        {"EmptyBodyWithLongPrefix", {0x80, 0x00}, {Bytes{}, std::monostate{}}, 2},
        {"TwoFramesBackToBack", concat({{0x05}, five, {0x03}, body_of(3)}), {five, body_of(3), std::monostate{}}, 10},
        {"LargerThenSmallerThenEmpty", concat({{0x05}, five, {0x03}, body_of(3), {0x00}}),
         {five, body_of(3), Bytes{}, std::monostate{}}, 11},
        {"EndAfterPrefixByte", {0x80}, {ProtocolError::stream_closed()}, 1},
        {"EndInsideBody", concat({{0x05}, body_of(3)}), {ProtocolError::stream_closed()}, 4},
        {"FourthByteContinues", {0x80, 0x80, 0x80, 0x80, 0x00}, {ProtocolError::malformed_prefix()}, 4},
        {"FourthByteContinuesPastLimit", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {ProtocolError::malformed_prefix()}, 4},
        {"FourByteOversize", {0x80, 0x80, 0x80, 0x01, 0x00}, {ProtocolError::frame_too_large(2'097'152)}, 4},
        {"JustAboveLimitReadsNoBody", {0x81, 0x80, 0x40, 0xAA, 0xBB}, {ProtocolError::frame_too_large(1'048'577)}, 3},
    };
}

class FrameRead : public testing::TestWithParam<ReadCase> {};

TEST_P(FrameRead, SameResultForEverySplit) {
    const auto& c = GetParam();
    // The first plan sets no split, the second delivers single bytes. Its extra entry keeps it
    // from being empty when the input is empty.
    std::vector<std::deque<std::size_t>> plans = {{}, std::deque<std::size_t>(c.input.size() + 1, 1)};
    // Cuts the input once at every inner position. The second piece is given the full input
    // length, which is more than what remains. A 7-byte input gets six such plans, eight in all,
    // and each runs in both reading modes.
    for (std::size_t k = 1; k < c.input.size(); ++k) plans.push_back({k, c.input.size()});
    for (const auto reading : {Reading::NewBody, Reading::ReusedBuffer}) {
        for (const auto& plan : plans) {
            auto [outcomes, consumed] = read_all(c.input, plan, asio::error::eof, reading);
            // Has to stop the test on a mismatch, because the loop below indexes both lists by the
            // same position.
            ASSERT_EQ(outcomes.size(), c.expected.size())
                << "first piece " << (plan.empty() ? 0 : plan.front()) << ", reused " << (reading == Reading::ReusedBuffer);
            for (std::size_t i = 0; i < outcomes.size(); ++i)
                EXPECT_EQ(outcomes[i], c.expected[i]) << describe(outcomes[i]) << " vs " << describe(c.expected[i]);
            EXPECT_EQ(consumed, c.consumed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameRead, testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class FrameReadIoError : public testing::TestWithParam<std::size_t> {};

// The stream fails (not an orderly end) after `GetParam()` bytes: at the start, inside the prefix,
// inside the body. Every position gives Io, never none or StreamClosed.
TEST_P(FrameReadIoError, OtherStreamErrorIsIo) {
    const Bytes frame = {0x81, 0x01, 0x00};  // prefix of 129 announced; the body never completes
    // With 0 bytes the failure arrives where an orderly end would mean a clean finish, so this
    // position shows that the kind of error decides the outcome, not just the place.
    const Bytes input(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(GetParam()));
    auto [outcomes, consumed] = read_all(input, {}, asio::error::connection_reset);
    // One outcome means no body was reported before the failure, and `read_all` stops at the first
    // error.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(std::get<ProtocolError>(outcomes[0]), ProtocolError::io(std_error(asio::error::connection_reset)));
    EXPECT_EQ(std::get<ProtocolError>(outcomes[0]).message(),
              "i/o error: " + std_error(asio::error::connection_reset).message());
}

// 1 stops between the two prefix bytes, 2 right after the prefix, and 3 with 128 of the 129
// announced body bytes still to come.
INSTANTIATE_TEST_SUITE_P(Positions, FrameReadIoError, testing::Values(0, 1, 2, 3));

TEST(FrameRead, InterruptedReadIsRetried) {
    const Bytes input = {0x02, 0xAB, 0xCD};
    // The three input bytes arrive one at a time, so the interruption falls on the prefix byte
    // first and then on each of the two body bytes. Prefix and body must both carry on without
    // losing or repeating a byte.
    for (std::size_t n = 0; n < 3; ++n) {
        auto body = test::run_awaitable<std::expected<std::optional<frame::Body>, ProtocolError>>(
            [&](asio::any_io_executor ex) -> asio::awaitable<std::expected<std::optional<frame::Body>, ProtocolError>> {
                test::ChunkedReadStream stream(ex, input, {1, 1, 1});
                stream.interrupt_read(n);
                co_return co_await frame::read_frame(stream);
            });
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, (std::optional<frame::Body>(Bytes{0xAB, 0xCD}))) << "interrupted read " << n;
    }
}

// --- writing ----------------------------------------------------------------------------------

TEST(FrameWrite, HandsEveryByteOverInSmallWrites) {
    // A 300-byte body has a two-byte prefix, so 302 bytes go out at most 7 at a time, in 44
    // writes. The first of them carries bytes of both prefix and body.
    const Bytes body = body_of(300);
    auto [result, written] = test::run_awaitable<std::pair<std::expected<void, ProtocolError>, Bytes>>(
        [&](asio::any_io_executor ex) -> asio::awaitable<std::pair<std::expected<void, ProtocolError>, Bytes>> {
            test::FaultyWriteStream stream(ex, 7);
            auto r = co_await frame::write_frame(stream, body);
            co_return std::pair{r, stream.written()};
        });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(written, *frame::encode(body));
}

TEST(FrameWrite, FailsOnNthWriteWithIo) {
    const Bytes body = body_of(40);
    // 41 bytes in writes of 10: five writes, any of which may fail.
    for (std::size_t n = 0; n < 5; ++n) {
        auto [result, writes] = test::run_awaitable<std::pair<std::expected<void, ProtocolError>, std::size_t>>(
            [&](asio::any_io_executor ex) -> asio::awaitable<std::pair<std::expected<void, ProtocolError>, std::size_t>> {
                // A new stream each round, so the write count starts from zero and only write `n`
                // fails.
                test::FaultyWriteStream stream(ex, 10, n, asio::error::broken_pipe);
                auto r = co_await frame::write_frame(stream, body);
                co_return std::pair{r, stream.writes()};
            });
        ASSERT_FALSE(result) << "write " << n;
        EXPECT_EQ(result.error(), ProtocolError::io(std_error(asio::error::broken_pipe)));
        // Counting the failed write itself, this shows that the frame is abandoned there: no retry
        // and no further bytes.
        EXPECT_EQ(writes, n + 1);
    }
}

TEST(FrameWrite, InterruptedWriteIsRetried) {
    const Bytes body = body_of(40);
    auto [result, written] = test::run_awaitable<std::pair<std::expected<void, ProtocolError>, Bytes>>(
        [&](asio::any_io_executor ex) -> asio::awaitable<std::pair<std::expected<void, ProtocolError>, Bytes>> {
            // The third write is interrupted, after 20 of the 41 bytes have gone out. Retrying
            // must continue from there; starting the frame again would repeat those 20 bytes in
            // `written`.
            test::FaultyWriteStream stream(ex, 10, 2, asio::error::interrupted);
            auto r = co_await frame::write_frame(stream, body);
            co_return std::pair{r, stream.written()};
        });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(written, *frame::encode(body));
}

TEST(FrameWrite, ZeroByteWriteIsWriteZero) {
    auto result = test::run_awaitable<std::expected<void, ProtocolError>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::expected<void, ProtocolError>> {
            // The first write reports success but takes no bytes. Without an error for this case,
            // a loop that writes until nothing is left would never make progress.
            test::FaultyWriteStream stream(ex, 10, 0);
            co_return co_await frame::write_frame(stream, body_of(3));
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "i/o error: write zero");
}

TEST(FrameWrite, TooLargeBodyTouchesNothing) {
    auto [result, writes] = test::run_awaitable<std::pair<std::expected<void, ProtocolError>, std::size_t>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::pair<std::expected<void, ProtocolError>, std::size_t>> {
            // One write may take 2097152 bytes, more than the whole frame, so a count of zero
            // means the size was checked before the stream was used at all.
            test::FaultyWriteStream stream(ex, 1 << 21);
            auto r = co_await frame::write_frame(stream, body_of(max_frame + 1));
            co_return std::pair{r, stream.writes()};
        });
    EXPECT_EQ(result.error(), ProtocolError::frame_too_large(max_frame + 1));
    EXPECT_EQ(writes, 0u);
}

// --- over a real loopback TCP connection --------------------------------------------------------

// A connected pair of loopback sockets on an ephemeral port.
struct Loopback {
    // Declared before the sockets because they are constructed from it, and members are destroyed
    // in reverse order, so it also outlives them.
    asio::io_context io;
    tcp::socket client{io};
    tcp::socket server{io};

    Loopback() {
        // Port 0 lets the system pick a free port, which `local_endpoint` then reports.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        // This blocking connect can finish before `accept` is called, because the listening socket
        // queues the connection. That is why one thread can set up both ends.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }

    // Runs both tasks to completion, failing the test when the limit passes first.
    void run(std::function<asio::awaitable<void>()> writer, std::function<asio::awaitable<void>()> reader) {
        int finished = 0;
        // An exception that escapes a coroutine is rethrown here, leaves through `run_for` and
        // fails the test. Only a normal finish is counted.
        const auto done = [&](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
            ++finished;
        };
        // A lambda coroutine reaches its captures through the closure it was called on. Holding
        // both functions as by-value parameters keeps those closures alive until `run` returns,
        // after the last resumption.
        asio::co_spawn(io, writer(), done);
        asio::co_spawn(io, reader(), done);
        // Returns as soon as no work is left, so the limit is only spent in full when a task
        // hangs. Both tasks share this thread: a writer waiting on a full socket suspends and lets
        // the reader drain it.
        io.run_for(std::chrono::seconds(20));
        ASSERT_EQ(finished, 2) << "tasks did not finish in time";
    }
};

TEST(FrameTcp, FramesCrossTheSocketWholeThenCleanEnd) {
    Loopback net;
    // 127 and 128 lie on either side of the step from one prefix byte to two, and the empty body
    // checks that a frame without content is not taken for the end.
    const std::vector<Bytes> bodies = {{}, body_of(1), body_of(127), body_of(128), body_of(70'000), body_of(max_frame)};
    std::vector<Outcome> got;
    net.run(
        [&]() -> asio::awaitable<void> {
            for (const auto& b : bodies) {
                auto r = co_await frame::write_frame(net.client, b);
                EXPECT_TRUE(r) << r.error();
            }
            // Closes only the sending direction. The reader still receives everything already sent
            // and then sees an orderly end, which is what finishes its loop.
            net.client.shutdown(tcp::socket::shutdown_send);
        },
        [&]() -> asio::awaitable<void> {
            while (true) {
                auto r = co_await frame::read_frame(net.server);
                if (!r) {
                    got.emplace_back(r.error());
                    break;
                }
                if (!*r) {
                    got.emplace_back(std::monostate{});
                    break;
                }
                got.emplace_back(std::move(**r));
            }
        });
    // One more than the bodies, for the clean end that `read_frame` reports after the last frame.
    ASSERT_EQ(got.size(), bodies.size() + 1);
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(got[i], Outcome(bodies[i])) << describe(got[i]);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(got.back()));
}

TEST(FrameTcp, OversizedPrefixRefusedBeforeAnyBodyByte) {
    Loopback net;
    std::optional<ProtocolError> error;
    // Starts as a value other than the 0x5A that is sent, so the final check passes only if the
    // byte was really read from the socket.
    std::uint8_t next = 0;
    net.run(
        [&]() -> asio::awaitable<void> {
            // The prefix announces 1,048,577 bytes; only one body byte follows and the socket stays
            // open, so a reader that waited for the body would hang.
            const Bytes bytes = {0x81, 0x80, 0x40, 0x5A};
            co_await asio::async_write(net.client, asio::buffer(bytes), asio::use_awaitable);
        },
        [&]() -> asio::awaitable<void> {
            auto r = co_await frame::read_frame(net.server);
            if (!r) error = r.error();
            // The byte after the prefix is still unread.
            co_await asio::async_read(net.server, asio::buffer(&next, 1), asio::use_awaitable);
        });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ProtocolError::frame_too_large(1'048'577));
    EXPECT_EQ(next, 0x5A);
}

TEST(FrameTcp, EndInsideFrameDiffersFromEndBetweenFrames) {
    for (bool cut_inside : {false, true}) {
        Loopback net;
        std::vector<Outcome> got;
        net.run(
            [&]() -> asio::awaitable<void> {
                // Both inputs begin with a complete two-byte frame. The longer one then announces
                // five bytes and delivers three before the sending side shuts down.
                const Bytes bytes = cut_inside ? Bytes{0x02, 0x01, 0x02, 0x05, 0x01, 0x02, 0x03} : Bytes{0x02, 0x01, 0x02};
                co_await asio::async_write(net.client, asio::buffer(bytes), asio::use_awaitable);
                net.client.shutdown(tcp::socket::shutdown_send);
            },
            [&]() -> asio::awaitable<void> {
                // Two reads are enough: the first returns the complete frame, the second meets the
                // end of the stream. Bounding the loop also keeps an unexpected extra body from
                // prolonging the test.
                for (int i = 0; i < 2; ++i) {
                    auto r = co_await frame::read_frame(net.server);
                    if (!r) {
                        got.emplace_back(r.error());
                        break;
                    }
                    if (!*r) {
                        got.emplace_back(std::monostate{});
                        break;
                    }
                    got.emplace_back(std::move(**r));
                }
            });
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], Outcome(Bytes{0x01, 0x02}));
        // The same shutdown must give different results: an error when part of a frame has
        // arrived, and a clean end when it falls exactly on a frame boundary.
        if (cut_inside)
            EXPECT_EQ(got[1], Outcome(ProtocolError::stream_closed()));
        else
            EXPECT_TRUE(std::holds_alternative<std::monostate>(got[1]));
    }
}

}  // namespace
}  // namespace vellumtide::protocol
