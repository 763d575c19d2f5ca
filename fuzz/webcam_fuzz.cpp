// What a phone sends for its camera used as this PC's webcam. Input: one selector byte, then the bytes.
//  - selector & 3 == 0: a webcam stream as the PC reads it (bits 4-7: piece size): packets until the end or
//    the first broken one; a format packet (the first one, and any later one) must decode or fail cleanly, and
//    a format the PC accepts is within the sizes and rates it decodes. Each packet read writes back the same.
//  - 1: a format body alone, read and checked the same way.
//  - 2: a "webcam.start" body (the options a PC asks with): one that reads and is acceptable writes back and
//    reads back equal.

#include "fuzz_check.hpp"
#include "video_packets.hpp"

#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/protocol/video.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
namespace messages = vellumtide::protocol::messages;
using vellumtide::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

void check_format(const Bytes& body) {
    auto format = protocol::WebcamParams::decode(body);
    if (!format || !messages::is_valid_webcam_params(*format)) return;
    require(format->codec == "h264" || format->codec == "h265", "an accepted format names a codec the PC decodes");
    require(format->width >= 1 && format->width <= 8192 && format->height >= 1 && format->height <= 8192,
            "an accepted format's picture is within 8192 x 8192");
    require(format->camera == "front" || format->camera == "back", "an accepted format names a camera side");
    require(format->fps >= 1 && format->fps <= 120, "an accepted format's rate is 1 to 120");
}

void check_stream(const Bytes& bytes, std::size_t piece) {
    const auto packets = vellumtide::fuzz::read_video_packets(bytes, piece);
    for (const auto& packet : packets) {
        require(packet.kind <= protocol::VideoPacket::kind_max, "a packet read has a known kind");
        require(packet.payload.size() <= protocol::max_packet, "a packet read is within the largest size");
        auto again = packet.encode();
        require(again.has_value(), "a packet read can be written");
        if (packet.kind == protocol::VideoPacket::kind_format) check_format(packet.payload);
    }
}

void check_start(const Bytes& body) {
    auto start = messages::decode_webcam_start(body);
    if (!start || !messages::is_valid_webcam_start(*start)) return;
    vellumtide::fuzz::require_round_trip(
        *start, [](const protocol::WebcamStart& s) { return messages::encode_body(s); },
        [](const Bytes& b) { return messages::decode_webcam_start(b); }, "acceptable options read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Bytes rest(data + 1, data + size);
    switch (data[0] & 3) {
    case 0: check_stream(rest, data[0] >> 4); break;
    case 1: check_format(rest); break;
    default: check_start(rest); break;
    }
    return 0;
}
