/*
 * Checks the in-memory stream pair by acting on one end and observing the other: plain bytes,
 * reset and stop codes, a framed message and a cut connection. Each test gets a fresh pair with a
 * 16-byte window. Single steps run through block_on, and a read that must overlap with other work
 * is spawned with a future.
 */
#include "vellumtide/core/transfer/stream.hpp"

#include "vellumtide/runtime/runtime.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::transfer {
namespace {

using boost::asio::awaitable;
namespace runtime = platform::runtime;

class MemoryStream : public ::testing::Test {
protected:
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    MemoryStreamPair pair = make_memory_stream(16);
};

// The 5-byte buffer forces many partial reads, so only the first *got bytes are valid each time.
// An error ends the loop like a normal end.
awaitable<std::vector<std::uint8_t>> read_all(FileStream& in) {
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 5> buffer{};
    while (true) {
        auto got = co_await in.read_some(buffer);
        if (!got || *got == 0) co_return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

TEST_F(MemoryStream, CarriesBytesPastTheWindowAndEndsCleanly) {
    std::vector<std::uint8_t> sent(100);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i);
    // The reader has to be running before the write: 100 bytes do not fit in a 16-byte window, so
    // block_on would otherwise wait forever.
    auto reading = boost::asio::co_spawn(rt->executor(), read_all(*pair.ends[1]), boost::asio::use_future);
    auto writing = [](FileStream& out, std::span<const std::uint8_t> bytes) -> awaitable<bool> {
        if (!co_await out.write(bytes)) co_return false;
        if (!out.finish()) co_return false;
        co_return (co_await out.wait_received()).has_value();
    };
    EXPECT_TRUE(rt->block_on(writing(*pair.ends[0], sent)));
    EXPECT_EQ(reading.get(), sent);
    EXPECT_EQ(pair.control->bytes_written(0), 100u);
}

TEST_F(MemoryStream, ReaderSeesTheResetCodeAndWriterTheStopCode) {
    // Nothing was written before the reset, so the read has no data to return and must report the
    // code.
    pair.ends[0]->reset(11);
    auto read = rt->block_on([](FileStream& in) -> awaitable<std::expected<std::size_t, StreamError>> {
        std::array<std::uint8_t, 4> buffer{};
        co_return co_await in.read_some(buffer);
    }(*pair.ends[1]));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_reset_with(11));

    pair.ends[0]->stop(7);  // side 0 refuses what side 1 sends
    auto written = rt->block_on([](FileStream& out) -> awaitable<std::expected<void, StreamError>> {
        const std::array<std::uint8_t, 3> bytes{1, 2, 3};
        co_return co_await out.write(bytes);
    }(*pair.ends[1]));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is_stopped_with(7));
}

TEST_F(MemoryStream, FramesRoundTripAndACutFailsWaiters) {
    auto ok = rt->block_on([](FileStream& out) -> awaitable<bool> {
        const protocol::Message done{std::string("files.done")};
        auto writing = write_message(out, done);
        co_return (co_await std::move(writing)).has_value();
    }(*pair.ends[0]));
    EXPECT_TRUE(ok);
    auto frame = rt->block_on(read_frame(*pair.ends[1]));
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(protocol::Message::decode(**frame)->t, "files.done");

    // The only frame has been consumed, so this read has nothing to return. Whether it starts
    // waiting before or after the cut, it must end as Lost.
    auto waiting = boost::asio::co_spawn(rt->executor(), read_frame(*pair.ends[1]), boost::asio::use_future);
    pair.control->cut();
    auto lost = waiting.get();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, StreamError::Kind::Lost);
}

}  // namespace
}  // namespace vellumtide::core::transfer
