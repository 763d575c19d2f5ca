#pragma once
// The sending side of a mirror stream: the 13-byte packet head, the queue sizes, the cut of a backlog down to
// its newest key frame, and the pacing by the viewer's acknowledgement bytes (one byte per packet read). A
// sender that has more than the smallest round trip plus 250 ms of its oldest packet unacknowledged stops
// taking packets until everything in flight is acknowledged, and measures the rate it got through meanwhile.

#include "vellumtide/protocol/video.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vellumtide::core::mirror {

/// The packet kinds of a mirror stream.
enum class PacketKind : std::uint8_t { Format = 0, Frame = 1, KeyFrame = 2 };

/// Largest payload a packet can carry (its length field counts 9 more bytes).
inline constexpr std::size_t max_payload = protocol::max_packet - protocol::VideoPacket::header_rest;
/// The head in front of every payload: length, kind, time.
inline constexpr std::size_t head_size = 13;
/// The byte a viewer writes back for each packet it read when pacing is on.
inline constexpr std::uint8_t ack_byte = 0x01;

/// Length (big-endian, 9 + payload), kind, time in microseconds (big-endian). `payload_size` at most
/// `max_payload`.
[[nodiscard]] std::array<std::uint8_t, head_size> packet_head(PacketKind kind, std::uint64_t time,
                                                              std::size_t payload_size);

/// How many packets a stream's queue holds: 24 for sound; pictures 8 when paced, else 4.
[[nodiscard]] constexpr std::size_t queue_capacity(bool audio, bool paced) {
    if (audio) return 24;
    return paced ? 8 : 4;
}

/// One packet as it waits in the sender's queue.
struct OutPacket {
    PacketKind kind = PacketKind::Frame;
    std::uint64_t time = 0;
    std::vector<std::uint8_t> payload;
};

/// A batch taken at once from the queue, cut so that nothing before its last key frame is written, format
/// packets excepted (they keep their place). A batch without a key frame is left as it is.
void trim_to_last_key_frame(std::vector<OutPacket>& batch);

/// The pacing state of one picture stream.
class PaceState {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using TimePoint = Clock::time_point;

    /// A packet of `size` bytes on the stream (payload + 13) began to be written at `at`.
    void written(TimePoint at, std::size_t size);
    /// `count` acknowledgement bytes arrived at `at`. The new delivery rate in bits per second when this
    /// cleared a stall.
    [[nodiscard]] std::optional<std::uint64_t> acknowledged(TimePoint at, std::size_t count);
    /// Notes a stall when the oldest packet in flight is older than the smallest round trip plus 250 ms.
    void check_stall(TimePoint now);
    /// While stalled no packet is taken from the queue.
    [[nodiscard]] bool stalled() const { return m_stall.has_value(); }
    /// When `check_stall` must next look: none while stalled or with nothing to measure against.
    [[nodiscard]] std::optional<TimePoint> deadline() const;
    /// The smallest round trip of the last 10 seconds; none before the first acknowledgement.
    [[nodiscard]] std::optional<Duration> min_rtt() const;
    [[nodiscard]] std::size_t in_flight_bytes() const { return m_in_flight_total; }
    [[nodiscard]] std::size_t in_flight_packets() const { return m_in_flight.size(); }

    static constexpr Duration stall_after = std::chrono::milliseconds(250);
    static constexpr Duration rtt_window = std::chrono::seconds(10);

private:
    struct Flight {
        TimePoint at;
        std::size_t size = 0;
    };
    struct Sample {
        TimePoint at;
        Duration rtt{};
    };
    struct Stall {
        std::size_t in_flight = 0;
        TimePoint since;
    };
    std::deque<Flight> m_in_flight;
    std::size_t m_in_flight_total = 0;
    std::deque<Sample> m_rtts;  // strictly increasing round trips: the front is the smallest
    std::optional<Stall> m_stall;
};

}  // namespace vellumtide::core::mirror
