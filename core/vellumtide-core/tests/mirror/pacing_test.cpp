// The mirror stream's sending rules: packet heads, queue sizes, the cut of a backlog, pacing and the queue's
// outcomes for a producer.

#include "vellumtide/core/mirror/pacing.hpp"
#include "vellumtide/core/mirror/sender.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vellumtide::core::mirror {
namespace {

using namespace std::chrono_literals;
using Time = PaceState::TimePoint;

TEST(PacketHead, KindLengthAndTimeAreBigEndian) {
    // The length counts the kind byte, the eight bytes of time and the payload, but not its own
    // four bytes: 1 + 8 + 100 = 109, which is 0x6D.
    const auto head = packet_head(PacketKind::KeyFrame, 0x0102030405060708ull, 100);
    const std::array<std::uint8_t, 13> expected{0x00, 0x00, 0x00, 0x6D, 0x02, 0x01, 0x02,
                                                0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(head, expected);
    // With the nine counted bytes, the largest payload brings the length to exactly 0x00800000, so
    // max_payload is 8,388,599.
    const auto largest = packet_head(PacketKind::Frame, 0, max_payload);
    EXPECT_EQ((std::array<std::uint8_t, 4>{largest[0], largest[1], largest[2], largest[3]}),
              (std::array<std::uint8_t, 4>{0x00, 0x80, 0x00, 0x00}));  // 8,388,608
}

TEST(QueueCapacity, PicturesFollowPacingAndSoundIsAlways24) {
    EXPECT_EQ(queue_capacity(false, false), 4u);
    EXPECT_EQ(queue_capacity(false, true), 8u);
    EXPECT_EQ(queue_capacity(true, false), 24u);
    EXPECT_EQ(queue_capacity(true, true), 24u);
    // Pacing was asked for, but a sound stream ignores it. Its queue therefore has the same 24
    // places either way.
    EXPECT_FALSE(MirrorStream(true, true).paced());
    EXPECT_EQ(MirrorStream(true, true).capacity(), 24u);
}

// Each letter becomes one packet: F a format, K a key frame, anything else a plain frame. The time
// is the packet's place in the string, so a test can still tell two packets of the same kind apart
// after a trim.
std::vector<OutPacket> batch_of(std::string_view kinds) {
    std::vector<OutPacket> out;
    std::uint64_t t = 0;
    for (char c : kinds) {
        const auto kind = c == 'F' ? PacketKind::Format : c == 'K' ? PacketKind::KeyFrame : PacketKind::Frame;
        out.push_back({kind, t++, {}});
    }
    return out;
}

std::string kinds_of(const std::vector<OutPacket>& batch) {
    std::string out;
    for (const auto& p : batch) out += p.kind == PacketKind::Format ? 'F' : p.kind == PacketKind::KeyFrame ? 'K' : 'f';
    return out;
}

TEST(TrimBatch, KeepsTheLastKeyFrameWhatFollowsAndFormats) {
    // In FfKfKf the last K is at place 4, so it and the f after it stay, and the F at place 0 is
    // kept although it is older. In KfFfK the format between the two key frames survives as well.
    // A batch without a key frame is left as it is, since there is no point to cut to.
    struct Case {
        std::string_view in, out;
    } cases[] = {{"FfKfKf", "FKf"}, {"fff", "fff"}, {"fKf", "Kf"}, {"KfFfK", "FK"}, {"", ""}, {"K", "K"}};
    for (const auto& c : cases) {
        auto batch = batch_of(c.in);
        trim_to_last_key_frame(batch);
        EXPECT_EQ(kinds_of(batch), c.out) << c.in;
    }
    auto batch = batch_of("FfKfKf");
    trim_to_last_key_frame(batch);
    EXPECT_EQ(batch[1].time, 4u);  // the last key frame, not the first
}

/// A pace state with a smallest round trip of `rtt`, nothing in flight, at time `t0`.
PaceState with_rtt(Time t0, std::chrono::milliseconds rtt) {
    // The packet is written one rtt before t0 and acknowledged at t0, which makes rtt the only
    // measured round trip and leaves nothing in flight.
    PaceState pace;
    pace.written(t0 - rtt, 100);
    (void)pace.acknowledged(t0, 1);
    return pace;
}

TEST(Pacing, AStallNeedsMoreThanTheSmallestRoundTripPlus250Ms) {
    const Time t0{};
    // The limit is 40 + 250 = 290 ms. At exactly 290 ms there is no stall yet, and at 291 ms there
    // is. Each age gets a fresh state, so a stall from one pass can't reach the next.
    for (const auto& [age, stalled] : {std::pair{291ms, true}, {290ms, false}}) {
        auto pace = with_rtt(t0 + 10s, 40ms);
        pace.written(t0 + 10s, 500);
        pace.check_stall(t0 + 10s + age);
        EXPECT_EQ(pace.stalled(), stalled) << age.count();
    }
}

TEST(Pacing, NoStallBeforeTheFirstAcknowledgement) {
    // The limit is built on a measured round trip, and none exists until something is
    // acknowledged. Even an hour of silence is then no stall, and there is no deadline to wait
    // for.
    PaceState pace;
    pace.written(Time{}, 1000);
    pace.check_stall(Time{} + 1h);
    EXPECT_FALSE(pace.stalled());
    EXPECT_FALSE(pace.deadline());
}

TEST(Pacing, TheDeadlineIsWhereTheStallBegins) {
    auto pace = with_rtt(Time{} + 10s, 40ms);
    pace.written(Time{} + 10s, 500);
    // A waiter may sleep until this moment and must find the stall when it wakes. If the deadline
    // were the last moment without a stall, it would wake too early and have to wait again.
    const auto deadline = pace.deadline();
    ASSERT_TRUE(deadline);
    pace.check_stall(*deadline - 1ms);
    EXPECT_FALSE(pace.stalled());
    pace.check_stall(*deadline);
    EXPECT_TRUE(pace.stalled());
    EXPECT_FALSE(pace.deadline());
}

TEST(Pacing, ClearingAStallMeasuresTheDeliveryRate) {
    // 1,000,000 bytes are 8,000,000 bits. Cleared after 1,040 ms, less the 40 ms round trip, they
    // took one second, which gives 8,000,000 bits a second. Cleared after 30 ms, sooner than a
    // round trip, the expected rate is that of 50 ms, so the time divided by doesn't reach zero.
    struct Case {
        std::chrono::milliseconds cleared_after;
        std::uint64_t rate;
    } cases[] = {{1040ms, 8'000'000}, {30ms, 160'000'000}};
    for (const auto& c : cases) {
        const Time t0 = Time{} + 100s;
        auto pace = with_rtt(t0, 40ms);
        pace.written(t0, 1'000'000);
        pace.check_stall(t0 + 300ms);
        ASSERT_TRUE(pace.stalled());
        const auto rate = pace.acknowledged(t0 + c.cleared_after, 1);
        ASSERT_TRUE(rate);
        EXPECT_EQ(*rate, c.rate) << c.cleared_after.count();
        EXPECT_FALSE(pace.stalled());
    }
}

TEST(Pacing, ExtraAcknowledgementsAreIgnoredAndTheWindowKeepsTheSmallest) {
    const Time t0 = Time{} + 100s;
    PaceState pace;
    pace.written(t0, 10);
    pace.written(t0 + 5ms, 20);
    // Five acknowledgements arrive for two packets, and the surplus must not take the counts below
    // zero. The round trips are 50 and 45 ms, of which the smaller is kept. No stall was cleared,
    // so no rate comes back.
    EXPECT_FALSE(pace.acknowledged(t0 + 50ms, 5));
    EXPECT_EQ(pace.in_flight_packets(), 0u);
    EXPECT_EQ(pace.in_flight_bytes(), 0u);
    EXPECT_EQ(pace.min_rtt(), 45ms);
    // A round trip older than 10 s goes once a newer one is there.
    pace.written(t0 + 20s, 10);
    (void)pace.acknowledged(t0 + 20s + 80ms, 1);
    EXPECT_EQ(pace.min_rtt(), 80ms);
}

TEST(SendPacket, AFullPictureQueueDropsFramesUntilAKeyFrameIsQueued) {
    MirrorStream stream(false, false);
    EXPECT_EQ(stream.send_packet(PacketKind::Format, 0, {1}), SendOutcome::Sent);
    // An unpaced picture queue holds four packets. The format and three frames fill it, and the
    // next frame is refused.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.send_packet(PacketKind::Frame, 1, {1}), SendOutcome::Sent);
    EXPECT_EQ(stream.send_packet(PacketKind::Frame, 2, {1}), SendOutcome::NeedKeyFrame);
    (void)stream.try_take();
    (void)stream.try_take();
    // Room again, but frames wait for a key frame.
    EXPECT_EQ(stream.send_packet(PacketKind::Frame, 3, {1}), SendOutcome::NeedKeyFrame);
    // Two packets were taken, so two are left and the key frame and the frame after it just fit.
    // The key frame also ends the refusal of plain frames.
    EXPECT_EQ(stream.send_packet(PacketKind::KeyFrame, 4, {1}), SendOutcome::Sent);
    EXPECT_EQ(stream.send_packet(PacketKind::Frame, 5, {1}), SendOutcome::Sent);
}

TEST(SendPacket, AFormatPacketWaitsForRoomAndIsNeverDropped) {
    MirrorStream stream(false, false);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(stream.send_packet(PacketKind::KeyFrame, 1, {1}), SendOutcome::Sent);
    // The send blocks its thread while the queue is full, so it runs on a thread of its own.
    // Taking one packet below has to wake it, or get() would wait without end.
    auto format = std::async(std::launch::async, [&] { return stream.send_packet(PacketKind::Format, 0, {9}); });
    EXPECT_EQ(format.wait_for(50ms), std::future_status::timeout);
    (void)stream.try_take();
    EXPECT_EQ(format.get(), SendOutcome::Sent);
}

TEST(SendPacket, SoundIsDroppedAloneAndAnEndedStreamTakesNothing) {
    MirrorStream sound(true, false);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(sound.send_packet(PacketKind::Frame, 1, {1}), SendOutcome::Sent);
    // A sound packet stands by itself, so losing one doesn't hold back those after it: as soon as
    // there is room, the next is accepted without a key frame.
    EXPECT_EQ(sound.send_packet(PacketKind::Frame, 2, {1}), SendOutcome::Dropped);
    (void)sound.try_take();
    EXPECT_EQ(sound.send_packet(PacketKind::Frame, 3, {1}), SendOutcome::Sent);

    MirrorStream picture(false, true);
    picture.mark_ended();
    for (auto kind : {PacketKind::Format, PacketKind::Frame, PacketKind::KeyFrame}) {
        EXPECT_EQ(picture.send_packet(kind, 0, {1}), SendOutcome::Ended);
    }
}

TEST(SendPacket, AFormatWaitingForRoomEndsWithTheStream) {
    MirrorStream stream(false, false);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(stream.send_packet(PacketKind::KeyFrame, 1, {1}), SendOutcome::Sent);
    auto format = std::async(std::launch::async, [&] { return stream.send_packet(PacketKind::Format, 0, {9}); });
    EXPECT_EQ(format.wait_for(20ms), std::future_status::timeout);
    // Nothing is taken from the queue here, so only the end of the stream can wake the waiting
    // sender. It must then learn that its packet was not queued.
    stream.mark_ended();
    EXPECT_EQ(format.get(), SendOutcome::Ended);
}

}  // namespace
}  // namespace vellumtide::core::mirror
