// The task that writes a mirror stream, over in-memory halves: what reaches the viewer, when the stream ends
// and what pacing holds back.

#include "vellumtide/core/mirror/stream_task.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

namespace vellumtide::core::mirror {
namespace {

namespace asio = boost::asio;
namespace rt = platform::runtime;
using namespace std::chrono_literals;

// The runtime's thread writes here while the test's thread reads, so bytes and finished are only
// touched with the mutex held.
struct Written {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    bool finished = false;
};

// The task gets its own copy of this object. The shared pointer makes every copy write to the same
// record, which is how the test sees what was sent.
struct FakeSend {
    std::shared_ptr<Written> out = std::make_shared<Written>();
    asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(out->mutex);
        out->bytes.insert(out->bytes.end(), bytes.begin(), bytes.end());
        co_return std::expected<void, std::string>{};
    }
    std::expected<void, std::string> finish() {
        std::lock_guard lock(out->mutex);
        out->finished = true;
        return {};
    }
};

/// The viewer's side: acknowledgement bytes the test hands in, then its end.
struct FakeRecv {
    struct Inbox {
        std::mutex mutex;
        std::deque<std::uint8_t> bytes;
        bool ended = false;
        rt::Notify arrived;
    };
    std::shared_ptr<Inbox> in = std::make_shared<Inbox>();
    // The bytes go in under the lock and the notice is given after it is released, so the woken
    // reader can take the mutex at once.
    void give(std::size_t count) {
        {
            std::lock_guard lock(in->mutex);
            in->bytes.insert(in->bytes.end(), count, ack_byte);
        }
        in->arrived.notify_one();
    }
    void end() {
        {
            std::lock_guard lock(in->mutex);
            in->ended = true;
        }
        in->arrived.notify_one();
    }
    asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) {
        while (true) {
            // Listening starts before the inbox is looked at. Bytes that arrive between the look
            // and the wait then still wake the reader; with the two steps swapped, that notice
            // could be missed and the read would hang.
            auto listener = in->arrived.listen();
            {
                // The lock lives in its own block so that it is gone before the co_await below.
                // Held across the wait, it would keep give() and end() from ever getting in.
                std::lock_guard lock(in->mutex);
                if (!in->bytes.empty()) {
                    std::size_t n = 0;
                    while (n < buffer.size() && !in->bytes.empty()) {
                        buffer[n++] = in->bytes.front();
                        in->bytes.pop_front();
                    }
                    co_return n;
                }
                // Waiting bytes are handed out before the end is looked at, so acknowledgements
                // given just before end() are not lost. A read of zero bytes is how the end is
                // told.
                if (in->ended) co_return std::size_t{0};
            }
            auto woken = co_await listener.wait();
            if (!woken) co_return std::unexpected(std::string("cancelled"));
        }
    }
};

/// The packets in written bytes: (kind, time, payload size).
std::vector<std::tuple<int, std::uint64_t, std::size_t>> packets_in(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::tuple<int, std::uint64_t, std::size_t>> out;
    std::size_t at = 0;
    // A packet is counted once its whole head is there, even if its payload is not. A tail shorter
    // than a head is left out.
    while (at + head_size <= bytes.size()) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | bytes[at + static_cast<std::size_t>(i)];
        std::uint64_t time = 0;
        for (int i = 0; i < 8; ++i) time = (time << 8) | bytes[at + 5 + static_cast<std::size_t>(i)];
        // The length includes the kind and the time, so the payload is nine bytes less. A payload
        // of 5 has length 14, and the next packet starts 4 + 14 = 18 bytes on. This relies on
        // every length being at least 9.
        out.emplace_back(bytes[at + 4], time, length - 9);
        at += 4 + length;
    }
    return out;
}

// Gives each test a running runtime and a pair of in-memory halves. The future from run() becomes
// ready when the stream task has returned.
class StreamTask : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = rt::Runtime::start();
        ASSERT_TRUE(started);
        runtime = std::move(*started);
    }
    std::future<void> run(std::shared_ptr<MirrorStream> stream) {
        return asio::co_spawn(runtime->executor(),
                              [send = send, recv = recv, stream]() mutable -> asio::awaitable<void> {
                                  co_await run_stream(send, recv, stream, rt::steady_clock());
                              },
                              asio::use_future);
    }
    std::unique_ptr<rt::Runtime> runtime;
    FakeSend send;
    FakeRecv recv;
};

TEST_F(StreamTask, AClosedHandleWritesWhatIsQueuedThenFinishes) {
    auto stream = std::make_shared<MirrorStream>(false, false);
    ASSERT_EQ(stream->send_packet(PacketKind::Format, 0, {1, 2}), SendOutcome::Sent);
    ASSERT_EQ(stream->send_packet(PacketKind::KeyFrame, 10, std::vector<std::uint8_t>(5)), SendOutcome::Sent);
    ASSERT_EQ(stream->send_packet(PacketKind::Frame, 20, std::vector<std::uint8_t>(3)), SendOutcome::Sent);
    // The packets are queued and the stream closed before the task even starts. Closing refuses
    // nothing already queued: all three are still written, in order, before the finish.
    stream->close();
    auto done = run(stream);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    std::lock_guard lock(send.out->mutex);
    EXPECT_TRUE(send.out->finished);
    using P = std::tuple<int, std::uint64_t, std::size_t>;
    // Each entry is kind, time and payload size, with 0 for a format, 2 for a key frame and 1 for
    // a plain frame.
    EXPECT_EQ(packets_in(send.out->bytes), (std::vector<P>{{0, 0, 2}, {2, 10, 5}, {1, 20, 3}}));
    EXPECT_TRUE(stream->ended());
    EXPECT_EQ(stream->send_packet(PacketKind::KeyFrame, 30, {1}), SendOutcome::Ended);
}

TEST_F(StreamTask, StopEndsAWaitingStreamAndTheViewersEndDoesToo) {
    for (const bool by_viewer : {false, true}) {
        auto stream = std::make_shared<MirrorStream>(false, true);
        // An inbox that has ended stays ended, so the second pass needs new halves, put in place
        // before run() copies them.
        recv = FakeRecv{};
        send = FakeSend{};
        auto done = run(stream);
        // Nothing is queued, so the task has to be waiting and not already done. Without this
        // check, a task that returned at once would pass as well.
        EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
        if (by_viewer) {
            recv.end();
        } else {
            stream->stop();
        }
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << by_viewer;
        EXPECT_TRUE(stream->ended());
        std::lock_guard lock(send.out->mutex);
        EXPECT_TRUE(send.out->finished);
    }
}

TEST_F(StreamTask, AnOversizedPayloadIsDroppedAndTheNextIsWritten) {
    auto stream = std::make_shared<MirrorStream>(false, false);
    // The queue takes a payload one byte over the limit and answers Sent. It is the writing task
    // that drops it, without ending the stream or writing any part of its head.
    ASSERT_EQ(stream->send_packet(PacketKind::KeyFrame, 1, std::vector<std::uint8_t>(max_payload + 1)),
              SendOutcome::Sent);
    ASSERT_EQ(stream->send_packet(PacketKind::KeyFrame, 2, std::vector<std::uint8_t>(7)), SendOutcome::Sent);
    stream->close();
    auto done = run(stream);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    std::lock_guard lock(send.out->mutex);
    using P = std::tuple<int, std::uint64_t, std::size_t>;
    EXPECT_EQ(packets_in(send.out->bytes), (std::vector<P>{{2, 2, 7}}));
}

TEST_F(StreamTask, AViewerThatStopsAcknowledgingHoldsPacketsBackUntilItCatchesUp) {
    auto stream = std::make_shared<MirrorStream>(false, true);
    auto done = run(stream);
    const auto written_count = [&] {
        std::lock_guard lock(send.out->mutex);
        return packets_in(send.out->bytes).size();
    };
    const auto wait_for_count = [&](std::size_t n) {
        // Polls for up to about five seconds and then returns the count it really found, so a
        // failed check shows how far the stream got.
        for (int i = 0; i < 1000 && written_count() < n; ++i) std::this_thread::sleep_for(5ms);
        return written_count();
    };
    ASSERT_EQ(stream->send_packet(PacketKind::Format, 0, {1}), SendOutcome::Sent);
    ASSERT_EQ(wait_for_count(1), 1u);
    recv.give(1);  // a first round trip: from now on a stall can be seen
    // Gives the task time to read the acknowledgement before the next packet goes out, so that it
    // counts for the first packet alone.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(stream->send_packet(PacketKind::KeyFrame, 1, {1}), SendOutcome::Sent);
    ASSERT_EQ(wait_for_count(2), 2u);
    // Unacknowledged for longer than the round trip plus 250 ms: the stream holds what comes next.
    std::this_thread::sleep_for(400ms);
    // Being queued is not being written: the queue still has room and answers Sent, while the
    // stalled task leaves the packet there.
    ASSERT_EQ(stream->send_packet(PacketKind::Frame, 2, {1}), SendOutcome::Sent);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(written_count(), 2u);
    // A rate is only measured when a stall clears, so it is still zero at this point.
    EXPECT_EQ(stream->delivery_rate(), 0u);
    // Only the key frame is unacknowledged, so one byte clears the stall. The held frame is then
    // written and the delivery rate becomes known.
    recv.give(1);
    EXPECT_EQ(wait_for_count(3), 3u);
    EXPECT_GT(stream->delivery_rate(), 0u);
    stream->stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vellumtide::core::mirror
